// Streams of the device manager: a file of a volume read through the
// manager's handles (so every read takes its lock), and the sectors of a
// storage as one read-only byte stream.
#pragma once

#include <cstdint>
#include <string>

#include "marlow/fs/block_file_stream.h"

class TDeviceManager;
class TStorage;

class TBlockFileStream : public TBlockFileStreamStorage {
public:
    // The record's data in the given stream kind (-1 main data, -5 a FAT
    // file's contiguous run).
    TBlockFileStream(const TFileRecord& record, int32_t streamKind, TDeviceManager& manager);
    ~TBlockFileStream() override;

    // The main data; a deleted entry of a FAT volume is read as one run.
    static TBlockFileStream* CreateFromItem(const TFileRecord& record, TDeviceManager& manager);
    static TBlockFileStream* CreateNamedStream(const TFileRecord& record, int32_t streamKind,
                                               const std::u16string& streamName, int32_t streamIndex,
                                               TDeviceManager& manager);

    TStorage* Partition = nullptr;
    TDeviceManager* DeviceManager = nullptr;

protected:
    int32_t OpenFileHandle(const TFileRecord& record, int32_t kind) override;
    int32_t OpenStreamHandle(const TFileRecord& record, int32_t kind, int32_t index,
                             const std::u16string& name) override;
    uint32_t ReadRaw(int32_t handle, void* buffer, uint32_t count) override;
    int64_t SeekRaw(int32_t handle, int64_t offset, int origin) override;
    bool CloseHandle(int32_t handle) override;
    int64_t HandleSize(int32_t handle) override;

public:
    bool DataRuns(std::vector<TDataRun>& runs) override;

private:
    TBlockFileStream(const TFileRecord& record, TDeviceManager& manager);
    // Block and sector size of the reader behind the open handle.
    void AdoptReaderUnits();
    int32_t streamKind_ = -1;
};

// Largest read handed to the storage at once.
inline constexpr int64_t kRawStreamChunk = 1 << 20;

class TRawDiskStream {
public:
    explicit TRawDiskStream(TStorage* storage);
    ~TRawDiskStream();
    TRawDiskStream(const TRawDiskStream&) = delete;
    TRawDiskStream& operator=(const TRawDiskStream&) = delete;

    int64_t GetSize() const;
    // Bytes delivered; reads end at the storage's end and at the first
    // sector that cannot be read.
    int64_t Read(void* buffer, int64_t count);
    // Origin 0 from the start, 1 from the position, 2 back from the end; a
    // negative result becomes 0, positions past the end are allowed.
    int64_t Seek(int64_t offset, int origin);
    int64_t Write(const void*, int64_t) { return 0; }

    int32_t SectorSize = 512;
    int64_t Position = 0;
    TStorage* Storage = nullptr;

private:
    bool opened_ = false;
};
