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

bool HasGptHeader(std::span<const uint8_t> firstBlocks) {
    const size_t length = sizeof kGptSignatureText - 1;
    return firstBlocks.size() >= kMbrSize + length &&
           std::memcmp(firstBlocks.data() + kMbrSize, kGptSignatureText, length) == 0;
}

}  // namespace volumefs
