// What file system a volume holds, told from its boot sector and superblocks,
// and the small readers of boot-sector fields.
#pragma once

#include <cstdint>
#include <string>

#include "marlow/storage/partition_types.h"

class TStorage;
class TPartition;

// bootSector holds the storage's first sector (at least 512 bytes).
uint8_t DetectFsCode(TStorage& storage, const uint8_t* bootSector);
// The kind of file system as users name it ("ext4", "FAT32", "NTFS", "exFAT",
// "HFS+" ...) for the code DetectFsCode gave; empty when none is recognised.
std::string DetectFsKind(TStorage& storage, uint8_t fsCode);
// The same for the sectors [start, start+count) of a device, before any
// partition object exists for them.
uint8_t DetectFsCodeInWindow(TStorage& device, int64_t start, int64_t count, const uint8_t* bootSector);
bool IsBitLockerBootSector(const uint8_t* sector, int32_t sectorSize);
// The four MBR entries describe a plausible table; allEmpty when none is used.
bool IsValidMbr(const uint8_t* sector, bool& allEmpty);
void GetFatLabel(TPartition& partition, std::string& text);
std::string ReplaceColonBackslash(const std::string& text);

// Clusters of a FAT boot sector, as detection computes them; false when the
// geometry is not FAT-like.
bool FatClusterCount(const uint8_t* bootSector, int64_t& clusters);
