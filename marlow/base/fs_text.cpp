/*
 * Turns raw on-disk name bytes into the text a record carries, and holds the helpers that read and
 * compare such text. DecodeVolumeName makes UTF-16 from the bytes, MakeRecordName turns that into
 * a clean component of limited length, and SetRecordName stores it in the fixed field. Cleaning
 * relies on SanitizeFileNameW, which lets surrogates through, so MakeRecordName has to repair them
 * itself beforehand.
 */
#include "marlow/base/fs_text.h"

#include <algorithm>

#include "marlow/base/file_names.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `p` and its code point, or 0.
size_t Utf8Sequence(const unsigned char* p, size_t left, char32_t& cp) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t n;
    // The smallest code point that needs this many bytes; the check at the end uses it to refuse
    // overlong forms.
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is refused before any byte past the end is read.
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if (!IsContinuation(p[i])) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // C0 AF would decode to 0x2F, a "/" in disguise, but lies below the minimum 0x80 and is
    // refused; so are surrogates written as UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string DecodeVolumeName(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const size_t n = Utf8Sequence(p + i, bytes.size() - i, cp);
        if (n == 0) {
            // Only one byte is used up, so decoding picks up again at the next: E9 41 becomes
            // U+00E9 and "A".
            out.push_back(static_cast<char16_t>(p[i]));  // Latin-1
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D, its lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::u16string MakeRecordName(std::u16string_view name) {
    std::u16string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (IsHighSurrogate(c) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
            out.push_back(c);
            out.push_back(name[++i]);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            out.push_back(kReplacement);
        } else {
            out.push_back(c == 0 ? u'_' : c);
        }
    }
    SanitizeFileNameW(out, false);
    if (out.empty()) out = u"_";
    const size_t max = kRecordNameUnits - 1;
    if (out.size() > max) {
        size_t cut = max;
        // At most 259 units fit beside the terminator. Only whole pairs are left by now, so a high
        // surrogate in the last place has its low half just past the cut; dropping it leaves 258.
        if (IsHighSurrogate(out[cut - 1])) --cut;
        out.resize(cut);
    }
    return out;
}

// Cuts by units alone, without regard to surrogate pairs; names from MakeRecordName already fit.
// Zeroing the rest of the field also clears what a longer earlier name left there.
void SetRecordName(TFileRecord& record, std::u16string_view name) {
    const size_t n = std::min<size_t>(name.size(), kRecordNameUnits - 1);
    std::copy_n(name.data(), n, record.Name);
    std::fill(record.Name + n, record.Name + kRecordNameUnits, u'\0');
}

std::u16string RecordName(const TFileRecord& record) { return std::u16string(RecordNameView(record)); }

// The view points into the record itself, so it must not outlive the record or a change of its
// name. The bound ends the scan even if the field has no terminator.
std::u16string_view RecordNameView(const TFileRecord& record) {
    size_t n = 0;
    while (n < kRecordNameUnits && record.Name[n] != 0) ++n;
    return std::u16string_view(record.Name, n);
}

std::u16string WithTrailingBackslash(std::u16string_view path) {
    std::u16string p(path);
    if (p.empty() || p.back() != u'\\') p.push_back(u'\\');
    return p;
}

bool IsDotEntry(const TFileRecord& record) { return IsDotName(RecordName(record)); }

void InitFileRecord(TFileRecord& record, int64_t id, int64_t parentId) {
    record = TFileRecord{};
    record.Id = id;
    // Keeps the low 32 bits only: an id of -1 becomes 0xFFFFFFFF.
    record.InitialId = static_cast<uint32_t>(id);
    record.ParentId = parentId;
}

// Compares upper-cased units one to one, so texts of different length never match.
bool SameTextNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (WideUpperChar(a[i]) != WideUpperChar(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}
