// A small CUE sheet reader for the emulated drive's discs: just what is needed
// to describe a multi-track CD (FILE ... BINARY, TRACK with MODE1/2048,
// MODE1/2352 or AUDIO, INDEX 00/01, PREGAP, and "REM SESSION nn"). Titles,
// performers, flags and other remarks are skipped; anything else is refused
// with a message.
#pragma once

#include "byteio/sector_geometry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emulated {

// Mode 2 tracks hold whole XA sectors (Form 1 or Form 2, as each subheader says).
enum class TrackKind : uint8_t { Mode1, Audio, Mode2 };

struct CueTrack {
    uint8_t number = 0;
    uint8_t session = 1;
    TrackKind kind = TrackKind::Mode1;
    uint32_t stride = kUserDataSize;   // bytes a sector takes in the file
    uint32_t file = 0;        // index into CueSheet::files
    bool hasIndex0 = false;
    uint32_t index0 = 0;      // frames from the start of the file
    uint32_t index1 = 0;
    uint32_t pregap = 0;      // frames of silence/zeros not held in the file
};

struct CueSheet {
    std::vector<std::string> files;  // as written in the sheet
    std::vector<CueTrack> tracks;
};

// Limits of what a sheet may hold.
inline constexpr size_t kCueMaxBytes = 64 * 1024;
inline constexpr size_t kCueMaxFiles = 99;
inline constexpr uint8_t kCueMaxTrack = 99;
inline constexpr uint8_t kCueMaxSession = 99;

// Parses the sheet's text. On failure returns false with a one-line reason.
bool ParseCueSheet(std::string_view text, CueSheet& sheet, std::string& error);

}  // namespace emulated
