#include "volumefs/hfs_names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "common/file_name.h"
#include "platform/text_codec.h"

namespace volumefs {

namespace {

// Weight of each Mac Roman byte in HFS catalog order. Letters weigh the same
// in both cases, accented letters the same as their other case, and the
// no-break space the same as the space: the classes HFS readers treat as one
// name. Accented letters follow their base letter, and most punctuation
// sorts after the letters, as HFS readers search a catalog.
constexpr uint8_t kHFSWeight[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 39, 40, 41, 42, 43, 46, 47, 48, 49, 50, 51, 52, 53,
    54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69,
    70, 71, 81, 82, 84, 85, 90, 91, 92, 93, 98, 99, 100, 101, 102, 104,
    113, 114, 115, 116, 118, 119, 124, 125, 126, 127, 129, 130, 131, 132, 133, 134,
    77, 71, 81, 82, 84, 85, 90, 91, 92, 93, 98, 99, 100, 101, 102, 104,
    113, 114, 115, 116, 118, 119, 124, 125, 126, 127, 129, 135, 136, 137, 138, 139,
    73, 75, 83, 86, 103, 105, 120, 78, 72, 79, 73, 74, 75, 83, 86, 87,
    88, 89, 94, 95, 96, 97, 103, 109, 110, 111, 105, 106, 121, 122, 123, 120,
    140, 141, 142, 143, 144, 145, 146, 117, 147, 148, 149, 150, 151, 152, 76, 107,
    153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 80, 112, 164, 76, 107,
    165, 166, 167, 168, 169, 170, 171, 37, 38, 172, 32, 72, 74, 106, 108, 108,
    173, 174, 35, 36, 44, 45, 175, 176, 128, 177, 178, 179, 180, 181, 182, 183,
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199,
    200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215,
};

// Units HFS+ comparison skips (joiners, direction marks, the byte-order mark).
bool IsIgnorable(char16_t u) {
    return (u >= 0x200C && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x206A && u <= 0x206F) ||
           u == 0xFEFF;
}

// The HFS+ folding predates most of today's Unicode: only characters of the
// repertoire it was defined over fold, so later case pairs keep their order.
bool FoldsInHFSPlus(UChar32 c) {
    UVersionInfo age;
    u_charAge(c, age);
    return age[0] < 2 || (age[0] == 2 && age[1] <= 1);
}

char16_t FoldUnit(char16_t u) {
    if (u == 0) return 0xFFFF;
    if (IsIgnorable(u)) return 0;
    if (u >= 0xD800 && u <= 0xDFFF) return u;
    if (!FoldsInHFSPlus(u)) return u;
    const UChar32 lower = u_tolower(u);
    return lower <= 0xFFFF && FoldsInHFSPlus(lower) ? static_cast<char16_t>(lower) : u;
}

// The next unit of a name that takes part in the comparison, folded; 0 at
// the end.
char16_t NextFolded(std::u16string_view s, size_t& at) {
    while (at < s.size()) {
        const char16_t folded = FoldUnit(s[at++]);
        if (folded != 0) return folded;
    }
    return 0;
}

// Ranges HFS+ stores as they are, never decomposed.
bool KeptComposed(UChar32 c) {
    return (c >= 0x2000 && c <= 0x2FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FAFF);
}

void AppendDecomposed(std::u16string& out, const std::u16string& run) {
    if (run.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString text(run.data(), static_cast<int32_t>(run.size()));
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) nfd->normalize(text, decomposed, status);
    if (U_FAILURE(status)) {
        out += run;
        return;
    }
    out.append(reinterpret_cast<const char16_t*>(decomposed.getBuffer()), decomposed.length());
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

int CompareHFSNames(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const int wa = kHFSWeight[static_cast<uint8_t>(a[i])], wb = kHFSWeight[static_cast<uint8_t>(b[i])];
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareHFSPlusNames(std::u16string_view a, std::u16string_view b) {
    size_t i = 0, j = 0;
    for (;;) {
        const char16_t ca = NextFolded(a, i), cb = NextFolded(b, j);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

std::string HFSNameKey(std::string_view macRoman) {
    std::string key(macRoman.size(), '\0');
    for (size_t i = 0; i < macRoman.size(); ++i) key[i] = static_cast<char>(kHFSWeight[static_cast<uint8_t>(macRoman[i])]);
    return key;
}

std::u16string HFSPlusNameKey(std::u16string_view units) {
    std::u16string key;
    key.reserve(units.size());
    size_t at = 0;
    for (char16_t unit = NextFolded(units, at); unit != 0; unit = NextFolded(units, at)) key += unit;
    return key;
}

std::u16string TextToHFSPlusUnits(std::string_view text) {
    const std::u16string units = SwapHfsSeparators(platform::Utf8ToUtf16(text));
    std::u16string out, run;
    for (size_t i = 0; i < units.size();) {
        UChar32 c = units[i];
        size_t width = 1;
        if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(units[i], units[i + 1]);
            width = 2;
        }
        if (KeptComposed(c)) {
            AppendDecomposed(out, run);
            run.clear();
            out.append(units, i, width);
        } else {
            run.append(units, i, width);
        }
        i += width;
    }
    AppendDecomposed(out, run);
    if (out.size() <= kMaxHFSPlusNameUnits) return out;
    // The extension stays (a short one: past filename::kKeptExtensionUnits
    // the text after the last '.' is part of the name); the stem is cut.
    const size_t dot = out.rfind(u'.');
    const bool hasExtension =
        dot != std::u16string::npos && dot > 0 && out.size() - dot <= filename::kKeptExtensionUnits;
    const std::u16string extension = hasExtension ? out.substr(dot) : std::u16string();
    size_t cut = kMaxHFSPlusNameUnits - extension.size();
    // A mark cut from its base, or half a pair, would change the name's
    // meaning rather than shorten it.
    while (cut > 1 && (IsLowSurrogate(out[cut]) || u_getCombiningClass(out[cut]) != 0)) --cut;
    out.resize(cut);
    return out + extension;
}

}  // namespace volumefs
