#include "imagemodel/safe_name.h"

#include <cstdint>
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

// The lower-case letter of the capitals that FAT and exFAT destinations
// match without regard to case: Latin, Greek and Cyrillic.
uint32_t LowerCase(uint32_t cp) {
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
        (cp >= 0x410 && cp <= 0x42F))
        return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    // The pairs of Latin Extended-A, capital first.
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp | 1;
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return (cp & 1) ? cp + 1 : cp;
    return cp;
}

// A key under which names alike but for case meet.
std::string CaseKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        key += std::to_string(LowerCase(NextCodePoint(name, at)));
        key += ',';
    }
    return key;
}

}  // namespace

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
    const auto key = [caseInsensitive](const std::string& name) { return caseInsensitive ? CaseKey(name) : name; };
    std::vector<std::string> out;
    out.reserve(names.size());
    std::unordered_set<std::string> plain;
    for (std::string_view name : names) {
        out.push_back(MakeHostFileName(name));
        plain.insert(key(out.back()));
    }
    if (renamed) renamed->assign(names.size(), false);
    std::unordered_set<std::string> given;
    for (size_t i = 0; i < out.size(); ++i) {
        if (given.insert(key(out[i])).second) continue;
        // A later entry's plain name is left to that entry.
        for (unsigned number = 2;; ++number) {
            std::string candidate = Numbered(out[i], number);
            if (plain.count(key(candidate)) || !given.insert(key(candidate)).second) continue;
            out[i] = std::move(candidate);
            break;
        }
        if (renamed) (*renamed)[i] = true;
    }
    return out;
}
