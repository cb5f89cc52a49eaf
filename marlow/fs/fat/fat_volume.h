// The geometry of a FAT12/16/32 volume from its boot sector, the one copy of
// the allocation table held in memory, and the walks that turn a first
// cluster into runs of consecutive clusters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TStorage;

namespace fat {

// How the clusters of a file follow each other (the read modes of OpenFile).
constexpr int32_t kChainMode = -1;
constexpr int32_t kContiguousMode = -5;
constexpr int32_t kFreeClustersMode = -6;

struct ClusterRun {
    uint32_t First = 0;
    uint32_t Count = 0;
};

enum class ChainEnd : uint8_t {
    Limit,     // as many clusters as asked for
    Complete,  // the end-of-chain mark, or no more clusters on the volume
    Loop,      // a cluster met before
    Broken,    // a bad, reserved or out-of-range entry
};

struct Chain {
    std::vector<ClusterRun> Runs;
    uint64_t Clusters = 0;
    ChainEnd End = ChainEnd::Complete;
};

class Volume {
public:
    // Reads the boot sector and FAT copy 0; false (with the reason) when the
    // boot sector is unreadable or describes no volume.
    bool Load(TStorage& storage, std::string& error);

    uint32_t BytesPerSector = 512;
    uint32_t SectorsPerCluster = 0;
    uint32_t ClusterBytes = 0;
    uint32_t ReservedSectors = 0;
    uint32_t NumberOfFats = 0;
    uint32_t RootEntries = 0;
    uint64_t TotalSectors = 0;
    uint64_t FatSectors = 0;
    uint64_t RootSectors = 0;
    uint64_t FirstDataSector = 0;
    uint32_t ClusterCount = 0;
    uint32_t RootCluster = 0;  // FAT32
    int Type = 12;             // 12, 16 or 32

    // Highest cluster number of the data area.
    uint32_t MaxCluster() const { return ClusterCount + 1; }
    bool IsDataCluster(uint64_t c) const { return c >= 2 && c <= MaxCluster(); }
    uint64_t ClusterOffset(uint32_t c) const {
        return (FirstDataSector + uint64_t{c - 2} * SectorsPerCluster) * BytesPerSector;
    }
    uint64_t ClusterSector(uint32_t c) const { return FirstDataSector + uint64_t{c - 2} * SectorsPerCluster; }
    uint64_t RootOffset() const { return (ReservedSectors + NumberOfFats * FatSectors) * BytesPerSector; }

    // The table entry of a cluster; past the loaded table, the end mark.
    uint32_t Entry(uint32_t cluster) const;
    bool IsEnd(uint32_t value) const;
    bool IsFree(uint32_t cluster) const { return Entry(cluster) == 0; }
    size_t TableBytes() const { return table_.size(); }

    // Up to `limit` clusters from `first` in a read mode. Chain mode follows
    // the table, a free entry going on with the next cluster number; every
    // walk stops at a cluster met before and stays inside the data area.
    // With `freeEnds`, a free entry ends the chain instead (the length of a
    // folder's chain).
    Chain Walk(uint32_t first, uint64_t limit, int32_t mode, bool freeEnds = false) const;
    // The first free cluster at or after `from`, or 0.
    uint32_t NextFree(uint32_t from) const;

private:
    Chain WalkChain(uint32_t first, uint64_t limit, bool freeEnds) const;
    std::vector<uint8_t> table_;
};

}  // namespace fat
