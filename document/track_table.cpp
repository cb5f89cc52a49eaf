/*
 * Fills a track table from an image that is a CorvinCUEFile, deriving each track's length from
 * where the next one starts, and leaves a reader that calls back into that same image object.
 */
#include "document/track_table.h"

#include "containers/cue_file.h"

bool ReadTrackTable(CorvinFile* file, TrackTable& table) {
    table = {};
    auto* cue = dynamic_cast<CorvinCUEFile*>(file);
    if (!cue) return false;
    const int count = cue->tracks.Count();
    table.tracks.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const _CUE_TRACK_INFO& t = cue->tracks[i];
        // With starts 0 and 15000 and 20000 sectors in all, the tracks get 15000 and 5000 frames.
        const uint64_t end = i + 1 < count ? cue->tracks[i + 1].start : cue->sectorCount;
        TrackRow row;
        row.session = t.session;
        row.mode = t.mode;
        row.hasVolume = t.hasVolume != 0;
        row.startFrame = t.start;
        row.startM = t.startM;
        row.startS = t.startS;
        row.startF = t.startF;
        row.frames = end > t.start ? end - t.start : 0;
        table.tracks.push_back(row);
    }
    table.readRaw = [cue](uint64_t offset, void* out, uint32_t bytes) { return cue->ReadRawBytes(offset, out, bytes); };
    return true;
}
