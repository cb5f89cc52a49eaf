// What the partition-table fuzz target does with one input, shared with the
// replay test of the ordinary suite. The input is 8 bytes of settings (sector
// size, image-file flag, sectors claimed beyond the data) and then the disk's
// bytes; reads past the bytes fail as a truncated image's do.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "marlow/storage/hfs_layout.h"
#include "marlow/storage/partition_recovery.h"
#include "marlow/storage/volume_labels.h"
#include "tests/fuzz/memory_storage.h"

namespace fuzzentry {

// Sectors a disk may claim beyond its bytes.
inline constexpr uint64_t kMaxClaimedSectors = uint64_t{1} << 40;

// False when a listing breaks what the storage model promises.
inline bool PartitionEntry(std::span<const uint8_t> data) {
    if (data.size() < 8) return true;
    uint64_t settings = 0;
    std::memcpy(&settings, data.data(), 8);
    const int32_t sectorSize = (settings & 1) ? 4096 : 512;
    const std::span<const uint8_t> bytes = data.subspan(8);
    memstore::MemoryDisk disk(bytes, sectorSize, (settings & 2) != 0);
    disk.SectorCount += static_cast<int64_t>((settings >> 2) % kMaxClaimedSectors);
    disk.ReadPartitionTable();

    std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
    std::vector<std::pair<int64_t, int64_t>> free;
    for (const TPartitionInformation& p : disk.Partitions) {
        if (!p.Partition || p.Start < 0 || p.Size <= 0 || p.Start >= disk.SectorCount) return false;
        if (p.Partition->SectorCount != p.Size) return false;
        p.Partition->ReadSectors(sector.data(), 1, 0);
        p.Partition->ReadAt(sector.data(), 3, p.Partition->ByteSize > 1 ? static_cast<int64_t>(p.Partition->ByteSize) - 2 : 0);
        std::u16string name;
        p.Partition->GetName(false, name);
        // The label readers run on every volume, whatever detection found.
        ExfatReadVolumeLabel(*p.Partition);
        HfsPlusReadVolumeLabel(*p.Partition);
        // A plain HFS name is a Pascal string: it never outgrows its field.
        if (HfsReadVolumeLabel(*p.Partition).size() > hfs::kMaxHfsVolumeName) return false;
        if (p.Kind == kPartUnallocated) free.push_back({p.Start, p.Start + p.Size - 1});
    }
    // Free areas never overlap.
    for (size_t i = 0; i < free.size(); ++i)
        for (size_t k = i + 1; k < free.size(); ++k)
            if (free[i].first <= free[k].second && free[k].first <= free[i].second) return false;

    memstore::MemoryStorage storage(bytes, sectorSize);
    storage.SectorCount = disk.SectorCount;
    TPartitionRecovery recovery(storage);
    bool sane = true;
    recovery.OnFound = [&](uint8_t, int32_t, uint16_t, int64_t size, int64_t start) {
        if (size <= 0 || start < 0) sane = false;
    };
    recovery.Run();
    return sane;
}

}  // namespace fuzzentry
