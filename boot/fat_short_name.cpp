// 8.3 names for long names: the name itself when it fits, else a stem of up
// to six characters (blanks left out), '~', a number from 0 up and the
// extension; the stem
// shrinks as the number grows so the part before the '.' stays 8
// characters, and no name a sibling holds (loaded or added) is given twice.
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "boot/fat_names.h"
#include "boot/fat_nodes.h"

namespace {

constexpr int kMaxTail = 999999;

bool FitsAsIs(const std::string& name) {
    const size_t dot = name.find('.');
    const size_t base = dot == std::string::npos ? name.size() : dot;
    if (base == 0 || base > 8) return false;
    if (dot != std::string::npos && (name.size() - dot - 1 == 0 || name.size() - dot - 1 > 3)) return false;
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
    return name.find(' ') == std::string::npos && ShortNameChars(name) == name;
}

std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(uint8_t(c)));
    return text;
}

}  // namespace

void CorvinFATTreeObject::ForgetShortNames() {
    shortNames_.clear();
    shortNamesBuilt_ = false;
    nextTail_.clear();
}

bool CorvinFATTreeObject::ShortNameTaken(const std::string& candidate, const CorvinFATDIObject* node) const {
    if (node && ::strcasecmp(node->ShortName.c_str(), candidate.c_str()) == 0 &&
        std::find(Children.begin(), Children.end(), node) != Children.end()) {
        // The node's own name is free to it, unless a sibling holds it too.
        for (const CorvinDIObject* child : Children)
            if (child != node && ::strcasecmp(child->ShortName.c_str(), candidate.c_str()) == 0) return true;
        return false;
    }
    if (!shortNamesBuilt_) {
        shortNames_.clear();
        for (const CorvinDIObject* child : Children)
            if (!child->ShortName.empty()) shortNames_.insert(Upper(child->ShortName));
        shortNamesBuilt_ = true;
    }
    return shortNames_.count(Upper(candidate)) != 0;
}

std::string CorvinFATTreeObject::MakeShortName(const std::string& longName, const CorvinFATDIObject* node) const {
    auto taken = [&](const std::string& candidate) { return ShortNameTaken(candidate, node); };
    auto chosen = [&](const std::string& name) {
        if (shortNamesBuilt_) shortNames_.insert(Upper(name));
        return name;
    };
    if (FitsAsIs(longName) && !taken(longName)) return chosen(longName);

    // Leading dots are left out (".gitignore" gives GITIGN~1). The stem ends
    // at a '.' within the first nine characters that has four or more after
    // it, else after eight characters.
    const size_t lead = std::min(longName.find_first_not_of('.'), longName.size());
    const std::string body = longName.substr(lead);
    size_t stemEnd = std::min<size_t>(body.size(), 8);
    for (size_t i = 0; i < body.size() && i < 9; ++i)
        if (body[i] == '.') {
            stemEnd = i;
            break;
        }
    // Blanks are left out: readers take a short name with a blank inside for
    // a broken entry.
    std::string stem;
    for (char c : ShortNameChars(body.substr(0, stemEnd)))
        if (c != '.' && c != ' ') stem += c;
    if (stem.empty()) stem = "_";
    std::string ext;
    const size_t lastDot = body.rfind('.');
    if (lastDot != std::string::npos && lastDot >= stemEnd && lastDot > 0) {
        for (char c : ShortNameChars(body.substr(lastDot + 1)))
            if (c != '.' && c != ' ' && ext.size() < 3) ext += c;
    }
    int& next = nextTail_[Upper(stem) + "." + Upper(ext)];
    for (int n = next; n <= kMaxTail; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const size_t keep = std::min(stem.size(), 8 - tail.size());
        std::string candidate = stem.substr(0, keep) + tail;
        if (!ext.empty()) candidate += "." + ext;
        if (!taken(candidate)) {
            next = n + 1;
            return chosen(candidate);
        }
    }
    return stem.substr(0, 1) + "~" + std::to_string(kMaxTail + 1);
}
