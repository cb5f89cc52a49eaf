#include "imagemodel/safe_name.h"

#include <unordered_set>

namespace {

// The longest name a Linux folder entry may have.
constexpr size_t kHostNameMaxBytes = 255;

// `name` with "~N" before its extension, the stem cut (on a character
// boundary) so the whole stays within kHostNameMaxBytes.
std::string Numbered(const std::string& name, unsigned number) {
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size() && name.size() - dot <= 16;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string mark = "~" + std::to_string(number);
    const size_t room = kHostNameMaxBytes - mark.size() - extension.size();
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + mark + extension;
}

}  // namespace

std::string MakeHostFileName(std::string_view name) {
    if (name.empty()) return "_";
    if (name == "." || name == "..") return "_" + std::string(name);
    std::string safe(name);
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
