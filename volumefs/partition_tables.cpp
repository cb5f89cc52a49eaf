/*
 * Reads the MBR and the GUID partition table through a caller's read function or from a block in
 * memory, and extends MBR entries when the volume grows. GPT lookups go step by step: the primary
 * header at byte 512 is parsed, its numbers are bounded, and then what it points to is read, be it
 * the backup header or the entry array. Those bounds must stay ahead of the multiplications and
 * the allocation that use them. The MBR part decodes the entries to a list and edits the raw bytes
 * separately.
 */
#include "volumefs/partition_tables.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace volumefs {

// Length and signature alone decide the result. The field values go out as found, so callers must
// bound them before use; on failure out is left untouched.
bool ParseGptHeader(std::span<const uint8_t> block, GptHeader& out) {
    if (block.size() < kGptHeaderSize || std::memcmp(block.data(), kGptSignature, kGptSignatureSize) != 0)
        return false;
    const uint8_t* p = block.data();
    out.currentLba = ReadLe64(p + kGptCurrentLba);
    out.backupLba = ReadLe64(p + kGptBackupLba);
    out.entriesLba = ReadLe64(p + kGptEntriesLba);
    out.entryCount = ReadLe32(p + kGptEntryCount);
    out.entrySize = ReadLe32(p + kGptEntrySize);
    return true;
}

bool FindGptBackup(const ImageReadFn& read, GptBackup& out) {
    std::array<uint8_t, kGptHeaderSize> block{};
    GptHeader primary, backup;
    if (!read(kGptPrimaryHeaderByte, block) || !ParseGptHeader(block, primary)) return false;
    // One block is held back so that even the end of the last permitted block, not just its start,
    // fits in 64 bits.
    constexpr uint64_t kMaxLba = UINT64_MAX / kGptBlockSize - 1;
    if (primary.backupLba <= primary.currentLba || primary.backupLba > kMaxLba) return false;
    // The same buffer serves both headers, which works because the primary's fields were already
    // copied out by the parse.
    if (!read(primary.backupLba * kGptBlockSize, block) || !ParseGptHeader(block, backup)) return false;
    const uint64_t entryBytes = uint64_t{backup.entryCount} * backup.entrySize;
    // The backup header must name the block it was read from, and its entries must end at or
    // before that block. With 128 entries of 128 bytes the table takes 16384 bytes, or 32 blocks,
    // so entries at block 1000 need the header at block 1032 or later. The size test precedes the
    // rounding, which therefore cannot overflow.
    if (backup.currentLba != primary.backupLba || entryBytes == 0 || entryBytes > kMaxGptEntryBytes ||
        backup.entriesLba == 0 || backup.entriesLba >= backup.currentLba ||
        backup.entriesLba + (entryBytes + kGptBlockSize - 1) / kGptBlockSize > backup.currentLba)
        return false;
    out.entriesStart = backup.entriesLba * kGptBlockSize;
    out.entriesEnd = out.entriesStart + entryBytes;
    out.headerByte = backup.currentLba * kGptBlockSize;
    return true;
}

// MBR starts come first, then GPT starts, neither sorted nor merged: a partition listed in both
// tables appears twice. When the GPT cannot be read or is rejected, the MBR starts alone are
// returned.
std::vector<uint64_t> PartitionStartBytes(const ImageReadFn& read) {
    std::vector<uint64_t> starts;
    std::array<uint8_t, kMbrSize> block{};
    if (read(0, block))
        for (const MbrPartition& p : ReadMbrPartitions(block))
            if (p.firstLba != 0) starts.push_back(p.FirstByte());

    GptHeader gpt;
    if (!read(kGptPrimaryHeaderByte, std::span(block).first(kGptHeaderSize)) || !ParseGptHeader(block, gpt))
        return starts;
    const uint64_t entryBytes = uint64_t{gpt.entryCount} * gpt.entrySize;
    // The minimum entry size guarantees that the type and first-block fields read below lie inside
    // each entry, and the byte limit caps the allocation that follows.
    if (gpt.entrySize < kGptEntryMinSize || entryBytes > kMaxGptEntryBytes ||
        gpt.entriesLba > UINT64_MAX / kGptBlockSize - 1)
        return starts;
    std::vector<uint8_t> entries(entryBytes);
    if (!read(gpt.entriesLba * kGptBlockSize, entries)) return starts;
    constexpr uint64_t kMaxLba = UINT64_MAX / kGptBlockSize;
    for (uint32_t i = 0; i < gpt.entryCount; ++i) {
        const uint8_t* e = entries.data() + size_t{i} * gpt.entrySize;
        if (std::all_of(e, e + kGptEntryTypeSize, [](uint8_t b) { return b == 0; })) continue;
        const uint64_t first = ReadLe64(e + kGptEntryFirstLba);
        // Blocks above the limit are dropped because their byte offset would wrap in 64 bits.
        if (first != 0 && first <= kMaxLba) starts.push_back(first * kGptBlockSize);
    }
    return starts;
}

std::vector<MbrPartition> ReadMbrPartitions(std::span<const uint8_t> firstBlocks) {
    std::vector<MbrPartition> out;
    // Read as little-endian, the bytes 55 AA in file order give 0xAA55.
    if (firstBlocks.size() < kMbrSize || ReadLe16(firstBlocks.data() + kMbrSignatureOffset) != kMbrSignature) return out;
    for (size_t i = 0; i < kMbrPartitionCount; ++i) {
        const uint8_t* entry = firstBlocks.data() + kMbrPartitionsOffset + i * kMbrPartitionSize;
        MbrPartition partition;
        partition.type = entry[kMbrPartitionType];
        partition.firstLba = ReadLe32(entry + kMbrPartitionStart);
        partition.lbaCount = ReadLe32(entry + kMbrPartitionBlocks);
        if (partition.type != 0 && partition.lbaCount != 0) out.push_back(partition);
    }
    return out;
}

namespace {

// The end CHS of an entry for its last block, in the geometry its old end
// CHS shows (heads from the head number, sectors per head from the sector
// field); past cylinder 1023 the largest address, as partitioning tools write.
void SetEndChs(uint8_t* entry, uint32_t lastLba) {
    const uint32_t heads = uint32_t{entry[5]} + 1;
    const uint32_t sectors = entry[6] & 0x3F;
    // Sector numbers in CHS start at 1, so 0 shows no geometry. The old address is then kept,
    // which also avoids dividing by zero.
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
    entry[6] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    entry[7] = static_cast<uint8_t>(cylinder & 0xFF);
}

}  // namespace

bool GrowMbrPartitions(std::span<uint8_t> mbr, uint64_t systemAreaBytes, uint64_t oldEndByte, uint64_t newEndByte) {
    const std::vector<MbrPartition> partitions = ReadMbrPartitions(mbr);
    // Rounds up so that a partly used last block is covered: 1048577 bytes need 2049 blocks. A
    // grown partition thus ends at or past newEndByte, and a second call with the same arguments
    // leaves it alone.
    const uint64_t newEndLba = (newEndByte + kMbrBlockSize - 1) / kMbrBlockSize;
    bool changed = false;
    for (size_t i = 0; i < kMbrPartitionCount; ++i) {
        uint8_t* entry = mbr.data() + kMbrPartitionsOffset + i * kMbrPartitionSize;
        MbrPartition p{entry[kMbrPartitionType], ReadLe32(entry + kMbrPartitionStart), ReadLe32(entry + kMbrPartitionBlocks)};
        // Hybrid images mark the partition of the whole image with type 0.
        if (p.type == kMbrProtectiveType || p.lbaCount == 0) continue;
        // With a system area of 32768 bytes, a start at block 63 (byte 32256) qualifies and one at
        // block 64 does not.
        if (p.FirstByte() >= systemAreaBytes || p.EndByte() < oldEndByte || p.EndByte() >= newEndByte) continue;
        if (newEndLba - p.firstLba > UINT32_MAX) continue;
        MbrPartition grown = p;
        grown.lbaCount = static_cast<uint32_t>(newEndLba - p.firstLba);
        bool overlaps = false;
        // A whole-image entry over blocks 0 to 1000 may already enclose a partition at 100 to 200;
        // that does not stop it growing to 1200. A partition at 1100 to 1300 does, because the
        // overlap would be new.
        for (const MbrPartition& other : partitions)
            if (!(other.firstLba == p.firstLba && other.lbaCount == p.lbaCount) &&
                other.FirstByte() < grown.EndByte() && grown.FirstByte() < other.EndByte() &&
                !(other.FirstByte() < p.EndByte() && p.FirstByte() < other.EndByte()))
                overlaps = true;
        if (overlaps) continue;
        PutLe32(entry + kMbrPartitionBlocks, grown.lbaCount);
        SetEndChs(entry, static_cast<uint32_t>(newEndLba - 1));
        changed = true;
    }
    return changed;
}

bool HasGptHeader(std::span<const uint8_t> firstBlocks) {
    return firstBlocks.size() >= kGptPrimaryHeaderByte + kGptSignatureSize &&
           std::memcmp(firstBlocks.data() + kGptPrimaryHeaderByte, kGptSignature, kGptSignatureSize) == 0;
}

}  // namespace volumefs
