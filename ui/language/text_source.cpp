/*
 * Passes text without the mark through unchanged and joins marked text into 16-bit units, low byte
 * first, for conversion to UTF-8.
 */
#include "ui/language/text_source.h"

#include "platform/text_codec.h"

std::string TranslationTextFromBytes(std::string_view bytes) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE)
        return std::string(bytes);
    // An odd last byte is half a character and is dropped.
    std::u16string units;
    // Leaves out the mark's unit; the size is at least 2 here.
    units.reserve(bytes.size() / 2 - 1);
    for (size_t at = 2; at + 1 < bytes.size(); at += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                       static_cast<unsigned char>(bytes[at + 1]) << 8);
    return platform::Utf16ToUtf8(units);
}
