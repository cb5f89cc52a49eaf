#include "imagemodel/node_link.h"

#include <sys/stat.h>

#include <string>

#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

namespace {

// Links followed one after another before the chain counts as a loop.
constexpr int kMaxLinkHops = 8;
// Longest link text looked at; Rock Ridge texts are far shorter.
constexpr size_t kMaxLinkText = 4096;

// The entry the link's text names, or nullptr.
QuarnellNodeObject* LinkStep(const QuarnellNodeObject* link) {
    const std::string& text = link->Extras().linkTarget;
    if (text.empty() || text.size() > kMaxLinkText) return nullptr;
    QuarnellNodeObject* at = text.front() == '/' ? link->owner->root : link->Parent();
    size_t begin = 0;
    while (at && begin <= text.size()) {
        size_t end = text.find('/', begin);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".") continue;
        // Only folders are walked through; a link on the way is not followed.
        if (!at->IsDirectory() || IsLinkNode(at)) return nullptr;
        auto* folder = static_cast<QuarnellNodeTree*>(at);
        at = part == ".." ? folder->Parent() : folder->FindChild(part.c_str());
    }
    return at;
}

}  // namespace

bool IsLinkNode(const QuarnellNodeObject* node) {
    return node && ((node->posixMode & S_IFMT) == S_IFLNK || (node->posixMode == 0 && !node->Extras().linkTarget.empty()));
}

QuarnellNodeFile* LinkedFileInImage(QuarnellNodeObject* link) {
    QuarnellNodeObject* at = link;
    for (int hop = 0; at && IsLinkNode(at); ++hop) {
        if (hop == kMaxLinkHops) return nullptr;
        at = LinkStep(at);
    }
    if (!at || at == link || !at->IsFile()) return nullptr;
    const uint32_t type = at->posixMode & S_IFMT;
    return type == 0 || type == S_IFREG ? static_cast<QuarnellNodeFile*>(at) : nullptr;
}
