// What the ReiserFS fuzz target does with one input, shared with the ordinary
// suite that replays it: mount, walk every folder and read every file.
#pragma once

#include <cstdint>
#include <span>

#include "marlow/fs/reiserfs/reiserfs_reader.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/fuzz/reader_walk.h"

namespace fuzzentry {

inline bool ReiserFsEntry(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(data, 512);
    auto reader = MountAndScan<TReiserFS_Reader>(storage);
    if (!reader) return true;
    WalkStats stats;
    return WalkReader(*reader, u"\\/", [](auto&&...) { return true; }, stats);
}

}  // namespace fuzzentry
