/*
 * Stores links and targets as framed paths, so that resolving a path comes down to swapping one
 * prefix for another. AddLink frames and stores each pair, and Resolve swaps prefixes until no
 * stored link matches. The closing separator of the frame keeps "\a\link\" from matching
 * "\a\link2\".
 */
#include "marlow/fs/fs_link.h"

#include <algorithm>

#include "marlow/base/fs_text.h"

namespace {

std::u16string Framed(std::u16string text) {
    std::replace(text.begin(), text.end(), u'/', u'\\');
    if (text.empty() || text.back() != u'\\') text.push_back(u'\\');
    if (text.front() != u'\\') text.insert(text.begin(), u'\\');
    return text;
}

}  // namespace

std::u16string TLinkTable::NormalisePath(std::u16string path) {
    for (size_t at; (at = path.find(u"\\.\\")) != std::u16string::npos;) path.erase(at, 2);
    for (size_t at; (at = path.find(u"\\..\\")) != std::u16string::npos;) {
        if (at == 0) {
            path.erase(0, 3);
            continue;
        }
        // "\a\b\..\c\" gives at = 4 and start = 2, so five units go and "\a\c\" stays. The path
        // must begin with a separator for rfind to find one.
        const size_t start = path.rfind(u'\\', at - 1);
        path.erase(start, at + 3 - start);
    }
    return path;
}

void TLinkTable::AddLink(std::u16string_view linkPath, std::u16string_view targetPath) {
    if (linkPath.empty() || targetPath.empty()) return;
    std::u16string target(targetPath);
    const bool absolute = StartsWithNoCase(target, Prefix);
    if (absolute) target.erase(0, Prefix.size());
    std::u16string link = Framed(std::u16string(linkPath));
    target = Framed(target);
    // A relative target counts from the folder holding the link: "x" for "\d\l\" becomes
    // "\d\l\..\x\", then "\d\x\".
    if (!absolute) target = NormalisePath(link + u".." + target);
    entries_.push_back({std::move(link), std::move(target)});
}

std::u16string TLinkTable::Resolve(std::u16string_view path) const {
    std::vector<bool> used(entries_.size(), false);
    std::u16string current(path);
    bool rewritten = false;
    for (int step = 0; step < kMaxLinkRewrites; ++step) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return StartsWithNoCase(current, e.Link); });
        if (it == entries_.end()) {
            // With "\a\link\" leading to "\a\", the path "\a\link\" ends at its own ancestor and
            // is refused, while "\a\link\x\" becomes "\a\x\".
            if (rewritten && StartsWithNoCase(path, current)) return {};
            return current;
        }
        const size_t index = static_cast<size_t>(it - entries_.begin());
        if (used[index]) return {};
        used[index] = true;
        current = it->Target + current.substr(it->Link.size());
        rewritten = true;
    }
    return {};
}
