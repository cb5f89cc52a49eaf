/*
 * Reads the last 128 KiB of a storage once and passes that buffer through the metadata readers in
 * turn. They share one array of set descriptions: a reader looks a set up by its key and appends
 * it if it is new, so disks scanned one after another gather in the same set. The remaining
 * functions are the checksum, tail and text helpers for such readers.
 */
#include "marlow/storage/raid/raid_detect.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/storage.h"

bool ReadTailAndDetect(TStorage& storage, TRaidInfoArray& infos) {
    const int32_t s = storage.SectorSize;
    // The tail must be a whole number of sectors: 512 gives 256 and 4096 gives 32, while 520 does
    // not divide it and is refused.
    if (s <= 0 || kRaidTailBytes % static_cast<size_t>(s) != 0) return false;
    const int64_t sectors = static_cast<int64_t>(kRaidTailBytes) / s;
    if (storage.SectorCount < sectors) return false;
    std::vector<uint8_t> tail(kRaidTailBytes, 0);
    if (!storage.Open(true, false, false)) return false;
    const bool read = storage.ReadSectors(tail.data(), static_cast<int32_t>(sectors), storage.SectorCount - sectors);
    storage.Close(false);
    if (!read) return false;
    return DetectRaidMetadata(TTail(tail.data(), kRaidTailBytes), &storage, infos);
}

bool DetectRaidMetadata(TTail tail, TStorage* storage, TRaidInfoArray& infos) {
    if (!storage) return false;
    bool any = false;
    // Every reader runs: one disk may carry more than one format's leftovers.
    any = DetectIntelMatrix(tail, *storage, infos) || any;
    // The call stands left of ||, so an earlier hit cannot short-circuit it.
    any = DetectNvidiaRaid(tail, *storage, infos) || any;
    any = DetectViaRaid(tail, *storage, infos) || any;
    any = DetectLinuxRaid(tail, *storage, infos) || any;
    any = DetectDdfRaid(tail, *storage, infos) || any;
    any = DetectSiliconRaid(tail, *storage, infos) || any;
    any = DetectVmfsExtent(*storage, infos) || any;
    return any;
}

// Compares just the first length bytes, at most 32. The pointer lasts until infos next grows or
// loses an element.
TRaidInfo* FindRaidInfo(const uint8_t* key, size_t length, TRaidInfoArray& infos) {
    length = std::min(length, kRaidArrayIdSize);
    for (TRaidInfo& info : infos)
        if (std::memcmp(info.ArrayId, key, length) == 0) return &info;
    return nullptr;
}

// The count is clamped to 0..16, so 20 becomes 16, and Members always starts with DiskCount
// entries. A further append may invalidate the returned reference.
TRaidInfo& AddRaidInfo(TRaidInfoArray& infos, const uint8_t* key, size_t length, int32_t diskCount) {
    TRaidInfo& info = infos.emplace_back();
    std::memcpy(info.ArrayId, key, std::min(length, kRaidArrayIdSize));
    info.DiskCount = std::clamp(diskCount, 0, kRaidMaxMembers);
    info.Members.resize(static_cast<size_t>(info.DiskCount));
    return info;
}

uint8_t ByteSum8(const uint8_t* bytes, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

uint32_t DwordSum(const uint8_t* bytes, size_t words) {
    uint32_t sum = 0;
    for (size_t i = 0; i < words; ++i) sum += Le32(bytes + 4 * i);
    return sum;
}

uint32_t DwordSumCarry(const uint8_t* bytes, size_t words) {
    uint64_t sum = 0;
    for (size_t i = 0; i < words; ++i) {
        sum += Le32(bytes + 4 * i);
        // The carry is added back in: 0xFFFFFFFF + 2 gives 2 here, where DwordSum gives 1.
        if (sum > 0xFFFFFFFFu) sum = (sum & 0xFFFFFFFFu) + 1;
    }
    return static_cast<uint32_t>(sum);
}

std::span<const uint8_t> TailSector(TTail tail, int32_t sectorSize, int64_t back) {
    if (sectorSize <= 0 || back <= 0) return {};
    const int64_t bytes = back * sectorSize;
    if (bytes > static_cast<int64_t>(kRaidTailBytes)) return {};
    // For back = 1 and 512-byte sectors the view starts at 131072 - 512 = 130560.
    return tail.subspan(kRaidTailBytes - static_cast<size_t>(bytes), static_cast<size_t>(sectorSize));
}

std::u16string RaidText(const uint8_t* bytes, size_t limit) {
    std::u16string text;
    for (size_t i = 0; i < limit && bytes[i] != 0; ++i) text.push_back(bytes[i]);
    return text;
}
