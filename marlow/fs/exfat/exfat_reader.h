// exFAT volumes. A folder is read as a file the first time it is entered and
// its entry sets become records (ScanLostEntries); in deleted-files mode sets
// whose in-use bits are clear, and incomplete or nameless sets, are kept too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/base/dir_list_ex.h"
#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/fs/handle_table.h"

// Node-only attribute flag: the data lie in consecutive clusters, without a
// FAT chain.
constexpr uint32_t kExFatNoChainFlag = 0x40;

struct TExFatNode : TTreeNode {
    uint64_t ValidLength = 0;
};

class TExFatFileTree : public TFileSystem_Tree {
public:
    explicit TExFatFileTree(FileSystem* reader) : TFileSystem_Tree(reader) { Init(); }
    TTreeNode* CreateRootNode() override;
    size_t NodeSize() const override { return sizeof(TExFatNode); }
    bool NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) override;
};

// The largest folder the format allows.
constexpr uint64_t kMaxExFatFolderBytes = uint64_t{256} << 20;

class TExFat : public FileSystem {
public:
    TExFat(TStorage* storage, uint8_t entryMask);
    ~TExFat() override;

    TFileSystem_Tree* GetTree() override { return tree_.get(); }
    int GetFsCode() override { return fsExFat; }
    bool Mount() override;
    bool Scan() override { return tree_ != nullptr; }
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

    // Parses folder bytes into records appended to `list` (made when null).
    virtual void ScanLostEntries(const uint8_t* bytes, uint64_t length, std::unique_ptr<TDirListEx>& list);

    uint32_t BytesPerSector() const { return bytesPerSector_; }
    uint64_t SectorsPerCluster() const { return sectorsPerCluster_; }

private:
    struct Run {
        uint64_t Start = 0;  // sector counted from cluster 0's sector
        uint64_t Length = 0; // sectors
    };
    struct OpenedFile {
        std::vector<Run> Runs;
        std::vector<uint64_t> RunStart;  // byte offset in the file of each run
        uint64_t Size = 0;
        uint64_t ValidLength = 0;
        uint64_t Position = 0;
    };
    // The set being collected by the parser.
    struct PendingSet;
    class EntryParser;

    bool ReadBoot(int64_t sector, uint32_t sectorBytes, std::vector<uint8_t>& boot);
    void Report(int32_t percent);
    // Runs of the record's data; the allocated bytes in `allocated`.
    std::vector<Run> BuildRuns(uint64_t firstCluster, uint64_t size, bool noChain, uint64_t& allocated);
    bool FatEntry(uint64_t cluster, uint32_t& value);
    std::unique_ptr<OpenedFile> Open(const TFileRecord& record, bool folder);
    uint64_t ReadData(OpenedFile& file, uint8_t* out, uint64_t count);
    bool ListFolder(TTreeNode* folder);

    uint8_t mask_ = 0xFF;
    bool mounted_ = false;
    uint32_t bytesPerSector_ = 512;
    uint64_t fatOffset_ = 0;       // sectors
    uint64_t fatLength_ = 0;       // sectors
    uint64_t sectorsPerCluster_ = 1;
    int64_t cluster0Sector_ = 0;   // heap offset - 2 clusters
    uint64_t rootCluster_ = 0;
    uint64_t volumeBytes_ = 0;  // as the boot sector declares, at least the image
    std::unique_ptr<TExFatFileTree> tree_;
    THandleTable<OpenedFile> files_;
    std::chrono::steady_clock::time_point lastReport_{};
    // One piece of the FAT, so a chain is not read 4 bytes per request.
    std::vector<uint8_t> fatPiece_;
    uint64_t fatPieceStart_ = UINT64_MAX;
};

class TExFat_Reader : public TExFat {
public:
    explicit TExFat_Reader(TStorage* storage) : TExFat(storage, 0xFF) {}
};

class TExFat_Garnocker : public TExFat {
public:
    explicit TExFat_Garnocker(TStorage* storage) : TExFat(storage, 0x7F) {}
};
