// What a symbolic link names, looked up in the folders as they stand on disk
// (not in the tree, which lists folders only when they are entered): a link
// to a file, or to a folder on its own path, must not look like a folder.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "marlow/fs/ext2/ext2_dir.h"
#include "marlow/fs/ext2/ext2_layout.h"
#include "marlow/fs/ext2/ext2_reader.h"

using namespace ext2;

namespace {
// Components walked for one lookup (the links met on the way included), and
// folder blocks read for one component.
constexpr size_t kMaxComponents = 256;
constexpr uint64_t kMaxFolderBlocks = 4096;
}  // namespace

uint32_t TExt2::FindInFolder(uint32_t folder, std::string_view name) {
    Inode inode;
    if (!ReadInode(folder, inode) || (inode.Mode() & kModeTypeMask) != kModeDir) return 0;
    auto file = BuildFile(folder, inode);
    if (!file) return 0;
    DirBlockOptions options;
    options.HasFileType = (incompat_ & kIncompatFiletype) != 0;
    std::vector<uint8_t> block(blockSize_);
    std::vector<DirEntry> entries;
    const uint64_t blocks = std::min<uint64_t>(file->Size / blockSize_, kMaxFolderBlocks);
    for (uint64_t b = 0; b < blocks; ++b) {
        file->Position = b * blockSize_;
        if (ReadData(*file, block.data(), blockSize_, blockSize_) != blockSize_) continue;
        entries.clear();
        std::string damage;
        ParseDirBlock(block.data(), blockSize_, options, entries, damage);
        for (const DirEntry& e : entries)
            if (e.Name == name) return e.Inode;
    }
    return 0;
}

bool TExt2::LinkNamesFolder(const TTreeNode* link, const std::string& target) {
    // The folders from the root to the link's own, for ".." to climb.
    std::vector<uint32_t> path;
    for (const TTreeNode* n = link->Parent; n != nullptr; n = n->Parent) path.insert(path.begin(), static_cast<uint32_t>(n->Id));
    if (path.empty()) return false;
    const std::vector<uint32_t> ancestors = path;
    // Components still to walk, the next one last; a link met on the way
    // puts its own target's components in its place.
    std::vector<std::string> pending;
    const auto take = [&](std::string_view named) {
        if (!named.empty() && named[0] == '/') path.assign(1, kRootInode);
        std::vector<std::string> parts;
        for (size_t at = 0; at <= named.size();) {
            const size_t slash = std::min(named.find('/', at), named.size());
            parts.emplace_back(named.substr(at, slash - at));
            at = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    take(target);
    size_t components = 0;
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (++components > kMaxComponents) return false;
        if (part == "..") {
            if (path.size() > 1) path.pop_back();
            continue;
        }
        const uint32_t found = FindInFolder(path.back(), part);
        Inode inode;
        if (found == 0 || !ReadInode(found, inode)) return false;  // dangling
        const uint16_t type = inode.Mode() & kModeTypeMask;
        if (type == kModeLink) {
            std::string next;
            if (++hops > kMaxLinkFollow || !ReadLinkTarget(found, next)) return false;
            take(next);
            continue;
        }
        if (type != kModeDir) return false;  // a file, or a file on the way
        path.push_back(found);
    }
    // A link back into its own path (X11 -> ., up -> ..) would hold itself
    // without end: it stays the small file holding its target.
    return std::find(ancestors.begin(), ancestors.end(), path.back()) == ancestors.end();
}
