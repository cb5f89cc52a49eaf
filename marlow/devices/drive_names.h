// How the drive list names a partition and its file system: names users know
// (the volume label, else the GPT name, else "Partition N" by its place on the
// disk) and the kind of file system as detected, never a table's type code.
// Everything here comes from what the scan already read: no disk access.
#pragma once

#include <string>
#include <vector>

class TDevice;
class TPartition;
class TStorage;

// The name in the display form (the mount path in parentheses when the
// volume is mounted) or the short form (the name alone); false when the
// storage is not a partition of a plain disk (RAID, dynamic disks, recovered
// and user-made volumes keep the names they were given).
bool PartitionDriveName(TStorage* storage, bool shortForm, std::u16string& text);
// Where a partition of a plain disk lies, to tell apart volumes of one name:
// "<disk as the drive list names it>, Partition N" (N its place on the disk,
// counted as for unnamed partitions); empty for other storages.
std::u16string PartitionPlaceText(TStorage* storage);
// "ext4", "FAT32", "NTFS" ...; the type's name for free space and for a
// volume no reader knows.
std::string DriveFileSystemText(TStorage* storage);
// The device's partitions by their first sector.
std::vector<TPartition*> PartitionsInDiskOrder(TDevice& device);
