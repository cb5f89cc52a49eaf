// The file search: criteria (name masks, content, size, dates, deleted or
// not) and the folder walk through the device manager. Plain C++: it runs
// on the job runner's worker and hands every match to a sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "marlow/devices/folder_visits.h"
#include "marlow/base/chosen_item.h"
#include "marlow/base/file_record.h"

class TDeviceManager;
class TStorage;

// Flag bits of TSearchParams.
inline constexpr uint32_t kSearchContent = 1;
inline constexpr uint32_t kSearchMinSize = 2;
inline constexpr uint32_t kSearchMaxSize = 4;
inline constexpr uint32_t kSearchFromDate = 8;
inline constexpr uint32_t kSearchToDate = 16;

inline constexpr size_t kSearchTextLimit = 260;
// Content is read in blocks of this size; the text's length of the previous
// block is kept in front, so a text across two blocks is found.
inline constexpr uint32_t kSearchBlock = 0x80000;
// Path plus name beyond this is too long to walk into.
inline constexpr size_t kSearchPathLimit = 260;
// Folder nesting beyond this is not walked (a hostile volume may loop).
inline constexpr int kSearchMaxDepth = 128;

struct TSearchParams {
    uint32_t Flags = 0;
    std::u16string Mask = u"*";
    int64_t MinSize = 0;
    int64_t MaxSize = 0;
    uint64_t FromDate = 0;  // FILETIME
    uint64_t ToDate = 0;    // FILETIME
    bool IncludeExisting = true;
    bool IncludeDeleted = true;
    bool SearchSubfolders = true;
    std::string Content;
};

class TSearchCore {
public:
    // A match, with the path of the folder it was found in ("\a\b", "\").
    using TSink = std::function<void(const TChosenItem& item)>;

    TSearchCore(const TSearchParams& params, TDeviceManager& manager, TSink sink);

    // Walks the folder (and, from the root, "\Recovered files" after it).
    int SearchPartition(TStorage* partition, const std::u16string& path, TFileRecord start);
    int SearchFolder(const std::u16string& path, const TFileRecord& folder);
    int ProcessRecord(const std::u16string& path, TFileRecord record);

    bool Matches(const TFileRecord& record);
    bool MatchesAttributes(const TFileRecord& record) const;
    bool MatchesSize(const TFileRecord& record) const;
    bool MatchesDate(const TFileRecord& record) const;
    bool MatchesText(const TFileRecord& record);

    // The folder being searched, at most every 500 ms.
    std::function<void(const std::u16string& text)> OnProgress;
    // Polled before every entry and between content blocks.
    std::function<bool()> StopQuery;
    bool Stopped() const { return stop_; }

private:
    void ReportProgress(const std::u16string& text);
    bool PollStop();

    TSearchParams params_;
    TDeviceManager& manager_;
    TSink sink_;
    TStorage* partition_ = nullptr;
    bool notAtRoot_ = false;
    bool stop_ = false;
    int depth_ = 0;
    TFolderVisits visits_;
    std::chrono::steady_clock::time_point progressTick_{};
};

// The search frame's choices, turned into parameters at a given moment.
enum class TSizeChoice : uint8_t { Any, Small, Medium, Large, Custom };
enum class TDateChoice : uint8_t { Any, LastWeek, PastMonth, Custom };

// Size bounds of a choice; custom bounds are whole KB in text, each set only
// when it converts and its byte count fits 64 bits.
void ApplySizeChoice(TSizeChoice choice, const std::string& moreThanKb, const std::string& lessThanKb,
                     TSearchParams& params);
// Date bounds of a choice at nowUtc (seconds since 1970). "Past month" from
// a day the previous month lacks takes that month's last day.
void ApplyDateChoice(TDateChoice choice, int64_t nowUtc, uint64_t customFrom, uint64_t customTo,
                     TSearchParams& params);
// The mask list as searched from the typed text: "*" for none; each part
// without "*" or "?" finds the names that contain it, a part with them is a
// mask. On FAT a part that does not begin with "*" does not ask for its first
// character (deleted entries lose it): a mask gets "?" for it, a plain text
// also finds the names that begin with the rest after any one character.
std::u16string SearchMask(const std::u16string& text, bool fatVolume);
