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

#include "marlow/fs/block_file_stream.h"
#include "marlow/fs/fs_text.h"
#include "marlow/fs/ntfs/ntfs_reader.h"
#include "tests/fuzz/memory_storage.h"

namespace fuzzentry {

constexpr int kNtfsEntryBudget = 20000;
constexpr int kNtfsDepthCap = 64;
constexpr int64_t kNtfsByteBudget = 16 << 20;

struct NtfsWalkStats {
    int folders = 0;
    int files = 0;
    int streams = 0;
    int64_t bytes = 0;
};

namespace detail {

inline bool DrainStream(TBlockFileStreamStorage& stream, int64_t& byteBudget, NtfsWalkStats& stats) {
    std::vector<uint8_t> buf(65536);
    while (byteBudget > 0) {
        const int64_t got = stream.Read(buf.data(), static_cast<int64_t>(buf.size()));
        if (got < 0 || got > static_cast<int64_t>(buf.size())) return false;
        if (got == 0) break;
        stats.bytes += got;
        byteBudget -= got;
    }
    return true;
}

inline bool WalkNtfsFolder(TNTFS& reader, const TFileRecord& folder, const std::u16string& path, int depth,
                           int& budget, int64_t& byteBudget, NtfsWalkStats& stats) {
    if (depth > kNtfsDepthCap) return true;
    TFileRecord rec;
    const int32_t h = reader.FindFirstIn(folder, rec, &path);
    if (h == -1) return true;
    ++stats.folders;
    std::vector<TFileRecord> children;
    bool more = true;
    while (more && --budget > 0) {
        if (!IsDotEntry(rec)) children.push_back(rec);
        more = reader.FindNext(h, rec);
    }
    reader.FindClose(h);
    for (const TFileRecord& child : children) {
        const std::u16string name = RecordName(child);
        if (name.empty() || name.find(u'\\') != std::u16string::npos || name.find(u'/') != std::u16string::npos)
            return false;
        const std::u16string childPath = path + u"\\" + name;
        if ((child.Attributes & kAttrDirectory) != 0) {
            if (!WalkNtfsFolder(reader, child, childPath, depth + 1, budget, byteBudget, stats)) return false;
            continue;
        }
        ++stats.files;
        TBlockFileStreamStorage stream(child, -1);
        if (!DrainStream(stream, byteBudget, stats)) return false;
        TUSER_ADS_List list;
        reader.GetStreams(child, list);
        for (const TUSER_ADS_List_Item& item : list) {
            if (item.Type != 0x80 || item.Name.empty() || byteBudget <= 0) continue;
            ++stats.streams;
            std::unique_ptr<TBlockFileStreamStorage> named(
                TBlockFileStreamStorage::CreateStream(child, -1, item.Name, 0x80));
            if (!DrainStream(*named, byteBudget, stats)) return false;
        }
        std::u16string info;
        reader.GetFileInfoText(child, info);
        reader.GetFileFirstSector(child);
        TFileRecord found;
        reader.GetRecordByPath(childPath, found);
    }
    return true;
}

}  // namespace detail

inline bool NtfsWalkReader(TNTFS& reader, NtfsWalkStats& stats) {
    int budget = kNtfsEntryBudget;
    int64_t byteBudget = kNtfsByteBudget;
    return detail::WalkNtfsFolder(reader, reader.RootRecord, u"", 0, budget, byteBudget, stats);
}

// False only when the reader broke a promise (a name that is no single path
// component, a read delivering more than asked); a damaged volume that does
// not mount or lists nothing is a good outcome.
inline bool NtfsEntry(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(data, 512);
    for (bool deleted : {false, true}) {
        std::unique_ptr<TNTFS> reader;
        if (deleted)
            reader = std::make_unique<TNTFS_Garnocker>(&storage);
        else
            reader = std::make_unique<TNTFS_Reader>(&storage);
        if (!reader->Mount()) continue;
        reader->SetProgressCallback([](int32_t, const std::string&) { return true; });
        if (!reader->Scan()) continue;
        NtfsWalkStats stats;
        if (!NtfsWalkReader(*reader, stats)) return false;
        int64_t free = 0;
        reader->GetFreeSpace(free);
        std::vector<TTreeNode*> encrypted;
        reader->GetEncryptedFiles(encrypted);
    }
    return true;
}

}  // namespace fuzzentry
