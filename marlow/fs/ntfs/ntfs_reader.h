// NTFS volumes read as their clusters stand (the journal is never replayed):
// MFT records and their attributes, resident, sparse and compressed data,
// alternate streams, folders listed from their $I30 indexes the first time
// they are entered, junctions and absolute symbolic links, and in
// deleted-files mode a scan of the whole MFT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/base/dir_list_ex.h"
#include "marlow/fs/file_system.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/fs/handle_table.h"
#include "marlow/fs/ntfs/ntfs_records.h"
#include "marlow/fs/ntfs/ntfs_unpack.h"

class TEncryptedFileRaw;
class TNTFS;

// Name that selects attributes of a kind whatever their name.
inline constexpr char16_t kAnyStreamName[] = u"USE_ANY_STREAM_@$@#%#$S!#%#$#";

struct TNtfsTreeNode : TTreeNode {
    std::u16string Link;  // link target (full scan)
    uint32_t ParentId = 0;
    uint16_t RecordFlags = 0;
    int64_t FirstSector = -1;
};

class TFileTree : public TFileSystem_Tree {
public:
    explicit TFileTree(TNTFS* reader);
    TTreeNode* CreateRootNode() override;
    TTreeNode* FindNode(std::u16string_view path) override;
    bool NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) override;

    std::u16string NodePath(TTreeNode* node) { return GetNodePath(node); }
    // Every node with a link target adds it to the reader's link table.
    void BuildLinkTable(TLinkTable& links);
    // Full scan of the MFT (deleted-files mode).
    void ScanMft();

    TTreeNode* UnknownNode = nullptr;
    int64_t RecordCount = 0;
    int ProgressScale = 100;
    int64_t EncryptedCount = 0;
    int64_t SystemCount = 0;

private:
    friend class TNTFS;
    // Places the scanned nodes below their parent folders (or placeholders).
    void LinkNodes(std::vector<TNtfsTreeNode*>& nodes);
    TNTFS* ntfs_ = nullptr;
};

// One open stream of a record.
struct TNtfsFileHandle {
    ntfs::TNtfsAttrInfo Info;
    ntfs::TNtfsRuns Runs;  // with the gap run in front when pieces are missing
    int64_t Position = 0;
    int64_t Size = 0;
    int64_t ReadLimit = 0;
    int64_t Id = 0;
    bool Compressed = false;
    std::unique_ptr<TEncryptedFileRaw> RawStream;
    std::unique_ptr<TNTFS_Unpack> Decompressor;
    std::vector<uint8_t> Work;
    ~TNtfsFileHandle();
};

class TNTFS : public FileSystem {
public:
    TNTFS(TStorage* storage, bool deletedMode);
    ~TNTFS() override;

    TFileSystem_Tree* GetTree() override { return tree_.get(); }
    int GetFsCode() override { return fsNtfs; }
    bool Mount() override;
    bool Scan() override;
    bool IsSectorUsed(int64_t sector) override;
    int64_t GetFileFirstSector(const TFileRecord& record) override;
    bool GetRecordByPath(std::u16string_view path, TFileRecord& result) override;
    int32_t FindFirst(std::u16string_view folderPath, TFileRecord& result) override;
    int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) override;
    int32_t OpenFile(const TFileRecord& record, int32_t streamKind) override;
    int32_t OpenStream(const TFileRecord& record, int32_t streamKind, int32_t streamIndex,
                       std::u16string_view streamName) override;
    uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count) override;
    bool CloseFile(int32_t& handle) override;
    int64_t SeekFile(int32_t handle, int64_t offset, int origin) override;
    bool IsEof(int32_t handle) override;
    int64_t GetFileSize(int32_t handle) override;
    bool GetDataRuns(int32_t handle, std::vector<TDataRun>& runs) override;
    uint32_t GetReadBufferSize(int32_t handle) override;
    uint32_t GetBlockSize() override { return 65536; }
    bool GetStreams(const TFileRecord& record, TUSER_ADS_List& list) override;
    bool HasStreams() override { return true; }
    bool GetFreeSpace(int64_t& bytes) override;
    void SaveFreeSpace(std::u16string_view fileName) override;
    void GetFileInfoText(const TFileRecord& record, std::u16string& text) override;
    int GetEncryptedFiles(std::vector<TTreeNode*>& list) override;
    bool GetRecordOfNode(TTreeNode* node, TFileRecord& result) override;
    int64_t GetEncryptedCount() override { return tree_ ? tree_->EncryptedCount : 0; }

    // Record access.
    // `sound` (when given) tells whether the record's update sequence matched.
    bool ReadMftRecord(uint32_t number, uint8_t* buffer, bool* sound = nullptr);
    // Reads the extension record a list entry names, refusing one that is
    // not what the entry means (torn, another file's, used again).
    bool ReadExtensionRecord(const ntfs::TNtfs_File_Streams& streams, const ntfs::TNtfs_File_Stream& entry,
                             uint8_t* buffer);
    int64_t RecordSector(uint32_t number) const;
    bool Catalogue(uint32_t number, ntfs::TNtfs_File_Streams& streams);
    bool SelectStream(const ntfs::TNtfs_File_Streams& streams, uint32_t kind, std::u16string_view name,
                      ntfs::TNtfsAttrInfo& info);
    int32_t OpenAttribute(const ntfs::TNtfsAttrInfo& info, int64_t id);
    // Reads a whole value into memory, refusing values past `limit` bytes.
    bool ReadWholeValue(const ntfs::TNtfsAttrInfo& info, uint64_t limit, std::vector<uint8_t>& value);

    // Folder listing (normal mode).
    // false when a part of the index could not be read (what was read is
    // in list); true for an index read whole, also an empty one.
    bool ReadFolderIndex(TDirListEx& list, uint32_t number);
    std::u16string ReadLinkTarget(const TFileRecord& record);

    const ntfs::TVolumeGeometry& Geometry() const { return geometry_; }
    bool DeletedMode() const { return deletedMode_; }
    const ntfs::TNtfsAttrInfo& MftInfo() const { return mftInfo_; }
    int64_t BitmapSize() const { return static_cast<int64_t>(bitmap_.size()); }

private:
    friend class TFileTree;
    bool ReadBoot(int64_t offset, std::vector<uint8_t>& boot);
    bool GeometryCheck(uint32_t bytesPerSector, uint32_t sectorsPerCluster);
    bool RecordSizesSupported(const std::vector<uint8_t>& boot);
    void Refuse(int32_t code, const std::string& reason);
    uint64_t MainDataSize(uint32_t number, uint64_t fallback);
    bool MftRunsAt(int64_t cluster, ntfs::TNtfsAttrInfo& info, int64_t& sector);
    bool LoadFromBoot(const std::vector<uint8_t>& boot);
    void JoinMftPieces();
    bool SearchMftInMiddle();
    void LoadBitmap();
    bool ListFolder(TTreeNode* folder);
    int64_t ReadRange(TNtfsFileHandle& file, uint8_t* out, int64_t count, bool& failed);
    int64_t ReadChunk(TNtfsFileHandle& file, int64_t offset, uint8_t* out, int64_t count, bool& failed);
    int32_t OpenRawEncrypted(const TFileRecord& record);
    TNtfsFileHandle* Handle(int32_t h) { return files_.Get(h); }

    bool deletedMode_ = false;
    std::vector<uint8_t> boot_;
    ntfs::TVolumeGeometry geometry_;
    int64_t record0Sector_ = -1;
    ntfs::TNtfsAttrInfo mftFromMft_;
    ntfs::TNtfsAttrInfo mftFromMirror_;
    ntfs::TNtfsAttrInfo mftInfo_;
    std::vector<uint8_t> bitmap_;
    int64_t freeSpace_ = -1;
    bool scanning_ = false;
    std::unique_ptr<TFileTree> tree_;
    THandleTable<TNtfsFileHandle> files_;
    int linkDepth_ = 0;
};

class TNTFS_Reader : public TNTFS {
public:
    explicit TNTFS_Reader(TStorage* storage) : TNTFS(storage, false) {}
};

class TNTFS_Garnocker : public TNTFS {
public:
    explicit TNTFS_Garnocker(TStorage* storage) : TNTFS(storage, true) {}
};
