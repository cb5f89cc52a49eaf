// The Apple partition map and the HFS/HFS+ volumes it points at: the driver
// descriptor block, the map entries signed "PM", the older one-block map
// signed "TS", the volume signatures at byte 1024 of a volume, and the search
// that finds an HFS or HFS+ volume at the start of an image or inside a
// partition of such a map. Reading only; the image control records what the
// search finds (apple_partition_map_control.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "volumefs/image_read.h"

namespace volumefs {

// Positions of the map are counted in blocks of this size unless the driver
// descriptor block names another one.
constexpr uint32_t kApmBlockSize = 512;
// Block sizes a driver descriptor may name for its map; anything else is
// taken as the classic 512.
constexpr uint32_t kApmMinBlockSize = 512;
constexpr uint32_t kApmMaxBlockSize = 4096;
constexpr size_t kApmEntrySize = 512;

// Driver descriptor block (block 0 of the image).
constexpr uint16_t kDriverDescriptorSignature = 0x4552;  // "ER"
constexpr size_t kDdSignature = 0;
constexpr size_t kDdBlockSize = 2;
constexpr size_t kDdBlockCount = 4;
constexpr size_t kDdHeaderSize = 8;

// Partition map entry (one block per entry, from block 1 of the map).
constexpr uint16_t kMapEntrySignature = 0x504D;  // "PM"
constexpr size_t kPmSignature = 0;
constexpr size_t kPmMapEntries = 4;
constexpr size_t kPmStartBlock = 8;
constexpr size_t kPmBlockCount = 12;
constexpr size_t kPmName = 16;
constexpr size_t kPmType = 48;
constexpr size_t kPmDataStart = 80;
constexpr size_t kPmDataCount = 84;
constexpr size_t kPmStatus = 88;
constexpr size_t kPmTextSize = 32;
// A partition is HFS when its type begins with these 9 bytes.
inline constexpr char kHfsPartitionType[] = "Apple_HFS";
constexpr size_t kHfsPartitionTypeLength = sizeof kHfsPartitionType - 1;

// Old partition map (block 1): 42 entries of 12 bytes from offset 2.
constexpr uint16_t kOldMapSignature = 0x5453;  // "TS"
constexpr size_t kOldMapFirstEntry = 2;
constexpr size_t kOldMapEntrySize = 12;
constexpr size_t kOldMapEntryCount = 42;
constexpr uint32_t kOldMapHfsId = 0x54465331;  // "TFS1"

// Volume signatures at byte 1024 of a volume (master directory block of HFS,
// volume header of HFS+).
constexpr uint64_t kHfsSignatureOffset = 1024;
constexpr size_t kHfsHeaderSize = 512;
constexpr uint16_t kHfsSignature = 0x4244;      // "BD"
constexpr uint16_t kHfsPlusSignature = 0x482B;  // "H+"
constexpr uint16_t kHfsxSignature = 0x4858;     // "HX"
// An HFS master directory block that wraps an HFS+ volume names it here.
constexpr size_t kMdbEmbedSignature = 124;

// A map's first entry may claim any count; no real map comes near this.
constexpr uint32_t kMaxMapEntries = 1024;
// Maps inside partitions inside maps: each one moves the base further on.
constexpr int kMaxNestedMaps = 8;

struct DriverDescriptor {
    uint16_t blockSize = 0;
    uint32_t blockCount = 0;
};

struct PartitionMapEntry {
    uint32_t mapEntries = 0;
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
    std::string name;
    std::string type;
    uint32_t dataStart = 0;
    uint32_t dataCount = 0;
    uint32_t status = 0;
};

struct OldMapEntry {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
    uint32_t fileSystemId = 0;
};

// False when the span is shorter than the record or the signature differs.
bool ParseDriverDescriptor(std::span<const uint8_t> block, DriverDescriptor& out);
bool ParsePartitionMapEntry(std::span<const uint8_t> block, PartitionMapEntry& out);
bool ParseOldPartitionMap(std::span<const uint8_t> block, std::vector<OldMapEntry>& out);

// The block size a map at this driver descriptor uses: the descriptor's own
// when it is a power of two between 512 and 4096, else 512.
uint32_t MapBlockSize(std::span<const uint8_t> block0);

bool IsHfsPartitionType(const std::string& type);

enum class HFSKind { None, Hfs, HfsPlus };

// The volume named by the 512 bytes read at byte 1024 of a volume. "BD" is
// HFS even when it wraps an HFS+ volume (then `wrapsHfsPlus`).
HFSKind ProbeHFSHeader(std::span<const uint8_t> header, bool* wrapsHfsPlus = nullptr);

// A partition found by the lookup, in bytes of the image.
struct ApplePartition {
    uint64_t startByte = 0;
    uint64_t bytes = 0;
};

// What the map at `baseByte` says about HFS: `found` with the first
// partition whose type begins "Apple_HFS" ("PM" map) or is "TFS1" ("TS"
// map); `namesHfs` whenever such an entry was seen, even one that leads
// nowhere readable.
struct MapLookup {
    bool mapFound = false;
    bool namesHfs = false;
    bool found = false;
    ApplePartition partition;
};
MapLookup FindApplePartitionAt(const ImageReadFn& read, uint64_t baseByte);

// Where the search ended.
struct HFSVolumeLocation {
    HFSKind kind = HFSKind::None;
    bool wrapsHfsPlus = false;
    // First byte of the volume (its partition's start; 0 without a map).
    uint64_t startByte = 0;
    // Bytes of the partition holding it; 0 for a volume at the start of the
    // image, whose length only the volume itself knows.
    uint64_t partitionBytes = 0;
    // An Apple partition map was read on the way.
    bool mapFound = false;
    // A map named an HFS partition, whether or not a volume was found there;
    // when none was, the partition it named.
    bool mapNamesHfs = false;
    ApplePartition unreadPartition;
};

// The volume search: a volume at the start of the image, else the HFS
// partition of an Apple partition map there, and so on into maps within
// partitions, as long as each step moves the base forward.
HFSVolumeLocation FindHFSVolume(const ImageReadFn& read);

}  // namespace volumefs

class CorvinFile;

// The map lookup on an opened image file, in 512-byte blocks: true when the
// map at `baseBlock` names an HFS partition; the base then moves to it.
bool FindApplePartitionInFile(CorvinFile* file, uint32_t& baseBlock, uint32_t& blockCount);

// True when the file holds an HFS or HFS+ volume at its start or in an Apple
// partition; false also when it cannot be opened.
bool IsHFSImage(const char* path);
