/*
 * Converts text between Mac Roman bytes and UTF-8 with one table for the upper 128 bytes, read by
 * index in one direction and searched in the other. Going to UTF-8, each byte becomes a character
 * and is appended encoded, which cannot fail. Coming back, the text is decoded one character at a
 * time, a letter is joined with an accent that follows it, and the result is looked up in the
 * table. The first character without a byte stops the conversion, and the caller's output is
 * assigned only after the whole text has converted.
 */
#include "platform/mac_roman.h"

#include <array>
#include <optional>

namespace platform {

namespace {

// Bytes 0x80-0xFF; the lower half is ASCII. 0xDB is the euro sign of current
// systems (older ones had the currency sign there).
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// A letter and a combining accent that together are one Mac Roman letter.
struct Composition {
    char16_t base;
    char16_t mark;
    char16_t composed;
};

constexpr char16_t kGrave = 0x0300, kAcute = 0x0301, kCircumflex = 0x0302, kTilde = 0x0303,
                   kDiaeresis = 0x0308, kRing = 0x030A, kCedilla = 0x0327;

// Every composed character listed here also stands in kHighHalf, so a pair that matches is sure to
// find its byte. A letter and mark not listed stay two characters, and the mark then fails by
// itself, as no combining mark has a Mac Roman byte.
constexpr Composition kCompositions[] = {
    {u'A', kGrave, 0x00C0},      {u'A', kAcute, 0x00C1},     {u'A', kCircumflex, 0x00C2},
    {u'A', kTilde, 0x00C3},      {u'A', kDiaeresis, 0x00C4}, {u'A', kRing, 0x00C5},
    {u'C', kCedilla, 0x00C7},    {u'E', kGrave, 0x00C8},     {u'E', kAcute, 0x00C9},
    {u'E', kCircumflex, 0x00CA}, {u'E', kDiaeresis, 0x00CB}, {u'I', kGrave, 0x00CC},
    {u'I', kAcute, 0x00CD},      {u'I', kCircumflex, 0x00CE}, {u'I', kDiaeresis, 0x00CF},
    {u'N', kTilde, 0x00D1},      {u'O', kGrave, 0x00D2},     {u'O', kAcute, 0x00D3},
    {u'O', kCircumflex, 0x00D4}, {u'O', kTilde, 0x00D5},     {u'O', kDiaeresis, 0x00D6},
    {u'U', kGrave, 0x00D9},      {u'U', kAcute, 0x00DA},     {u'U', kCircumflex, 0x00DB},
    {u'U', kDiaeresis, 0x00DC},  {u'a', kGrave, 0x00E0},     {u'a', kAcute, 0x00E1},
    {u'a', kCircumflex, 0x00E2}, {u'a', kTilde, 0x00E3},     {u'a', kDiaeresis, 0x00E4},
    {u'a', kRing, 0x00E5},       {u'c', kCedilla, 0x00E7},   {u'e', kGrave, 0x00E8},
    {u'e', kAcute, 0x00E9},      {u'e', kCircumflex, 0x00EA}, {u'e', kDiaeresis, 0x00EB},
    {u'i', kGrave, 0x00EC},      {u'i', kAcute, 0x00ED},     {u'i', kCircumflex, 0x00EE},
    {u'i', kDiaeresis, 0x00EF},  {u'n', kTilde, 0x00F1},     {u'o', kGrave, 0x00F2},
    {u'o', kAcute, 0x00F3},      {u'o', kCircumflex, 0x00F4}, {u'o', kTilde, 0x00F5},
    {u'o', kDiaeresis, 0x00F6},  {u'u', kGrave, 0x00F9},     {u'u', kAcute, 0x00FA},
    {u'u', kCircumflex, 0x00FB}, {u'u', kDiaeresis, 0x00FC}, {u'y', kDiaeresis, 0x00FF},
    {u'Y', kDiaeresis, 0x0178},
};

std::optional<char32_t> Compose(char32_t base, char32_t mark) {
    for (const Composition& c : kCompositions)
        if (c.base == base && c.mark == mark) return c.composed;
    return std::nullopt;
}

// Encodes one character in the shortest form. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
// 2, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// One character of UTF-8 at `pos`, advancing it; U+FFFD for a byte that
// does not start a well-formed sequence (overlong forms and surrogates too).
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto lead = static_cast<uint8_t>(s[pos]);
    size_t length = 0;
    char32_t c = 0;
    // The smallest value that needs a sequence of this length; anything below it is an overlong
    // form.
    char32_t least = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // With too few bytes left only the lead is skipped, so decoding resumes at the very next byte.
    // The same holds for a bad continuation byte below.
    if (s.size() - pos < length) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos += length;
    // A complete sequence with a forbidden value is skipped whole, as pos has already moved: C0 80
    // decodes to 0, which is below 0x80, and gives one U+FFFD for both bytes.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return c;
}

}  // namespace

char32_t MacRomanToUnicode(uint8_t byte) { return byte < 0x80 ? byte : kHighHalf[byte - 0x80]; }

bool UnicodeToMacRoman(char32_t c, uint8_t& byte) {
    if (c < 0x80) {
        byte = static_cast<uint8_t>(c);
        return true;
    }
    // The index gives the byte: U+20AC stands at index 91, so it becomes 0x80 + 91 = 0xDB. When
    // nothing matches, byte keeps its old value.
    for (size_t i = 0; i < kHighHalf.size(); ++i) {
        if (kHighHalf[i] == c) {
            byte = static_cast<uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

std::string MacRomanToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) AppendUtf8(out, MacRomanToUnicode(b));
    return out;
}

std::string MacRomanToUtf8(std::string_view bytes) {
    // Viewing the chars as uint8_t keeps bytes from 0x80 up positive where char is signed, as the
    // table index needs.
    return MacRomanToUtf8(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool Utf8ToMacRoman(std::string_view utf8, std::string& out, MacRomanFailure* failure) {
    std::string result;
    // Enough for any text, since every output byte uses up at least one input byte.
    result.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = pos;
        char32_t c = DecodeUtf8(utf8, pos);
        if (pos < utf8.size()) {
            // The look ahead uses its own position, so a character that is not a matching mark is
            // decoded again in the next turn. For 65 CC 81 the pair e and U+0301 becomes U+00E9,
            // and the output is the single byte 0x8E.
            size_t next = pos;
            const char32_t mark = DecodeUtf8(utf8, next);
            if (auto composed = Compose(c, mark)) {
                c = *composed;
                pos = next;
            }
        }
        uint8_t byte = 0;
        // A U+FFFD that really stands in the text is refused just like malformed bytes.
        if (c == kReplacement || !UnicodeToMacRoman(c, byte)) {
            if (failure) *failure = MacRomanFailure{c, start};
            return false;
        }
        result += static_cast<char>(byte);
    }
    out = std::move(result);
    return true;
}

}  // namespace platform
