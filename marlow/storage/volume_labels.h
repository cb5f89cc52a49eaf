// Labels of volumes and the RAID-member test that detection asks. Each is a
// small function of its own that the readers of those formats fill in; until
// then they answer empty or false.
#pragma once

#include <cstdint>
#include <string>

class TPartition;
class TStorage;

std::u16string NtfsReadVolumeLabel(TPartition& partition);
std::u16string Ext2ReadVolumeLabel(TPartition& partition);
std::u16string ExfatReadVolumeLabel(TPartition& partition);
// HFS+ and HFSX; a plain HFS volume gives none.
std::u16string HfsPlusReadVolumeLabel(TPartition& partition);
// Plain HFS (and the HFS wrapper of an HFS+ volume): the master directory
// block's volume name; any other volume gives none.
std::u16string HfsReadVolumeLabel(TPartition& partition);
bool IsLinuxRaidVolume(TStorage& storage);
// Where a storage of that many bytes keeps its md 0.90 superblock (bytes from
// its start); -1 when it is too small to hold one.
int64_t LinuxRaidSuperblockOffset(uint64_t byteSize);
// A member of a Linux md set of the 1.x format (superblock at the start, 4 KiB
// in, or near the end), whose sets this system does not read.
bool IsLinuxRaidV1Member(TStorage& storage);
