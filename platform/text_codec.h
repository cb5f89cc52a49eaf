// Conversions between the engine's 8-bit texts (UTF-8, the code page of Linux
// locales) and the UTF-16 code units of Joliet, UDF and HFS+ names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD each, so a
// name read from a hostile image still converts to something printable.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Big-endian UTF-16 bytes (as stored by Joliet and HFS+) to UTF-8; an odd
// trailing byte is ignored.
std::string Utf16BeBytesToUtf8(const uint8_t* bytes, size_t length);

// Each byte as the Latin-1 character of its value, in UTF-8, '_' for the
// control codes 0x80 to 0x9F: how writers that are told no character set
// read names (a UTF-8 name so read comes out as one character per byte).
std::string Latin1ToUtf8(std::string_view bytes);

// UTF-8 to big-endian UTF-16 bytes.
std::string Utf8ToUtf16BeBytes(std::string_view text);

}  // namespace platform
