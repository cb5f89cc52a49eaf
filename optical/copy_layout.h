// The layout of the disc in a drive as the NRG and UIF copies need it: the
// raw-disc reader's track table, and the same tracks as the NRG writer takes
// them (each session's tracks, then its lead-out).
#pragma once

#include <cstdint>
#include <vector>

#include "containers/nrg_writer.h"
#include "containers/track_layout.h"
#include "optical/cdc_device.h"

namespace copyjob {

struct CopyLayout {
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    std::vector<NrgTrack> tracks;
    bool rawSectors = false;  // the drive delivers raw CD sectors
};

// False when the drive gives no usable layout.
bool ReadCopyLayout(_CDC_HANDLE1* drive, CopyLayout& layout);

std::vector<NrgTrack> NrgLayoutOf(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries);

}  // namespace copyjob
