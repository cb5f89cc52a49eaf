/*
 * Finds an HFS or HFS+ volume by alternating two tests at a moving base: the volume signature at
 * byte 1024, then the partition map, whose first usable HFS partition gives the next base.
 * FindHFSVolume drives the loop, and FindApplePartitionAt picks the map's block size and layout
 * and passes it to the matching walker. The parsers check length and signature before they decode
 * big-endian fields. The image is reached only through the read callback, and what was learnt
 * before a failed read is still returned.
 */
#include "volumefs/apple_partition_map.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace volumefs {

namespace {

// A text that fills all 32 bytes has no terminator, so the length is bounded by the field. The
// caller must already have checked that the block covers it.
std::string FieldText(std::span<const uint8_t> block, size_t offset) {
    const auto* p = reinterpret_cast<const char*>(block.data() + offset);
    return std::string(p, strnlen(p, kPmTextSize));
}

// A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 1536 & 1535 is
// 1024 and is refused.
bool IsMapBlockSize(uint32_t size) {
    return size >= kApmMinBlockSize && size <= kApmMaxBlockSize && (size & (size - 1)) == 0;
}

using Block = std::array<uint8_t, kApmEntrySize>;

// Walks a "PM" map whose first entry is `first`, at map block size `blockSize`.
void LookUpPmMap(const ImageReadFn& read, uint64_t baseByte, uint32_t blockSize, const PartitionMapEntry& first,
                 MapLookup& out) {
    // The count comes from the image, so it is capped to bound the reads; a count of zero means
    // not even the first entry is looked at.
    const uint32_t count = first.mapEntries < kMaxMapEntries ? first.mapEntries : kMaxMapEntries;
    PartitionMapEntry entry = first;
    Block block{};
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            // Entry i lies at block 1 + i of the map.
            if (!read(baseByte + uint64_t{blockSize} * (2 + (i - 1)), block)) return;
            // A block without the "PM" signature ends the walk, whatever count the first entry
            // claimed.
            if (!ParsePartitionMapEntry(block, entry)) return;
        }
        if (IsHfsPartitionType(entry.type)) {
            out.namesHfs = true;
            out.found = true;
            // Start blocks count from the map's base in map blocks: block 64 at size 512 lies
            // 32,768 bytes past the base. Widening before the multiplication keeps large block
            // numbers from wrapping at 32 bits.
            out.partition.startByte = baseByte + uint64_t{entry.startBlock} * blockSize;
            out.partition.bytes = uint64_t{entry.blockCount} * blockSize;
            return;
        }
    }
}

void LookUpOldMap(std::span<const uint8_t> block, uint64_t baseByte, MapLookup& out) {
    std::vector<OldMapEntry> entries;
    if (!ParseOldPartitionMap(block, entries)) return;
    out.mapFound = true;
    for (const OldMapEntry& e : entries) {
        if (e.fileSystemId != kOldMapHfsId) continue;
        out.namesHfs = true;
        // An HFS entry with no start or no length still counts as named, but the search goes on to
        // a later one.
        if (e.startBlock == 0 || e.blockCount == 0) continue;
        out.found = true;
        out.partition.startByte = baseByte + uint64_t{e.startBlock} * kApmBlockSize;
        out.partition.bytes = uint64_t{e.blockCount} * kApmBlockSize;
        return;
    }
}

}  // namespace

bool ParseDriverDescriptor(std::span<const uint8_t> block, DriverDescriptor& out) {
    if (block.size() < kDdHeaderSize || ReadBe16(block.data() + kDdSignature) != kDriverDescriptorSignature)
        return false;
    out.blockSize = ReadBe16(block.data() + kDdBlockSize);
    out.blockCount = ReadBe32(block.data() + kDdBlockCount);
    return true;
}

bool ParsePartitionMapEntry(std::span<const uint8_t> block, PartitionMapEntry& out) {
    if (block.size() < kApmEntrySize || ReadBe16(block.data() + kPmSignature) != kMapEntrySignature) return false;
    const uint8_t* p = block.data();
    out.mapEntries = ReadBe32(p + kPmMapEntries);
    out.startBlock = ReadBe32(p + kPmStartBlock);
    out.blockCount = ReadBe32(p + kPmBlockCount);
    out.name = FieldText(block, kPmName);
    out.type = FieldText(block, kPmType);
    out.dataStart = ReadBe32(p + kPmDataStart);
    out.dataCount = ReadBe32(p + kPmDataCount);
    out.status = ReadBe32(p + kPmStatus);
    return true;
}

bool ParseOldPartitionMap(std::span<const uint8_t> block, std::vector<OldMapEntry>& out) {
    out.clear();
    // The table needs 2 + 42 * 12 = 506 bytes, which one 512-byte block holds.
    if (block.size() < kOldMapFirstEntry + kOldMapEntryCount * kOldMapEntrySize ||
        ReadBe16(block.data()) != kOldMapSignature)
        return false;
    for (size_t i = 0; i < kOldMapEntryCount; ++i) {
        const uint8_t* p = block.data() + kOldMapFirstEntry + i * kOldMapEntrySize;
        out.push_back({ReadBe32(p), ReadBe32(p + 4), ReadBe32(p + 8)});
    }
    return true;
}

uint32_t MapBlockSize(std::span<const uint8_t> block0) {
    DriverDescriptor dd;
    if (ParseDriverDescriptor(block0, dd) && IsMapBlockSize(dd.blockSize)) return dd.blockSize;
    return kApmBlockSize;
}

bool IsHfsPartitionType(const std::string& type) {
    // Only the first 9 characters are compared, so "Apple_HFSX" matches too; a shorter type never
    // does.
    return type.compare(0, kHfsPartitionTypeLength, kHfsPartitionType) == 0;
}

HFSKind ProbeHFSHeader(std::span<const uint8_t> header, bool* wrapsHfsPlus) {
    if (wrapsHfsPlus) *wrapsHfsPlus = false;
    if (header.size() < 2) return HFSKind::None;
    const uint16_t signature = ReadBe16(header.data());
    if (signature == kHfsSignature) {
        // The embedded signature sits at bytes 124 and 125, so a shorter header leaves the flag
        // false.
        if (wrapsHfsPlus && header.size() >= kMdbEmbedSignature + 2)
            *wrapsHfsPlus = ReadBe16(header.data() + kMdbEmbedSignature) == kHfsPlusSignature;
        return HFSKind::Hfs;
    }
    if (signature == kHfsPlusSignature || signature == kHfsxSignature) return HFSKind::HfsPlus;
    return HFSKind::None;
}

MapLookup FindApplePartitionAt(const ImageReadFn& read, uint64_t baseByte) {
    MapLookup out;
    Block block0{}, block{};
    // The map's own block size, when a driver descriptor names one; some
    // writers name a large size yet keep 512-byte entries, so 512 is tried too.
    const uint32_t named = read(baseByte, block0) ? MapBlockSize(block0) : kApmBlockSize;
    const uint32_t sizes[2] = {named, kApmBlockSize};
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t blockSize = sizes[i];
        // The second pass is skipped when it would repeat 512; a failed read at the named size
        // still lets 512 be tried.
        if ((i == 1 && named == kApmBlockSize) || !read(baseByte + blockSize, block)) continue;
        PartitionMapEntry first;
        if (ParsePartitionMapEntry(block, first)) {
            out.mapFound = true;
            // A "PM" entry settles the block size, so the result is returned even if the walk
            // finds no HFS partition.
            LookUpPmMap(read, baseByte, blockSize, first, out);
            return out;
        }
        // The old map is looked for only at 512, the unit its walker uses for positions.
        if (blockSize == kApmBlockSize) {
            LookUpOldMap(block, baseByte, out);
            if (out.mapFound) return out;
        }
    }
    return out;
}

HFSVolumeLocation FindHFSVolume(const ImageReadFn& read) {
    HFSVolumeLocation location;
    uint64_t base = 0, partitionBytes = 0;
    Block header{};
    // Depths 0 to 8 allow up to nine bases to be probed.
    for (int depth = 0; depth <= kMaxNestedMaps; ++depth) {
        if (!read(base + kHfsSignatureOffset, header)) return location;
        bool wraps = false;
        const HFSKind kind = ProbeHFSHeader(header, &wraps);
        if (kind != HFSKind::None) {
            // The partition noted on the previous round turned out to hold a volume, so it no
            // longer counts as unread.
            location.unreadPartition = ApplePartition{};
            location.kind = kind;
            location.wrapsHfsPlus = wraps;
            location.startByte = base;
            location.partitionBytes = partitionBytes;
            return location;
        }
        const MapLookup lookup = FindApplePartitionAt(read, base);
        location.mapFound |= lookup.mapFound;
        location.mapNamesHfs |= lookup.namesHfs;
        if (lookup.found) location.unreadPartition = lookup.partition;
        // A partition at the map's own start would lead back to this map.
        if (!lookup.found || lookup.partition.startByte <= base) return location;
        base = lookup.partition.startByte;
        partitionBytes = lookup.partition.bytes;
    }
    return location;
}

}  // namespace volumefs
