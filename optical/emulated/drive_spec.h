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
//             | "nocdread"                  a drive without the CD Read feature: READ CD
//                                            is an unknown command
//             | "unreadable=" LBA ["-" LBA] blocks that give an unrecovered read error
//             | "slowread=" MS              every READ(10) and READ CD takes MS
//                                            milliseconds (at most 60000), as a drive
//                                            that retries a damaged disc
//             | "holdread=" FILE            every READ(10) and READ CD waits while FILE
//                                            exists (at most 10 minutes), as a drive
//                                            that does not answer one command; while
//                                            a read waits, FILE.held exists, so a test
//                                            or a script knows the read is held
//             | "vendor=" text | "product=" text | "revision=" text
//                                            the INQUIRY identification (8, 16 and 4
//                                            characters; longer text is cut)
//   A recorder: a drive that writes every medium below, with a recordable disc
//   that is blank, or holds the disc named first (ISO or CUE) as a closed
//   session:
//             | "media=" ("cd-r" | "cd-rw" | "dvd-r" | "dvd-rw" | "dvd+r" | "dvd+rw"
//                         | "dvd-r-dl" | "dvd+r-dl")
//             | "final"                     that first session closes the disc
//             | "capacity=" BLOCKS          a smaller disc than the medium's own
//             | "store=" FILE               the disc lives in FILE (made when missing,
//                                            locked while in use) across runs
//             | "writeerror=" LBA           a write reaching LBA fails (3/0C/00)
//             | "underrun=" LBA             a write reaching LBA loses streaming
//                                            (3/0C/09) and leaves the track damaged
//             | "opcfail"                   the first write fails power calibration
//             | "longwrite=" N              the first WRITE or RESERVE TRACK is
//                                            answered LONG WRITE IN PROGRESS N times
//             | "fail=" OP                  the next command with opcode OP (hex)
//                                            fails (3/0C/00)
//             | "swapat=" LBA               a write reaching LBA finds a blank disc
//                                            of the same medium swapped in (6/28/00);
//                                            the store keeps the disc taken out
//             | "log=" FILE                 one line per command appended to FILE
// A backslash takes the next character literally, so a path may hold ";" or
// ",". Blanks are part of paths and texts. Example:
//     QUARNELL_EMULATED_DRIVES='/tmp/a.iso;/tmp/audio.cue,unreadable=20-25;,vendor=EMPTY'
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "optical/emulated/emulated_disc.h"
#include "optical/emulated/recorder_store.h"

namespace emulated {

inline constexpr const char* kEmulatedDrivesVariable = "QUARNELL_EMULATED_DRIVES";
inline constexpr size_t kMaxEmulatedDrives = 26;
inline constexpr size_t kMaxUnreadableRanges = 64;
inline constexpr uint32_t kMaxLongWrites = 1000000;
inline constexpr uint32_t kMaxSlowReadMs = 60000;
inline constexpr uint32_t kMaxHoldReadMs = 600000;
// Appended to a holdread file's name: the file that exists while a read waits.
inline constexpr const char* kHeldReadSuffix = ".held";

struct DriveSpec {
    std::string disc;  // empty: no disc
    MediaChoice media = MediaChoice::BySize;
    bool notReady = false;
    bool unitAttention = false;
    bool noCdRead = false;
    std::vector<std::pair<uint32_t, uint32_t>> unreadable;  // inclusive ranges
    uint32_t slowReadMs = 0;
    std::string holdRead;  // empty: reads are not held
    std::string vendor = "QUARNELL";
    std::string product = "EMULATED DRIVE";
    std::string revision = "1.0";
    // A recorder (recorder set), its disc and faults.
    bool recorder = false;
    RecordableMedia recordable = RecordableMedia::CdR;
    bool finalSession = false;
    uint32_t capacity = 0;
    std::string store;
    std::optional<uint32_t> writeErrorAt;
    std::optional<uint32_t> underrunAt;
    bool opcFail = false;
    uint32_t longWrites = 0;
    std::optional<uint8_t> failOpcode;
    std::optional<uint32_t> swapAt;
    std::string log;
    std::string error;  // what was wrong with the description; such a drive has no disc
};

// Every description of the value; at most kMaxEmulatedDrives.
std::vector<DriveSpec> ParseDriveList(std::string_view value);

}  // namespace emulated
