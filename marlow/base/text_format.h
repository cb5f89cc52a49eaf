// Formatting of numbers, sizes, times and bytes, and the program's folders.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// printf-style formatting into a string (the common formatting routine).
std::string FormatStr(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStrV(const char* format, va_list args);

// Digits in groups of three, each group followed by one blank: "1 234 567 ".
std::string IntToGroupedText(int64_t value);
// "%0.2f Kb|Mb|Gb"; empty for all bits set.
std::string SizeToText(uint64_t bytes);
// "hh:mm:ss".
std::string MsToTimeText(int64_t milliseconds);
void SplitMilliseconds(int64_t milliseconds, uint16_t& hours, uint16_t& minutes, uint16_t& seconds,
                       uint16_t& rest);
// The local date of a FILETIME (100 ns units since 1601) as YYYY-MM-DD; empty
// for 0 or a time that cannot be converted.
std::string FileTimeToDateText(uint64_t fileTime);
// The same with the local time of day: "YYYY-MM-DD hh:mm:ss".
std::string FileTimeToDateTimeText(uint64_t fileTime);
// Upper-case hexadecimal, two digits a byte; empty for no bytes.
std::u16string BytesToHexW(const uint8_t* bytes, int count);

// The folder of the running program, with a trailing slash.
std::string GetProgramDir();
// The temporary folder ($TMPDIR or /tmp), with a trailing slash.
std::string GetTempDir();
std::u16string GetTempDirW();
// Name and release of the running system, for the start-up log.
std::string GetOsVersionText();
