/*
 * Lays a partition map into the caller's buffer: the buffer is zeroed, the driver descriptor goes
 * into the first block, and three entries follow at 512-byte steps. Sizes arrive in sectors and
 * are turned into map blocks first, so that the partitions abut without gaps.
 */
#include "volumefs/apple_partition_map_write.h"

#include <cstring>

#include "common/byte_order.h"
#include "volumefs/apple_partition_map.h"

namespace volumefs {

namespace {

constexpr uint32_t kMapEntryCount = 3;
constexpr uint32_t kMapStatus = 3;
constexpr uint32_t kVolumeStatus = 0x40000033;

// The last byte of the field is not written, so the text is terminated only because the caller
// zeroed the buffer beforehand.
void PutText(uint8_t* field, const char* text) { std::strncpy(reinterpret_cast<char*>(field), text, kPmTextSize - 1); }

void PutEntry(uint8_t* entry, uint32_t start, uint32_t count, const char* name, const char* type, uint32_t dataCount,
              uint32_t status) {
    PutBe16(entry + kPmSignature, kMapEntrySignature);
    PutBe32(entry + kPmMapEntries, kMapEntryCount);
    PutBe32(entry + kPmStartBlock, start);
    PutBe32(entry + kPmBlockCount, count);
    PutText(entry + kPmName, name);
    PutText(entry + kPmType, type);
    PutBe32(entry + kPmDataCount, dataCount);
    PutBe32(entry + kPmStatus, status);
}

uint32_t BlocksOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kApmBlockSize - 1) / kApmBlockSize); }

}  // namespace

void BuildApplePartitionMap(uint8_t* map, uint32_t volumeStart, uint32_t usedEnd, uint32_t sectorSize) {
    std::memset(map, 0, kWrittenMapBytes);
    const uint32_t end = BlocksOf(uint64_t(usedEnd) * sectorSize);
    // With 512-byte blocks, usedEnd 1000 and 2048-byte sectors give end 4000 and freeStart 3984;
    // for volumeStart 64 the entries then cover blocks 1-63, 64-3983 and 3984-3999.
    const uint32_t freeStart = BlocksOf(uint64_t(usedEnd - kFreePartitionSectors) * sectorSize);
    PutBe16(map + kDdSignature, kDriverDescriptorSignature);
    PutBe16(map + kDdBlockSize, kApmBlockSize);
    PutBe32(map + kDdBlockCount, end);
    PutEntry(map + 512, 1, volumeStart - 1, "Apple", "Apple_partition_map", volumeStart - 1, kMapStatus);
    PutEntry(map + 1024, volumeStart, freeStart - volumeStart, "Disk Image", kHfsPartitionType, freeStart - volumeStart,
             kVolumeStatus);
    PutEntry(map + 1536, freeStart, end - freeStart, "", "Apple_Free", 0, 0);
}

}  // namespace volumefs
