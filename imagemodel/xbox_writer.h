// Writing the Xbox DVD volume of a save: every folder's table (a search
// tree, volumefs/xbox_record.h) and every file's data, the volume header at
// sector 32, the padding to a whole number of 32-sector blocks and the short
// descriptor pair at sectors 16 and 17. An Xbox image holds no other volume.
#pragma once

#include <cstdint>

#include "volumefs/xbox_record.h"

class CorvinOuputControl;
class QuarnellMemMgr;
class QuarnellNodeObject;

// Ranges at fixed places the Xbox layout needs before any data are placed:
// the short descriptors and the sectors up to the header (a new image keeps
// them through its descriptor area), then the header and the area after it.
struct XboxFixedRange {
    uint32_t start;
    uint32_t count;
};
inline constexpr XboxFixedRange kXboxFixedRanges[] = {
    {16, volumefs::kXboxDescriptorArea},
    {32, volumefs::kXboxAreaSectors},
};

// Folders nested deeper than this are not written (kErrInvalidDirectory).
inline constexpr int kXboxMaxWriteDepth = 1024;

// Writes a node's data (a file) or table (a folder, its children first) with
// the save's allocator and fills its entry. Errors are reported to the
// output control (kind 2) and returned: kErrNoImageSpace no room or a table
// too large for 16-bit offsets, the data placement's codes, kErrFailed a
// failed write.
int WriteXbox(QuarnellNodeObject* node, CorvinOuputControl* out, volumefs::XboxEntry& entry, int depth = 0);

// The whole volume from the output control's owner's root; `mm` is the
// save's allocator (the image's own when saving in place, which then also
// zeroes the sectors of the Xbox area and below the header that hold nothing).
// finalSectors receives the image's size. 0 or an engine error code.
int WriteXboxVolume(CorvinOuputControl& out, QuarnellMemMgr& mm, uint32_t& finalSectors);
