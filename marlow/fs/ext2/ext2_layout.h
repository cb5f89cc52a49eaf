// Offsets, sizes and flags of the on-disk Ext2/Ext3/Ext4 records this reader
// uses (little-endian throughout).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ext2 {

// Superblock: 1024 bytes at byte 1024 of the volume.
constexpr uint64_t kSuperOffset = 1024;
constexpr size_t kSuperSize = 1024;
constexpr size_t kSbInodesCount = 0;
// Low 32 bits of the count. The high 32 bits at kSbBlocksCountHi are joined to it only when
// kIncompat64Bit is set.
constexpr size_t kSbBlocksCount = 4;
// The group descriptors start in the block after this one: with 1024-byte blocks the value is 1
// and the table starts at byte 2048, with 4096-byte blocks it is 0 and the table starts at byte
// 4096.
constexpr size_t kSbFirstDataBlock = 20;
// A shift applied to 1024, not a size: 2 stands for 4096-byte blocks.
constexpr size_t kSbLogBlockSize = 24;
constexpr size_t kSbBlocksPerGroup = 32;
constexpr size_t kSbInodesPerGroup = 40;
constexpr size_t kSbMagic = 56;
constexpr size_t kSbRevLevel = 76;
// Not consulted when the revision level is 0; such volumes have 128-byte inodes.
constexpr size_t kSbInodeSize = 88;
constexpr size_t kSbFeatureIncompat = 96;
constexpr size_t kSbVolumeName = 120;
constexpr size_t kSbVolumeNameSize = 16;
constexpr size_t kSbLastMounted = 136;
constexpr size_t kSbLastMountedSize = 64;
// Read only with kIncompat64Bit; without it a descriptor is kGdSmallSize bytes.
constexpr size_t kSbDescSize = 254;
constexpr size_t kSbBlocksCountHi = 336;
constexpr uint16_t kMagic = 0xEF53;

// Incompatible features.
constexpr uint32_t kIncompatCompression = 0x1;
constexpr uint32_t kIncompatFiletype = 0x2;
constexpr uint32_t kIncompatRecover = 0x4;
constexpr uint32_t kIncompatJournalDev = 0x8;
constexpr uint32_t kIncompatMetaBg = 0x10;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatMmp = 0x100;
constexpr uint32_t kIncompatFlexBg = 0x200;
constexpr uint32_t kIncompatEaInode = 0x400;
constexpr uint32_t kIncompatDirData = 0x1000;
constexpr uint32_t kIncompatCsumSeed = 0x2000;
constexpr uint32_t kIncompatLargeDir = 0x4000;
constexpr uint32_t kIncompatInlineData = 0x8000;
constexpr uint32_t kIncompatEncrypt = 0x10000;
constexpr uint32_t kIncompatCasefold = 0x20000;
// What this reader reads the volume correctly with; any other bit refuses it.
constexpr uint32_t kIncompatUnderstood = kIncompatFiletype | kIncompatRecover | kIncompatExtents |
                                         kIncompat64Bit | kIncompatMmp | kIncompatFlexBg | kIncompatEaInode |
                                         kIncompatCsumSeed | kIncompatLargeDir | kIncompatCasefold;

// Group descriptor: 32 bytes, or the superblock's size with 64bit.
constexpr size_t kGdSmallSize = 32;
constexpr size_t kGdMaxSize = 1024;
constexpr size_t kGdInodeTable = 8;
// Lies beyond a 32-byte descriptor, so it may be read only when the descriptor has at least 44
// bytes.
constexpr size_t kGdInodeTableHi = 40;

// Inode.
constexpr size_t kInodeMinSize = 128;
constexpr size_t kInMode = 0;
constexpr size_t kInSizeLo = 4;
constexpr size_t kInAtime = 8;
constexpr size_t kInCtime = 12;
constexpr size_t kInMtime = 16;
// Zero here is part of the test for a short link whose target text sits in the block area itself.
constexpr size_t kInBlocksLo = 28;
constexpr size_t kInFlags = 32;
constexpr size_t kInBlock = 40;
// Room for 15 pointers of 4 bytes (12 direct, 3 indirect), or for a 12-byte extent header and four
// 12-byte entries.
constexpr size_t kInBlockSize = 60;
constexpr size_t kInSizeHi = 108;
constexpr uint32_t kInodeFlagIndex = 0x1000;
constexpr uint32_t kInodeFlagExtents = 0x80000;
constexpr uint32_t kInodeFlagInline = 0x10000000;
// The values under this mask are numbers, not flags: kModeLink contains the bit of kModeFile, so
// mask first and then compare the whole value.
constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeDir = 0x4000;
constexpr uint16_t kModeFile = 0x8000;
constexpr uint16_t kModeLink = 0xA000;
constexpr uint16_t kModeFifo = 0x1000;
constexpr uint16_t kModeChar = 0x2000;
constexpr uint16_t kModeBlock = 0x6000;
constexpr uint16_t kModeSocket = 0xC000;
constexpr int kDirectPointers = 12;
// An index into the pointer area, not a byte offset: the pointer itself is at byte 4 * 12 = 48.
constexpr int kIndirect = 12;
constexpr int kDoubleIndirect = 13;
constexpr int kTripleIndirect = 14;
constexpr uint32_t kRootInode = 2;

// Directory entry.
constexpr size_t kDeInode = 0;
constexpr size_t kDeRecLen = 4;
constexpr size_t kDeNameLen = 6;
// Without kIncompatFiletype this byte is the high half of a 16-bit name length.
constexpr size_t kDeFileType = 7;
constexpr size_t kDeHeader = 8;
constexpr uint8_t kTypeUnknown = 0;
constexpr uint8_t kTypeFile = 1;
constexpr uint8_t kTypeDir = 2;
constexpr uint8_t kTypeChar = 3;
constexpr uint8_t kTypeBlock = 4;
constexpr uint8_t kTypeFifo = 5;
constexpr uint8_t kTypeSocket = 6;
constexpr uint8_t kTypeLink = 7;
constexpr uint8_t kTypeLast = 7;
// The checksum tail of a directory block: inode 0, length 12, type 0xDE.
constexpr uint16_t kTailRecLen = 12;
constexpr uint8_t kTailType = 0xDE;

// Extent tree.
constexpr size_t kExtHeader = 12;
constexpr size_t kExtEntry = 12;
constexpr uint16_t kExtMagic = 0xF30A;
constexpr size_t kEhMagic = 0;
constexpr size_t kEhEntries = 2;
constexpr size_t kEhMax = 4;
constexpr size_t kEhDepth = 6;
constexpr size_t kEiBlock = 0;
constexpr size_t kEiLeafLo = 4;
// The upper 16 bits of a 48-bit block number, joined to kEiLeafLo.
constexpr size_t kEiLeafHi = 8;
constexpr size_t kEeBlock = 0;
constexpr size_t kEeLen = 4;
// In a leaf entry the high half comes before the low half, the reverse of an index entry.
constexpr size_t kEeStartHi = 6;
constexpr size_t kEeStartLo = 8;
// 32768 itself is still a written extent; 32769 means one unwritten block.
constexpr uint16_t kExtInitMax = 32768;  // longer lengths mark unwritten extents

}  // namespace ext2
