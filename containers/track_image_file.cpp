#include "containers/track_image_file.h"

#include <cstring>

#include "common/byte_order.h"

CorvinImageFile::~CorvinImageFile() {
    if (IsOpen()) Close();
}

bool CorvinImageFile::Open(const char*, const char*) { return false; }

void CorvinImageFile::Close() {
    rawImage = nullptr;
    CorvinCUEFile::Close();
}

bool CorvinImageFile::BuildTrackTable(std::span<const uint8_t> layout, CorvinRAWFile* stream) {
    if (layout.empty()) return false;
    if (IsOpen()) Close();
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
        t.sectorSize = kRawSectorBytes;
        t.mode = !e.IsData() ? kCueAudio : e.mode == 1 ? kCueMode1 : e.mode == 2 ? kCueMode2 : kCueMode0;
        if (!tracks.Append(t)) {
            tracks.Clear();
            return false;
        }
    }
    auto* image = new CorvinRAWImage();
    if (!image->OpenTrackFiles(layout, stream)) {
        delete image;
        tracks.Clear();
        return false;
    }
    raw = image;
    rawImage = image;
    size = image->Size();
    sectorCount = image->Size() / kRawSectorBytes;
    FindVolumes();
    return ChooseSession();
}

bool CorvinImageFile::GetTrackTable(uint8_t* buffer) {
    if (!buffer || !rawImage || rawImage->Layout().empty()) return false;
    const auto& layout = rawImage->Layout();
    if (ReadLe32(buffer) < layout.size()) return false;
    std::memcpy(buffer, layout.data(), layout.size());
    return true;
}

uint32_t CorvinImageFile::GetTrackLayoutSize() {
    return rawImage ? static_cast<uint32_t>(rawImage->Layout().size()) : 0;
}

bool CorvinImageFile::OpenDescriptor(const TrackDescriptor& descriptor, const char* descriptorPath) {
    const auto layout = BuildTrackLayout(descriptor.dataPath, descriptorPath, descriptor.entries);
    return !layout.empty() && BuildTrackTable(layout);
}
