// What the Marlow readers' fuzz entries share, and the tests that replay
// them: a reader mounted and scanned, and a bounded walk of every folder
// that reads each file's data through the block stream before a step of the
// format's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marlow/fs/block_file_stream.h"
#include "marlow/fs/file_system.h"
#include "marlow/base/fs_text.h"

namespace fuzzentry {

// Budgets of one input, so a hostile image ends fast in the harness too.
constexpr int kWalkEntryBudget = 20000;
constexpr int kWalkDepthCap = 64;
constexpr int64_t kReadByteBudget = 16 << 20;

struct WalkStats {
    int folders = 0;
    int files = 0;
    int streams = 0;
    int64_t bytes = 0;
};

// The reader mounted and scanned (progress always let through); null when
// either fails.
template <typename Reader>
std::unique_ptr<Reader> MountAndScan(TStorage& storage) {
    auto reader = std::make_unique<Reader>(&storage);
    if (!reader->Mount()) return nullptr;
    reader->SetProgressCallback([](int32_t, const std::string&) { return true; });
    if (!reader->Scan()) return nullptr;
    return reader;
}

// MountAndScan of the live-files reader, or of the deleted-files one.
template <typename Base, typename Live, typename Deleted>
std::unique_ptr<Base> MountInMode(TStorage& storage, bool deletedMode) {
    if (deletedMode) return MountAndScan<Deleted>(storage);
    return MountAndScan<Live>(storage);
}

// Reads the stream to its end or until the byte budget is spent; false when
// a read answers more than was asked.
inline bool DrainStream(TBlockFileStreamStorage& stream, int64_t& byteBudget, WalkStats& stats) {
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

// The format's own step on a file once its data were read; false when the
// reader broke a promise.
using FileStep = std::function<bool(const TFileRecord& file, const std::u16string& path, int64_t& byteBudget,
                                    WalkStats& stats)>;

namespace detail {

struct Walk {
    FileSystem& reader;
    std::u16string_view separators;
    const FileStep& step;
    int budget = kWalkEntryBudget;
    int64_t byteBudget = kReadByteBudget;
    WalkStats& stats;

    bool Folder(const TFileRecord& folder, const std::u16string& path, int depth) {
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
            const std::u16string name = RecordName(child);
            if (name.empty() || name.find_first_of(separators) != std::u16string::npos) return false;
            const std::u16string childPath = path + u"\\" + name;
            if ((child.Attributes & kAttrDirectory) != 0) {
                if (!Folder(child, childPath, depth + 1)) return false;
                continue;
            }
            ++stats.files;
            TBlockFileStreamStorage stream(child, -1);
            if (!DrainStream(stream, byteBudget, stats)) return false;
            if (!step(child, childPath, byteBudget, stats)) return false;
        }
        return true;
    }
};

}  // namespace detail

// Walks every folder from the root, entries, depth and bytes bounded. False
// when a name is empty or holds one of `separators` (it would be no single
// path component), or when a read or the step broke a promise.
inline bool WalkReader(FileSystem& reader, std::u16string_view separators, const FileStep& step, WalkStats& stats) {
    detail::Walk walk{reader, separators, step, kWalkEntryBudget, kReadByteBudget, stats};
    return walk.Folder(reader.RootRecord, u"", 0);
}

}  // namespace fuzzentry
