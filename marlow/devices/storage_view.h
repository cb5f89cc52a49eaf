// What the windows show of a listed disk or partition, asked of its handle:
// its partitions, the name of its type, the reader's file-system code, where
// it came from. The windows need no storage or reader class for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TDevice;
class TStorage;

// Partition `index` of a device; nullptr outside its list.
TStorage* DevicePartition(TDevice& device, int32_t index);
// The device's partitions by their first sector.
std::vector<TStorage*> DevicePartitionsInDiskOrder(TDevice& device);
// The name of the partition type byte ("NTFS", "FAT 32", "empty" ...).
std::string PartitionTypeText(const TStorage& storage);
// A partition of a type the readers can list.
bool IsBrowsablePartition(const TStorage& storage);
bool IsFatPartition(const TStorage& storage);
// The volume's own type text ("MBR" entries, RAID levels ...); empty for a
// storage that is no volume.
std::string VolumeTypeText(TStorage& storage);
// Whether a reader is open on the storage.
bool HasReader(const TStorage& storage);
// The file-system code of the reader on the storage; 0 without one.
int ReaderFsCode(const TStorage& storage);
// The cluster size of the reader on the storage; 0 without one.
uint32_t ReaderClusterSize(const TStorage& storage);
// The free bytes the reader on the storage counts; false without a reader or
// when it cannot tell.
bool ReaderFreeSpace(const TStorage& storage, int64_t& bytes);
// A partition the user described (a virtual one) or one found by recovery.
bool IsUserPartition(const TStorage& storage);
// An area of a disk that no partition covers.
bool IsUnallocatedSpace(const TStorage& storage);
// What opening the storage tries, in turn: a disk's or image file's volumes
// that a reader may list, by their place on it (no free space, no hidden
// ones); the storage alone when it is no disk or has none of them.
std::vector<TStorage*> VolumesToOpen(TStorage* storage);
