// Wide (UTF-16) and UTF-8 text, and the one case rule of Marlow: upper-casing
// by a fixed table (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic) that does
// not depend on the locale, so names compare the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

char16_t WideUpperChar(char16_t c);
std::u16string WideUpper(std::u16string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);

std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
// UTF-8 prefix followed by an 8-bit suffix (both UTF-8 here).
std::string AnsiJoinToUtf8(std::string_view utf8Prefix, std::string_view ansiSuffix);

// Zero-terminated buffers: length, and copies that write at most max units
// plus the terminator.
size_t WideLength(const char16_t* text);
void WideStrLCopy(char16_t* dest, const char16_t* src, size_t max);
void WideStrPLCopy(char16_t* dest, std::u16string_view src, size_t max);
void Utf8ToWideLCopy(char16_t* dest, std::string_view utf8, size_t max);
// First position of c in the text, npos when absent.
size_t WideStrScan(std::u16string_view text, char16_t c);

inline constexpr uint32_t kReplaceAll = 1;
inline constexpr uint32_t kReplaceIgnoreCase = 2;
std::u16string WideReplace(std::u16string_view text, std::u16string_view oldText, std::u16string_view newText,
                           uint32_t flags);

// Whole-string comparison by code unit, case-sensitive: -1, 0, 1.
int WideStrLocaleCompare(std::u16string_view a, std::u16string_view b);
// Case-insensitive comparison of at most n units: -1, 0, 1.
int WideStrLICompare(std::u16string_view a, std::u16string_view b, size_t n);
// First position of text in the buffer, ignoring ASCII case; -1 when absent.
int64_t SearchTextNoCase(const uint8_t* buffer, size_t length, const uint8_t* text, size_t textLength);
