/*
 * Answers the windows' questions about a disk or partition by casting its handle to the class that
 * knows, so callers handle only TStorage and TDevice. Questions about type use the partition type
 * byte, while those about contents go through ReaderOf to the reader already attached.
 * VolumesToOpen combines the checks to choose what to try.
 */
#include "marlow/devices/storage_view.h"

#include "marlow/devices/drive_names.h"
#include "marlow/fs/file_system.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/partition_types.h"

TStorage* DevicePartition(TDevice& device, int32_t index) {
    if (index < 0 || index >= device.PartitionCount()) return nullptr;
    return device.Partition(index);
}

std::vector<TStorage*> DevicePartitionsInDiskOrder(TDevice& device) {
    const std::vector<TPartition*> partitions = PartitionsInDiskOrder(device);
    return {partitions.begin(), partitions.end()};
}

std::string PartitionTypeText(const TStorage& storage) { return PartitionTypeName(storage.PartitionType); }

bool IsBrowsablePartition(const TStorage& storage) { return IsSupportedPartitionType(storage.PartitionType); }

bool IsFatPartition(const TStorage& storage) { return IsFatPartitionType(storage.PartitionType); }

std::string VolumeTypeText(TStorage& storage) {
    std::string text;
    if (auto* volume = dynamic_cast<TVolume*>(&storage)) volume->GetTypeText(text);
    return text;
}

namespace {

FileSystem* ReaderOf(const TStorage& storage) {
    // Null both without a reader and when the reader is no FileSystem, so HasReader can be true
    // while ReaderFsCode gives 0.
    return storage.Reader ? dynamic_cast<FileSystem*>(storage.Reader.get()) : nullptr;
}

}  // namespace

bool HasReader(const TStorage& storage) { return storage.Reader != nullptr; }

int ReaderFsCode(const TStorage& storage) {
    FileSystem* reader = ReaderOf(storage);
    return reader ? reader->GetFsCode() : 0;
}

uint32_t ReaderClusterSize(const TStorage& storage) {
    FileSystem* reader = ReaderOf(storage);
    return reader ? reader->ClusterSize : 0;
}

bool ReaderFreeSpace(const TStorage& storage, int64_t& bytes) {
    FileSystem* reader = ReaderOf(storage);
    return reader && reader->GetFreeSpace(bytes);
}

bool IsUserPartition(const TStorage& storage) {
    const auto* partition = dynamic_cast<const TPartition*>(&storage);
    return partition && (partition->Info.Kind == kPartUser || partition->Info.Kind == kPartUserSecond);
}

bool IsUnallocatedSpace(const TStorage& storage) {
    const auto* partition = dynamic_cast<const TPartition*>(&storage);
    return partition && partition->Info.Kind == kPartUnallocated;
}

std::vector<TStorage*> VolumesToOpen(TStorage* storage) {
    std::vector<TStorage*> volumes;
    if (auto* device = dynamic_cast<TDevice*>(storage)) {
        for (TPartition* p : PartitionsInDiskOrder(*device))
            if (!p->Hidden && !IsUnallocatedSpace(*p) && IsBrowsablePartition(*p)) volumes.push_back(p);
    }
    // A disk whose partitions are all filtered out is returned itself, as is a storage that is no
    // disk; a null storage gives an empty list. With one hidden, one unallocated and one browsable
    // partition, only the last is returned.
    if (volumes.empty() && storage) volumes.push_back(storage);
    return volumes;
}
