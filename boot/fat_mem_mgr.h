// The in-memory file allocation table of an open FAT image: entry access for
// the three widths, and the allocator that finds free clusters and links,
// extends and frees chains. Only the first FAT copy is edited; a save writes
// it into every copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Entry n of a FAT copy of `bytes` bytes; false when it lies outside.
bool GetFatEntryIn(const uint8_t* table, size_t bytes, uint32_t fatType, uint32_t n, uint32_t* value);
bool SetFatEntryIn(uint8_t* table, size_t bytes, uint32_t fatType, uint32_t n, uint32_t value);
// The end mark the allocator writes: FFFh, FFFFh or 0FFFFFFFh.
uint32_t FatEndMark(uint32_t fatType);
// Whether a FAT value continues a chain (a cluster number below the end
// threshold of the type).
bool FatContinues(uint32_t fatType, uint32_t value);

class CorvinFATMemMgr {
public:
    // table: the whole FAT area (every copy); entryCount: ClusterCount + 2,
    // which must fit in one copy of copyBytes.
    CorvinFATMemMgr(const uint8_t* table, size_t tableBytes, size_t copyBytes, uint32_t fatType,
                    uint32_t clusterBytes, uint32_t entryCount);

    void BuildMap();
    int64_t NextFree(int64_t entry) const;
    int64_t Allocate(uint32_t count);
    int64_t AllocateBytes(uint64_t bytes);
    int64_t ExtendChain(uint32_t first, uint32_t count);
    int64_t ExtendChainBytes(uint32_t first, uint64_t bytes);
    void AppendToChain(uint32_t first, uint32_t cluster);
    void FreeChain(uint32_t first);

    uint32_t Get(uint32_t n) const;
    void Set(uint32_t n, uint32_t value);
    bool IsManaged(uint64_t n) const { return n >= 2 && n < EntryCount; }
    bool IsUsed(uint32_t n) const { return (UsedMap[n >> 3] >> (n & 7)) & 1; }

    uint32_t TableFatType;
    std::vector<uint8_t> Table;
    size_t CopyBytes;
    uint32_t UnitBytes;
    uint32_t UnitShift;
    uint32_t EntryCount;
    std::vector<uint8_t> UsedMap;
    uint32_t FreeCount = 0;
    int64_t LowestFree = -1;

private:
    void MarkUsed(uint32_t n, bool used);
    // The last cluster of a chain, walked at most EntryCount steps; 0 when
    // the chain is broken.
    uint32_t LastOfChain(uint32_t first) const;
};
