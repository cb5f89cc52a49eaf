/*
 * Keeps the numbered interface texts and two reader switches for the whole program. The texts sit
 * in one table, built on first use and guarded by a mutex; they start from the English defaults
 * and can be replaced one by one or reset together. The switches are atomics outside that lock,
 * loaded from the settings. Texts of error codes are passed on to SetErrorCodeText and do not
 * enter this table.
 */
#include "marlow/storage/messages.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "marlow/storage/log.h"
#include "marlow/storage/settings.h"

namespace {

// English defaults of the entries the storage model and readers use; the others
// stay empty until a language file fills them.
const std::pair<int, const char*> kEnglishMessages[] = {
    {0, "Unknown file system: %d"},
    {21, "Free %s on drive %s to save file %s"},
    {25, "Folder %s not exist"},
    {26, "Can not create directory"},
    {27, "Please enter a correct file path"},
    {28, "You are about to restore file(s) to the same partition it was erased from, which is not "
         "recommended.\r\nThis can make your lost files unrecoverable"},
    {92, "Scan of the Disk was aborted by user"},
    {97, "poor"},
    {98, "average"},
    {102, "Image creation was aborted by user"},
    {119, "Excellent"},
    {147, "Searching for lost files (%d of %d)"},
};

struct MessageTable {
    std::mutex lock;
    std::array<std::string, kMessageCount> texts;
    MessageTable() { Reset(); }
    // Takes no lock itself, because the mutex is not recursive: ResetMessageTexts already holds
    // it, and the constructor runs before anyone else can reach the table.
    void Reset() {
        for (auto& t : texts) t.clear();
        for (const auto& [n, text] : kEnglishMessages) texts[n] = text;
    }
};

MessageTable& Messages() {
    static MessageTable table;
    return table;
}

std::atomic<bool> gFloppySupport{true};
std::atomic<bool> gFatAdvSearch{true};

}  // namespace

std::string GetMessageText(int number) {
    // A number outside the table comes back as its own digits, so -1 gives "-1" and not an empty
    // text.
    if (number < 0 || number >= kMessageCount) return std::to_string(number);
    std::lock_guard guard(Messages().lock);
    // The text is copied while the lock is held, so a later change cannot reach the caller's
    // string.
    return Messages().texts[number];
}

void SetMessageText(int number, std::string_view text) {
    if (number < 0 || number >= kMessageCount) return;
    std::lock_guard guard(Messages().lock);
    Messages().texts[number] = std::string(text);
}

void ResetMessageTexts() {
    std::lock_guard guard(Messages().lock);
    Messages().Reset();
}

void LoadErrorTextsFromLanguage(const std::filesystem::path& languageFile) {
    // A value no language file can hold marks an absent entry.
    static const std::string kAbsent("\x01");
    for (int code = 0; code < kErrorTextCount; ++code) {
        const std::string text = IniFileReadString("errcode", std::to_string(code), kAbsent, languageFile);
        if (text != kAbsent) SetErrorCodeText(code, text);
    }
}

bool FloppySupport() { return gFloppySupport; }
bool FatAdvSearch() { return gFatAdvSearch; }
void SetFatAdvSearch(bool on) { gFatAdvSearch = on; }

void LoadReaderSwitches() {
    gFloppySupport = SettingsReadBool("main", "floppysupport", true);
    gFatAdvSearch = SettingsReadBool("main", "FatAdvSearch", true);
}

void SaveReaderSwitches() { SettingsWriteBool("main", "FatAdvSearch", gFatAdvSearch); }
