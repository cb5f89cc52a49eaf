// What the Ext fuzz target does with one input, shared with the ordinary
// suite that replays it: mount in both modes, walk every folder (bounded),
// resolve paths and links, and read every file through the block stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "marlow/fs/block_file_stream.h"
#include "marlow/fs/ext2/ext2_reader.h"
#include "marlow/fs/fs_text.h"
#include "tests/fuzz/memory_storage.h"

namespace fuzzentry {

// Budgets of one input, so a hostile image ends fast in the harness too.
constexpr int kWalkEntryBudget = 20000;
constexpr int kWalkDepthCap = 64;
constexpr int64_t kReadByteBudget = 16 << 20;

struct Ext2WalkStats {
    int folders = 0;
    int files = 0;
    int64_t bytes = 0;
};

namespace detail {

inline bool WalkFolder(FileSystem& reader, const TFileRecord& folder, const std::u16string& path, int depth,
                       int& budget, int64_t& byteBudget, Ext2WalkStats& stats) {
    if (depth > kWalkDepthCap) return true;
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
        const std::u16string childPath = path + u"\\" + RecordName(child);
        if (RecordName(child).empty() || RecordName(child).find(u'\\') != std::u16string::npos) return false;
        if ((child.Attributes & kAttrDirectory) != 0) {
            if (!WalkFolder(reader, child, childPath, depth + 1, budget, byteBudget, stats)) return false;
            continue;
        }
        ++stats.files;
        TBlockFileStreamStorage stream(child, -1);
        std::vector<uint8_t> buf(65536);
        while (byteBudget > 0) {
            const int64_t got = stream.Read(buf.data(), static_cast<int64_t>(buf.size()));
            if (got < 0 || got > static_cast<int64_t>(buf.size())) return false;
            if (got == 0) break;
            stats.bytes += got;
            byteBudget -= got;
        }
        TFileRecord found;
        reader.GetRecordByPath(childPath, found);
        reader.FindPath(childPath, found, nullptr, true);
    }
    return true;
}

}  // namespace detail

inline bool Ext2WalkReader(FileSystem& reader, Ext2WalkStats& stats) {
    int budget = kWalkEntryBudget;
    int64_t byteBudget = kReadByteBudget;
    return detail::WalkFolder(reader, reader.RootRecord, u"", 0, budget, byteBudget, stats);
}

// False only when the reader broke a promise (a name that is no single path
// component, a read delivering more than asked); a damaged volume that does
// not mount or lists nothing is a good outcome.
inline bool Ext2Entry(std::span<const uint8_t> data) {
    memstore::MemoryStorage storage(std::vector<uint8_t>(data.begin(), data.end()));
    for (bool deleted : {false, true}) {
        std::unique_ptr<TExt2> reader;
        if (deleted)
            reader = std::make_unique<TExt2_Garnock>(&storage);
        else
            reader = std::make_unique<TExt2_Reader>(&storage);
        if (!reader->Mount()) continue;
        reader->SetProgressCallback([](int32_t, const std::string&) { return true; });
        if (!reader->Scan()) continue;
        Ext2WalkStats stats;
        if (!Ext2WalkReader(*reader, stats)) return false;
    }
    return true;
}

}  // namespace fuzzentry
