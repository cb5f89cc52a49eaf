#include "optical/copy_layout.h"

#include "optical/cdc_track_queries.h"
#include "optical/raw_cd_image_file.h"

namespace copyjob {

std::vector<NrgTrack> NrgLayoutOf(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    std::vector<NrgTrack> tracks;
    for (size_t i = 0; i < entries.size(); ++i) {
        const _CORVIN_TRACK_STRUCTURE& e = entries[i];
        if (e.IsTrack())
            tracks.push_back({e.session, e.adrControl, e.point, TocEntryFrames(e), e.mode, e.length, e.pregap});
        const bool sessionEnds = i + 1 == entries.size() || entries[i + 1].session != e.session;
        if (!sessionEnds) continue;
        // The session's lead-out closes it, after its tracks.
        for (const _CORVIN_TRACK_STRUCTURE& p : entries)
            if (p.session == e.session && p.point == kPointLeadOut && p.Adr() == 1)
                tracks.push_back({p.session, p.adrControl, kNrgLeadOutPoint, TocEntryFrames(p), 0, 0, 0});
    }
    return tracks;
}

bool ReadCopyLayout(_CDC_HANDLE1* drive, CopyLayout& layout) {
    layout.rawSectors = ScsiCanReadCd(drive);
    if (!ReadDiscEntries(drive, layout.rawSectors, layout.entries)) return false;
    layout.tracks = NrgLayoutOf(layout.entries);
    return !layout.tracks.empty();
}

}  // namespace copyjob
