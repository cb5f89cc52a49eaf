// Field offsets of the boot sectors the detection and the lost-volume search
// read: the FAT (BIOS parameter block) and NTFS layouts, and the cluster-count
// limits that tell FAT12, FAT16 and FAT32 apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bootsector {

constexpr size_t kOemName = 3;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReserved = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotal16 = 19;
constexpr size_t kFatSize16 = 22;
constexpr size_t kTotal32 = 32;
constexpr size_t kFatSize32 = 36;
constexpr size_t kLabel16 = 43;
constexpr size_t kRootCluster = 44;
constexpr size_t kLabel32 = 71;

constexpr size_t kNtfsMarker = 36;
constexpr uint32_t kNtfsMarkerValue = 0x00800080;
constexpr size_t kNtfsTotal = 40;
constexpr size_t kNtfsMft = 48;
constexpr size_t kNtfsMftMirror = 56;

constexpr int64_t kMaxFat12Clusters = 4084;
constexpr int64_t kMaxFat16Clusters = 65524;

}  // namespace bootsector
