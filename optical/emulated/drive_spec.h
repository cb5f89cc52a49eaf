// The emulated drives a run has, read from the environment variable
// QUARNELL_EMULATED_DRIVES. When the variable is set, the device layer lists
// these drives and no others (an empty value: no drive at all).
//
// Syntax:
//     drives := drive { ";" drive }
//     drive  := [disc] { "," option }
//     disc   := path of an ISO file, or of a CUE sheet when it ends in ".cue"
//               (any case); empty: the drive has no disc
//     option := "media=cd" | "media=dvd"    ISO only; without it a CD-ROM up to
//                                            90 minutes, a DVD-ROM above
//             | "notready"                  NOT READY (becoming ready) until cleared
//             | "unitattention"             the next command reports a medium change
//             | "unreadable=" LBA ["-" LBA] blocks that give an unrecovered read error
//             | "vendor=" text | "product=" text | "revision=" text
//                                            the INQUIRY identification (8, 16 and 4
//                                            characters; longer text is cut)
// A backslash takes the next character literally, so a path may hold ";" or
// ",". Blanks are part of paths and texts. Example:
//     QUARNELL_EMULATED_DRIVES='/tmp/a.iso;/tmp/audio.cue,unreadable=20-25;,vendor=EMPTY'
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "optical/emulated/emulated_disc.h"

namespace emulated {

inline constexpr const char* kEmulatedDrivesVariable = "QUARNELL_EMULATED_DRIVES";
inline constexpr size_t kMaxEmulatedDrives = 26;
inline constexpr size_t kMaxUnreadableRanges = 64;

struct DriveSpec {
    std::string disc;  // empty: no disc
    MediaChoice media = MediaChoice::BySize;
    bool notReady = false;
    bool unitAttention = false;
    std::vector<std::pair<uint32_t, uint32_t>> unreadable;  // inclusive ranges
    std::string vendor = "QUARNELL";
    std::string product = "EMULATED DRIVE";
    std::string revision = "1.0";
    std::string error;  // what was wrong with the description; such a drive has no disc
};

// Every description of the value; at most kMaxEmulatedDrives.
std::vector<DriveSpec> ParseDriveList(std::string_view value);

}  // namespace emulated
