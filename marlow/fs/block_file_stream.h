// A read-only stream over one file (or one stream of a file) of a volume: the
// reader's handle operations as reads and seeks, whole blocks of the reader's
// preferred size at a time, the last block kept for small sequential reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlow/base/file_record.h"

class FileSystem;

constexpr uint32_t kDefaultStreamBlock = 65536;
constexpr uint32_t kDefaultStreamSector = 512;

class TBlockFileStreamStorage {
public:
    // The main data of the record (the kind is not used).
    TBlockFileStreamStorage(const TFileRecord& record, int32_t kind);
    virtual ~TBlockFileStreamStorage();
    TBlockFileStreamStorage(const TBlockFileStreamStorage&) = delete;
    TBlockFileStreamStorage& operator=(const TBlockFileStreamStorage&) = delete;

    static TBlockFileStreamStorage* CreateStream(const TFileRecord& record, int32_t streamIndex,
                                                 const std::u16string& streamName, int32_t streamKind);
    static TBlockFileStreamStorage* CreateRaw(const TFileRecord& record, int32_t streamIndex,
                                              const std::u16string& streamName, int32_t streamKind);
    static TBlockFileStreamStorage* CreateRawPadded(const TFileRecord& record, int32_t streamIndex,
                                                    const std::u16string& streamName, int32_t streamKind);

    int64_t GetSize() const { return Size; }
    // Bytes delivered into the buffer: fewer than asked at the end, or where
    // the reader delivered less (the rest of the buffer is not touched).
    int64_t Read(void* buffer, int64_t count);
    int64_t Seek(int64_t offset, int origin);
    int64_t Write(const void*, int64_t) { return 0; }
    // The parts of the data the volume holds; false when all of it is.
    virtual bool DataRuns(std::vector<TDataRun>& runs);
    // Bytes the volume holds of this data: what a copy of it writes.
    int64_t StoredBytes();

    int32_t Handle = -1;
    FileSystem* Reader = nullptr;
    std::vector<uint8_t> Cache;
    uint32_t BlockSize = kDefaultStreamBlock;
    int64_t CachePos = -1;
    int64_t Position = 0;
    int64_t Size = 0;
    uint32_t SectorSize = kDefaultStreamSector;
    bool PadReads = false;
    bool Opened = false;
    TFileRecord FileRecord{};

protected:
    struct Deferred {};
    // For subclasses: fields set, nothing opened yet; they call OpenMain or
    // OpenNamed from their own constructor, so their overrides are used.
    TBlockFileStreamStorage(const TFileRecord& record, Deferred);
    void OpenMain();
    void OpenNamed(int32_t streamIndex, const std::u16string& streamName, int32_t streamKind);

    virtual int32_t OpenFileHandle(const TFileRecord& record, int32_t kind);
    virtual int32_t OpenStreamHandle(const TFileRecord& record, int32_t kind, int32_t index,
                                     const std::u16string& name);
    virtual uint32_t ReadRaw(int32_t handle, void* buffer, uint32_t count);
    virtual int64_t SeekRaw(int32_t handle, int64_t offset, int origin);
    virtual bool CloseHandle(int32_t handle);
    virtual int64_t HandleSize(int32_t handle);

private:
    void Prepare(const TFileRecord& record);
    void Opening(int32_t handle);
    // Fills [start, start+len) of the file from the reader; answers the bytes in.
    int64_t FillFromReader(uint8_t* into, int64_t blockStart, int64_t len);
};
