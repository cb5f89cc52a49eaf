// Mac Roman, the 8-bit character set of HFS names, converted to and from the
// engine's UTF-8 texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The Unicode character a Mac Roman byte stands for. Every byte maps.
char32_t MacRomanToUnicode(uint8_t byte);

// The Mac Roman byte for a Unicode character; false when Mac Roman has none.
bool UnicodeToMacRoman(char32_t c, uint8_t& byte);

// Mac Roman bytes as UTF-8; never fails.
std::string MacRomanToUtf8(std::span<const uint8_t> bytes);
std::string MacRomanToUtf8(std::string_view bytes);

// Why a UTF-8 text has no Mac Roman form.
struct MacRomanFailure {
    // The first character with no Mac Roman byte (U+FFFD for bytes that are
    // not UTF-8).
    char32_t character = 0;
    // Its position in the UTF-8 text, in bytes.
    size_t offset = 0;
};

// UTF-8 to Mac Roman. A letter followed by a combining accent is taken as
// the accented letter, so decomposed names from other systems convert too.
// False, with `failure` filled in when given and `out` left unchanged, when a
// character has no Mac Roman byte.
bool Utf8ToMacRoman(std::string_view utf8, std::string& out, MacRomanFailure* failure = nullptr);

}  // namespace platform
