// Sector geometry of CD and DVD images, shared by the containers, the volume
// layouts, the image model, the device layer and the disk readers, so that a
// bare 2048 or 2352 never has to be decoded by the reader of the code.
#pragma once

#include <cstdint>

// User data of a Mode 1 or Mode 2 Form 1 sector; the block of a DVD and of a
// plain ISO image.
inline constexpr uint32_t kUserDataSize = 2048;
// Everything behind the sync and header of a Mode 2 sector (subheader and
// data of either form).
inline constexpr uint32_t kMode2SectorSize = 2336;
// A whole raw CD sector: sync, header, data and EDC/ECC; also one audio frame.
inline constexpr uint32_t kRawSectorSize = 2352;
// User data of a Mode 2 Form 2 sector.
inline constexpr uint32_t kForm2DataSize = 2324;
// The subchannel bytes some images store behind each raw sector.
inline constexpr uint32_t kSubchannelSize = 96;
inline constexpr uint32_t kRawSubchannelSectorSize = kRawSectorSize + kSubchannelSize;

// Every size a sector of the images read here has: user data of either form,
// Mode 2 behind its header, the whole raw sector, and raw with sub-channel.
inline constexpr uint32_t kDiscSectorSizes[] = {kUserDataSize, kForm2DataSize, kMode2SectorSize, kRawSectorSize,
                                                kRawSubchannelSectorSize};
constexpr bool IsDiscSectorSize(uint32_t size) {
    for (uint32_t known : kDiscSectorSizes)
        if (size == known) return true;
    return false;
}

// The sync pattern that opens every raw data sector (an audio frame has none).
inline constexpr uint32_t kSyncSize = 12;
inline constexpr uint8_t kDataSync[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Where the user data start inside a raw sector.
inline constexpr uint32_t kMode1DataOffset = 16;       // behind sync and header
inline constexpr uint32_t kMode2Form1DataOffset = 24;  // behind the subheader too
inline constexpr uint32_t kMode2SubheaderOffset = 16;

// The first sectors of a volume are its system area; the volume descriptors
// start right behind it.
inline constexpr uint32_t kSystemAreaSectors = 16;
inline constexpr uint32_t kFirstDescriptorSector = kSystemAreaSectors;
inline constexpr uint64_t kSystemAreaBytes = uint64_t{kSystemAreaSectors} * kUserDataSize;
