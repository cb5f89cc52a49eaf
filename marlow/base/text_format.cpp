/*
 * Turns numbers, times and bytes into display text and finds the program and temp folders and the
 * system's name. The printf-style formatting goes through FormatStrV, which measures before it
 * writes. Input that has no text, such as a zero file time or no bytes, gives an empty string, and
 * the folder and system lookups fall back to a fixed text.
 */
#include "marlow/base/text_format.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/text_codec.h"

std::string FormatStrV(const char* format, va_list args) {
    va_list copy;
    // The first pass uses up its argument list, so it runs on a copy and args stays fresh for the
    // second. n leaves out the terminating zero, hence the extra byte; an error or an empty result
    // gives an empty string.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string FormatStr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatStrV(format, args);
    va_end(args);
    return text;
}

std::string IntToGroupedText(int64_t value) {
    const bool negative = value < 0;
    // Magnitude as unsigned so that the smallest value has one too.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    // The first group takes the digits left over from groups of three: 1234567 has seven, so lead
    // is 1 and the result is "1 234 567 ", with a space after the last group too.
    const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    if (negative) out += '-';
    out += digits.substr(0, lead) + " ";
    for (size_t i = lead; i < digits.size(); i += 3) out += digits.substr(i, 3) + " ";
    return out;
}

std::string SizeToText(uint64_t bytes) {
    if (bytes == UINT64_MAX) return {};
    double value = static_cast<double>(bytes) / 1024.0;
    const char* unit = "%0.2f Kb";
    // The step up is at 1000, not 1024: 1024000 bytes stay "1000.00 Kb", while 1048576 bytes are
    // 1024 Kb and become "1.00 Mb".
    if (value > 1000) {
        value /= 1024.0;
        unit = "%0.2f Mb";
        if (value > 1000) {
            value /= 1024.0;
            unit = "%0.2f Gb";
        }
    }
    return FormatStr(unit, value);
}

void SplitMilliseconds(int64_t ms, uint16_t& hours, uint16_t& minutes, uint16_t& seconds, uint16_t& rest) {
    // Hours are not wrapped at a day: 90000000 ms give 25.
    hours = static_cast<uint16_t>(ms / 3600000);
    minutes = static_cast<uint16_t>((ms / 60000) % 60);
    seconds = static_cast<uint16_t>((ms / 1000) % 60);
    rest = static_cast<uint16_t>(ms % 1000);
}

std::string MsToTimeText(int64_t milliseconds) {
    uint16_t h, m, s, rest;
    SplitMilliseconds(milliseconds, h, m, s, rest);
    return FormatStr("%02d:%02d:%02d", h, m, s);
}

namespace {

std::string FormatFileTime(uint64_t fileTime, const char* format) {
    if (fileTime == 0) return {};
    constexpr uint64_t kTicksPerSecond = 10000000;
    constexpr uint64_t kEpochDifference = 11644473600ULL;  // 1601-01-01 to 1970-01-01 in seconds
    const uint64_t seconds = fileTime / kTicksPerSecond;
    // The difference below is unsigned and would wrap for a time before 1970.
    if (seconds < kEpochDifference) return {};
    const time_t t = static_cast<time_t>(seconds - kEpochDifference);
    struct tm local{};
    if (!localtime_r(&t, &local)) return {};
    char buffer[32];
    if (std::strftime(buffer, sizeof buffer, format, &local) == 0) return {};
    return buffer;
}

}  // namespace

std::string FileTimeToDateText(uint64_t fileTime) { return FormatFileTime(fileTime, "%Y-%m-%d"); }

std::string FileTimeToDateTimeText(uint64_t fileTime) { return FormatFileTime(fileTime, "%Y-%m-%d %H:%M:%S"); }

std::u16string BytesToHexW(const uint8_t* bytes, int count) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    if (!bytes || count <= 0) return out;
    for (int i = 0; i < count; ++i) {
        // High half first: byte 0x0A gives "0A".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string GetProgramDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string GetTempDir() {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so dir has a last character to test.
    std::string dir = env && *env ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::u16string GetTempDirW() { return platform::Utf8ToUtf16(GetTempDir()); }

std::string GetOsVersionText() {
    struct utsname name{};
    if (::uname(&name) != 0) return "Linux";
    return FormatStr("%s %s %s", name.sysname, name.release, name.machine);
}
