// The function the append-TOC fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it too. The input is a drive's
// READ TOC/PMA/ATIP answer (full TOC), checked against an opened disc of
// three tracks in two sessions as a CD append checks the disc in the drive.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "containers/track_layout.h"
#include "optical/burn_append_support.h"

namespace fuzzentry {

// The opened disc: tracks 1 and 2 in session 1, track 3 in session 2, at
// these absolute frames.
inline constexpr uint32_t kAppendTocTrackFrames[3] = {150, 3150, 20000};

inline std::vector<_CORVIN_TRACK_STRUCTURE> AppendTocOpenedDisc() {
    std::vector<_CORVIN_TRACK_STRUCTURE> entries(3);
    for (uint8_t i = 0; i < 3; ++i) {
        entries[i].session = i < 2 ? 1 : 2;
        entries[i].adrControl = 0x14;
        entries[i].point = static_cast<uint8_t>(i + 1);
        FramesToTocEntry(entries[i], kAppendTocTrackFrames[i]);
    }
    return entries;
}

// False only when the answer's next session start is not one it could carry.
inline bool AppendTocEntry(std::span<const uint8_t> data, bool* matches = nullptr, int64_t* next = nullptr) {
    const auto entries = AppendTocOpenedDisc();
    const auto tracks = burnappend::TracksOf(entries);
    int64_t start = 0;
    const bool same = burnappend::FullTocMatches(data, tracks, 2, start);
    if (matches) *matches = same;
    if (next) *next = start;
    constexpr int64_t kLargest = int64_t{255} * kFramesPerMinute + 255 * kFramesPerSecond + 255;
    return start == -1 || (start >= -int64_t{kLbaZeroFrames} && start <= kLargest);
}

}  // namespace fuzzentry
