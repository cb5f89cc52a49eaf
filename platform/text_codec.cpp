/*
 * Converts text between UTF-8, UTF-16 and Latin-1, with UTF-16 either as host-order units or as
 * big-endian bytes. Both UTF-8 and UTF-16 are taken apart into code points and written anew, and
 * the big-endian functions only repack bytes around those two conversions. Malformed input never
 * stops a conversion: a bad UTF-8 byte or an unpaired surrogate becomes U+FFFD and the rest is
 * still read. No state is kept between calls.
 */
#include "platform/text_codec.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; invalid or overlong
// sequences give U+FFFD and consume one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    // The caller guarantees i < text.size(); only the continuation bytes are checked against the
    // end.
    uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // min is the smallest code point that needs this length, so the check below can tell overlong
    // forms.
    if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; min = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; min = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    for (int k = 1; k <= extra; ++k) {
        // Skipping only the lead lets the byte that broke the sequence be read afresh: C3 41 gives
        // U+FFFD, then "A".
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) { ++i; return kReplacement; }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
    i += extra + 1;
    return cp;
}

// Does not check cp: callers pass no surrogates and nothing above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten 0x200 give D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A high surrogate counts only with a low one right after it, and the pair uses up both
        // units.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string Utf16BeBytesToUtf8(const uint8_t* bytes, size_t length) {
    std::u16string units;
    units.reserve(length / 2);
    // An odd last byte is dropped.
    for (size_t i = 0; i + 1 < length; i += 2)
        units += static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    return Utf16ToUtf8(units);
}

// Latin-1 gives 0x80 to 0x9F no printable character.
constexpr unsigned char kFirstLatin1Letter = 0xA0;

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte < kFirstLatin1Letter) {
            out += '_';
        } else {
            // 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToUtf16BeBytes(std::string_view text) {
    std::u16string units = Utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Shifting puts the high byte first whatever the host's byte order; no byte order mark is
        // added.
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

}  // namespace platform
