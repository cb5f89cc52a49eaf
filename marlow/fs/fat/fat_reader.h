// FAT12, FAT16 and FAT32 volumes. Folders are listed the first time they are
// entered; files are read through their cluster chain, as one contiguous run
// or through free clusters only, as the caller chooses when it opens them
// (deleted files whose chain was cleared).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/fs/fat/fat_dir.h"
#include "marlow/fs/fat/fat_volume.h"
#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/fs/handle_table.h"

struct TFatNode : TTreeNode {
    int64_t ParentId = 0;
    uint32_t InitialId = 0;
    int8_t DamagePercent = 0;
    // The cluster the listing was read from (a deleted folder found elsewhere).
    int64_t ListedCluster = 0;
};

class TFatFileTree : public TFileSystem_Tree {
public:
    explicit TFatFileTree(FileSystem* reader) : TFileSystem_Tree(reader) { Init(); }
    TTreeNode* CreateRootNode() override;
    size_t NodeSize() const override { return sizeof(TFatNode); }
    bool NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) override;
    bool MakeParentRecord(TTreeNode* node, TFileRecord& result) override;
};

// Live folders are read up to the format's own limit of 65,536 entries.
constexpr uint64_t kMaxFolderBytes = 2 << 20;
// The search for a deleted folder whose first cluster was reused: candidates
// tried, and clusters read from the one found.
constexpr int kAdvSearchCandidates = 512;
constexpr uint64_t kAdvSearchClusters = 100;

class TFAT : public FileSystem {
public:
    TFAT(TStorage* storage, bool deletedMode);
    ~TFAT() override;

    TFileSystem_Tree* GetTree() override { return tree_.get(); }
    int GetFsCode() override { return fsFat; }
    bool Mount() override;
    bool Scan() override;
    bool IsSectorUsed(int64_t sector) override;
    int64_t GetFileFirstSector(const TFileRecord& record) override;
    int32_t FindFirst(std::u16string_view folderPath, TFileRecord& result) override;
    int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) override;
    // `readMode`: fat::kChainMode (the main data), kContiguousMode or
    // kFreeClustersMode; any other value opens a handle that reads nothing.
    int32_t OpenFile(const TFileRecord& record, int32_t readMode) override;
    uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count) override;
    bool CloseFile(int32_t& handle) override;
    int64_t SeekFile(int32_t handle, int64_t offset, int origin) override;
    bool IsEof(int32_t handle) override;
    int64_t GetFileSize(int32_t handle) override;
    void GetFileInfoText(const TFileRecord&, std::u16string& text) override { text.clear(); }

    const fat::Volume& Geometry() const { return volume_; }

private:
    struct OpenedFile {
        std::vector<fat::ClusterRun> Runs;
        std::vector<uint64_t> RunStart;  // byte offset in the file of each run
        fat::ChainEnd End = fat::ChainEnd::Complete;
        uint32_t FirstCluster = 0;
        uint64_t Size = 0;
        uint64_t Position = 0;
        int32_t Mode = fat::kChainMode;
        bool ShortLogged = false;
    };

    bool ListFolder(TFatNode* folder);
    // The folder's bytes and where its listing starts deleted; false when
    // nothing can be listed.
    bool ReadFolder(TFatNode* folder, std::vector<uint8_t>& bytes, bool& deletedFromStart);
    bool SearchDeletedFolder(TFatNode* folder, std::vector<uint8_t>& bytes);
    // Reads the runs into `out` (appended); false when a cluster failed.
    bool ReadRuns(const std::vector<fat::ClusterRun>& runs, std::vector<uint8_t>& out);
    // unreadable, when given, is set when the cluster could not be read.
    bool ClusterHoldsFolder(uint32_t cluster, bool* unreadable = nullptr);
    int8_t DamageOf(uint32_t first, uint32_t size) const;
    void AddEntry(TFatNode* folder, const fat::DirEntry& e, int64_t parentId, bool deleted);
    bool IsLoop(const TFatNode* node) const;

    bool deletedMode_ = false;
    bool advSearch_ = true;
    bool mounted_ = false;
    fat::Volume volume_;
    std::unique_ptr<TFatFileTree> tree_;
    THandleTable<OpenedFile> files_;
};

class TFAT_Reader : public TFAT {
public:
    explicit TFAT_Reader(TStorage* storage) : TFAT(storage, false) {}
};

class TFAT_Garnock : public TFAT {
public:
    explicit TFAT_Garnock(TStorage* storage) : TFAT(storage, true) {}
};
