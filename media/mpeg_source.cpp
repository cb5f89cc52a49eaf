/*
 * Opens an MPEG program stream from a plain file, a CDXA file or a range of raw sectors, scans it
 * once for its properties and access points, and then locates single packs or sectors. A null file
 * member marks the two sector-based sources: ReadStream then goes through trackReader instead of
 * the read-ahead buffer. LocatePack serves plain files only and needs a finished Scan, since it
 * relies on the pack count and stream size stored there. LocateTrackSector serves the sector-based
 * sources and works without a scan.
 */
#include "media/mpeg_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "byteio/raw_file.h"
#include "containers/corvin_file.h"
#include "media/riff_cdxa.h"
#include "media/track_mpeg_file.h"

namespace {

bool SeekRaw(CorvinRAWFile* raw, uint64_t at) {
    return RawFileSeek(raw, SeekLow(static_cast<int64_t>(at)), SeekHigh(static_cast<int64_t>(at)), 0) == 0;
}

// Byte counts travel through the callback's int arguments as their 32 bits.
int AsEventValue(uint64_t bytes) { return static_cast<int>(static_cast<uint32_t>(bytes)); }

}  // namespace

// Stream 0 alone gives 1, with stream 1 it gives 2, with stream 2 it gives 3. All three together,
// or a set without stream 0, give 0.
uint8_t AudioLayoutOf(bool audio0, bool audio1, bool audio2) {
    if (!audio0) return 0;
    if (!audio1 && !audio2) return 1;
    if (audio1 && !audio2) return 2;
    if (audio2 && !audio1) return 3;
    return 0;
}

TCorvinMPEGSource::TCorvinMPEGSource() = default;

TCorvinMPEGSource::~TCorvinMPEGSource() {
    if (file || trackRawFile || cdxaFile) Close();
}

// Closes only the handles this object opened. trackRawFile is just forgotten: it is either the
// caller's handle from OpenTrackAt or the same handle as cdxaFile, which must not be closed twice.
int TCorvinMPEGSource::Close() {
    readAhead_.clear();
    readAheadAt_ = 0;
    if (file) RawFileClose(file);
    if (cdxaFile) RawFileClose(cdxaFile);
    file = nullptr;
    cdxaFile = nullptr;
    delete trackReader;
    trackReader = nullptr;
    document = nullptr;
    trackRawFile = nullptr;
    trackFirstSector = 0;
    trackSectorCount = 0;
    trackDataOffset = 0;
    cachedPackOffset = 0;
    cachedPackIndex = 0;
    scanned = false;
    return 0;
}

int TCorvinMPEGSource::OpenFile(const char* filePath) {
    Close();
    path.SetText(filePath);
    file = RawFileOpen(filePath, "rb");
    if (!file) return kVcdCannotOpen;
    uint64_t fileSize = 0;
    if (RawFileSeek(file, 0, 0, 2) == 0) fileSize = RawFileTell(file);
    if (fileSize > kMaxSourceBytes) {
        Close();
        return kVcdCannotOpen;
    }
    if (OpenCdxa(fileSize)) {
        // The handle moves from file to cdxaFile, so that Scan and ReadStream take the sector path
        // and Close still closes it once.
        cdxaFile = file;
        trackRawFile = file;
        file = nullptr;
    }
    RawFileSeek(cdxaFile ? cdxaFile : file, 0, 0, 0);
    return kVcdOk;
}

bool TCorvinMPEGSource::OpenCdxa(uint64_t fileSize) {
    CdxaLayout layout;
    if (!ReadCdxaHeader(file, fileSize, layout)) return false;
    auto* reader = new CorvinTrackMpegFile;
    if (!reader->OpenAtOffset(file, layout.dataOffset, layout.sectorCount)) {
        delete reader;
        return false;
    }
    trackReader = reader;
    trackDataOffset = layout.dataOffset;
    trackSectorCount = layout.sectorCount;
    return true;
}

// raw stays the caller's and has to remain open until Close or the next open. A failed call has
// already closed the previous source.
int TCorvinMPEGSource::OpenTrackAt(CorvinRAWFile* raw, uint32_t first, uint32_t sectors, const char* name) {
    Close();
    path.SetText(name);
    if (!raw || sectors == 0) return kVcdCannotOpen;
    auto* reader = new CorvinTrackMpegFile;
    if (!reader->OpenAtSector(raw, first, sectors)) {
        delete reader;
        return kVcdCannotOpen;
    }
    trackReader = reader;
    trackRawFile = raw;
    trackFirstSector = first;
    trackSectorCount = sectors;
    trackDataOffset = uint64_t{first} * kRawSectorBytes;
    return kVcdOk;
}

bool TCorvinMPEGSource::ReadFileBytes(uint64_t offset, uint8_t* out, uint32_t length) {
    if (!file) return false;
    // The first comparison guards the unsigned subtraction. With 8000 bytes buffered from 10000, a
    // read of 2324 at 15000 fits (7324), while one at 16000 needs 8324 and refills.
    const bool inside = offset >= readAheadAt_ && offset - readAheadAt_ + length <= readAhead_.size();
    if (!inside) {
        readAhead_.resize(std::max<size_t>(kReadAheadBytes, length));
        readAheadAt_ = offset;
        const size_t got = SeekRaw(file, offset) ? RawFileRead(readAhead_.data(), 1, readAhead_.size(), file) : 0;
        // The size now tells how many bytes are valid. Near the end of the file a short refill is
        // normal and fails only when it does not cover the request.
        readAhead_.resize(got);
        if (got < length) return false;
    }
    std::memcpy(out, readAhead_.data() + (offset - readAheadAt_), length);
    return true;
}

bool TCorvinMPEGSource::ReadStream(uint64_t position, uint8_t* out, uint32_t length) {
    if (file) return ReadFileBytes(position, out, length);
    uint64_t at = position;
    return trackReader && trackReader->ReadAt(at, out, static_cast<int>(length)) == static_cast<int>(length);
}

// Results are stored only after a complete pass. A stopped or failed scan leaves scanned false, so
// the next call starts over, but accessPoints has been cleared by then.
int TCorvinMPEGSource::Scan() {
    if (scanned) return kVcdOk;
    if (!file && !trackReader) return kVcdFailed;
    const bool track = file == nullptr;
    uint64_t total = 0;
    if (track) {
        total = uint64_t{trackSectorCount} * kForm2UserBytes;
    } else if (RawFileSeek(file, 0, 0, 2) == 0) {
        total = RawFileTell(file);
    }
    if (total > kMaxSourceBytes) return kVcdCannotOpen;
    accessPoints.Clear();
    _MPEG_SCAN_STATE state;
    if (Raise(1, AsEventValue(total), 0)) return kVcdStopped;

    uint8_t chunk[kMpegChunkBytes];
    uint64_t position = 0;
    uint32_t pack = 0, skipped = 0;
    while (position < total) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kMpegChunkBytes, total - position));
        if (!ReadStream(position, chunk, count)) return kVcdCannotOpen;
        int64_t consumed = 0;
        const int result = ScanPack(chunk, count, true, state, consumed);
        // One pack per sector: a pack that runs past its chunk would be cut.
        if (result != 0 || consumed > count || consumed <= 0) {
            if (!track || ++skipped > kMaxSkippedTrackChunks) return kVcdNotProgramStream;
            // ScanPack may have left -1 or a value past the chunk here. Stepping by the whole
            // chunk keeps the position on a sector start; a plain file has no such grid to resume
            // from, so it is refused at once.
            consumed = count;
        } else if (state.pack.hasEntryPoint) {
            accessPoints.Append({pack, state.pack.entryTime});
        }
        position += static_cast<uint64_t>(consumed);
        // Skipped chunks count too, which keeps this index in step with packsSeen.
        ++pack;
        if (pack % kScanProgressPacks == 0 && Raise(1, AsEventValue(total), AsEventValue(position)))
            return kVcdStopped;
    }
    if (Raise(1, AsEventValue(total), AsEventValue(position))) return kVcdStopped;
    // An empty file, or one of packs that carry no video stream, is no
    // Video-CD track: it would play nothing.
    if (!state.videoSeen) return kVcdNotProgramStream;
    streamBytes = total;
    // What the scan read ahead is not trusted later: the file may change.
    readAhead_.clear();
    StoreResults(state);
    return kVcdOk;
}

void TCorvinMPEGSource::StoreResults(const _MPEG_SCAN_STATE& state) {
    hasAudio0 = state.audio0Seen;
    hasAudio1 = state.audio1Seen;
    hasAudio2 = state.audio2Seen;
    audioLayout = AudioLayoutOf(hasAudio0, hasAudio1, hasAudio2);
    packCount = state.packsSeen;
    // Time codes need not start at 0: a first GOP at 10 s and a last picture at 12.48 s give 2.48.
    // The access points are shifted by the same start.
    duration = std::max(state.lastPictureTime, state.lastGopTime) - state.firstGopTime;
    for (int i = 0; i < accessPoints.Count(); ++i) accessPoints[i].time -= state.firstGopTime;
    width = state.width;
    height = state.height;
    aspectRatio = state.aspectRatio;
    frameRate = state.frameRate;
    bitRate = state.bitRate;
    vbvBufferSize = state.vbvBufferSize;
    constrainedParameters = state.constrainedParameters;
    mpegVersion = state.mpegVersion;
    videoFormat = LookupVideoFormat(width, height, frameRate);
    cachedPackOffset = 0;
    cachedPackIndex = 0;
    scanned = true;
}

// Packs differ in length, so the index is reached by walking forward from the last pack found; a
// smaller index restarts at 0. Ascending calls therefore stay cheap. The outputs are written only
// on success.
int TCorvinMPEGSource::LocatePack(unsigned index, uint64_t& offset, int& length, _VCD_PACK_INFO& info) {
    if (!file || index >= packCount) return -1;
    if (index < cachedPackIndex) {
        cachedPackOffset = 0;
        cachedPackIndex = 0;
        readAhead_.clear();
    }
    // The file as it was scanned; a shorter one fails the read below.
    const uint64_t total = streamBytes;
    uint8_t chunk[kMpegChunkBytes];
    uint64_t at = cachedPackOffset;
    for (uint32_t pack = cachedPackIndex; at < total; ++pack) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kMpegChunkBytes, total - at));
        if (!ReadStream(at, chunk, count)) return -1;
        // A fresh state for each pack is enough, as PackInfoOf reads only the per-pack flags.
        _MPEG_SCAN_STATE state;
        int64_t consumed = 0;
        // The scan accepted only packs inside their chunk; anything else means
        // the file changed since.
        if (ScanPack(chunk, count, false, state, consumed) != 0 || consumed <= 0 || consumed > count) return -1;
        if (pack == index) {
            // Keeps the start of the pack found, not its end, so asking for the same index again
            // needs no restart.
            cachedPackOffset = static_cast<uint32_t>(at);
            cachedPackIndex = pack;
            offset = at;
            length = static_cast<int>(consumed);
            info = PackInfoOf(state);
            return 0;
        }
        at += static_cast<uint64_t>(consumed);
    }
    return -1;
}

int TCorvinMPEGSource::LocateTrackSector(int index, uint64_t& offset, int& length, uint8_t subheader[8]) {
    if (!trackRawFile || index < 0 || static_cast<uint32_t>(index) >= trackSectorCount) return -1;
    const uint64_t sector = trackDataOffset + uint64_t(index) * kRawSectorBytes;
    // The handle is shared with trackReader and possibly the caller, so its position is put back
    // even when the read fails.
    const uint64_t before = RawFileTell(trackRawFile);
    const bool read = SeekRaw(trackRawFile, sector + kSubheaderOffset) &&
                      RawFileRead(subheader, 1, kSubheaderBytes, trackRawFile) == kSubheaderBytes;
    SeekRaw(trackRawFile, before);
    if (!read) return -1;
    offset = sector + kForm2UserOffset;
    length = static_cast<int>(kForm2UserBytes);
    return 0;
}

int TCorvinMPEGSource::FormatDuration(char* out, size_t capacity) const {
    const double whole = std::floor(std::max(duration, 0.0));
    // The cap shows as 5999:59, as minutes are not split into hours.
    const int total = static_cast<int>(std::min(whole, 359999.0));
    // Times are sums of whole pictures over the rate; the small allowance
    // keeps 2.48 s at 25 fps from showing picture 11 through rounding.
    const int picture = static_cast<int>((duration - whole) * frameRate + 1e-6);
    const int written = std::snprintf(out, capacity, "%02d:%02d.%02d", total / 60, total % 60, picture);
    // snprintf returns the length it wanted: 8 characters into a capacity of 6 are reported as the
    // 5 that fit.
    return written < 0 ? 0 : std::min<int>(written, capacity ? static_cast<int>(capacity) - 1 : 0);
}
