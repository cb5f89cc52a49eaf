/*
 * Turns a disk image file inside a readable volume into one more disk of the hard-disk manager.
 * MountImage opens the file as a stream and builds a TFileAsStorage around it, whose constructor
 * derives the disk's size and reads its partition table; AddImage then refuses a file that is
 * already listed and registers the rest. The disk belongs to MountImage until AddImage succeeds,
 * and to the manager's list afterwards.
 */
#include "marlow/devices/file_as_storage.h"

#include <array>
#include <exception>

#include "marlow/devices/device_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/hard_drive.h"
#include "marlow/storage/hdd_manager.h"

namespace {

// The second address word of mounted images; they differ by name only.
int32_t ManagerTag(const TDeviceManager& manager) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(&manager) & 0x7FFFFFFF);
}

std::array<int32_t, 4> MountedAddress(const TDeviceManager& manager) {
    return {kDriveByPath, ManagerTag(manager), 0, 0};
}

bool SameFile(const TFileRecord& a, const TFileRecord& b) {
    return a.Partition == b.Partition && a.Id == b.Id && a.ParentId == b.ParentId && a.Size == b.Size &&
           RecordName(a) == RecordName(b);
}

}  // namespace

TFileAsStorage::TFileAsStorage(THddManager* manager, const std::u16string& name, const TFileRecord& record,
                               std::unique_ptr<TBlockFileStream> stream, TDeviceManager& deviceManager)
    : TStorageWithPartitions(manager, name, MountedAddress(deviceManager).data()),
      DeviceManager(&deviceManager),
      Stream(std::move(stream)),
      FileName(name),
      FileRecord(record) {
    SetSectorSize(kMountedImageSectorSize);
    ByteSize = Stream ? static_cast<uint64_t>(Stream->GetSize()) : 0;
    // A partial last sector is dropped: 1300 bytes make 2 sectors, while ByteSize stays 1300.
    SectorCount = static_cast<int64_t>(ByteSize / kMountedImageSectorSize);
    IsFileDevice = true;
    StorageKind = ssImageFile;
    StorageType = stHardDrive;
    Present = Open(true, false, false);
    if (Present) {
        ReadPartitionTable();
        Close(false);
    }
}

TFileAsStorage::~TFileAsStorage() {
    // The partitions' readers read through the stream: they go first.
    ClearPartitions();
    // Stream is a member of this class and would be destroyed before the base class's reader, so
    // the order has to be spelled out.
    Reader.reset();
    Stream.reset();
}

bool TFileAsStorage::ReadRaw(void* buffer, int32_t count, int64_t first) {
    if (!Stream || count < 0 || first < 0) return false;
    // Count and first are in sectors: count 2 from first 3 at 512 bytes seeks to 1536 and needs
    // 1024 bytes; a short read fails as a whole.
    const int64_t offset = first * SectorSize;
    if (Stream->Seek(offset, 0) != offset) return false;
    const int64_t bytes = static_cast<int64_t>(count) * SectorSize;
    return Stream->Read(buffer, bytes) == bytes;
}

bool TFileAsStorage::Detach(TStorage* storage) {
    if (storage == this) Unmounted = true;
    return storage == this;
}

bool IsImageMounted(THddManager& manager, const TFileAsStorage& storage) {
    for (int32_t i = 0, n = manager.Count(); i < n; ++i) {
        // Devices of other classes give a null cast, and the storage itself is skipped so that it
        // cannot count as its own duplicate.
        const auto* other = dynamic_cast<const TFileAsStorage*>(manager.Device(i));
        if (other != nullptr && other != &storage && SameFile(other->FileRecord, storage.FileRecord)) return true;
    }
    return false;
}

bool AddImage(THddManager& manager, TFileAsStorage* storage) {
    if (storage == nullptr || IsImageMounted(manager, *storage)) return false;
    try {
        TDeviceRecord record;
        for (int i = 0; i < 4; ++i) record.Address[i] = storage->Address[i];
        record.Name = storage->FileName.substr(0, kDeviceNameLimit);
        record.Device = storage;
        record.Rescannable = false;
        storage->Flags |= kStorageAddedByUser;
        for (int32_t p = 0, m = storage->PartitionCount(); p < m; ++p)
            if (TPartition* partition = storage->Partition(p)) partition->Flags |= kStorageAddedByUser;
        const int32_t before = manager.RecordCount();
        // Success means the record was appended, so its index is the old count: with 3 records
        // before, only 3 passes.
        return manager.AddDevice(record) == before;
    } catch (const std::exception&) {
        return false;
    }
}

bool MountImage(THddManager& manager, const TFileRecord& record, TDeviceManager& deviceManager) {
    std::lock_guard guard(deviceManager.Lock());
    std::unique_ptr<TBlockFileStream> stream(TBlockFileStream::CreateFromItem(record, deviceManager));
    if (!stream->Opened) return false;
    auto storage = std::make_unique<TFileAsStorage>(&manager, RecordName(record), record, std::move(stream),
                                                    deviceManager);
    storage->Hidden = false;
    // On false the unique_ptr still owns the disk and deletes it with its stream.
    if (!AddImage(manager, storage.get())) return false;
    storage.release();  // owned by the manager's device list now
    return true;
}
