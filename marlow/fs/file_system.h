// The base of every file-system reader: lookups by path and by name, the
// find-first/find-next enumeration, and reading files through integer
// handles. Readers list folders lazily into their tree, so one thread at a
// time may use a reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marlow/base/file_record.h"
#include "marlow/fs/fs_link.h"
#include "marlow/fs/fs_tree.h"
#include "marlow/base/ads_list.h"
#include "marlow/storage/fs_code.h"
#include "marlow/storage/storage.h"

// Stream kind of the main data.
constexpr int32_t kMainData = -1;

// Longest path the lookups accept, in UTF-16 units.
constexpr size_t kMaxLookupPath = 260;

// Where a seek of a file handle lands: origin 0 counts from the start, 1 from
// position, 2 back from the end (size - offset); an overflow lands at the end
// it ran towards. False for an unknown origin (target is then position).
inline bool SeekTarget(int64_t position, int64_t size, int64_t offset, int origin, int64_t& target) {
    target = position;
    switch (origin) {
        case 0: target = offset; return true;
        case 1:
            if (__builtin_add_overflow(position, offset, &target)) target = size;
            return true;
        case 2:
            if (__builtin_sub_overflow(size, offset, &target)) target = 0;
            return true;
        default: return false;
    }
}

// Moves an open file's Position to the SeekTarget, held within 0..Size;
// false, with the position kept, for an unknown origin.
template <typename OpenedFile>
bool SeekWithinSize(OpenedFile& file, int64_t offset, int origin) {
    const int64_t size = static_cast<int64_t>(file.Size);
    int64_t target = 0;
    if (!SeekTarget(static_cast<int64_t>(file.Position), size, offset, origin, target)) return false;
    file.Position = static_cast<uint64_t>(std::clamp<int64_t>(target, 0, size));
    return true;
}

// SeekFile and IsEof of a reader whose open files live in a handle table: an
// unknown handle seeks nowhere (0) and stands at its end.
template <typename Table>
int64_t SeekHandle(Table& files, int32_t handle, int64_t offset, int origin) {
    auto* file = files.Get(handle);
    if (file == nullptr) return 0;
    SeekWithinSize(*file, offset, origin);
    return static_cast<int64_t>(file->Position);
}

template <typename Table>
bool HandleAtEnd(Table& files, int32_t handle) {
    const auto* file = files.Get(handle);
    return file == nullptr || file->Position >= file->Size;
}

class FileSystem : public TStorageReader {
public:
    explicit FileSystem(TStorage* storage);
    ~FileSystem() override;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    uint32_t ClusterSize = 0;
    uint32_t SectorSize = 0;
    std::unique_ptr<TLinkTable> Links;
    TStorage* Storage = nullptr;
    TFileRecord RootRecord{};
    TProgressCallback Progress;
    // Why the last Mount refused the volume, for the caller to show; empty
    // when it mounted or gave no reason beyond the log.
    std::string RefusalReason;

    virtual TFileSystem_Tree* GetTree() { return nullptr; }
    virtual int GetFsCode() = 0;
    virtual bool Mount() = 0;
    virtual bool SetProgressCallback(TProgressCallback callback);
    virtual bool Scan() = 0;
    virtual bool IsSectorUsed(int64_t sector) = 0;
    virtual int64_t GetFileFirstSector(const TFileRecord& record) = 0;
    virtual bool FindPath(std::u16string_view path, TFileRecord& result, const TFileRecord* start,
                          bool acceptFiles);
    virtual bool FindInFolder(const TFileRecord& folder, std::u16string_view name, TFileRecord& result,
                              bool acceptFiles);
    virtual bool GetRecordByPath(std::u16string_view path, TFileRecord& result);
    virtual int32_t FindFirst(std::u16string_view folderPath, TFileRecord& result) = 0;
    virtual int32_t FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) = 0;
    // Through the reader's tree; nothing without one.
    virtual bool FindNext(int32_t handle, TFileRecord& result);
    virtual void FindClose(int32_t handle);
    // True when the folder a find handle lists could not be read whole, so
    // an empty or short listing is no sign of an empty folder.
    virtual bool IsListingIncomplete(int32_t handle);
    // Handles of 1 and more; -1 or 0 is a failure.
    virtual int32_t OpenFile(const TFileRecord& record, int32_t streamKind) = 0;
    // Only readers with alternate data streams open them.
    virtual int32_t OpenStream(const TFileRecord& record, int32_t streamKind, int32_t streamIndex,
                               std::u16string_view streamName);
    // Bytes delivered: fewer than asked at the end of the data or where the
    // data could not be read (logged); 0 for a handle that is not open.
    virtual uint32_t ReadFile(int32_t handle, void* buffer, uint32_t count) = 0;
    // Frees the handle's record and sets the caller's variable to -1.
    virtual bool CloseFile(int32_t& handle) = 0;
    virtual int64_t SeekFile(int32_t handle, int64_t offset, int origin) = 0;
    virtual bool IsEof(int32_t handle) = 0;
    virtual int64_t GetFileSize(int32_t handle) = 0;
    // The parts of an open file's data that the volume holds, in order and
    // apart; the rest reads as zeros (sparse runs, space never written).
    // False when the reader keeps no such map: then all of it is held.
    virtual bool GetDataRuns(int32_t handle, std::vector<TDataRun>& runs);
    virtual uint32_t GetReadBufferSize(int32_t handle);
    virtual uint32_t GetBlockSize() { return ClusterSize; }
    virtual bool GetStreams(const TFileRecord& record, TUSER_ADS_List& list);
    virtual bool HasStreams() { return false; }
    virtual bool GetFreeSpace(int64_t& bytes);
    virtual void SaveFreeSpace(std::u16string_view fileName);
    virtual void GetFileInfoText(const TFileRecord& record, std::u16string& text);
    virtual TItemTag* GetItemTag(const TFileRecord& record);
    virtual void SetItemTag(const TFileRecord& record, std::unique_ptr<TItemTag> tag);
    virtual int GetEncryptedFiles(std::vector<TTreeNode*>& list);
    virtual bool GetRecordOfNode(TTreeNode* node, TFileRecord& result);
    virtual int64_t GetEncryptedCount() { return 0; }

    // After a read of n bytes at volume byte `pos` failed: reads them again a
    // unit at a time (units of `unit` bytes, `pos` lying `skip` bytes into
    // one) and answers how many came before the first unit that fails.
    uint64_t ReadUpToBadUnit(uint8_t* out, uint64_t n, int64_t pos, uint64_t unit, uint64_t skip);

    // RootRecord made this reader's root folder "\" with the identities.
    void InitRootRecord(int64_t id, int64_t parentId);

    // Lists every folder along the path (readers that list lazily).
    bool ExpandPath(std::u16string_view path);
    // The tree node of a folder path, the folders along it listed first when
    // it is not listed yet; null without a tree or a node.
    TTreeNode* FindNodeListingPath(std::u16string_view folderPath);
};

// The parts of a "\"-separated path, empty parts between adjacent separators
// kept; with `skipLeading`, a separator at the very start gives no empty part.
class tTqvFilePath {
public:
    tTqvFilePath(std::u16string_view path, bool skipLeading);
    size_t Count() const { return parts_.size(); }
    std::u16string Part(size_t index) const { return index < parts_.size() ? parts_[index] : std::u16string(); }

private:
    std::vector<std::u16string> parts_;
};

// Logs through the program log as a plain line.
void FsLogText(std::string_view text);
