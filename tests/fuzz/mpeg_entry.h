// The function the MPEG fuzz target calls on each input, kept in a header so
// the ordinary test suite replays it too. The input is scanned three ways:
// chunk by chunk through the pack scanner, as a host file (plain or
// RIFF/CDXA) with its packs located afterwards, and as the raw sectors of an
// image track.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>

#include "byteio/raw_file.h"
#include "media/mpeg_source.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

constexpr unsigned kMpegMaxPacksLocated = 8;

inline void LocateSomePacks(TCorvinMPEGSource& source) {
    uint64_t offset = 0;
    int length = 0;
    _VCD_PACK_INFO info;
    for (unsigned i = 0; i < std::min(source.packCount, kMpegMaxPacksLocated); ++i)
        (void)source.LocatePack(i, offset, length, info);
    (void)source.LocatePack(source.packCount - 1, offset, length, info);
    (void)source.LocatePack(0, offset, length, info);
    uint8_t subheader[8];
    (void)source.LocateTrackSector(0, offset, length, subheader);
    (void)source.LocateTrackSector(static_cast<int>(source.trackSectorCount) - 1, offset, length, subheader);
    char text[32];
    (void)source.FormatDuration(text, sizeof text);
}

inline bool MpegEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    _MPEG_SCAN_STATE state;
    for (size_t at = 0; at < data.size(); at += kMpegChunkBytes) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(kMpegChunkBytes, data.size() - at));
        int64_t consumed = 0;
        (void)ScanPack(data.data() + at, count, true, state, consumed);
    }

    const auto file = work / "stream.mpg";
    if (!WriteBytes(file, data)) return true;
    {
        TCorvinMPEGSource source;
        if (source.OpenFile(file.c_str()) == 0 && source.Scan() == 0) LocateSomePacks(source);
    }
    CorvinRAWFile* raw = RawFileOpen(file.c_str(), "rb");
    if (!raw) return true;
    {
        TCorvinMPEGSource source;
        if (source.OpenTrackAt(raw, 0, static_cast<uint32_t>(data.size() / 2352), "AVSEQ01.DAT") == 0 && source.Scan() == 0)
            LocateSomePacks(source);
    }
    RawFileClose(raw);
    return true;
}

}  // namespace fuzzentry
