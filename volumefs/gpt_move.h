// Following a grown image with its GUID partition table: the backup copy
// (entries, then header in the last block) must end the disk, the primary
// header names where it lies and how far partitions may reach, and the
// partitions that covered the old volume cover the new one. Mastering tools
// do the same when they grow such images.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "volumefs/image_read.h"

namespace volumefs {

// Fields of a GUID partition table header past those of partition_tables.h.
constexpr size_t kGptHeaderSizeField = 12;
constexpr size_t kGptHeaderCrc = 16;
constexpr size_t kGptFirstUsableLba = 40;
constexpr size_t kGptLastUsableLba = 48;
constexpr size_t kGptEntriesCrc = 88;
constexpr size_t kGptEntryLastLba = 40;
// A header's checksum covers at least the fields above and at most its block.
constexpr uint32_t kGptMinHeaderSize = 92;
constexpr uint32_t kGptMaxHeaderSize = 512;

// A primary table read from an image and found sound: both checksums match,
// the entries lie before the first usable block, and the backup header is
// where the primary says.
struct GptTables {
    std::vector<uint8_t> header;   // the primary header's block
    std::vector<uint8_t> entries;  // the entry array, entryCount * entrySize bytes
    uint64_t entriesLba = 0;
    uint64_t backupLba = 0;
    uint64_t lastUsableLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
};

enum class GptState { None, Sound, Unusable };

// None without a primary header at byte 512; Unusable when one is there but
// cannot be followed (a checksum that does not match, a table out of range).
GptState ReadGptTables(const ImageReadFn& read, GptTables& out);

// A used entry: blocks [firstLba, lastLba].
struct GptPartition {
    uint32_t index = 0;
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;
};
std::vector<GptPartition> GptPartitions(const GptTables& tables);

// Blocks the backup copy takes: its entries and its header.
uint64_t GptBackupBlocks(const GptTables& tables);

// The tables of the disk grown to newBlocks, written at their places.
struct GptRewrite {
    std::vector<uint8_t> primaryHeader;  // at block 1
    std::vector<uint8_t> entries;        // at the primary's entry block and at backupEntriesLba
    std::vector<uint8_t> backupHeader;   // at newBlocks - 1
    uint64_t backupEntriesLba = 0;
};

// Grows the tables for a disk of newBlocks: the partitions named by index in
// `growing` (those that covered the old volume) move their ends by the
// growth, unless one would then overlap a partition it did not overlap
// before. False when newBlocks leaves no room for the backup past the last
// usable block the primary keeps.
bool GrowGptTables(const GptTables& tables, std::span<const uint32_t> growing, uint64_t newBlocks, GptRewrite& out);

// A protective MBR entry (type 0xEE from block 1) that covered the whole old
// disk covers the new one. True when it changed.
bool GrowProtectiveMbr(std::span<uint8_t> mbr, uint64_t oldBlocks, uint64_t newBlocks);

}  // namespace volumefs
