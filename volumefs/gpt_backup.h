// The GUID partition table that hybrid images carry for booting from a disk:
// its header at byte 512 and the backup copy (entries, then header) that it
// names near the end of the image. Some writers put that backup inside the
// ISO 9660 volume, where no directory accounts for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "volumefs/image_read.h"

namespace volumefs {

constexpr uint64_t kGptBlockSize = 512;
constexpr uint64_t kGptPrimaryHeaderByte = 512;
constexpr size_t kGptHeaderSize = 92;
inline constexpr char kGptSignature[] = "EFI PART";
constexpr size_t kGptSignatureSize = sizeof kGptSignature - 1;
constexpr size_t kGptCurrentLba = 24;
constexpr size_t kGptBackupLba = 32;
constexpr size_t kGptEntriesLba = 72;
constexpr size_t kGptEntryCount = 80;
constexpr size_t kGptEntrySize = 84;
// Real tables hold 128 entries of 128 bytes; a larger table is not one.
constexpr uint64_t kMaxGptEntryBytes = 1u << 20;

struct GptHeader {
    uint64_t currentLba = 0;
    uint64_t backupLba = 0;
    uint64_t entriesLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
};

// False when the span is short or the signature differs.
bool ParseGptHeader(std::span<const uint8_t> block, GptHeader& out);

// The bytes [start, end) of the backup table: the backup header the primary
// names, with its entries before it. False when there is no primary header,
// no backup header where it points, or the backup's entries do not lie just
// before it within the image.
bool FindGptBackup(const ImageReadFn& read, uint64_t& startByte, uint64_t& endByte);

}  // namespace volumefs
