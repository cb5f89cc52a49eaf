// What the Ext fuzz target does with one input, shared with the ordinary
// suite that replays it: mount in both modes, walk every folder (bounded),
// resolve paths and links, and read every file through the block stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "marlow/fs/ext2/ext2_reader.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/fuzz/reader_walk.h"

namespace fuzzentry {

// The walk with every file's path resolved back to its record, links
// followed. The walker reads through the stream; it is not tied to one
// format.
inline bool Ext2WalkReader(FileSystem& reader, WalkStats& stats) {
    const FileStep resolve = [&reader](const TFileRecord&, const std::u16string& path, int64_t&, WalkStats&) {
        TFileRecord found;
        reader.GetRecordByPath(path, found);
        reader.FindPath(path, found, nullptr, true);
        return true;
    };
    return WalkReader(reader, u"\\", resolve, stats);
}

// False only when the reader broke a promise (a name that is no single path
// component, a read delivering more than asked); a damaged volume that does
// not mount or lists nothing is a good outcome.
inline bool Ext2Entry(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(std::vector<uint8_t>(data.begin(), data.end()));
    for (bool deleted : {false, true}) {
        auto reader = MountInMode<TExt2, TExt2_Reader, TExt2_Garnock>(storage, deleted);
        if (!reader) continue;
        WalkStats stats;
        if (!Ext2WalkReader(*reader, stats)) return false;
    }
    return true;
}

}  // namespace fuzzentry
