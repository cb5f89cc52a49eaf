// The main window's message log: every reported line with its time and
// level, of which those at or above the minimum level are shown. Reads by
// shown index start from the nearest known entry, so the log window's reads
// in order cost one step each.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>

struct TLogEntry {
    std::chrono::system_clock::time_point Time{};
    uint8_t Level = 0;
    std::string Text;
};

class TLog {
public:
    TLog() = default;
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // The new entry's index among the shown entries, or -1 when it is not shown.
    int Add(uint8_t level, std::string_view text);
    void Clear();
    int ShownCount() const { return shownCount_; }
    // Copies the shown entry at the index; outside 0..ShownCount()-1 the
    // output is cleared and the answer is false.
    bool GetItem(int index, TLogEntry& entry);
    // Every entry's text, shown or not, joined by CR LF.
    std::string GetText() const;
    // Writes every entry, one a line ("<time> text" with times). Creates the
    // missing folders; the file is created without following a link and is
    // readable by its owner only. False when it could not be written.
    bool SaveToFile(const std::filesystem::path& fileName, bool withTimes) const;
    void SetMinLevel(uint8_t level);
    uint8_t MinLevel() const { return minLevel_; }

private:
    using Iter = std::list<TLogEntry>::iterator;
    bool Shown(const TLogEntry& e) const { return e.Level >= minLevel_; }

    std::list<TLogEntry> entries_;
    Iter firstShown_ = entries_.end();
    Iter lastShown_ = entries_.end();
    Iter cursor_ = entries_.end();
    int cursorIndex_ = -1;
    int shownCount_ = 0;
    uint8_t minLevel_ = 0;
};

// The crash log of the main window: "marlow.log" in the settings folder (the
// program's folder is not writable here).
std::filesystem::path CrashLogPath();
