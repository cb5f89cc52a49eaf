#include "volumefs/partition_tables.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace volumefs {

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
    constexpr uint64_t kMaxLba = UINT64_MAX / kGptBlockSize - 1;
    if (primary.backupLba <= primary.currentLba || primary.backupLba > kMaxLba) return false;
    if (!read(primary.backupLba * kGptBlockSize, block) || !ParseGptHeader(block, backup)) return false;
    const uint64_t entryBytes = uint64_t{backup.entryCount} * backup.entrySize;
    if (backup.currentLba != primary.backupLba || entryBytes == 0 || entryBytes > kMaxGptEntryBytes ||
        backup.entriesLba == 0 || backup.entriesLba >= backup.currentLba ||
        backup.entriesLba + (entryBytes + kGptBlockSize - 1) / kGptBlockSize > backup.currentLba)
        return false;
    out.entriesStart = backup.entriesLba * kGptBlockSize;
    out.entriesEnd = out.entriesStart + entryBytes;
    out.headerByte = backup.currentLba * kGptBlockSize;
    return true;
}

bool ParseMbrPartitions(std::span<const uint8_t> mbr, std::vector<MbrPartition>& out) {
    out.clear();
    if (mbr.size() < kMbrSize || ReadLe16(mbr.data() + kMbrSignatureOffset) != kMbrSignature) return false;
    for (size_t i = 0; i < kMbrPartitionCount; ++i) {
        const uint8_t* p = mbr.data() + kMbrPartitionsOffset + i * kMbrPartitionSize;
        if (p[kMbrPartitionType] == 0) continue;
        out.push_back({p[kMbrPartitionType], ReadLe32(p + kMbrPartitionStart), ReadLe32(p + kMbrPartitionBlocks)});
    }
    return true;
}

std::vector<uint64_t> PartitionStartBytes(const ImageReadFn& read) {
    std::vector<uint64_t> starts;
    std::array<uint8_t, kMbrSize> block{};
    std::vector<MbrPartition> mbr;
    if (read(0, block) && ParseMbrPartitions(block, mbr))
        for (const MbrPartition& p : mbr)
            if (p.startBlock != 0) starts.push_back(uint64_t{p.startBlock} * kMbrBlockSize);

    GptHeader gpt;
    if (!read(kGptPrimaryHeaderByte, std::span(block).first(kGptHeaderSize)) || !ParseGptHeader(block, gpt))
        return starts;
    const uint64_t entryBytes = uint64_t{gpt.entryCount} * gpt.entrySize;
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
        if (first != 0 && first <= kMaxLba) starts.push_back(first * kGptBlockSize);
    }
    return starts;
}

}  // namespace volumefs
