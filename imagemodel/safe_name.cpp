#include "imagemodel/safe_name.h"

#include <unordered_set>

#include "common/file_name.h"

namespace {

using filename::kHostNameMaxBytes;

// `name` with "~N" before its extension, the stem cut (on a character
// boundary) so the whole stays within kHostNameMaxBytes.
std::string Numbered(const std::string& name, unsigned number) {
    return filename::FitKeepingExtension(name, "~" + std::to_string(number), kHostNameMaxBytes, false);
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

std::vector<std::string> MakeHostFileNames(const std::vector<std::string_view>& names, std::vector<bool>* renamed) {
    std::vector<std::string> out;
    out.reserve(names.size());
    std::unordered_set<std::string> plain;
    for (std::string_view name : names) {
        out.push_back(MakeHostFileName(name));
        plain.insert(out.back());
    }
    if (renamed) renamed->assign(names.size(), false);
    std::unordered_set<std::string> given;
    for (size_t i = 0; i < out.size(); ++i) {
        if (given.insert(out[i]).second) continue;
        // A later entry's plain name is left to that entry.
        for (unsigned number = 2;; ++number) {
            std::string candidate = Numbered(out[i], number);
            if (plain.count(candidate) || !given.insert(candidate).second) continue;
            out[i] = std::move(candidate);
            break;
        }
        if (renamed) (*renamed)[i] = true;
    }
    return out;
}
