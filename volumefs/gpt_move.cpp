/*
 * Reads a GUID partition table into memory, checks it, and works out the header, entry and MBR
 * bytes the same disk needs once it has grown. The tables from a Sound read go to the growing step
 * with a list of partition slots; it edits copies and returns them. Nothing here writes to an
 * image: new bytes come back through out or, for the MBR, in the caller's buffer. Checksums are
 * verified while reading and recomputed once the fields they cover are final.
 */
#include "volumefs/gpt_move.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "volumefs/partition_tables.h"

namespace volumefs {

namespace {

// zlib takes the length as a uInt, so longer data goes in pieces of at most 1 GiB, each call
// continuing from the checksum before it.
uint32_t Crc32(const uint8_t* data, size_t length) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const auto piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = ::crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(crc);
}

// The header's checksum, taken with its own field as zero.
uint32_t HeaderCrc(std::vector<uint8_t> header, uint32_t size) {
    // The vector was passed by value, so the caller's header keeps its stored checksum.
    PutLe32(header.data() + kGptHeaderCrc, 0);
    return Crc32(header.data(), size);
}

// An all-zero type field marks a free slot; the rest of the entry is not looked at.
bool Unused(const uint8_t* entry) {
    return std::all_of(entry, entry + kGptEntryTypeSize, [](uint8_t b) { return b == 0; });
}

// Rounds up to whole blocks: 16384 bytes give 32, 16385 give 33 and 0 gives 0.
uint64_t BlocksOf(uint64_t bytes) { return (bytes + kGptBlockSize - 1) / kGptBlockSize; }

}  // namespace

GptState ReadGptTables(const ImageReadFn& read, GptTables& out) {
    out = GptTables{};
    std::vector<uint8_t> header(kGptBlockSize);
    if (!read(kGptPrimaryHeaderByte, header) || std::memcmp(header.data(), kGptSignature, kGptSignatureSize) != 0)
        return GptState::None;
    const uint32_t headerSize = ReadLe32(header.data() + kGptHeaderSizeField);
    // The size bounds come first because the checksum then reads that many bytes from a 512-byte
    // buffer.
    if (headerSize < kGptMinHeaderSize || headerSize > kGptMaxHeaderSize ||
        HeaderCrc(header, headerSize) != ReadLe32(header.data() + kGptHeaderCrc))
        return GptState::Unusable;
    GptHeader fields;
    ParseGptHeader(header, fields);
    const uint64_t firstUsable = ReadLe64(header.data() + kGptFirstUsableLba);
    const uint64_t lastUsable = ReadLe64(header.data() + kGptLastUsableLba);
    const uint64_t entryBytes = uint64_t{fields.entryCount} * fields.entrySize;
    // Block numbers up to this limit can be multiplied by 512 without wrapping 64 bits.
    constexpr uint64_t kMaxLba = UINT64_MAX / kGptBlockSize - 1;
    // The accepted order is header at block 1, entries, usable blocks, backup header.
    // GrowGptTables calculates with these fields without checking that order again.
    if (fields.currentLba != 1 || fields.entrySize < kGptEntryMinSize || entryBytes == 0 ||
        entryBytes > kMaxGptEntryBytes || fields.entriesLba < 2 || fields.entriesLba > kMaxLba ||
        fields.entriesLba + BlocksOf(entryBytes) > firstUsable || firstUsable > lastUsable ||
        lastUsable >= fields.backupLba || fields.backupLba > kMaxLba)
        return GptState::Unusable;
    std::vector<uint8_t> entries(entryBytes);
    if (!read(fields.entriesLba * kGptBlockSize, entries) || Crc32(entries.data(), entries.size()) !=
                                                                 ReadLe32(header.data() + kGptEntriesCrc))
        return GptState::Unusable;
    GptBackup backup;
    if (!FindGptBackup(read, backup)) return GptState::Unusable;
    // Filled only after the last check, so any state but Sound leaves out empty.
    out.header = std::move(header);
    out.entries = std::move(entries);
    out.entriesLba = fields.entriesLba;
    out.backupLba = fields.backupLba;
    out.lastUsableLba = lastUsable;
    out.entryCount = fields.entryCount;
    out.entrySize = fields.entrySize;
    return GptState::Sound;
}

// Keeps each entry's slot number, because free slots are skipped and a position in the result
// would not lead back to the entry's bytes.
std::vector<GptPartition> GptPartitions(const GptTables& tables) {
    std::vector<GptPartition> out;
    if (tables.entrySize < kGptEntryMinSize) return out;
    for (uint32_t i = 0; i < tables.entryCount; ++i) {
        const size_t at = size_t{i} * tables.entrySize;
        if (at + tables.entrySize > tables.entries.size()) break;
        const uint8_t* e = tables.entries.data() + at;
        if (Unused(e)) continue;
        const uint64_t first = ReadLe64(e + kGptEntryFirstLba);
        const uint64_t last = ReadLe64(e + kGptEntryLastLba);
        if (first <= last) out.push_back({i, first, last});
    }
    return out;
}

uint64_t GptBackupBlocks(const GptTables& tables) {
    return BlocksOf(uint64_t{tables.entryCount} * tables.entrySize) + 1;
}

// For example, 128 entries of 128 bytes make a backup of 33 blocks. A 1000-block disk with last
// usable block 966, grown to 1200, gets backup entries at 1167, last usable block 1166 and backup
// header at 1199.
bool GrowGptTables(const GptTables& tables, std::span<const uint32_t> growing, uint64_t newBlocks, GptRewrite& out) {
    const uint64_t oldBlocks = tables.backupLba + 1;
    const uint64_t backupBlocks = GptBackupBlocks(tables);
    // The last condition keeps the subtractions below from wrapping.
    if (tables.header.size() != kGptBlockSize || newBlocks <= oldBlocks || newBlocks < backupBlocks + 1) return false;
    const uint64_t growth = newBlocks - oldBlocks;
    out.backupEntriesLba = newBlocks - backupBlocks;
    const uint64_t lastUsable = std::min(tables.lastUsableLba + growth, out.backupEntriesLba - 1);
    if (lastUsable < tables.lastUsableLba) return false;

    out.entries = tables.entries;
    const std::vector<GptPartition> partitions = GptPartitions(tables);
    for (const GptPartition& p : partitions) {
        if (std::find(growing.begin(), growing.end(), p.index) == growing.end()) continue;
        const uint64_t last = std::min(p.lastLba + growth, lastUsable);
        // The cap can lie at or before the present end; a partition is never shortened.
        if (last <= p.lastLba) continue;
        // Never over another partition that it did not overlap before.
        const bool overlaps = std::any_of(partitions.begin(), partitions.end(), [&](const GptPartition& other) {
            // The others' old ends suffice: starts never move, so a partition newly reaches
            // another only by passing its start.
            if (other.index == p.index) return false;
            const bool now = other.firstLba <= last && p.firstLba <= other.lastLba;
            const bool before = other.firstLba <= p.lastLba && p.firstLba <= other.lastLba;
            return now && !before;
        });
        if (!overlaps) PutLe64(out.entries.data() + size_t{p.index} * tables.entrySize + kGptEntryLastLba, last);
    }
    // Both headers store this checksum, so it waits until the last entry is changed.
    const uint32_t entriesCrc = Crc32(out.entries.data(), out.entries.size());
    const uint32_t headerSize = ReadLe32(tables.header.data() + kGptHeaderSizeField);

    out.primaryHeader = tables.header;
    uint8_t* h = out.primaryHeader.data();
    PutLe64(h + kGptBackupLba, newBlocks - 1);
    PutLe64(h + kGptLastUsableLba, lastUsable);
    PutLe32(h + kGptEntriesCrc, entriesCrc);
    // Set last, since it covers the fields written above.
    PutLe32(h + kGptHeaderCrc, HeaderCrc(out.primaryHeader, headerSize));

    out.backupHeader = tables.header;
    uint8_t* b = out.backupHeader.data();
    PutLe64(b + kGptCurrentLba, newBlocks - 1);
    PutLe64(b + kGptBackupLba, 1);
    PutLe64(b + kGptLastUsableLba, lastUsable);
    PutLe64(b + kGptEntriesLba, out.backupEntriesLba);
    PutLe32(b + kGptEntriesCrc, entriesCrc);
    PutLe32(b + kGptHeaderCrc, HeaderCrc(out.backupHeader, headerSize));
    return true;
}

bool GrowProtectiveMbr(std::span<uint8_t> mbr, uint64_t oldBlocks, uint64_t newBlocks) {
    if (mbr.size() < kMbrSize || ReadLe16(mbr.data() + kMbrSignatureOffset) != kMbrSignature) return false;
    bool changed = false;
    for (size_t i = 0; i < kMbrPartitionCount; ++i) {
        uint8_t* entry = mbr.data() + kMbrPartitionsOffset + i * kMbrPartitionSize;
        const uint32_t first = ReadLe32(entry + kMbrPartitionStart);
        const uint32_t count = ReadLe32(entry + kMbrPartitionBlocks);
        // A count of UINT32_MAX is the most the field can hold, so it cannot grow.
        if (entry[kMbrPartitionType] != kMbrProtectiveType || first != 1 || count == UINT32_MAX) continue;
        if (uint64_t{first} + count < oldBlocks) continue;
        // The entry starts at block 1, so it counts one block fewer than the disk: growing from
        // 1000 to 1200 blocks turns 999 into 1199.
        const uint32_t grown = static_cast<uint32_t>(std::min<uint64_t>(newBlocks - 1, UINT32_MAX));
        if (grown == count) continue;
        PutLe32(entry + kMbrPartitionBlocks, grown);
        changed = true;
    }
    return changed;
}

}  // namespace volumefs
