#include "marlow/base/masks.h"

#include <string>

#include "marlow/base/wide_text.h"

bool WildcardMatchW(std::u16string_view name, std::u16string_view mask) {
    // Greedy scan that remembers the last "*": on a mismatch the star takes one
    // more character. Linear in practice, and "**" or "*?" need no special case.
    size_t n = 0, m = 0;
    size_t starMask = std::u16string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (starMask != std::u16string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    return m == mask.size();
}

bool MatchesMaskListW(std::u16string_view name, std::u16string_view maskList) {
    if (name.empty() || maskList.empty()) return true;
    const std::u16string n = WideUpper(name.substr(0, kMaskTextLimit));
    // A name without a dot is also taken with one appended, so that "*."
    // picks it; as it stands it still matches its own whole name.
    std::u16string dotted;
    if (n.find(u'.') == std::u16string::npos && n.size() < kMaskTextLimit) dotted = n + u'.';
    const std::u16string list = WideUpper(maskList.substr(0, kMaskTextLimit));
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(u';', begin);
        if (end == std::u16string::npos) end = list.size();
        const std::u16string_view mask = std::u16string_view(list).substr(begin, end - begin);
        if (!mask.empty() && (WildcardMatchW(n, mask) || (!dotted.empty() && WildcardMatchW(dotted, mask))))
            return true;
        begin = end + 1;
    }
    return false;
}
