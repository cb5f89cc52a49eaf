// The TOC entries of one session of tracks stored one after another in a
// data file whose sectors take a unit other than a bare 2352-byte raw sector:
// Mode 2 sectors without their sync and header (2336 bytes, which the raw
// stream rebuilds) or raw sectors with 96 bytes of sub-channel behind each
// (2448). Opened as a track image, such a file reads as 2352-byte sectors,
// each in its own track's mode.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/track_layout.h"

// One track as its data file holds it: positions are units from the file's
// start, its pregap (from index0 up to index1) stored in the track's own
// unit. mode: 1, 2 or kModeAudio.
struct UnitTrack {
    uint8_t number = 0;
    uint8_t mode = kModeAudio;
    uint64_t index0 = 0;
    uint64_t index1 = 0;
    // FLAGS of a sheet: 0x01 PRE, 0x02 DCP, 0x08 4CH (the CONTROL bits).
    uint8_t control = 0;
};

// A0, A1 and A2 of session 1 and an entry per track. The stream starts at
// track 1's INDEX 01; a first pregap the file holds stays in it before that.
// False when the tracks do not follow one another (numbers from 1, indexes in
// order, each track holding a sector), for a first pregap longer than the
// two seconds before the disc's first block, when a unit cannot hold its track's
// sectors (audio needs the whole raw sector) or for more units than a disc
// addresses.
bool UnitTrackEntries(const std::vector<UnitTrack>& tracks, uint32_t unit, uint64_t fileUnits,
                      std::vector<_CORVIN_TRACK_STRUCTURE>& entries);
