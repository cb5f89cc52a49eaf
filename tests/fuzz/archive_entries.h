// The functions the DAA and DMG fuzz targets call on each input, kept in a
// header so the ordinary test suite replays them on archives made by its
// fixtures and on damaged copies. Each returns false only for a fault the
// sanitizers cannot see: a read that delivers more than it was asked for or
// runs past the image's size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "containers/daa_file.h"
#include "containers/daa_header.h"
#include "containers/dmg_file.h"
#include "containers/image_factory.h"
#include "tests/fuzz/image_entries.h"

namespace fuzzentry {

constexpr uint32_t kArchiveReadPiece = 3 * 2048 + 100;

// Reads at the start, the middle, across the end and past it.
inline bool ReadAtEdges(CorvinFile& file) {
    std::vector<uint8_t> piece(kArchiveReadPiece);
    const uint64_t size = file.size;
    for (uint64_t at : {uint64_t{0}, uint64_t{32768}, size / 2, size > 2048 ? size - 2048 : 0, size, size + 100}) {
        const int64_t offset = static_cast<int64_t>(std::min<uint64_t>(at, INT64_MAX));
        if (file.Seek(SeekLow(offset), SeekHigh(offset), 0) != 0) continue;
        const uint64_t from = file.Tell();
        if (from > size) return false;
        const uint32_t got = file.Read(piece.data(), kArchiveReadPiece);
        if (got > kArchiveReadPiece || from + got > size) return false;
    }
    (void)file.Seek(0, 0, 2);
    return file.Tell() == size;
}

// Refuses every question, so a missing part ends the read.
inline uint32_t RefuseQueries(CorvinFile*, uint32_t, void*, void*) { return 1; }

// The input is a main DAA file; a second part that holds the same bytes
// behind a volume header lies beside it, so split records can name it.
inline bool DaaEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    const auto main = work / "in.part01.daa";
    std::vector<uint8_t> volume(daa::kVolumeHeaderSize, 0);
    std::memcpy(volume.data(), "DAA VOL", 8);
    volume.insert(volume.end(), data.begin(), data.end());
    if (!WriteBytes(main, data) || !WriteBytes(work / "in.part02.daa", volume)) return true;

    std::vector<uint8_t> table;
    daa::Layout layout;
    daa::Split split;
    (void)daa::ParseSplit(data, split);
    if (daa::ParseLayout(data.subspan(0, std::min<size_t>(data.size(), daa::kMaxHeaderBytes)), layout)) {
        std::vector<daa::Block> blocks;
        const auto rest = data.subspan(std::min<size_t>(data.size(), layout.headerSize));
        (void)daa::ParseBlockTable(layout, rest, data.size(), blocks);
    }
    for (const auto& path : {main, work / "in.part02.daa"}) {
        std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
        file->queryCallback = RefuseQueries;
        if (file->Open(path.c_str(), "rb") && !ReadAtEdges(*file)) return false;
    }
    return true;
}

// The input is a whole .dmg file.
inline bool DmgEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    const auto image = work / "in.dmg";
    if (!WriteBytes(image, data)) return true;
    (void)IsUDIFImage(image.c_str());
    CorvinUDIFFile file;
    return !file.Open(image.c_str(), "rb") || ReadAtEdges(file);
}

}  // namespace fuzzentry
