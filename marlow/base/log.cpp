/*
 * Gathers log lines from all threads and hands each to an optional file and an optional callback.
 * The short functions end in LogEvent, which builds the line and writes it under the lock of the
 * single LogState. StartLog opens the file if the settings ask for it, StopLog closes it; the
 * callback works independently of both. Error texts start as the English table and can be replaced
 * one by one, but StartLog restores them, so replacements have to be set after it.
 */
#include "marlow/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "byteio/target_link.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "platform/text_codec.h"

namespace {

// The position is the error code (2 is "Read Error"), so entries must not be moved or dropped, not
// even the repeated one. Too few entries would leave null pointers at the end, which cannot be
// assigned to a std::string.
constexpr std::array<const char*, kErrorTextCount> kEnglishErrorTexts = {
    "No Errors",
    "This partition is not NTFS partition",
    "Read Error",
    "Can't close disk",
    "Can't open disk",
    "Failed to read boot record",
    "MFT record is not a file record",
    "Can't extract data",
    "Data is encrypted",
    "Cluster list read false",
    "Cluster list read false",
    "File MFT is damaged",
    "File has no name",
    "File record is absent",
    "Wrong file signature",
    "Can't make FIXUP",
    "Can't write into output stream",
    "Can't extract archived file",
    "Can't extract archived file (out of buffer)",
    "Out of buffer while calculating file damage",
    "File is compressed",
    "File read error $BITMAP",
    "Not enough free space to save file",
    "File save error",
    "There is no data in this file",
    "Error while opening a partition",
    "Error while creating an image",
    "Index is not a name index",
    "File not found (NTFS)",
    "An exception was occurred. Please save your log file and send it to our technical support.",
    "Can't create folder",
    "Wrong partition",
    "Selected FAT copy not exist",
    "File not found (FAT)",
    "Wrong block signature",
    "Image file corrupted",
    "There is no partition on this drive",
    "File system is not supported",
    "Too many partitions",
    "", "", "", "", "", "",
};

// One lock over the whole log state: lines from several threads stay whole and
// in one order in the file and at the sink.
struct LogState {
    // Recursive because LogEvent calls ErrorCodeText while it holds the lock, and the callback may
    // log in turn; a plain mutex would deadlock.
    std::recursive_mutex lock;
    std::array<std::string, kErrorTextCount> errorTexts;
    bool showCategories = false;
    // Can be true while `fd` is -1, when the file could not be opened; LogEvent therefore tests
    // both.
    bool toFile = false;
    int fd = -1;
    TLogCallback callback;
    LogState() {
        for (int i = 0; i < kErrorTextCount; ++i) errorTexts[i] = kEnglishErrorTexts[i];
    }
};

LogState& State() {
    // Built on the first call, which C++ makes thread-safe, so logging works even while other
    // static objects are being constructed.
    static LogState state;
    return state;
}

std::string CategoryText(uint8_t category) {
    switch (category) {
        case kLogIo: return "IO:";
        case kLogNtfs: return "NTFS";
        case kLogUnpack: return "UNPACK";
        case kLogFat: return "FAT";
        case kLogPTable: return "PTable";
        case kLogIdeScsi: return "IDE/SCSI";
        case kLogGeneral: return "";
        case kLogCdfs: return "CDFS";
        case kLogSectorScanner: return "Sector scanner";
        default: return FormatStr("Sender: %d", category);
    }
}

// The cast to unsigned matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and be
// trimmed as blanks.
std::string TrimBlanks(std::string text) {
    size_t b = 0;
    while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    size_t e = text.size();
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return;  // a failed log write costs only the file output
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string OsErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text's address, which need not be `buffer`; hence the result
    // is used and not the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

void SetLogShowCategories(bool on) {
    std::lock_guard guard(State().lock);
    State().showCategories = on;
}

bool LogShowCategories() {
    std::lock_guard guard(State().lock);
    return State().showCategories;
}

void LogEvent(uint8_t category, int errorCode, int osError, uint8_t level, std::string_view message) {
    LogState& s = State();
    std::lock_guard guard(s.lock);
    const std::string categoryText = s.showCategories ? CategoryText(category) : std::string();
    const std::string errorText = errorCode != 0 ? ErrorCodeText(errorCode) : std::string();
    const std::string osText = osError != 0 ? OsErrorText(osError) : std::string();
    // Empty parts still bring their blanks; trimming removes those at the ends, not those between.
    // Code 2 with message "x" and nothing else gives "Read Error  x", with two blanks.
    const std::string line =
        TrimBlanks(categoryText + " " + errorText + " " + osText + " " + std::string(message));
    if (s.toFile && s.fd >= 0) WriteAll(s.fd, line + "\n");
    // Runs on the logging thread with the lock held, so the callback must not wait for another
    // thread that may log. The level goes only here, not into the file.
    if (s.callback) s.callback(line, level);
}

void LogText(std::string_view message) { LogEvent(kLogGeneral, 0, 0, kLogDebug, message); }

void LogTextW(std::u16string_view message) { LogText(platform::Utf16ToUtf8(message)); }

void LogFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatStrV(format, args);
    va_end(args);
    LogText(text);
}

// The text comes first in the line although the value is the first argument: 5 and "n=" give
// "n=5".
void LogTextInt(int64_t value, std::string_view text) { LogText(std::string(text) + std::to_string(value)); }

// An empty callback turns this output off, as LogEvent tests it before the call.
void SetLogCallback(TLogCallback callback) {
    std::lock_guard guard(State().lock);
    State().callback = std::move(callback);
}

std::string ErrorCodeText(int code) {
    // A code outside the table is shown as its number, so -1 gives "-1".
    if (code < 0 || code >= kErrorTextCount) return std::to_string(code);
    std::lock_guard guard(State().lock);
    return State().errorTexts[code];
}

void SetErrorCodeText(int code, std::string_view text) {
    if (code < 0 || code >= kErrorTextCount) return;
    std::lock_guard guard(State().lock);
    State().errorTexts[code] = std::string(text);
}

void ResetErrorCodeTexts() {
    std::lock_guard guard(State().lock);
    for (int i = 0; i < kErrorTextCount; ++i) State().errorTexts[i] = kEnglishErrorTexts[i];
}

void StartLog() {
    // Closes the file of an earlier start, whose descriptor would otherwise be lost when `fd` is
    // set anew.
    StopLog();
    ResetErrorCodeTexts();
    if (!SettingsReadBool("debug", "SaveLog", false)) return;
    const std::string fallback = (MarlowConfigDir() / "marlow_flush.log").string();
    const std::string name = SettingsReadString("debug", "FileNameLog", fallback);
    LogState& s = State();
    std::lock_guard guard(s.lock);
    s.toFile = true;
    // A link planted at the log's place, or a folder link another user put on
    // its way, must not redirect our writes elsewhere.
    struct stat at{};
    // lstat looks at the link itself, where stat would follow it. This and the returns below leave
    // `fd` at -1, so lines then reach only the callback.
    if (::lstat(name.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) return;
    const HeldFolder held = WalkToFolderOf(name);
    if (held.fd < 0) return;
    // Opening by name relative to the held folder avoids walking the path a second time, and
    // O_NOFOLLOW makes the open fail if the name became a link since the lstat. Each start empties
    // the file; a new one is readable and writable by its owner only.
    if (!held.name.empty())
        s.fd = ::openat(held.fd, held.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(held.fd);
}

void StopLog() {
    LogState& s = State();
    std::lock_guard guard(s.lock);
    // Closed under the lock, so no thread can be writing to the descriptor at that moment; setting
    // -1 makes a repeated call harmless.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.toFile = false;
}
