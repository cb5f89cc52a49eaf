// The on-disk layout of FAT volumes: boot-sector fields, directory entries,
// long-name entries and the FSInfo sector, named once for reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fatdisk {

// Boot sector (BIOS parameter block and the extensions after it).
constexpr size_t kBootSectorRead = 90;
// Offsets count bytes from the start of the sector. Several 16-bit fields sit at odd offsets, such
// as this one at 11, so they are read with Le16 and not through a cast pointer.
constexpr size_t kBsBytesPerSector = 11;
constexpr size_t kBsSectorsPerCluster = 13;
constexpr size_t kBsReservedSectors = 14;
constexpr size_t kBsFatCount = 16;
constexpr size_t kBsRootEntries = 17;
constexpr size_t kBsTotalSectors16 = 19;
constexpr size_t kBsMedia = 21;
constexpr size_t kBsFatSize16 = 22;
constexpr size_t kBsSectorsPerTrack = 24;
constexpr size_t kBsHeads = 26;
constexpr size_t kBsHiddenSectors = 28;
constexpr size_t kBsTotalSectors32 = 32;
constexpr size_t kBsFat32Extension = 36;
// Shares byte 36 with the FAT12/16 extension, so the kind of volume must be known before these
// four bytes are taken as a size.
constexpr size_t kBsFat32Size = 36;
constexpr size_t kBsFat32RootCluster = 44;
constexpr size_t kBsFat32InfoSector = 48;
constexpr size_t kBs16Signature = 38;   // 29h when serial, label and type follow
constexpr size_t kBs16Label = 43;
// The FAT32 fields push the extended block 28 bytes further on: signature 38 + 28 = 66, label 43 +
// 28 = 71.
constexpr size_t kBs32Signature = 66;
constexpr size_t kBs32Label = 71;
constexpr uint8_t kExtendedSignature = 0x29;
constexpr size_t kLabelBytes = 11;

// FSInfo sector.
constexpr uint32_t kInfoLeadSignature = 0x41615252;
constexpr uint32_t kInfoStructSignature = 0x61417272;
constexpr uint32_t kInfoTrailSignature = 0xAA550000;
constexpr size_t kInfoLead = 0;
constexpr size_t kInfoStruct = 484;
constexpr size_t kInfoFreeCount = 488;
constexpr size_t kInfoNextFree = 492;
constexpr size_t kInfoTrail = 508;
constexpr size_t kInfoBytes = 512;

// Directory entries.
constexpr size_t kEntryBytes = 32;
constexpr size_t kDeName = 0;
constexpr size_t kDeExt = 8;
constexpr size_t kDeAttributes = 11;
constexpr size_t kDeReserved = 12;
constexpr size_t kDeCreateTenths = 13;
constexpr size_t kDeCreateTime = 14;
constexpr size_t kDeCreateDate = 16;
constexpr size_t kDeAccessDate = 18;
// Upper half of the first cluster; LoadEntry joins it to the lower half on FAT32 only.
constexpr size_t kDeClusterHigh = 20;
constexpr size_t kDeWriteTime = 22;
constexpr size_t kDeWriteDate = 24;
constexpr size_t kDeClusterLow = 26;
constexpr size_t kDeSize = 28;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
// Equals read-only, hidden, system and label together (1 + 2 + 4 + 8), so it must be compared with
// the whole byte; a test for single bits would also match plain entries.
constexpr uint8_t kAttrLongName = 0x0F;

// Ends the directory, while the deleted mark frees only its own slot and the scan goes on.
constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kDeletedMark = 0xE5;
// Stands in for a real first name byte of E5h, which would otherwise read as the deleted mark.
constexpr uint8_t kEscapedE5 = 0x05;

// Long-name entries.
constexpr size_t kLnOrdinal = 0;
constexpr size_t kLnChars1 = 1;   // five UTF-16 units
constexpr size_t kLnType = 12;
constexpr size_t kLnChecksum = 13;
constexpr size_t kLnChars2 = 14;  // six
constexpr size_t kLnCluster = 26;
constexpr size_t kLnChars3 = 28;  // two
constexpr uint8_t kLnLastFlag = 0x40;
constexpr int kLnCharsPerEntry = 13;
constexpr int kLnMaxEntries = 20;

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 80h or more shifted by 24
// would reach the sign bit.
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace fatdisk
