// Ext2, Ext3 and Ext4 volumes, read exactly as their blocks stand (the journal
// is never replayed). Folders are listed the first time they are entered;
// file data come through each inode's block map or extent tree, holes and
// unwritten extents as zeros.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/fs/ext2/ext2_dir.h"
#include "marlow/fs/ext2/ext2_map.h"
#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/fs/handle_table.h"

class TExt2FileTree : public TFileSystem_Tree {
public:
    explicit TExt2FileTree(FileSystem* reader) : TFileSystem_Tree(reader) { Init(); }
    TTreeNode* CreateRootNode() override;
};

// Symbolic links followed inside one lookup before it gives up.
constexpr int kMaxLinkFollow = 40;

class TExt2 : public FileSystem {
public:
    TExt2(TStorage* storage, bool deletedMode);
    ~TExt2() override;

    TFileSystem_Tree* GetTree() override { return tree_.get(); }
    int GetFsCode() override { return fsExt2; }
    bool Mount() override;
    bool Scan() override;
    bool IsSectorUsed(int64_t) override { return false; }
    int64_t GetFileFirstSector(const TFileRecord& record) override;
    int32_t FindFirst(std::u16string_view folderPath, TFileRecord& result) override;
    int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) override;
    int32_t OpenFile(const TFileRecord& record, int32_t streamKind) override;
    uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count) override;
    bool CloseFile(int32_t& handle) override;
    int64_t SeekFile(int32_t handle, int64_t offset, int origin) override;
    bool IsEof(int32_t handle) override;
    int64_t GetFileSize(int32_t handle) override;

    uint32_t BlockSize() const { return blockSize_; }
    std::u16string VolumeLabel() const;

private:
    struct Inode {
        std::vector<uint8_t> Bytes;
        uint16_t Mode() const;
        uint32_t Flags() const;
        uint64_t RawSize() const;
        const uint8_t* Area() const;
    };
    struct OpenedFile {
        std::vector<ext2::Run> Runs;
        std::string Inline;  // a short symbolic link kept in the inode
        bool IsInline = false;
        uint64_t Size = 0;
        uint64_t Position = 0;
        uint32_t InodeNumber = 0;
    };

    bool ReadSuperblock();
    bool ReadDescriptors();
    bool ReadInode(uint64_t number, Inode& inode);
    // The inode-table bytes at pos (inodeSize_ of them) from a kept piece of
    // the table; nullptr when the piece cannot be read.
    const uint8_t* InodeFromPiece(uint64_t tableStart, uint64_t tableEnd, uint64_t pos);
    void ForgetInodePieces();
    // count bytes at pos into out, which has room for `room` bytes.
    bool ReadVolumeBytes(uint8_t* out, uint64_t count, uint64_t room, uint64_t pos);
    uint64_t CappedSize(const Inode& inode) const;
    std::unique_ptr<OpenedFile> BuildFile(uint32_t number, const Inode& inode);
    // room: the bytes out may take, at least count; a read that ends inside
    // a sector fills it up to the sector's end when room allows.
    uint64_t ReadData(OpenedFile& file, uint8_t* out, uint64_t count, uint64_t room);
    bool ListFolder(TTreeNode* folder);
    void AddEntries(TTreeNode* folder, const std::vector<ext2::DirEntry>& entries, bool deletedParent);
    void AddEntry(TTreeNode* folder, uint32_t inodeNumber, uint8_t type, const std::string& name, bool deleted);
    void RegisterLink(TTreeNode* node);
    // What the link inode names; false when it cannot be read whole or is
    // too long to follow.
    bool ReadLinkTarget(uint32_t inode, std::string& target);
    uint32_t FindInFolder(uint32_t folder, std::string_view name);
    // Whether the target, followed through the links on its way, ends on a
    // folder; a dangling one, or one ending on anything else, does not.
    bool LinkNamesFolder(const TTreeNode* link, const std::string& target);
    bool BlockOnVolume(uint64_t block) const { return block < volumeBlocks_; }

    bool deletedMode_ = false;
    std::vector<uint8_t> super_;
    uint32_t blockSize_ = 1024;
    uint32_t inodeSize_ = 128;
    uint32_t inodesCount_ = 0;
    uint32_t inodesPerGroup_ = 0;
    uint32_t incompat_ = 0;
    uint64_t volumeBlocks_ = 0;
    std::vector<uint64_t> inodeTables_;  // inode table block of each group
    Inode root_;
    std::unique_ptr<TExt2FileTree> tree_;
    THandleTable<OpenedFile> files_;
    // Pieces of inode tables read lately: a folder's inodes lie together,
    // and a walk reads each inode when it lists the folder and again when it
    // opens the file.
    struct InodePiece {
        uint64_t Start = UINT64_MAX;  // byte offset on the volume
        std::vector<uint8_t> Bytes;
    };
    std::array<InodePiece, 8> inodePieces_;
    size_t nextPiece_ = 0;
    std::vector<uint8_t> tail_;  // a short read's last sector
    int linkDepth_ = 0;
};

class TExt2_Reader : public TExt2 {
public:
    explicit TExt2_Reader(TStorage* storage) : TExt2(storage, false) {}
};

class TExt2_Garnock : public TExt2 {
public:
    explicit TExt2_Garnock(TStorage* storage) : TExt2(storage, true) {}
};
