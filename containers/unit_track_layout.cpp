/*
 * Turns a sheet's track list into the TOC entries of a one-session disc, refusing any list that
 * does not fit the file. One pass checks each track and builds its entry in a local list. The
 * three point entries go into the caller's vector only once every track has passed, followed by
 * the tracks.
 */
#include "containers/unit_track_layout.h"

#include "byteio/sector_geometry.h"

namespace {

constexpr uint8_t kAudioTrackControl = 0x10;
constexpr uint8_t kDataTrackControl = 0x14;
// Frames a disc addresses with two-digit minutes, the lead-in's 150 included.
constexpr uint64_t kMaxUnitFrames = 100 * kFramesPerMinute;

// Zero means the unit cannot hold the mode, which the caller takes as a refusal. For 2448-byte
// units the result is still 2352, as the sub-channel counts only in the stride.
uint32_t StoredSizeOf(uint8_t mode, uint32_t unit) {
    if (unit == kMode2SectorSize) return mode == 2 ? kMode2SectorSize : 0;
    return unit == kRawSectorSize || unit == kRawSubchannelSectorSize ? kRawSectorSize : 0;
}

}  // namespace

bool UnitTrackEntries(const std::vector<UnitTrack>& tracks, uint32_t unit, uint64_t fileUnits,
                      std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    entries.clear();
    if (tracks.empty() || tracks.size() > kMaxTrackNumber || fileUnits + kLbaZeroFrames > kMaxUnitFrames) return false;
    const uint64_t first = tracks.front().index1;
    std::vector<_CORVIN_TRACK_STRUCTURE> laid;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const UnitTrack& t = tracks[i];
        // A track stops at the next one's index0, so a stored pregap belongs to the track it
        // precedes.
        const uint64_t end = i + 1 < tracks.size() ? tracks[i + 1].index0 : fileUnits;
        if (t.number != i + 1 || t.index0 > t.index1 || t.index1 >= end || end > fileUnits ||
            (i > 0 && t.index0 < tracks[i - 1].index1))
            return false;
        _CORVIN_TRACK_STRUCTURE e;
        e.session = 1;
        e.point = t.number;
        // The sheet's flags share the low four bits: audio with 0x01 gives 0x11, data with 0x02
        // gives 0x16.
        e.adrControl = static_cast<uint8_t>((t.mode == kModeAudio ? kAudioTrackControl : kDataTrackControl) | t.control);
        e.mode = t.mode;
        e.stride = unit;
        e.mainSize = StoredSizeOf(t.mode, unit);
        if (e.mainSize == 0 || !DescribeTrackSectors(e)) return false;
        e.fileOffset = t.index1 * unit;
        e.length = static_cast<uint32_t>(end - t.index1);
        // The first track's pregap lies before the disc's first frame when
        // the file does not hold it.
        e.pregap = static_cast<uint32_t>(t.index1 - t.index0);
        if (i == 0 && e.pregap == 0) e.pregap = kSessionPregapFrames;
        if (i == 0 && e.pregap > kSessionPregapFrames) return false;
        // Subtracting first puts track 1 at frame 150 wherever its data begins. With first at 0, a
        // track at unit 1000 gets frame 1150, or 00:15:25.
        FramesToTocEntry(e, static_cast<uint32_t>(t.index1 - first + kLbaZeroFrames));
        laid.push_back(e);
    }
    _CORVIN_TRACK_STRUCTURE point;
    point.session = 1;
    point.adrControl = laid.front().adrControl;
    point.point = kPointFirstTrack;
    point.pmin = 1;
    entries.push_back(point);
    point.point = kPointLastTrack;
    point.pmin = laid.back().point;
    entries.push_back(point);
    point.point = kPointLeadOut;
    point.pmin = 0;
    // The lead-out is on the same scale as the tracks, at the frame just after the file's last
    // unit.
    FramesToTocEntry(point, static_cast<uint32_t>(fileUnits - first + kLbaZeroFrames));
    entries.push_back(point);
    entries.insert(entries.end(), laid.begin(), laid.end());
    return true;
}
