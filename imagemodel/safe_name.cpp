#include "imagemodel/safe_name.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "common/file_name.h"

namespace {

using filename::kHostNameMaxBytes;

// `name` with "~N" before its extension, the stem cut (on a character
// boundary) so the whole stays within kHostNameMaxBytes.
std::string Numbered(const std::string& name, unsigned number) {
    return filename::FitKeepingExtension(name, "~" + std::to_string(number), kHostNameMaxBytes, false);
}

// One code point of UTF-8 text at `at`, moving past it; a byte that starts
// no valid sequence stands for itself.
uint32_t NextCodePoint(std::string_view text, size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC0 && lead < 0xE0 ? 1 : 0;
    if (extra == 0 || text.size() - at <= extra) {
        ++at;
        return lead;
    }
    uint32_t cp = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return lead;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    at += extra + 1;
    return cp;
}

}  // namespace

std::string CaseFoldKey(std::string_view name) {
    // Bytes that are no UTF-8 character stay apart from every character: each
    // becomes a lone low surrogate, which folding and normalising leave alone.
    icu::UnicodeString text;
    for (size_t at = 0; at < name.size();) {
        const size_t from = at;
        const uint32_t cp = NextCodePoint(name, at);
        const bool character = (at - from > 1 || cp < 0x80) && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (character) {
            text.append(static_cast<UChar32>(cp));
            continue;
        }
        for (size_t k = from; k < at; ++k) text.append(static_cast<UChar>(0xDC00 + static_cast<unsigned char>(name[k])));
    }
    // Canonical caseless matching: decomposed, fully case folded (as
    // Unicode's CaseFolding gives it), decomposed again; a decomposed and a
    // precomposed accent meet, as they do on a Mac volume.
    const auto decompose = [&text] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_FAILURE(status)) return;
        icu::UnicodeString decomposed = nfd->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(decomposed);
    };
    decompose();
    text.foldCase(U_FOLD_CASE_DEFAULT);
    decompose();
    // The key is only compared: the UTF-16 units as they stand.
    return std::string(reinterpret_cast<const char*>(text.getBuffer()), size_t(text.length()) * sizeof(UChar));
}

std::string MakeHostFileName(std::string_view name) {
    // A long name of an image can be longer than a host folder entry holds.
    // The cut comes first: what it leaves is what must be safe.
    std::string safe = filename::FitKeepingExtension(name, "", kHostNameMaxBytes, false);
    if (safe.empty()) return "_";
    if (safe == "." || safe == "..") return "_" + safe;
    for (char& c : safe)
        if (c == '/' || c == '\0') c = '_';
    return safe;
}

std::vector<std::string> MakeHostFileNames(const std::vector<std::string_view>& names, std::vector<bool>* renamed,
                                           bool caseInsensitive) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::string_view name : names) out.push_back(MakeHostFileName(name));
    if (renamed) renamed->assign(names.size(), false);
    // The keys the names are told apart by: the names themselves, else
    // their case-folded keys (kept, as each is weighed more than once).
    std::vector<std::string> folded;
    if (caseInsensitive) {
        folded.reserve(out.size());
        for (const std::string& name : out) folded.push_back(CaseFoldKey(name));
    }
    const auto keyAt = [&](size_t i) -> std::string_view { return caseInsensitive ? folded[i] : out[i]; };
    // For each key, the first entry that bears it, sorted by key. That
    // entry always keeps its name (a number given to a later entry is never
    // one of the plain names), so the keys stay where they are sorted while
    // later entries are renamed. A folder of many names costs one index per
    // name, no set of names.
    std::vector<uint32_t> first(out.size());
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint32_t>(i);
    std::stable_sort(first.begin(), first.end(), [&](uint32_t a, uint32_t b) { return keyAt(a) < keyAt(b); });
    first.erase(std::unique(first.begin(), first.end(), [&](uint32_t a, uint32_t b) { return keyAt(a) == keyAt(b); }),
                first.end());
    const auto firstWith = [&](std::string_view key) -> size_t {
        const auto at = std::lower_bound(first.begin(), first.end(), key,
                                         [&](uint32_t i, std::string_view k) { return keyAt(i) < k; });
        return at != first.end() && keyAt(*at) == key ? *at : out.size();
    };
    const auto key = [caseInsensitive](const std::string& name) { return caseInsensitive ? CaseFoldKey(name) : name; };
    // Numbers already given.
    std::unordered_set<std::string> given;
    for (size_t i = 0; i < out.size(); ++i) {
        if (firstWith(keyAt(i)) == i) continue;
        // A later entry's plain name is left to that entry.
        for (unsigned number = 2;; ++number) {
            std::string candidate = Numbered(out[i], number);
            const std::string candidateKey = key(candidate);
            if (firstWith(candidateKey) != out.size() || !given.insert(candidateKey).second) continue;
            out[i] = std::move(candidate);
            break;
        }
        if (renamed) (*renamed)[i] = true;
    }
    return out;
}
