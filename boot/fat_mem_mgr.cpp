/*
 * Reads and writes FAT entries of 12, 16 and 32 bits and hands out clusters from a table copy held
 * in memory. The constructor copies the table, and BuildMap derives from it a bitmap, a free count
 * and the lowest free entry. Allocate and FreeChain change the table and those three together. Set
 * alone touches just the table, so turning an entry from free to used or back through it needs a
 * BuildMap afterwards. The allocating calls report failure as -1.
 */
#include "boot/fat_mem_mgr.h"

#include "boot/fat_layout.h"

namespace {

uint32_t Log2(uint32_t value) {
    uint32_t shift = 0;
    while (value > 1) {
        value >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

bool GetFatEntryIn(const uint8_t* table, size_t bytes, uint32_t fatType, uint32_t n, uint32_t* value) {
    if (fatType == 12) {
        // Two entries share three bytes. Entry 3 starts at byte 4 and takes the upper 12 bits of
        // the word there; entry 2 starts at byte 3 and takes the lower 12.
        const size_t at = size_t(n) * 3 / 2;
        if (at + 2 > bytes) return false;
        const uint16_t word = fatdisk::Le16(table + at);
        *value = (n & 1) ? uint32_t(word >> 4) : uint32_t(word & 0x0FFF);
    } else if (fatType == 16) {
        const size_t at = size_t(n) * 2;
        if (at + 2 > bytes) return false;
        *value = fatdisk::Le16(table + at);
    } else {
        const size_t at = size_t(n) * 4;
        if (at + 4 > bytes) return false;
        *value = fatdisk::Le32(table + at);
    }
    return true;
}

bool SetFatEntryIn(uint8_t* table, size_t bytes, uint32_t fatType, uint32_t n, uint32_t value) {
    if (fatType == 12) {
        const size_t at = size_t(n) * 3 / 2;
        if (at + 2 > bytes) return false;
        uint16_t word = fatdisk::Le16(table + at);
        // The other four bits belong to the neighbouring entry and must survive: entry 3 set to
        // ABCh turns the word 1235h into ABC5h.
        word = (n & 1) ? uint16_t((word & 0x000F) | ((value & 0x0FFF) << 4))
                       : uint16_t((word & 0xF000) | (value & 0x0FFF));
        fatdisk::Put16(table + at, word);
    } else if (fatType == 16) {
        const size_t at = size_t(n) * 2;
        if (at + 2 > bytes) return false;
        fatdisk::Put16(table + at, uint16_t(value));
    } else {
        const size_t at = size_t(n) * 4;
        if (at + 4 > bytes) return false;
        fatdisk::Put32(table + at, value);
    }
    return true;
}

uint32_t FatEndMark(uint32_t fatType) {
    return fatType == 12 ? 0xFFFu : fatType == 16 ? 0xFFFFu : 0x0FFFFFFFu;
}

bool FatContinues(uint32_t fatType, uint32_t value) {
    // Values 0 and 1 are no clusters, and from FF0h up come reserved, bad and end marks, so false
    // does not tell a free entry from an end.
    if (fatType == 12) return value >= 2 && value < 0xFF0;
    if (fatType == 16) return value >= 2 && value < 0xFFF0;
    value &= 0x0FFFFFFF;
    return value >= 2 && value < 0x0FFFFFF0;
}

CorvinFATMemMgr::CorvinFATMemMgr(const uint8_t* table, size_t tableBytes, size_t copyBytes, uint32_t fatType,
                                 uint32_t clusterBytes, uint32_t entryCount)
    : TableFatType(fatType),
      Table(table, table + tableBytes),
      CopyBytes(copyBytes),
      UnitBytes(clusterBytes),
      UnitShift(Log2(clusterBytes)),
      EntryCount(entryCount) {
    BuildMap();
}

uint32_t CorvinFATMemMgr::Get(uint32_t n) const {
    uint32_t value = 0;
    // An entry outside the copy reads as an end mark, so chain walks stop there and BuildMap
    // leaves it used.
    if (!GetFatEntryIn(Table.data(), CopyBytes, TableFatType, n, &value)) return FatEndMark(TableFatType);
    return TableFatType == 32 ? (value & 0x0FFFFFFF) : value;
}

void CorvinFATMemMgr::Set(uint32_t n, uint32_t value) {
    if (TableFatType == 32) {
        // The top four bits of a FAT32 entry are reserved and kept.
        uint32_t old = 0;
        GetFatEntryIn(Table.data(), CopyBytes, 32, n, &old);
        value = (old & 0xF0000000u) | (value & 0x0FFFFFFFu);
    }
    SetFatEntryIn(Table.data(), CopyBytes, TableFatType, n, value);
}

void CorvinFATMemMgr::MarkUsed(uint32_t n, bool used) {
    if (used) UsedMap[n >> 3] |= uint8_t(1u << (n & 7));
    else UsedMap[n >> 3] &= uint8_t(~(1u << (n & 7)));
}

void CorvinFATMemMgr::BuildMap() {
    // Starting with all bits set keeps entries 0 and 1 and the padding bits used: 10 entries take
    // 2 bytes, and bits 10 to 15 stay set.
    UsedMap.assign((size_t(EntryCount) + 7) / 8, 0xFF);
    FreeCount = 0;
    LowestFree = -1;
    for (uint32_t n = 2; n < EntryCount; ++n) {
        if (Get(n) != 0) continue;
        MarkUsed(n, false);
        ++FreeCount;
        if (LowestFree < 0) LowestFree = n;
    }
}

int64_t CorvinFATMemMgr::NextFree(int64_t entry) const {
    uint64_t n = uint64_t(entry + 1);
    while (n < EntryCount) {
        const uint8_t byte = UsedMap[n >> 3];
        if ((n & 7) == 0 && byte == 0xFF) {
            n += 8;
            continue;
        }
        if (!((byte >> (n & 7)) & 1)) return int64_t(n);
        ++n;
    }
    return -1;
}

int64_t CorvinFATMemMgr::Allocate(uint32_t count) {
    if (count == 0 || FreeCount < count || LowestFree < 0) return -1;
    std::vector<uint32_t> chosen;
    chosen.reserve(count);
    int64_t at = LowestFree;
    for (uint32_t i = 0; i < count; ++i) {
        if (at < 0) return -1;
        chosen.push_back(uint32_t(at));
        if (i + 1 < count) at = NextFree(at);
    }
    // Links are written once all clusters are found, so a failure above changes nothing. With 5, 6
    // and 9 free, a count of 3 links 5 to 6, 6 to 9, and 9 to the end mark.
    for (size_t i = 0; i < chosen.size(); ++i) {
        Set(chosen[i], i + 1 < chosen.size() ? chosen[i + 1] : FatEndMark(TableFatType));
        MarkUsed(chosen[i], true);
    }
    // The picks were taken upwards from the lowest free entry, so nothing below the last one is
    // free.
    LowestFree = NextFree(chosen.back());
    FreeCount -= count;
    return chosen.front();
}

int64_t CorvinFATMemMgr::AllocateBytes(uint64_t bytes) {
    // Rounds up: 4097 bytes in 4096-byte clusters give 8192 >> 12 = 2. The shift needs a cluster
    // size that is a power of two. Zero bytes give 0 clusters and fail.
    const uint64_t clusters = (bytes + UnitBytes - 1) >> UnitShift;
    if (clusters == 0 || clusters > UINT32_MAX) return -1;
    return Allocate(uint32_t(clusters));
}

uint32_t CorvinFATMemMgr::LastOfChain(uint32_t first) const {
    if (!IsManaged(first)) return 0;
    uint32_t last = first;
    for (uint32_t steps = 0; steps < EntryCount; ++steps) {
        const uint32_t next = Get(last);
        if (!FatContinues(TableFatType, next)) return last;
        if (!IsManaged(next)) return 0;
        last = next;
    }
    return 0;
}

int64_t CorvinFATMemMgr::ExtendChain(uint32_t first, uint32_t count) {
    // The tail is found before allocating, so a broken chain uses up no clusters.
    const uint32_t last = LastOfChain(first);
    if (last == 0) return -1;
    const int64_t added = Allocate(count);
    if (added < 0) return -1;
    Set(last, uint32_t(added));
    return added;
}

int64_t CorvinFATMemMgr::ExtendChainBytes(uint32_t first, uint64_t bytes) {
    const uint64_t clusters = (bytes + UnitBytes - 1) >> UnitShift;
    if (clusters == 0 || clusters > UINT32_MAX) return -1;
    return ExtendChain(first, uint32_t(clusters));
}

void CorvinFATMemMgr::AppendToChain(uint32_t first, uint32_t cluster) {
    const uint32_t last = LastOfChain(first);
    if (last != 0) Set(last, cluster);
}

void CorvinFATMemMgr::FreeChain(uint32_t first) {
    uint32_t cluster = first;
    // At most EntryCount steps: a chain that loops back ends at a freed entry.
    for (uint32_t steps = 0; steps < EntryCount && IsManaged(cluster); ++steps) {
        const uint32_t next = Get(cluster);
        // In a loop 5, 6, 5 the second visit to 5 finds the 0 written earlier, so FreeCount rises
        // by 2, not 3.
        if (next == 0) break;
        Set(cluster, 0);
        MarkUsed(cluster, false);
        ++FreeCount;
        if (LowestFree < 0 || cluster < LowestFree) LowestFree = cluster;
        if (!FatContinues(TableFatType, next)) break;
        cluster = next;
    }
}
