// Everything Marlow reads by sector is a TStorage: a disk, a disk-image file, a
// partition (a window over its device), later RAID sets and dynamic volumes.
// Readers read only through ReadSectors, ReadSectorBytes and ReadAt.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TStorageKind : uint8_t {
    ssPhysical = 0,
    ssRemovable = 1,
    ssCD = 2,
    ssFolder = 3,
    ssImageFile = 4,
    ssNetwork = 5,
    ssRaid = 6,
    ssLdm = 7,
    ssMyComp = 8,
};

enum TStorageType : uint8_t {
    stEmpty = 0,
    stHardDrive = 1,
    stPartition = 2,
    stFloppy = 3,
    stCD = 4,
    stEmptyHardDriveForPartition = 5,
    stRaidVolume = 6,
    stDynamicDisk = 7,
    stContainer = 8,
};

// Progress of long work: (percentage 0..100, text) -> go on; -1 with an empty
// text ends the display; false asks the work to stop at its next report.
using TProgressCallback = std::function<bool(int32_t value, const std::string& text)>;

// Flags bit: added by the user (opened by name or mounted).
inline constexpr uint32_t kStorageAddedByUser = 2;

class TStorage;

// The last-error code a failed read leaves behind on its storage, so a
// reader on one thread never sees the failure of another thread's disk. A
// storage that reads through another one (a partition, a window) takes over
// that one's code when the read under it fails.
inline constexpr int kErrorSectorNotFound = 27;
int StorageLastError(const TStorage& storage);
void SetStorageLastError(TStorage& storage, int code);

// The file-system reader attached to a storage: the storage owns it and only
// needs to destroy it. The readers' common base derives from it.
class TStorageReader {
public:
    virtual ~TStorageReader() = default;
};

// Which file or device backs a storage, so a copy never overwrites its own
// source (device and inode of a file, device number of a block device).
struct TSourceIdentity {
    dev_t Dev = 0;
    ino_t Ino = 0;
    dev_t RDev = 0;
    bool Known = false;
};

class TBusManager;

class TStorage {
public:
    explicit TStorage(TBusManager* owner);
    virtual ~TStorage();
    TStorage(const TStorage&) = delete;
    TStorage& operator=(const TStorage&) = delete;

    // Slot order of the class tree.
    // Reads count whole sectors without checks or buffering; true only when all arrived.
    virtual bool ReadRaw(void* buffer, int32_t count, int64_t first) = 0;
    // Makes the storage readable; calls nest. Sources are only ever read.
    virtual bool Open(bool read, bool write, bool exclusive) = 0;
    // Undoes one Open; with freeReader the attached reader is destroyed first.
    virtual void Close(bool freeReader);
    virtual void GetName(bool shortName, std::u16string& text) = 0;
    virtual void Flush();
    virtual bool Detach(TStorage* storage);
    virtual void SetHidden(bool flag);
    // The file or device behind this storage (not a slot of its own).
    virtual TSourceIdentity SourceIdentity() const;
    // The first sector at or after `sector` that may hold anything but zeros;
    // SectorCount when none does. A storage that cannot tell says `sector`.
    // (Not a slot of its own.)
    virtual int64_t NextDataSector(int64_t sector) const;

    std::u16string StorageName(bool shortName = false);

    // The one entry point for reading sectors: false with
    // kErrorSectorNotFound and the buffer untouched for a range outside
    // 0..SectorCount-1; otherwise the buffer is zeroed, then read.
    bool ReadSectors(void* buffer, int32_t count, int64_t first);
    // bytes from the start of sector first; a partial last sector is allowed.
    bool ReadSectorBytes(void* buffer, int64_t bytes, int64_t first);
    // bytes from any byte offset.
    bool ReadAt(void* buffer, int64_t bytes, int64_t offset);
    bool ReadPartialSector(void* buffer, int64_t bytes, int64_t sector);
    // Reads are never buffered here; the switch is kept for its callers.
    void SetReadAhead(bool on) { ReadAhead = on; }
    void SetSectorSize(int32_t size);
    // Copies sectors [first, first+count) into a new file; -1 means sector 0 /
    // up to the end. False when the file cannot be made (a link at its name
    // is not followed), a write fails, a chunk could not be read (the copy
    // goes on zero-filled), the range is outside the storage, the target is
    // the source itself, or the copy was stopped.
    bool SaveToFile(const std::string& fileName, int64_t first, int64_t count);
    // The same copy into a regular file the caller made and holds open (fd is
    // emptied first and stays the caller's): nothing is opened by name, so a
    // link or file put under that name meanwhile is never written. shownName
    // is for progress and messages only.
    bool SaveToDescriptor(int fd, const std::string& shownName, int64_t first, int64_t count);

    std::vector<uint8_t> SectorBuffer;
    int32_t SectorSize = 512;
    uint64_t ByteSize = 0;
    int64_t SectorCount = 0;
    bool Unmounted = false;
    TProgressCallback Progress;
    uint8_t PartitionType = 0;
    TStorageType StorageType = stEmpty;
    TStorageKind StorageKind = ssPhysical;
    std::u16string Name;
    std::unique_ptr<TStorageReader> Reader;
    bool Hidden = false;
    TStorage* LinkedDevice = nullptr;
    uint32_t Flags = 0;
    TBusManager* Owner = nullptr;
    bool ReadAhead = false;
    // A number no other storage of this run carries, even one made later at
    // the same address: what the window's history names a storage by.
    const uint32_t Serial;

protected:
    // Progress through the storage's callback; true (go on) without one.
    bool ReportProgress(int32_t value, const std::string& text);
    // Reads `count` sectors of `device` from `first` for this storage, taking
    // over the device's last error when they fail.
    bool ReadThrough(TStorage& device, void* buffer, int32_t count, int64_t first);

private:
    // The copy of SaveToFile and SaveToDescriptor into the open file fd.
    bool CopyInto(int fd, const std::string& fileName, int64_t first, int64_t count);
    friend int StorageLastError(const TStorage& storage);
    friend void SetStorageLastError(TStorage& storage, int code);
    // Atomic: one storage may be read from several threads at once.
    std::atomic<int> lastError_{0};
};

class TVolume : public TStorage {
public:
    using TStorage::TStorage;
    // For a partition its drive letter or mount path; empty for devices.
    virtual void GetTypeText(std::string& text) = 0;
};

class TPartition;

class TDevice : public TVolume {
public:
    // Stores the owner and copies its progress callback.
    TDevice(TBusManager* busManager, const std::u16string& name, const int32_t address[4]);
    void SetHidden(bool flag) override;
    bool Detach(TStorage* storage) override;
    virtual int32_t PartitionCount() { return 0; }
    virtual TPartition* Partition(int32_t index) = 0;
    // A rescan keeps the device it already had when a new copy looks the same;
    // a device that reads through other storages must also name the same
    // ones, or the kept copy would go on reading storages the scan freed.
    virtual bool SameSources(const TDevice&) const { return true; }

    bool IsFileDevice = false;
    int32_t Address[4] = {0, 0, 0, 0};
    bool Present = false;
};
