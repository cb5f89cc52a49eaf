// What the CD and DVD appends share: the opened disc's table, the check of
// the disc's table of contents against it, and the size of a laid-out stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "containers/track_layout.h"

class CorvinFile;

namespace burnappend {

// The TOC entries of the disc the compilation was opened from; null when
// the opened image is not a disc in a drive or holds no table.
const std::vector<_CORVIN_TRACK_STRUCTURE>* OpenedDiscEntries(CorvinFile* opened);
// Its tracks (ADR 1, points 1 to 99) in table order.
std::vector<const _CORVIN_TRACK_STRUCTURE*> TracksOf(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries);
// 2048-byte blocks of a stream counted from block 0; the stream is left at 0.
uint64_t StreamBlocks(CorvinFile& stream);
// A READ TOC/PMA/ATIP answer (full TOC, format 2) against the opened disc's
// tracks: every track descriptor is the next of them at the same address,
// and none of them is missing. next: where the B0 point of lastSession lets
// the next session begin (an LBA), -1 when the answer has none.
bool FullTocMatches(std::span<const uint8_t> answer, const std::vector<const _CORVIN_TRACK_STRUCTURE*>& tracks,
                    uint8_t lastSession, int64_t& next);

}  // namespace burnappend
