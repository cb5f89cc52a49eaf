// The on-disk layout of ReiserFS 3 volumes as the reader uses it: the super
// block, the block head, internal-node keys and child pointers, leaf item
// heads, stat data and directory entry heads, all little-endian.
#pragma once

#include <cstdint>

namespace reiserfs {

// Super block, at byte 64 KiB of the volume.
constexpr int64_t kSuperOffset = 0x10000;
constexpr uint32_t kSuperSize = 80;
constexpr uint32_t kSbBlockCount = 0;
constexpr uint32_t kSbRootBlock = 8;
constexpr uint32_t kSbBlockSize = 44;
constexpr uint32_t kDefaultBlockSize = 4096;

// Block head of every tree block.
constexpr uint32_t kBlkLevel = 0;
constexpr uint32_t kBlkCount = 2;
constexpr uint32_t kBlockHeadSize = 24;
constexpr uint16_t kLeafLevel = 1;
// Trees are at most this high; a descent takes one level per step.
constexpr int kMaxTreeHeight = 5;

constexpr uint32_t kKeySize = 16;
constexpr uint32_t kChildSize = 8;  // block number (32), size (16), reserved

// Leaf item head.
constexpr uint32_t kIhKey = 0;
constexpr uint32_t kIhEntryCount = 16;
constexpr uint32_t kIhLength = 18;
constexpr uint32_t kIhLocation = 20;
constexpr uint32_t kItemHeadSize = 24;

// Item types in the version-1 form the reader keeps for every key.
constexpr uint32_t kTypeStat = 0;
constexpr uint32_t kTypeIndirect = 0xFFFFFFFE;
constexpr uint32_t kTypeDirect = 0xFFFFFFFF;
constexpr uint32_t kTypeDirEntry = 500;
constexpr uint32_t kTypeAny = 555;

// Stat data: 44 bytes (version 2) or 32 (version 1).
constexpr uint32_t kStatV2Size = 44;
constexpr uint32_t kStatV1Size = 32;
constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeDir = 0x4000;
constexpr uint16_t kModeFile = 0x8000;

// Directory entry head.
constexpr uint32_t kDehObjectDir = 4;
constexpr uint32_t kDehObjectId = 8;
constexpr uint32_t kDehLocation = 12;
constexpr uint32_t kDirEntryHeadSize = 16;

// The root folder's key.
constexpr uint32_t kRootDirId = 1;
constexpr uint32_t kRootObjectId = 2;

}  // namespace reiserfs
