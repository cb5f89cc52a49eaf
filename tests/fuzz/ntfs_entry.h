// What the NTFS fuzz target does with one input, shared with the ordinary
// suite that replays it: mount in both modes, walk every folder (bounded),
// resolve paths and links, list streams and sectors, and read every file and
// stream through the block stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "marlow/fs/ntfs/ntfs_reader.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/fuzz/reader_walk.h"

namespace fuzzentry {

// The walk with every file's named streams read too, its information text
// and first sector asked for, and its path resolved back to its record.
inline bool NtfsWalkReader(TNTFS& reader, WalkStats& stats) {
    const FileStep streams = [&reader](const TFileRecord& file, const std::u16string& path, int64_t& byteBudget,
                                       WalkStats& walked) {
        TUSER_ADS_List list;
        reader.GetStreams(file, list);
        for (const TUSER_ADS_List_Item& item : list) {
            if (item.Type != 0x80 || item.Name.empty() || byteBudget <= 0) continue;
            ++walked.streams;
            std::unique_ptr<TBlockFileStreamStorage> named(
                TBlockFileStreamStorage::CreateStream(file, -1, item.Name, 0x80));
            if (!DrainStream(*named, byteBudget, walked)) return false;
        }
        std::u16string info;
        reader.GetFileInfoText(file, info);
        reader.GetFileFirstSector(file);
        TFileRecord found;
        reader.GetRecordByPath(path, found);
        return true;
    };
    return WalkReader(reader, u"\\/", streams, stats);
}

// False only when the reader broke a promise (a name that is no single path
// component, a read delivering more than asked); a damaged volume that does
// not mount or lists nothing is a good outcome.
inline bool NtfsEntry(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(data, 512);
    for (bool deleted : {false, true}) {
        auto reader = MountInMode<TNTFS, TNTFS_Reader, TNTFS_Garnocker>(storage, deleted);
        if (!reader) continue;
        WalkStats stats;
        if (!NtfsWalkReader(*reader, stats)) return false;
        int64_t free = 0;
        reader->GetFreeSpace(free);
        std::vector<TTreeNode*> encrypted;
        reader->GetEncryptedFiles(encrypted);
    }
    return true;
}

}  // namespace fuzzentry
