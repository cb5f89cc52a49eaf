// HFS, HFS+ and HFSX volumes. The whole tree is built at Scan: the extents
// overflow file is read first, so the catalog and every fork are read through
// all their extents; then every catalog record becomes a node, linked by
// parent ID. Resource forks list as files of their own ("NAME_Resource"),
// the volume's special files as hidden system files, and in deleted-files
// mode records whose parent is gone collect in "Unknown files".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/fs/handle_table.h"
#include "marlow/fs/hfs/hfs_btree.h"

namespace hfs {

// A run of a fork, in bytes: where it lies in the fork and on the volume.
struct Extent {
    uint64_t Logical = 0;
    uint64_t Start = 0;
    uint64_t Length = 0;
    uint64_t End() const { return Logical + Length; }
};

}  // namespace hfs

struct THfsNode : TTreeNode {
    uint32_t ParentId = 0;
    std::vector<hfs::Extent> Extents;  // by logical position, no overlaps
};

class THfsFileTree : public TFileSystem_Tree {
public:
    explicit THfsFileTree(FileSystem* reader) : TFileSystem_Tree(reader) { Init(); }
    TTreeNode* CreateRootNode() override;
    size_t NodeSize() const override { return sizeof(THfsNode); }
};

class THFS : public FileSystem {
public:
    THFS(TStorage* storage, bool deletedMode);
    ~THFS() override;

    TFileSystem_Tree* GetTree() override { return tree_.get(); }
    int GetFsCode() override { return fsHfs; }
    bool Mount() override;
    bool Scan() override;
    bool IsSectorUsed(int64_t) override { return true; }
    int64_t GetFileFirstSector(const TFileRecord& record) override;
    int32_t FindFirst(std::u16string_view folderPath, TFileRecord& result) override;
    int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) override;
    int32_t OpenFile(const TFileRecord& record, int32_t streamKind) override;
    uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count) override;
    bool CloseFile(int32_t& handle) override;
    int64_t SeekFile(int32_t handle, int64_t offset, int origin) override;
    bool IsEof(int32_t handle) override;
    int64_t GetFileSize(int32_t handle) override;

    bool IsPlus() const { return plus_; }
    // Damage the last Scan stepped over, one line each.
    const std::vector<std::string>& Damage() const { return damage_; }

private:
    struct Fork {
        uint64_t Size = 0;
        std::vector<hfs::Extent> Extents;
    };
    struct OpenedFile {
        const THfsNode* Node = nullptr;
        uint64_t Size = 0;
        uint64_t Position = 0;
    };
    using OverflowKey = std::pair<uint32_t, uint8_t>;

    bool Report(int32_t percent, const std::string& text);
    Fork MakeFork(const hfs::ForkRecord& record, uint32_t id, uint8_t forkType) const;
    // Bytes of the fork from `offset`: fewer at its end, at a gap in its
    // extents or where the volume cannot be read (logged with `what`).
    uint64_t ReadFork(const std::vector<hfs::Extent>& extents, uint64_t size, uint64_t offset, uint8_t* out,
                      uint64_t count, const std::string& what);
    hfs::ForkBytes ForkReader(const Fork& fork, const std::string& what);
    void ReadOverflow();
    std::vector<hfs::CatalogEntry> ReadCatalog();
    void BuildTree(std::vector<hfs::CatalogEntry> entries);
    std::unique_ptr<THfsNode> MakeNode(const hfs::CatalogEntry& entry, bool resource) const;
    void AddSpecialFiles(std::vector<std::unique_ptr<THfsNode>>& nodes) const;
    void AddUnknownFiles(TTreeNode& folder, const std::vector<uint32_t>& listedIds);

    bool deletedMode_ = false;
    bool plus_ = false;
    uint32_t blockSize_ = 0;     // allocation block
    uint64_t firstBlockByte_ = 0;  // where HFS counts its allocation blocks from
    std::vector<uint8_t> header_;
    std::map<OverflowKey, std::vector<hfs::OverflowRecord>> overflow_;
    std::vector<std::string> damage_;
    std::unique_ptr<THfsFileTree> tree_;
    THandleTable<OpenedFile> files_;
};

class THFS_Reader : public THFS {
public:
    explicit THFS_Reader(TStorage* storage) : THFS(storage, false) {}
};

class THFS_Garnock : public THFS {
public:
    explicit THFS_Garnock(TStorage* storage) : THFS(storage, true) {}
};
