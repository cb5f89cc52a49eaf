// The partition tables hybrid images carry in their system area for booting
// from a disk: the four primary entries of the MBR in the image's first 512
// bytes, and whether a GUID partition table header follows at byte 512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace volumefs {

constexpr size_t kMbrSize = 512;
constexpr uint64_t kMbrBlockSize = 512;
constexpr uint8_t kMbrProtectiveType = 0xEE;

struct MbrPartition {
    uint8_t type = 0;
    uint32_t firstLba = 0;  // in 512-byte blocks
    uint32_t lbaCount = 0;

    uint64_t FirstByte() const { return uint64_t{firstLba} * kMbrBlockSize; }
    uint64_t EndByte() const { return (uint64_t{firstLba} + lbaCount) * kMbrBlockSize; }
};

// The used primary entries (type not 0, count not 0) of an MBR; none when
// the block is short or lacks the 55 AA signature.
std::vector<MbrPartition> ReadMbrPartitions(std::span<const uint8_t> firstBlocks);

// Grows, in an MBR block (512 bytes), each partition that starts in the
// first `systemAreaBytes` and covered the volume up to `oldEndByte`, so that
// it covers it up to `newEndByte`; a partition that would then overlap
// another is left as it is. The end CHS address follows the geometry the
// entry already implies. True when an entry changed.
bool GrowMbrPartitions(std::span<uint8_t> mbr, uint64_t systemAreaBytes, uint64_t oldEndByte, uint64_t newEndByte);

// Whether the bytes from 512 on begin with a GUID partition table header.
bool HasGptHeader(std::span<const uint8_t> firstBlocks);

}  // namespace volumefs
