#include "marlow/base/wide_text.h"

#include <algorithm>
#include <cstring>

#include "platform/text_codec.h"

char16_t WideUpperChar(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x137) return static_cast<char16_t>(c & ~1u);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c >= 0x14A && c <= 0x177) return static_cast<char16_t>(c & ~1u);
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

std::u16string WideUpper(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = WideUpperChar(c);
    return out;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x -= 0x20;
        if (y >= 'a' && y <= 'z') y -= 0x20;
        if (x != y) return false;
    }
    return true;
}

std::string WideToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
std::u16string Utf8ToWide(std::string_view text) { return platform::Utf8ToUtf16(text); }

std::string AnsiJoinToUtf8(std::string_view utf8Prefix, std::string_view ansiSuffix) {
    return std::string(utf8Prefix) + std::string(ansiSuffix);
}

size_t WideLength(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

void WideStrLCopy(char16_t* dest, const char16_t* src, size_t max) {
    if (!dest) return;
    size_t n = 0;
    if (src)
        while (n < max && src[n]) {
            dest[n] = src[n];
            ++n;
        }
    dest[n] = 0;
}

void WideStrPLCopy(char16_t* dest, std::u16string_view src, size_t max) {
    if (!dest) return;
    const size_t n = std::min(max, src.size());
    std::copy_n(src.data(), n, dest);
    dest[n] = 0;
}

void Utf8ToWideLCopy(char16_t* dest, std::string_view utf8, size_t max) {
    WideStrPLCopy(dest, Utf8ToWide(utf8), max);
}

size_t WideStrScan(std::u16string_view text, char16_t c) { return text.find(c); }

std::u16string WideReplace(std::u16string_view text, std::u16string_view oldText, std::u16string_view newText,
                           uint32_t flags) {
    if (oldText.empty()) return std::u16string(text);
    const bool ignoreCase = flags & kReplaceIgnoreCase;
    const std::u16string hay = ignoreCase ? WideUpper(text) : std::u16string(text);
    const std::u16string needle = ignoreCase ? WideUpper(oldText) : std::u16string(oldText);
    std::u16string out;
    size_t pos = 0;
    while (true) {
        const size_t at = hay.find(needle, pos);
        if (at == std::u16string::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append(newText);
        pos = at + needle.size();
        if (!(flags & kReplaceAll)) break;
    }
    out.append(text.substr(pos));
    return out;
}

int WideStrLocaleCompare(std::u16string_view a, std::u16string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int WideStrLICompare(std::u16string_view a, std::u16string_view b, size_t n) {
    const auto stop = [](std::u16string_view s, size_t limit) {
        const size_t z = s.find(u'\0');
        return std::min({s.size(), z == std::u16string_view::npos ? s.size() : z, limit});
    };
    const size_t la = stop(a, n), lb = stop(b, n);
    for (size_t i = 0; i < std::min(la, lb); ++i) {
        const char16_t x = WideUpperChar(a[i]), y = WideUpperChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

int64_t SearchTextNoCase(const uint8_t* buffer, size_t length, const uint8_t* text, size_t textLength) {
    if (!buffer || !text || textLength == 0 || textLength > length) return -1;
    const auto upper = [](uint8_t c) { return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c); };
    for (size_t i = 0; i + textLength <= length; ++i) {
        size_t k = 0;
        while (k < textLength && upper(buffer[i + k]) == upper(text[k])) ++k;
        if (k == textLength) return static_cast<int64_t>(i);
    }
    return -1;
}
