/*
 * Opens a disc image as a table of tracks whose sectors come from track files. A track layout,
 * given directly or built from a descriptor, is parsed into tracks first; then the files behind it
 * are opened as one stream, and the volumes and the session are looked up on top of that. The
 * plain Open refuses, since it brings no layout. User data of Mode 1 tracks is read through the
 * stream's own CD reader, with the CUE reader as the fallback.
 */
#include "containers/track_image_file.h"

#include <algorithm>
#include <cstring>

#include "byteio/engine_error.h"
#include "common/byte_order.h"

namespace {

// Where a track's pregap begins when the stream holds it: after the track
// before in the same session. The first track of a session has its pregap
// outside the stream, and a gap longer than the room after the track before
// is cut there, since those sectors belong to that track.
uint32_t PregapInStream(const _Array<_CUE_TRACK_INFO>& before, const _CUE_TRACK_INFO& t, uint32_t pregap) {
    if (before.IsEmpty() || pregap == kPregapUnstated) return t.start;
    const _CUE_TRACK_INFO& prev = before[before.Count() - 1];
    if (prev.session != t.session || prev.start >= t.start) return t.start;
    // At least one sector is left to the track before: with starts 1000 and 1100 and a pregap of
    // 150, the gap is cut to 99 and begins at 1001. The check above keeps these unsigned
    // subtractions from wrapping.
    return t.start - std::min(pregap, t.start - prev.start - 1);
}

}  // namespace

CorvinImageFile::~CorvinImageFile() {
    if (IsOpen()) Close();
}

bool CorvinImageFile::Open(const char*, const char*) { return false; }

void CorvinImageFile::Close() {
    // rawImage points to the same object as raw, so it is only dropped here, not deleted.
    rawImage = nullptr;
    placedByDataOffsets = false;
    CorvinCUEFile::Close();
}

bool CorvinImageFile::BuildTrackTable(std::span<const uint8_t> layout, CorvinRAWFile* stream) {
    if (layout.empty()) return false;
    if (IsOpen()) Close();
    openError = 0;
    tracks.Clear();
    TrackLayoutView view;
    if (!ParseTrackLayout(layout, view)) return false;
    for (const auto& e : view.entries) {
        if (!e.IsTrack()) continue;
        const uint32_t frames = TocEntryFrames(e);
        if (frames < kLbaZeroFrames) {
            tracks.Clear();
            return false;
        }
        _CUE_TRACK_INFO t{};
        t.trackNumber = e.point;
        t.session = e.session;
        t.startM = e.pmin;
        t.startS = e.psec;
        t.startF = e.pframe;
        t.start = frames - kLbaZeroFrames;
        t.index0 = PregapInStream(tracks, t, e.pregap);
        t.sectorSize = kRawSectorSize;
        t.mode = !e.IsData() ? kCueAudio : e.mode == 1 ? kCueMode1 : e.mode == 2 ? kCueMode2 : kCueMode0;
        if (!tracks.Append(t)) {
            tracks.Clear();
            return false;
        }
    }
    auto* image = new CorvinRAWImage();
    if (!image->OpenTrackFiles(layout, stream)) {
        // The reason has to be fetched before the image is deleted.
        if (image->LeadOutPastTracks()) openError = kErrLeadOutPastTracks;
        delete image;
        tracks.Clear();
        return false;
    }
    raw = image;
    rawImage = image;
    size = image->Size();
    sectorCount = image->Size() / kRawSectorSize;
    FindVolumes();
    return ChooseSession();
}

bool CorvinImageFile::GetTrackTable(uint8_t* buffer) {
    if (!buffer || !rawImage || rawImage->Layout().empty()) return false;
    const auto& layout = rawImage->Layout();
    // The caller states the buffer's size in its first four bytes, which the copied layout then
    // overwrites.
    if (ReadLe32(buffer) < layout.size()) return false;
    std::memcpy(buffer, layout.data(), layout.size());
    return true;
}

uint32_t CorvinImageFile::GetTrackLayoutSize() {
    return rawImage ? static_cast<uint32_t>(rawImage->Layout().size()) : 0;
}

bool CorvinImageFile::ReadUserRun(uint64_t sector, uint32_t count, uint32_t userDataOffset, uint8_t* out) {
    uint32_t offset = 0;
    const int track = FindTrack(sector, offset);
    if (rawImage && track >= 0 && tracks[track].mode == kCueMode1 && sector <= UINT32_MAX) {
        uint32_t done = 0;
        if (rawImage->ReadCD(static_cast<uint32_t>(sector), count, out, count * kUserDataSize, &done, nullptr,
                             kReadCdUserData, kSectorMode1) &&
            done == count)
            return true;
    }
    // A failed or short read is redone here from the first sector, so whatever it left in out does
    // not count.
    return CorvinCUEFile::ReadUserRun(sector, count, userDataOffset, out);
}

bool CorvinImageFile::OpenDescriptor(const TrackDescriptor& descriptor, const char* descriptorPath) {
    const auto layout = BuildTrackLayout(descriptor.dataPath, descriptorPath, descriptor.entries);
    if (layout.empty() || !BuildTrackTable(layout)) return false;
    // Set only after BuildTrackTable, which closes an image still open and so clears this flag.
    placedByDataOffsets = descriptor.placedByDataOffsets;
    return true;
}
