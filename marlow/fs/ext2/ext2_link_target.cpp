// What a symbolic link names, looked up in the folders as they stand on disk
// (not in the tree, which lists folders only when they are entered): a link
// to a file must not look like a folder.
#include <string_view>
#include <vector>

#include "marlow/fs/ext2/ext2_dir.h"
#include "marlow/fs/ext2/ext2_layout.h"
#include "marlow/fs/ext2/ext2_reader.h"

using namespace ext2;

namespace {
// Components of one target, and folder blocks read for one lookup.
constexpr size_t kMaxComponents = 64;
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
    if (!target.empty() && target[0] == '/') path.assign(1, kRootInode);
    if (path.empty()) return true;
    size_t components = 0;
    uint32_t at = path.back();
    std::string_view rest(target);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (++components > kMaxComponents) return true;
        if (part == "..") {
            if (path.size() > 1) path.pop_back();
            at = path.back();
            continue;
        }
        at = FindInFolder(at, part);
        if (at == 0) return true;  // a dangling link stays as the tree shows links
        path.push_back(at);
    }
    Inode inode;
    if (!ReadInode(at, inode)) return true;
    // A link to a link is left to the link table to follow.
    const uint16_t type = inode.Mode() & kModeTypeMask;
    return type == kModeDir || type == kModeLink;
}
