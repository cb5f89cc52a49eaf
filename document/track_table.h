// The track table of a CD track image (CUE sheet, .ccd, .mds, .nrg, a UIF of
// a CD image) as a session chooser shows it: each track with its session,
// mode, start and length in frames, and a reader of the raw 2352-byte frames
// so that an audio track can be exported while the image is still opening.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CorvinFile;

struct TrackRow {
    uint32_t session = 0;
    uint32_t mode = 0;  // 0 audio, 1 Mode 0, 2 Mode 1, 3 Mode 2
    bool hasVolume = false;
    uint32_t startFrame = 0;  // INDEX 01
    uint8_t startM = 0, startS = 0, startF = 0;
    uint64_t frames = 0;  // up to the next track's INDEX 01, or the image's end
};

struct TrackTable {
    std::vector<TrackRow> tracks;
    // Reads bytes of the raw frame stream at a byte offset; false on a short
    // read. Valid only while the image that filled the table is open.
    std::function<bool(uint64_t offset, void* out, uint32_t bytes)> readRaw;
};

inline constexpr uint32_t kRawFrameBytes = 2352;

// The table of file when it is a track image; false (table empty) otherwise.
// A track whose next one starts before it gets no frames.
bool ReadTrackTable(CorvinFile* file, TrackTable& table);
