// ReiserFS 3.5 and 3.6 volumes, read as their blocks stand (the journal is
// never replayed). The whole tree is built at Scan: every folder lists all its
// directory items, and every regular file keeps where its indirect and direct
// items lie, in offset order, so reading needs no tree search. Symbolic
// links, devices, FIFOs and sockets are not listed; a second link to an
// object already met adds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/fs/handle_table.h"
#include "marlow/fs/reiserfs/reiserfs_layout.h"

namespace reiserfs {

struct Key {
    uint32_t DirId = 0;
    uint32_t ObjectId = 0;
    uint64_t Offset = 0;
    uint32_t Type = 0;  // the version-1 uniqueness values of reiserfs_layout.h
    auto operator<=>(const Key&) const = default;
};

// A key as stored: version 2 unless the top 4 bits of its last 64 bits are
// 0 or 15.
Key ParseKey(const uint8_t* p);

// Where a piece of a file's data lies: an item of a leaf block.
struct Piece {
    uint64_t FileOffset = 0;  // byte of the file where the piece starts
    uint64_t Leaf = 0;
    uint16_t Location = 0;
    uint16_t Length = 0;
    bool Indirect = false;
};

}  // namespace reiserfs

struct TReiserNode : TTreeNode {
    uint32_t DirId = 0;
    uint32_t ObjectId = 0;
    std::vector<reiserfs::Piece> Pieces;
};

class TReiserFsTree : public TFileSystem_Tree {
public:
    explicit TReiserFsTree(FileSystem* reader) : TFileSystem_Tree(reader) { Init(); }
    TTreeNode* CreateRootNode() override;
    size_t NodeSize() const override { return sizeof(TReiserNode); }
};

class TReiserFs : public FileSystem {
public:
    explicit TReiserFs(TStorage* storage);
    ~TReiserFs() override;

    TFileSystem_Tree* GetTree() override { return tree_.get(); }
    int GetFsCode() override { return fsReiser; }
    bool Mount() override;
    bool Scan() override;
    bool IsSectorUsed(int64_t) override { return true; }
    int64_t GetFileFirstSector(const TFileRecord&) override { return 0; }
    int32_t FindFirst(std::u16string_view folderPath, TFileRecord& result) override;
    int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) override;
    int32_t OpenFile(const TFileRecord& record, int32_t streamKind) override;
    uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count) override;
    bool CloseFile(int32_t& handle) override;
    int64_t SeekFile(int32_t handle, int64_t offset, int origin) override;
    bool IsEof(int32_t handle) override;
    int64_t GetFileSize(int32_t handle) override;

    uint32_t BlockSize() const { return blockSize_; }

private:
    struct OpenedFile {
        const TReiserNode* Node = nullptr;
        uint64_t Size = 0;
        uint64_t Position = 0;
    };
    struct Stat {
        uint16_t Mode = 0;
        uint64_t Size = 0;
        uint32_t Atime = 0;
        uint32_t Mtime = 0;
        uint32_t Ctime = 0;
    };
    // One leaf block with its item heads checked against the block.
    struct Leaf {
        uint64_t Block = 0;
        std::vector<uint8_t> Bytes;
        struct Item {
            reiserfs::Key Key;
            uint16_t Location = 0;
            uint16_t Length = 0;
            uint16_t EntryCount = 0;
        };
        std::vector<Item> Items;
    };
    using ItemVisit = std::function<bool(const Leaf& leaf, const Leaf::Item& item)>;

    bool ReadBlock(uint64_t block, std::vector<uint8_t>& out);
    // The leaf whose key range holds `key`, and the least key right of that
    // range (none for the last leaf).
    bool FindLeaf(const reiserfs::Key& key, Leaf& leaf, reiserfs::Key& right, bool& hasRight);
    bool ParseLeaf(uint64_t block, std::vector<uint8_t> bytes, Leaf& leaf);
    // Every item of the object past its stat data, in key order, across leaves.
    void ForEachItem(uint32_t dirId, uint32_t objectId, const ItemVisit& visit);
    bool FindStat(uint32_t dirId, uint32_t objectId, const Leaf* near, Stat& stat);
    std::vector<reiserfs::Piece> CollectPieces(uint32_t dirId, uint32_t objectId, uint64_t size);
    void ListFolder(TReiserNode* folder, std::vector<TReiserNode*>& pending);
    uint64_t ReadData(OpenedFile& file, uint8_t* out, uint64_t count);

    uint32_t blockSize_ = reiserfs::kDefaultBlockSize;
    uint64_t blockCount_ = 0;
    uint64_t rootBlock_ = 0;
    bool mounted_ = false;
    std::vector<uint8_t> super_;
    std::unique_ptr<TReiserFsTree> tree_;
    std::set<std::pair<uint32_t, uint32_t>> met_;
    int nameless_ = 0;
    THandleTable<OpenedFile> files_;
    // The last block read for a file, so small reads of a direct item or an
    // indirect item's pointers do not read it again.
    uint64_t cachedBlock_ = UINT64_MAX;
    std::vector<uint8_t> cache_;
};

class TReiserFS_Reader : public TReiserFs {
public:
    explicit TReiserFS_Reader(TStorage* storage) : TReiserFs(storage) {}
};

class TReiserFS_Garnock : public TReiserFs {
public:
    explicit TReiserFS_Garnock(TStorage* storage) : TReiserFs(storage) {}
};
