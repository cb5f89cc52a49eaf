// The partition tables that hybrid images carry in their system area for
// booting from a disk: the master boot record's four entries, and the GUID
// partition table with its header at byte 512, its entries, and the backup
// copy (entries, then header) that it names near the end of the image. Some
// writers put that backup inside the ISO 9660 volume, where no directory
// accounts for it, and some start a partition inside the volume with a
// second ISO 9660 descriptor set of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "volumefs/image_read.h"

namespace volumefs {

// Master boot record (the first 512 bytes).
constexpr size_t kMbrSize = 512;
constexpr size_t kMbrSignatureOffset = 510;
constexpr uint16_t kMbrSignature = 0xAA55;
constexpr size_t kMbrPartitionsOffset = 446;
constexpr size_t kMbrPartitionSize = 16;
constexpr size_t kMbrPartitionCount = 4;
constexpr size_t kMbrPartitionType = 4;
constexpr size_t kMbrPartitionStart = 8;
constexpr size_t kMbrPartitionBlocks = 12;
constexpr uint64_t kMbrBlockSize = 512;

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
// Within one partition entry: the first block (the type GUID comes first;
// all zero marks an unused entry).
constexpr size_t kGptEntryTypeSize = 16;
constexpr size_t kGptEntryFirstLba = 32;
constexpr size_t kGptEntryMinSize = 48;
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

// Where the backup table lies, in bytes: its entries [entriesStart,
// entriesEnd) and its header block at headerByte.
struct GptBackup {
    uint64_t entriesStart = 0;
    uint64_t entriesEnd = 0;
    uint64_t headerByte = 0;
};

// The backup table the primary header names. False when there is no primary
// header, no backup header where it points (one that names its own place),
// or the backup's entries are not a sane table before it.
bool FindGptBackup(const ImageReadFn& read, GptBackup& out);

struct MbrPartition {
    uint8_t type = 0;
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

// The used entries (type not 0) of a master boot record. False when the span
// is short or has no 55 AA signature.
bool ParseMbrPartitions(std::span<const uint8_t> mbr, std::vector<MbrPartition>& out);

// Byte offsets where partitions of either table begin, 0 left out.
std::vector<uint64_t> PartitionStartBytes(const ImageReadFn& read);

}  // namespace volumefs
