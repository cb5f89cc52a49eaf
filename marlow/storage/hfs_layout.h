// The on-disk layout of HFS and HFS+ volumes as the reader uses it: the
// volume header, B-tree nodes and the catalog and extents records, all
// big-endian. Offsets of record fields count from the start of the record's
// data (after its key).
#pragma once

#include <cstdint>

namespace hfs {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }

// Volume header (HFS+) and master directory block (HFS), at byte 1024.
constexpr int64_t kHeaderOffset = 1024;
constexpr uint32_t kHeaderSize = 512;
constexpr uint16_t kSigPlus = 0x482B;  // "H+"
constexpr uint16_t kSigX = 0x4858;     // "HX"
constexpr uint16_t kSigHfs = 0x4244;   // "BD"

constexpr uint32_t kVhBlockSize = 40;
constexpr uint32_t kVhTotalBlocks = 44;
constexpr uint32_t kVhAllocationFork = 112;
constexpr uint32_t kVhExtentsFork = 192;
constexpr uint32_t kVhCatalogFork = 272;
constexpr uint32_t kVhAttributesFork = 352;
constexpr uint32_t kVhStartupFork = 432;
// Fork data: logical size (64), clump size, total blocks, 8 extents.
constexpr uint32_t kForkLogicalSize = 0;
constexpr uint32_t kForkExtents = 16;
constexpr uint32_t kForkDataSize = 80;
constexpr int kPlusExtentsPerRecord = 8;

// The volume name: a Pascal string (length byte, then Mac Roman bytes).
constexpr uint32_t kMdbVolumeName = 36;
constexpr uint32_t kMaxHfsVolumeName = 27;
constexpr uint32_t kMdbBlockSize = 20;
constexpr uint32_t kMdbFirstBlockSector = 28;
constexpr uint32_t kMdbExtentsSize = 130;
constexpr uint32_t kMdbExtentsRecord = 134;
constexpr uint32_t kMdbCatalogSize = 146;
constexpr uint32_t kMdbCatalogRecord = 150;
constexpr int kHfsExtentsPerRecord = 3;
// HFS counts its allocation blocks from this sector size.
constexpr uint32_t kHfsSector = 512;

// Catalog node IDs of the volume's own records.
constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kAllocationFileId = 6;
constexpr uint32_t kStartupFileId = 7;
constexpr uint32_t kAttributesFileId = 8;
// A resource fork's identity in the reader: its file's ID with this bit.
constexpr uint32_t kResourceBit = 0x80000000u;

// B-tree nodes are powers of two in this range.
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 0x8000;
// B-tree node descriptor.
constexpr uint32_t kNdForward = 0;
constexpr uint32_t kNdKind = 8;
constexpr uint32_t kNdRecords = 10;
constexpr uint32_t kNodeDescriptorSize = 14;
constexpr uint8_t kKindIndex = 0x00;
constexpr uint8_t kKindLeaf = 0xFF;
// Header record, in node 0 right after the descriptor.
constexpr uint32_t kHdrRoot = 14 + 2;
constexpr uint32_t kHdrFirstLeaf = 14 + 10;
constexpr uint32_t kHdrNodeSize = 14 + 18;
constexpr uint32_t kHdrTotalNodes = 14 + 22;

// Catalog record types: 16 bits on HFS+, the first byte on HFS.
constexpr uint16_t kPlusFolder = 1;
constexpr uint16_t kPlusFile = 2;
constexpr uint8_t kHfsFolder = 1;
constexpr uint8_t kHfsFile = 2;

// HFS+ catalog key: key length (16), parent ID (32), name length (16), name.
constexpr uint32_t kPlusKeyParent = 2;
constexpr uint32_t kPlusKeyNameLength = 6;
constexpr uint32_t kPlusKeyName = 8;
constexpr uint32_t kMaxPlusName = 255;
// HFS+ folder and file records.
constexpr uint32_t kPlusRecId = 8;
constexpr uint32_t kPlusRecCreate = 12;
constexpr uint32_t kPlusRecModify = 16;
constexpr uint32_t kPlusRecAccess = 24;
constexpr uint32_t kPlusFolderSize = 88;
constexpr uint32_t kPlusFileDataFork = 88;
constexpr uint32_t kPlusFileResourceFork = 168;
constexpr uint32_t kPlusFileSize = 248;

// HFS catalog key: key length (8), reserved, parent ID (32), Str31 name.
constexpr uint32_t kHfsKeyParent = 2;
constexpr uint32_t kHfsKeyName = 6;
constexpr uint32_t kMaxHfsName = 31;
// HFS folder and file records.
constexpr uint32_t kHfsFolderId = 6;
constexpr uint32_t kHfsFolderSize = 70;
constexpr uint32_t kHfsFileId = 20;
constexpr uint32_t kHfsFileDataSize = 26;
constexpr uint32_t kHfsFileResourceSize = 36;
constexpr uint32_t kHfsFileDataExtents = 74;
constexpr uint32_t kHfsFileResourceExtents = 86;
constexpr uint32_t kHfsFileSize = 102;

// Extents overflow keys: HFS+ key length (16), fork type, pad, file ID (32),
// start block (32), then 8 extents of 32-bit pairs; HFS key length (8), fork
// type, file ID (32), start block (16), then 3 extents of 16-bit pairs.
constexpr uint32_t kPlusExtKeyFork = 2;
constexpr uint32_t kPlusExtKeyFile = 4;
constexpr uint32_t kPlusExtKeyStart = 8;
constexpr uint32_t kPlusExtRecord = 12;
constexpr uint32_t kHfsExtKeyFork = 1;
constexpr uint32_t kHfsExtKeyFile = 2;
constexpr uint32_t kHfsExtKeyStart = 6;
constexpr uint32_t kHfsExtRecord = 8;
constexpr uint8_t kForkData = 0x00;
constexpr uint8_t kForkResource = 0xFF;

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMacEpochDelta = 2082844800;

}  // namespace hfs
