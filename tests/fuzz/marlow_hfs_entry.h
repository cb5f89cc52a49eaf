// What the fuzz targets of Marlow's HFS reader do with one input, shared with
// the ordinary suite that replays them: the volume mounted in both modes,
// walked and read; and the B-tree parsers run over the bytes as a tree file.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "marlow/fs/hfs/hfs_btree.h"
#include "marlow/storage/hfs_layout.h"
#include "marlow/fs/hfs/hfs_reader.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/fuzz/reader_walk.h"

namespace fuzzentry {

// False only when the reader broke a promise (a name that is no single path
// component, a read delivering more than asked).
inline bool MarlowHfsEntry(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(data, 512);
    for (bool deleted : {false, true}) {
        auto reader = MountInMode<THFS, THFS_Reader, THFS_Garnock>(storage, deleted);
        if (!reader) continue;
        WalkStats stats;
        if (!WalkReader(*reader, u"\\/", [](auto&&...) { return true; }, stats)) return false;
    }
    return true;
}

// Every parser over the bytes as its B-tree file; false when one answers a
// record it could not have read.
inline bool HfsBTreeEntry(std::span<const uint8_t> data) {
    const hfs::ForkBytes read = [data](uint64_t offset, uint8_t* out, uint32_t count) {
        if (offset > data.size() || count > data.size() - offset) return false;
        std::memcpy(out, data.data() + offset, count);
        return true;
    };
    for (bool deleted : {false, true}) {
        hfs::THFSPlusCatalogReader plus(read, deleted);
        plus.Walk();
        hfs::THFSCatalogReader classic(read, deleted);
        classic.Walk();
        for (const auto* r : {&plus, static_cast<hfs::THFSPlusCatalogReader*>(&classic)})
            for (const hfs::CatalogEntry& e : r->Entries)
                if (e.Name.empty() || e.Name.size() > hfs::kMaxPlusName + 9) return false;
    }
    hfs::THFSPlusExtentsReader plusExtents(read);
    plusExtents.Walk();
    hfs::THFSExtentsReader extents(read);
    extents.Walk();
    return plusExtents.NodesRead <= data.size() / hfs::kMinNodeSize + 1 && extents.NodesRead <= data.size() / 512 + 1;
}

}  // namespace fuzzentry
