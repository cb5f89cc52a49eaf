// -conv nrg: the source's sectors at their disc frames, written by the NRG
// writer the disc copy uses. Track images keep their own table; a CUE sheet's
// tracks lie where its data file holds them; any other image becomes one
// Mode 1 track of 2048-byte sectors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/cue_file.h"
#include "containers/nrg_writer.h"
#include "containers/track_image_file.h"
#include "document/convert_image.h"
#include "document/convert_support.h"

using namespace convert;

namespace {

constexpr uint8_t kAdrControlAudio = 0x10;
constexpr uint8_t kAdrControlData = 0x14;
constexpr uint8_t kAdrMask = 0xF0;
constexpr uint8_t kAdrPositional = 0x10;

uint8_t KindOfEntry(const _CORVIN_TRACK_STRUCTURE& e) {
    if (!e.IsData()) return kNrgKindAudio;
    return e.mode == 2 ? kNrgKindMode2 : kNrgKindMode1;
}

// The image's own TOC: its tracks and lead-outs at their frames. A length
// that runs into the session's next track or past its lead-out is cut there.
bool ImageLayout(const CorvinImageFile& image, std::vector<NrgTrack>& layout) {
    if (image.rawImage == nullptr) return false;
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    for (const auto& e : image.rawImage->Entries())
        if ((e.adrControl & kAdrMask) == kAdrPositional && (e.IsTrack() || e.point == kPointLeadOut))
            entries.push_back(e);
    auto boundOf = [&](const _CORVIN_TRACK_STRUCTURE& track) {
        uint64_t end = uint64_t{track.start} + track.length;
        for (const auto& other : entries)
            if (other.session == track.session && (other.point == kPointLeadOut || other.start > track.start))
                end = std::min<uint64_t>(end, other.start);
        return end;
    };
    for (const auto& e : entries) {
        NrgTrack t{e.session, e.adrControl, e.point, e.start, KindOfEntry(e), 0, 0};
        if (e.IsTrack()) {
            const uint64_t end = boundOf(e);
            if (end < e.start) return false;
            t.length = static_cast<uint32_t>(end - e.start);
            t.pregap = e.pregap;
        }
        layout.push_back(t);
    }
    return !layout.empty();
}

// The sectors of a sheet's data file before its first track's INDEX 01: a
// pregap the file holds.
uint32_t SheetHeldPregap(const CorvinCUEFile& cue) { return cue.tracks.IsEmpty() ? 0 : cue.tracks[0].start; }

// One session of the sheet's tracks; each runs to the next one's start, the
// last one to the end of the data file. A pregap the file holds before the
// first track stays its pregap, before block 0, where an NRG image has room
// for two seconds.
bool CueLayout(const CorvinCUEFile& cue, std::vector<NrgTrack>& layout) {
    const auto count = static_cast<size_t>(cue.tracks.Count());
    if (count == 0) return false;
    const uint64_t fileSectors = cue.sectorCount;
    const uint32_t held = SheetHeldPregap(cue);
    for (size_t i = 0; i < count; ++i) {
        const _CUE_TRACK_INFO& c = cue.tracks[static_cast<int>(i)];
        const uint64_t start = c.start;
        const uint64_t end = i + 1 < count ? cue.tracks[static_cast<int>(i + 1)].start : fileSectors;
        if (start >= fileSectors || end <= start || end > fileSectors || c.trackNumber < 1 ||
            c.trackNumber > kMaxTrackNumber)
            return false;
        const bool audio = c.mode == kCueAudio;
        const uint8_t kind = audio || c.mode == kCueMode0 ? kNrgKindAudio : c.mode == kCueMode2 ? kNrgKindMode2 : kNrgKindMode1;
        layout.push_back({1, audio ? kAdrControlAudio : kAdrControlData, static_cast<uint8_t>(c.trackNumber),
                          static_cast<uint32_t>(start - held + kNrgFramesBeforeBlockZero), kind,
                          static_cast<uint32_t>(end - start), c.start - std::min(c.index0, c.start)});
    }
    const NrgTrack& first = layout.front();
    layout.push_back({1, first.adrControl, kNrgLeadOutPoint,
                      static_cast<uint32_t>(fileSectors - held + kNrgFramesBeforeBlockZero), first.kind, 0, 0});
    return true;
}

// One Mode 1 track over the whole stream, its last sector padded.
bool PlainLayout(uint64_t size, std::vector<NrgTrack>& layout) {
    const uint64_t sectors = (size + kUserDataSize - 1) / kUserDataSize;
    if (sectors + kNrgFramesBeforeBlockZero > UINT32_MAX) return false;
    const auto end = static_cast<uint32_t>(sectors + kNrgFramesBeforeBlockZero);
    layout.push_back({1, kAdrControlData, 1, kNrgFramesBeforeBlockZero, kNrgKindMode1, end - kNrgFramesBeforeBlockZero, 0});
    layout.push_back({1, kAdrControlData, kNrgLeadOutPoint, end, kNrgKindMode1, 0, 0});
    return true;
}

// Raw 2352-byte sectors of a CUE sheet's data file or a track image's
// stream; stream sector 0 lies at block `firstBlock`. Right before it lies
// the first pregap the track image's file holds, when it holds one with
// something in it; what lies before that is zeros.
class RawStreamSource : public NrgSectorSource {
public:
    RawStreamSource(CorvinCUEFile& stream, int64_t firstBlock, convert::Progress& progress, CorvinRAWFile* heldData,
                    const HeldPregap& held)
        : stream_(stream), firstBlock_(firstBlock), progress_(progress), heldData_(heldData), held_(held) {}

    bool ReadSectors(int64_t block, uint32_t count, uint8_t* out) override {
        const int64_t sector = block - firstBlock_;
        const uint32_t before = sector >= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(-sector, count));
        for (uint32_t i = 0; i < before; ++i) {
            const int64_t inHeld = sector + i + held_.sectors;
            uint8_t* into = out + size_t{i} * kRawSectorSize;
            if (heldData_ == nullptr || inHeld < 0) std::memset(into, 0, kRawSectorSize);
            else if (!ReadHeldPregap(*heldData_, held_, static_cast<uint32_t>(inHeld), 1, into)) return false;
        }
        if (before == count) return true;
        const auto at = static_cast<uint64_t>(sector + before) * kRawSectorSize;
        const uint64_t bytes = uint64_t{count - before} * kRawSectorSize;
        return bytes <= UINT32_MAX &&
               stream_.ReadRawBytes(at, out + size_t{before} * kRawSectorSize, static_cast<uint32_t>(bytes));
    }
    bool Progress(uint64_t done, uint64_t total) override {
        return progress_.Step(done, total);
    }

private:
    CorvinCUEFile& stream_;
    int64_t firstBlock_;
    convert::Progress& progress_;
    CorvinRAWFile* heldData_;
    HeldPregap held_;
};

// The 2048-byte stream of any other image from block 0; the last sector of a
// stream that ends inside it is padded.
class UserStreamSource : public NrgSectorSource {
public:
    UserStreamSource(CorvinFile& file, uint64_t size, convert::Progress& progress)
        : file_(file), size_(size), progress_(progress) {}

    bool ReadSectors(int64_t block, uint32_t count, uint8_t* out) override {
        std::memset(out, 0, size_t{count} * kUserDataSize);
        const int64_t end = block + count;
        if (end <= 0) return true;  // all before block 0
        const int64_t first = std::max<int64_t>(block, 0);
        const uint64_t from = static_cast<uint64_t>(first) * kUserDataSize;
        const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(end) * kUserDataSize, size_);
        if (from >= to) return true;
        const auto want = static_cast<uint32_t>(to - from);
        const auto at = static_cast<int64_t>(from);
        uint8_t* into = out + static_cast<size_t>(first - block) * kUserDataSize;
        return file_.Seek(SeekLow(at), SeekHigh(at), 0) == 0 && file_.Read(into, want) == want;
    }
    bool Progress(uint64_t done, uint64_t total) override {
        return progress_.Step(done, total);
    }

private:
    CorvinFile& file_;
    uint64_t size_;
    convert::Progress& progress_;
};

EngineErrorCode CodeOfWrite(int result) {
    switch (result) {
    case kNrgWriteOk: return 0;
    case kNrgWriteSource: return kErrReadImageData;
    case kNrgWriteOutput: return kErrWriteFile;
    default: return kErrFailed;
    }
}

}  // namespace

EngineErrorCode ConvertToNrg(const std::string& sourcePath, const std::string& target, ConvertListener& listener,
                                DocumentPrompts* prompts) {
    Source source(listener, prompts);
    if (const EngineErrorCode code = OpenSource(sourcePath, source); code != 0) return code;
    std::vector<NrgTrack> layout;
    uint32_t sectorSize = kRawSectorSize;
    uint64_t size = 0;
    bool laidOut = false;
    if (source.image != nullptr) {
        laidOut = ImageLayout(*source.image, layout);
    } else if (source.cue != nullptr) {
        if (SheetHeldPregap(*source.cue) > kNrgFramesBeforeBlockZero) return Stop(source, kErrCuePregapInFile);
        laidOut = CueLayout(*source.cue, layout);
    } else {
        sectorSize = kUserDataSize;
        if (const EngineErrorCode code = StreamSize(source, size); code != 0) return code;
        laidOut = PlainLayout(size, layout);
    }
    if (!laidOut) return Stop(source, kErrFailed);
    if (const EngineErrorCode code = TargetsAreFree(source, {target}); code != 0) return code;
    StagedOutput out(target);
    if (!out.Create()) return StopCreate(source, out, kErrFailed);

    Progress progress(source);
    progress.Start();
    int written;
    if (sectorSize == kRawSectorSize) {
        const int64_t firstBlock = source.image != nullptr
                                       ? int64_t{source.image->rawImage->Track1Start()} - kNrgFramesBeforeBlockZero
                                       : -int64_t{SheetHeldPregap(*source.cue)};
        HeldPregap held;
        CorvinRAWFile* heldData = nullptr;
        if (source.image != nullptr && FindHeldFirstPregap(*source.image, held))
            heldData = source.image->rawImage->DataStream();
        RawStreamSource reader(*source.cue, firstBlock, progress, heldData, held);
        written = WriteNrgImage(out.Raw(), layout, sectorSize, kSectorsPerBlock, reader);
    } else {
        UserStreamSource reader(*source.file, size, progress);
        written = WriteNrgImage(out.Raw(), layout, sectorSize, kSectorsPerBlock, reader);
    }
    if (EngineErrorCode code = CodeOfWrite(written); code != 0) return progress.Fail(code);
    if (const EngineErrorCode code = CheckStoredDigest(source, progress, 1, 1); code != 0) return code;
    if (const EngineErrorCode code = out.Commit(); code != 0) return progress.Fail(code, out.Errno());
    progress.Finish(ConvertFinish::Done);
    return 0;
}
