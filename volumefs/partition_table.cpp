/*
 * Decodes the four primary MBR entries and, once a volume has grown, lengthens those that reached
 * its old end. Growing edits the raw 16-byte entries in place, while a decoded list taken
 * beforehand serves the overlap test. An entry's block count and end CHS change together; its type
 * and start stay as they were.
 */
#include "volumefs/partition_table.h"

#include <cstring>

#include "common/byte_order.h"

namespace volumefs {

namespace {

constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr size_t kMbrEntryCount = 4;
constexpr char kGptSignatureText[] = "EFI PART";

}  // namespace

std::vector<MbrPartition> ReadMbrPartitions(std::span<const uint8_t> firstBlocks) {
    std::vector<MbrPartition> out;
    // The size test has to come first, because the signature sits in the last two bytes of the
    // 512-byte block.
    if (firstBlocks.size() < kMbrSize || firstBlocks[510] != 0x55 || firstBlocks[511] != 0xAA) return out;
    for (size_t i = 0; i < kMbrEntryCount; ++i) {
        const uint8_t* entry = firstBlocks.data() + kMbrEntries + i * kMbrEntrySize;
        MbrPartition partition;
        partition.type = entry[4];
        partition.firstLba = ReadLe32(entry + 8);
        partition.lbaCount = ReadLe32(entry + 12);
        if (partition.type != 0 && partition.lbaCount != 0) out.push_back(partition);
    }
    return out;
}

namespace {

void WriteLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The end CHS of an entry for its last block, in the geometry its old end
// CHS shows (heads from the head number, sectors per head from the sector
// field); past cylinder 1023 the largest address, as partitioning tools write.
void SetEndChs(uint8_t* entry, uint32_t lastLba) {
    // Both values come from the old end CHS, so they are read before bytes 5 to 7 are overwritten.
    // Old head 63 and sector 32 give 64 heads of 32 sectors; last block 204799 then becomes
    // cylinder 99, head 63, sector 32.
    const uint32_t heads = uint32_t{entry[5]} + 1;
    const uint32_t sectors = entry[6] & 0x3F;
    if (sectors == 0) return;
    uint32_t cylinder = lastLba / (heads * sectors);
    uint32_t head = (lastLba / sectors) % heads;
    uint32_t sector = lastLba % sectors + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = heads - 1;
        sector = sectors;
    }
    entry[5] = static_cast<uint8_t>(head);
    // Bits 8 and 9 of the cylinder share this byte with the sector number: cylinder 700 (0x2BC)
    // adds 0x80 here and leaves 0xBC for the next byte.
    entry[6] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    entry[7] = static_cast<uint8_t>(cylinder & 0xFF);
}

}  // namespace

bool GrowMbrPartitions(std::span<uint8_t> mbr, uint64_t systemAreaBytes, uint64_t oldEndByte, uint64_t newEndByte) {
    const std::vector<MbrPartition> partitions = ReadMbrPartitions(mbr);
    const uint64_t newEndLba = (newEndByte + kMbrBlockSize - 1) / kMbrBlockSize;
    bool changed = false;
    for (size_t i = 0; i < kMbrEntryCount; ++i) {
        uint8_t* entry = mbr.data() + kMbrEntries + i * kMbrEntrySize;
        MbrPartition p{entry[4], ReadLe32(entry + 8), ReadLe32(entry + 12)};
        if (p.type == 0 || p.type == kMbrProtectiveType || p.lbaCount == 0) continue;
        // The last test also keeps the subtraction below from wrapping, since the partition must
        // end, and so start, before the new end.
        if (p.FirstByte() >= systemAreaBytes || p.EndByte() < oldEndByte || p.EndByte() >= newEndByte) continue;
        if (newEndLba - p.firstLba > UINT32_MAX) continue;
        MbrPartition grown = p;
        grown.lbaCount = static_cast<uint32_t>(newEndLba - p.firstLba);
        bool overlaps = false;
        // The entry itself is recognised by equal start and count. An overlap that existed before
        // growing does not count; only a newly created one stops the change.
        for (const MbrPartition& other : partitions)
            if (!(other.firstLba == p.firstLba && other.lbaCount == p.lbaCount) &&
                other.FirstByte() < grown.EndByte() && grown.FirstByte() < other.EndByte() &&
                !(other.FirstByte() < p.EndByte() && p.FirstByte() < other.EndByte()))
                overlaps = true;
        if (overlaps) continue;
        WriteLe32(entry + 12, grown.lbaCount);
        SetEndChs(entry, static_cast<uint32_t>(newEndLba - 1));
        changed = true;
    }
    return changed;
}

bool HasGptHeader(std::span<const uint8_t> firstBlocks) {
    // The terminating zero of the text is not part of the signature, so 520 bytes are enough.
    const size_t length = sizeof kGptSignatureText - 1;
    return firstBlocks.size() >= kMbrSize + length &&
           std::memcmp(firstBlocks.data() + kMbrSize, kGptSignatureText, length) == 0;
}

}  // namespace volumefs
