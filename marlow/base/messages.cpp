/*
 * Keeps the numbered message texts and the reader switches that the whole process shares. The
 * texts sit in one table behind a mutex; readers get a copy made under the lock, so a later
 * replacement cannot touch what they hold. The switches are atomics that start as true and take
 * their settings-file values once LoadReaderSwitches has run. The language loader fills another
 * table, the error texts, by walking their codes and passing each text it finds to
 * SetErrorCodeText.
 */
#include "marlow/base/messages.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "marlow/base/log.h"
#include "marlow/base/settings.h"

namespace {

// The built-in English texts; numbers not listed stay empty until a language
// file fills them.
const std::pair<int, const char*> kEnglishMessages[] = {
    {0, "Unknown file system: %d"},
    {1, "Floppy Disk Drive"},
    {2, "Physical disk #%d"},
    {3, "Removable disk #%d"},
    {4, "Connected images"},
    {5, "Common folders"},
    {6, "Disk"},
    {7, "File System"},
    {8, "Start"},
    {9, "Size"},
    {10, "File name"},
    {11, "Type"},
    {12, "Size"},
    {13, "Created"},
    {14, "Modified"},
    {15, "Prognosis %"},
    {16, "File ID"},
    {17, "Parent ID"},
    {18, "Partition: %d"},
    {19, "Stop current operation before exit"},
    {20, "DIR"},
    {21, "Free %s on drive %s to save file %s"},
    {22, "Was file %s erased under Windows NT, 2000 or XP operating system?"},
    {23, "Saving: %s"},
    {24, "Saving done"},
    {25, "Folder %s not exist"},
    {26, "Can not create directory"},
    {27, "Enter correct file path \"%s\""},
    {28, "You are about to restore file(s) to the same partition it was erased from, which is not "
         "recommended.\r\nThis can make your lost files unrecoverable"},
    {29, "Analyzing file system for drive"},
    {30, "Analyze complete"},
    {31, "File system already analyzed"},
    {32, "Search complete. %d files found"},
    {33, "Search complete. No files found"},
    {34, "Open drive first"},
    {35, "Select drive first"},
    {36, "Active"},
    {37, "Not Active"},
    {38, "Object has no properties"},
    {39, "Common Places"},
    {40, "My Computer"},
    {41, "My Computer"},
    {42, "Drive size: %s"},
    {43, "Disk size: %s"},
    {44, "Open"},
    {45, "Open"},
    {46, "Unmount Image"},
    {47, "Unmount Image"},
    {48, "Create Image"},
    {49, "Create Image"},
    {50, "Properties"},
    {51, "Properties"},
    {52, "File and folder tasks"},
    {53, "Refresh List"},
    {54, "Refresh List"},
    {55, "Search for Files"},
    {56, "Search for Files"},
    {57, "Recover the selected items"},
    {58, "Recover the selected items"},
    {59, "Files selected"},
    {60, "Files selected Size"},
    {61, "File folder"},
    {62, "folder"},
    {63, "file"},
    {64, "File size:"},
    {65, "Prognosis:"},
    {66, "Recover this"},
    {67, "View this %s properties"},
    {68, "Show Unknown files"},
    {69, "Show Unknown files"},
    {70, "Show Recovered files"},
    {72, "Abort current operation?"},
    {74, "Details"},
    {75, "Finish"},
    {76, "Next >"},
    {77, "Search Done. Press finish."},
    {78, "More then %d and less then %d bytes"},
    {79, "From %s to %s"},
    {80, "All files"},
    {81, "Any size"},
    {82, "Any date"},
    {83, "Files found"},
    {84, "Common folders"},
    {85, "Hard Disk Drives"},
    {86, "Drives with Removeable Storage"},
    {87, "Physical drives"},
    {88, "Disk Images"},
    {89, "My Computer"},
    {90, "My Computer"},
    {91, "It is need to select disk you want to search on. To do that open disk in the file browser or click on it in the tree."},
    {92, "Scan of the Disk was aborted by user"},
    {93, "File save was aborted by user"},
    {94, "File search was aborted by user"},
    {95, "You need to restart program to apply all changes"},
    {96, "DELETED"},
    {97, "poor"},
    {98, "average"},
    {99, "good"},
    {100, "Original algorithm of search for lost directories was applied"},
    {101, "Show"},
    {102, "Image creation was aborted by user"},
    {103, "Can not determine disk size, please enter it manually in the \"Save region\" option"},
    {104, "If file save failed use command \"Save selected\" in the Command List."},
    {105, "--none--"},
    {109, "Mount image"},
    {110, "Search Results"},
    {111, "Importing CD/DVD tracks"},
    {112, "Recoverable pictures"},
    {113, "Drives to search"},
    {114, "Folders to search"},
    {115, "There are no NTFS disks on your computer."},
    {116, "Wàrning"},
    {117, "Existing"},
    {118, "Coming soon..."},
    {119, "Excellent"},
    {120, "%d objects selected %s"},
    {121, "Save"},
    {122, "Save Selected"},
    {123, "My computer"},
    {124, "Read-Only"},
    {125, "Hidden"},
    {126, "System"},
    {127, "Compressed"},
    {128, "Archive"},
    {129, "Deleted"},
    {130, "Select file type first"},
    {131, "Date/Time"},
    {132, "Message Text"},
    {133, "Invalid input"},
    {134, "Address bar:"},
    {135, "Browse Track"},
    {137, "Select the disk to scan"},
    {138, "Searching for recoverable files"},
    {139, "Choose Volume Params"},
    {140, "Recovering folder structure"},
    {141, "Recoverable files will be found on the selected disk. To start searching, select the disk and click \"Next\"."},
    {142, "Wait till the wizard scans the disk and finds lost files."},
    {143, "Select Volume Params. To continue searching, click \"Next\"."},
    {144, "Please wait while the wizard restore folders structure."},
    {147, "Searching for lost files (%d of %d)"},
    {148, " Folders"},
    {149, "Date/Time"},
    {150, "Message Text"},
    {151, "%d objects"},
    {152, "%d deleted objects"},
    {153, "%s (plus %d existing)"},
    {154, "Search by signatures..."},
    {155, "Search by signatures. Found %d files"},
    {156, "Search "},
    {157, "Track %d"},
    {158, "All (recommended)"},
    {159, "Auto"},
    {160, "Disk analyzing. Found %d files"},
    {161, "Disk analyzing SPACE. Found %d files"},
};

// The functions below take the lock before they touch texts; the constructor needs none, since no
// other thread can reach the table until it is built.
struct MessageTable {
    std::mutex lock;
    std::array<std::string, kMessageCount> texts;
    MessageTable() { Reset(); }
    // Takes no lock itself: ResetMessageTexts already holds it, and a std::mutex must not be
    // locked twice by one thread. Every entry is cleared first, so a language text under a number
    // without an English default, such as 71, goes away too.
    void Reset() {
        for (auto& t : texts) t.clear();
        // The index is not checked, so each number in kEnglishMessages must stay below
        // kMessageCount; the highest now is 161 against 170.
        for (const auto& [n, text] : kEnglishMessages) texts[n] = text;
    }
};

// Built on the first call; C++ runs that initialization once even when several threads arrive
// together.
MessageTable& Messages() {
    static MessageTable table;
    return table;
}

// Atomic so that one thread may set a switch while another reads it without a lock.
std::atomic<bool> gFloppySupport{true};
std::atomic<bool> gFatAdvSearch{true};

}  // namespace

// Number 71 is in range but has no English text, so it gives an empty string until one is set,
// while 170 gives "170".
std::string GetMessageText(int number) {
    if (number < 0 || number >= kMessageCount) return std::to_string(number);
    std::lock_guard guard(Messages().lock);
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

// Adapts a file to the lookup overload. Code 4 reads key "4" of [errcode]; an entry that is
// present but blank counts as found and empties that error text. A file that cannot be opened has
// no entries, so all texts stay.
void LoadErrorTextsFromLanguage(const std::filesystem::path& languageFile) {
    // A value no language file can hold marks an absent entry.
    static const std::string kAbsent("\x01");
    // The lambda converts to std::function and so picks the other overload instead of calling this
    // one again. Holding languageFile by reference is enough, because the lambda is used up before
    // this function returns.
    LoadErrorTextsFromLanguage([&languageFile](int code, std::string& text) {
        text = IniFileReadString("errcode", std::to_string(code), kAbsent, languageFile);
        return text != kAbsent;
    });
}

// One string serves all codes, and a lookup that answers false may leave anything in it, so the
// text is passed on only after a true answer.
void LoadErrorTextsFromLanguage(const std::function<bool(int code, std::string& text)>& lookup) {
    std::string text;
    for (int code = 0; code < kErrorTextCount; ++code)
        if (lookup(code, text)) SetErrorCodeText(code, text);
}

bool FloppySupport() { return gFloppySupport; }
bool FatAdvSearch() { return gFatAdvSearch; }
void SetFatAdvSearch(bool on) { gFatAdvSearch = on; }

// A value that is missing or not a whole number counts as true; 0 gives false. Each switch is a
// separate read of the file.
void LoadReaderSwitches() {
    gFloppySupport = SettingsReadBool("main", "floppysupport", true);
    gFatAdvSearch = SettingsReadBool("main", "FatAdvSearch", true);
}

// floppysupport has no setter and is only ever read here, so the one switch that can be changed at
// run time is the one written.
void SaveReaderSwitches() { SettingsWriteBool("main", "FatAdvSearch", gFatAdvSearch); }
