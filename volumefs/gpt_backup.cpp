/*
 * Locates the backup partition table of a GPT image as a byte range, from the first block of its
 * entry array to the end of its header block. FindGptBackup follows the primary header to the
 * backup and accepts it only if the two agree.
 */
#include "volumefs/gpt_backup.h"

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

bool FindGptBackup(const ImageReadFn& read, uint64_t& startByte, uint64_t& endByte) {
    std::array<uint8_t, kGptHeaderSize> block{};
    GptHeader primary, backup;
    if (!read(kGptPrimaryHeaderByte, block) || !ParseGptHeader(block, primary)) return false;
    // One block below the limit, so that the end byte, (LBA + 1) x block size, can't overflow.
    constexpr uint64_t kMaxLba = UINT64_MAX / kGptBlockSize - 1;
    if (primary.backupLba <= primary.currentLba || primary.backupLba > kMaxLba) return false;
    if (!read(primary.backupLba * kGptBlockSize, block) || !ParseGptHeader(block, backup)) return false;
    const uint64_t entryBytes = uint64_t{backup.entryCount} * backup.entrySize;
    if (backup.currentLba != primary.backupLba || entryBytes == 0 || entryBytes > kMaxGptEntryBytes ||
        backup.entriesLba >= backup.currentLba ||
        backup.entriesLba + (entryBytes + kGptBlockSize - 1) / kGptBlockSize > backup.currentLba)
        return false;
    startByte = backup.entriesLba * kGptBlockSize;
    endByte = (backup.currentLba + 1) * kGptBlockSize;
    return true;
}

}  // namespace volumefs
