/*
 * Finds, decodes and applies translations kept as INI files in the program's lng folder.
 * InitLanguage lists the files and picks the current one from the settings or by a language id;
 * LoadLanguageTexts reads it and hands its sections to the messages, the error codes and the form
 * texts. The shared values sit in one LanguageState behind a mutex that a thread can't take twice,
 * so helpers that lock are called with it released. DoneLanguage saves the choice.
 */
#include "marlow/app/language.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <mutex>
#include <system_error>

#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"
#include "platform/text_codec.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoFile = "-1";
constexpr const char* kLngFolder = "lng";
constexpr const char* kLngExtension = ".lng";
// A folder with more files than this is read only that far.
constexpr size_t kMaxLanguageFiles = 256;
// No registry here: the product key counts as not opened, which gives this id.
constexpr const char* kRegistryLanguageId = "1033";

struct LanguageState {
    std::mutex lock;
    fs::path programFolder;
    std::string currentFile = kNoFile;
    int charset = kDefaultCharset;
    std::vector<std::string> list;
    std::array<std::string, kFormsTextCount> formsTexts;
};

LanguageState& State() {
    static LanguageState state;
    return state;
}

// The link leads to the running program whatever the working directory is; if it can't be read,
// the working directory serves instead.
fs::path ExecutableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}

fs::path LngFolder() { return ProgramFolder() / kLngFolder; }

// The "*.lng" files of the folder in directory order; a missing folder has none.
std::vector<fs::path> LanguageFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    // The limit counts the .lng files taken, not the other entries passed on the way. An error
    // ends the walk and keeps what was found.
    for (fs::directory_iterator it(LngFolder(), ec), end; !ec && it != end && files.size() < kMaxLanguageFiles;
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (AsciiEqualNoCase(p.extension().string(), kLngExtension)) files.push_back(p);
    }
    return files;
}

// With no output buffer ICU only measures, and for valid non-empty text it reports a buffer
// overflow, so that status counts as success.
bool IsValidUtf8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status != U_INVALID_CHAR_FOUND && !(U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR);
}

// Code page 1251 opens "windows-1251", while 437 and 10000 have names of their own. A converter
// ICU lacks gives way to windows-1252, and if decoding fails the bytes go back unchanged.
std::string DecodeCodePage(std::string_view bytes, int codePage) {
    const std::string name = codePage == 437 ? "ibm-437"
                             : codePage == 10000 ? "macintosh"
                                                 : "windows-" + std::to_string(codePage);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        conv = ucnv_open("windows-1252", &status);
        if (U_FAILURE(status)) return std::string(bytes);
    }
    // One byte yields at most two UTF-16 units, so 3 bytes get room for 7 with the terminator.
    std::u16string wide(bytes.size() * 2 + 1, u'\0');
    const int32_t length = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(conv);
    if (U_FAILURE(status)) return std::string(bytes);
    wide.resize(static_cast<size_t>(length));
    return platform::Utf16ToUtf8(wide);
}

// The whole text has to be a number: "204" passes, while "204x", " 204" and an empty text fail.
// value may be written even on failure, as 204 is for "204x".
bool ParseDecimal(std::string_view text, int& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

// Looked up on first use and kept. It takes the lock, so code that holds the lock must not call it
// or LngFolder. Setting an empty folder brings the lookup back.
fs::path ProgramFolder() {
    std::lock_guard guard(State().lock);
    if (State().programFolder.empty()) State().programFolder = ExecutableFolder();
    return State().programFolder;
}

void SetProgramFolder(const fs::path& folder) {
    std::lock_guard guard(State().lock);
    State().programFolder = folder;
}

// Unlisted charsets give 1252; 204, for one, gives 1251.
int CodePageOfCharset(int charset) {
    struct Row {
        int charset;
        int codePage;
    };
    static constexpr Row kRows[] = {
        {0, 1252},   {1, 1252},   {2, 1252},   {77, 10000}, {128, 932},  {129, 949},  {130, 1361},
        {134, 936},  {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
        {186, 1257}, {204, 1251}, {222, 874},  {238, 1250}, {255, 437},
    };
    for (const Row& r : kRows)
        if (r.charset == charset) return r.codePage;
    return 1252;
}

// Valid UTF-8 wins over the charset, so a UTF-8 file reads correctly even when it declares 204.
std::string DecodeLanguageBytes(std::string_view bytes, int charset) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return DecodeCodePage(bytes, CodePageOfCharset(charset));
}

// Turns a backslash followed by n into line feed and carriage return, and a bar into a tab. A
// backslash before another character, or at the very end, stays as it is.
std::string ConvertLanguageValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
            out += "\n\r";
            ++i;
        } else if (value[i] == '|') {
            out += '\t';
        } else {
            out += value[i];
        }
    }
    return out;
}

// A missing, irregular, oversized or unreadable file gives a default object, on which FromBytes
// has not set exists_.
TLanguageFile TLanguageFile::Load(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || !fs::is_regular_file(path, ec) || size > kMaxLanguageFileSize) return {};
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
    return FromBytes(bytes);
}

TLanguageFile TLanguageFile::FromBytes(std::string_view bytes) {
    TLanguageFile file;
    if (bytes.size() > kMaxLanguageFileSize) return file;
    // The charset is ASCII text, so the undecoded file tells it; the whole
    // file is then decoded once, before the INI syntax is read, so that a
    // trail byte of a double-byte code page never reads as '|' or '\'.
    file.ini_ = TIniText::FromText(bytes);
    int charset = CurrentCharset();
    if (!file.Charset(charset)) charset = CurrentCharset();
    file.ini_ = TIniText::FromText(DecodeLanguageBytes(bytes, charset));
    file.exists_ = true;
    return file;
}

std::optional<std::string> TLanguageFile::Value(std::string_view section, std::string_view key) const {
    auto value = ini_.Get(section, key);
    if (!value) return std::nullopt;
    return ConvertLanguageValue(*value);
}

// The default is handed back as it is, without ConvertLanguageValue.
std::string TLanguageFile::Value(std::string_view section, std::string_view key, std::string_view def) const {
    return Value(section, key).value_or(std::string(def));
}

// A missing entry is no failure: the caller's value stays and true comes back. False means that
// the entry is not a number, and charset is untouched then too.
bool TLanguageFile::Charset(int& charset) const {
    const auto text = ini_.Get("fileinfo", "charset");
    if (!text) return true;
    int value = 0;
    if (!ParseDecimal(*text, value)) {
        LogEvent(kLogGeneral, 0, 0, kLogDebug, "Language file charset is not a number: " + *text);
        return false;
    }
    charset = value;
    return true;
}

std::string CurrentLanguageFile() {
    std::lock_guard guard(State().lock);
    return State().currentFile;
}

void SetCurrentLanguageFile(const std::string& path) {
    std::lock_guard guard(State().lock);
    State().currentFile = path;
}

int CurrentCharset() {
    std::lock_guard guard(State().lock);
    return State().charset;
}

void SetCurrentCharset(int charset) {
    std::lock_guard guard(State().lock);
    State().charset = charset;
}

// Entries read title|path, English first with an empty path. A bar inside a file's title has
// already become a tab, so the first bar of its entry parts the two. Files are loaded before the
// lock is taken, as loading calls CurrentCharset, which locks.
void ListLanguageFiles() {
    std::vector<std::string> list{std::string(kEnglishTitle) + "|"};
    for (const fs::path& p : LanguageFiles()) {
        const std::string title = TLanguageFile::Load(p).Value("fileinfo", "title", "");
        if (!title.empty()) list.push_back(title + "|" + p.string());
    }
    std::lock_guard guard(State().lock);
    State().list = std::move(list);
}

std::vector<std::string> LanguageList() {
    std::lock_guard guard(State().lock);
    return State().list;
}

// A saved "../x.lng" is cut to x.lng and looked for in the lng folder alone. With no choice saved,
// the first file whose LngID is 1033 is taken; without a match the current file stays "-1".
void InitLanguage() {
    ListLanguageFiles();
    const std::string chosen = SettingsReadString("Main", "Lng", kNoFile);
    if (chosen != kNoFile) {
        // Only a name inside "lng" is taken, whatever the settings file says.
        const fs::path name = fs::path(chosen).filename();
        SetCurrentLanguageFile(name.empty() ? std::string() : (LngFolder() / name).string());
        return;
    }
    const std::string id = kRegistryLanguageId;
    std::string matched;
    SetCurrentLanguageFile(kNoFile);
    for (const fs::path& p : LanguageFiles()) {
        if (TLanguageFile::Load(p).Value("fileinfo", "LngID", "") == id) {
            matched = p.filename().string();
            SetCurrentLanguageFile(p.string());
            break;
        }
    }
    // Only the file in use: a file that merely was looked at would become the
    // language of the next start whenever this run ends without DoneLanguage
    // (a crash, a kill, a session ended under it).
    SettingsWriteString("main", "lng", matched);
}

// Saves just the file name, which InitLanguage joins to the lng folder again. "-1" has no folder
// part and goes through unchanged, so the next start searches by id.
void DoneLanguage() {
    const std::string current = CurrentLanguageFile();
    SettingsWriteString("Main", "Lng", current.empty() ? std::string() : fs::path(current).filename().string());
    std::lock_guard guard(State().lock);
    State().list.clear();
}

void SelectLanguageByTitle(std::string_view title) {
    const std::vector<std::string> list = LanguageList();
    const std::string* found = nullptr;
    // An entry whose title is the text wins over one that merely contains it,
    // so "Deutsch" never picks "Deutsch (Schweiz)" listed before it.
    for (const std::string& entry : list)
        if (!found && std::string_view(entry).substr(0, entry.find('|')) == title) found = &entry;
    for (const std::string& entry : list)
        if (!found && entry.find(title) != std::string::npos) found = &entry;
    // found points into the local copy of the list, so it needs no lock. Without a match the
    // current language stays.
    if (found) SetCurrentLanguageFile(found->substr(found->find('|') + 1));
}

void GetLanguageTitle(std::string& title) {
    const TLanguageFile file = TLanguageFile::Load(CurrentLanguageFile());
    if (file.Exists()) title = file.Value("fileinfo", "title", kEnglishTitle);
}

void ResetLanguageTexts() {
    ResetMessageTexts();
    ResetErrorCodeTexts();
    std::lock_guard guard(State().lock);
    for (auto& t : State().formsTexts) t.clear();
}

// The reset comes first, so a text the new file lacks doesn't linger from the previous language.
void LoadLanguageTexts() {
    ResetLanguageTexts();
    const TLanguageFile file = TLanguageFile::Load(CurrentLanguageFile());
    if (file.Exists()) LoadLanguageTextsFrom(file);
}

void LoadLanguageTextsFrom(const TLanguageFile& file) {
    for (int n = 0; n < kMessageCount; ++n)
        if (auto text = file.Value("msg", std::to_string(n))) SetMessageText(n, *text);
    LoadErrorTextsFromLanguage([&file](int code, std::string& text) {
        auto value = file.Value("errcode", std::to_string(code));
        if (value) text = std::move(*value);
        return value.has_value();
    });
    // Filled as a copy, so the lock is held only for the copy out and the move back; numbers the
    // file lacks keep their present text.
    std::array<std::string, kFormsTextCount> forms;
    {
        std::lock_guard guard(State().lock);
        forms = State().formsTexts;
    }
    for (int n = 0; n < kFormsTextCount; ++n)
        if (auto text = file.Value("forms", std::to_string(n))) forms[n] = std::move(*text);
    std::lock_guard guard(State().lock);
    State().formsTexts = std::move(forms);
}

// A number out of range comes back as its digits, -1 as "-1". After a reset a text is empty until
// a language file supplies it.
std::string GetFormsText(int number) {
    if (number < 0 || number >= kFormsTextCount) return std::to_string(number);
    std::lock_guard guard(State().lock);
    return State().formsTexts[number];
}
