// What the FAT and exFAT fuzz targets do with one input, shared with the
// ordinary suite that replays them: mount in both modes, walk every folder
// (bounded) and read every file through the block stream; FAT files are also
// read in the contiguous and free-clusters modes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "marlow/fs/exfat/exfat_reader.h"
#include "marlow/fs/fat/fat_reader.h"
#include "tests/fuzz/ext2_entry.h"
#include "tests/fuzz/memory_storage.h"

namespace fuzzentry {

namespace detail {

template <typename Reader>
bool MountAndWalk(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(data, 512);  // read in place, no copy
    auto reader = MountAndScan<Reader>(storage);
    if (!reader) return true;
    WalkStats stats;
    return Ext2WalkReader(*reader, stats);
}

inline bool ReadFatModes(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(data, 512);  // read in place, no copy
    TFAT_Garnock reader(&storage);
    if (!reader.Mount() || !reader.Scan()) return true;
    TFileRecord rec;
    const int32_t h = reader.FindFirst(u"\\", rec);
    if (h == -1) return true;
    std::vector<uint8_t> buf(1 << 16);
    int budget = 64;
    while (reader.FindNext(h, rec) && --budget > 0) {
        for (int32_t mode : {fat::kContiguousMode, fat::kFreeClustersMode, 7}) {
            int32_t f = reader.OpenFile(rec, mode);
            for (int i = 0; i < 16; ++i) {
                const uint32_t got = reader.ReadFile(f, buf.data(), static_cast<uint32_t>(buf.size()));
                if (got > buf.size()) return false;
                if (got == 0) break;
            }
            reader.SeekFile(f, 1000, 0);
            reader.SeekFile(f, -5, 1);
            reader.CloseFile(f);
        }
    }
    reader.FindClose(h);
    return true;
}

}  // namespace detail

// False only when a reader broke a promise; a damaged volume that does not
// mount or lists nothing is a good outcome.
inline bool FatEntry(std::span<const uint8_t> data) {
    return detail::MountAndWalk<TFAT_Reader>(data) && detail::MountAndWalk<TFAT_Garnock>(data) &&
           detail::ReadFatModes(data);
}

inline bool ExFatEntry(std::span<const uint8_t> data) {
    return detail::MountAndWalk<TExFat_Reader>(data) && detail::MountAndWalk<TExFat_Garnocker>(data);
}

}  // namespace fuzzentry
