// A track image (CCD, MDS, NRG, a CD-type UIF) onto CD-R or CD-RW: each of
// its sessions written at once after a cue sheet made from its table of
// contents. The raw stream of the image holds 2352-byte frames from track 1
// on, so a frame's place in the stream follows from its LBA; a later session
// must start where the drive says the next one may.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/array.h"
#include "common/byte_order.h"
#include "containers/raw_image.h"
#include "containers/track_image_file.h"
#include "containers/track_layout.h"
#include "optical/burn_job.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/file_cache.h"

namespace {

constexpr uint16_t kFeatureCdMastering = 0x002E;
constexpr uint8_t kMasteringSao = 0x20;  // byte 4 of the descriptor
constexpr uint8_t kControlData = 0x04;
constexpr uint8_t kPointNextArea = 0xB0;
// Holds the 4-byte header and 92 whole descriptors of 11 bytes (4 + 92 * 11 = 1016); a longer
// table is cut there.
constexpr uint32_t kRawTocBytes = 1024;
constexpr uint32_t kRawTocHeader = 4, kRawTocDescriptor = 11;

// One session to burn. The pointers lead into the entries of the image's stream, so a plan must
// not outlive them.
struct SessionPlan {
    std::vector<const _CORVIN_TRACK_STRUCTURE*> tracks;
    const _CORVIN_TRACK_STRUCTURE* leadOut = nullptr;
};

uint8_t ControlOf(const _CORVIN_TRACK_STRUCTURE& e) { return e.adrControl & 0x0F; }

// A data track whose mode is not 1 is announced as Mode 2 XA, without a look at its sectors.
uint8_t DataFormOf(const _CORVIN_TRACK_STRUCTURE& e) {
    if (!e.IsData()) return cdccue::kAudio;
    return e.mode == 1 ? cdccue::kMode1Raw : cdccue::kMode2XaRaw;
}

// The same choice as DataFormOf, for the lead-in and lead-out entries of the cue sheet, whose
// frames the job does not send. The two must agree on the mode.
uint8_t NoDataFormOf(const _CORVIN_TRACK_STRUCTURE& e) {
    if (!e.IsData()) return cdccue::kAudioNoData;
    return e.mode == 1 ? cdccue::kMode1NoData : cdccue::kMode2NoData;
}

// Table times count from 150 frames before LBA 0, so the result can be negative: start 150 with
// pregap 150 gives -150.
int64_t PregapStartLba(const _CORVIN_TRACK_STRUCTURE& e) {
    return int64_t{e.start} - e.pregap - kLbaZeroFrames;
}

// Where the drive lets the next session begin: the B0 point of the session
// just written, else the next writable address less the new pregap.
bool NextSessionStart(_CDC_HANDLE1* drive, uint8_t written, int64_t& lba) {
    std::vector<uint8_t> toc(kRawTocBytes, 0);
    if (ScsiReadToc(drive, 2, 0, toc.data(), kRawTocBytes)) {
        // The length field does not count its own two bytes, hence the 2 added. The cap keeps the
        // walk inside the buffer when the drive reports more.
        const uint32_t length = std::min<uint32_t>(ReadBe16(toc.data()) + 2u, kRawTocBytes);
        for (uint32_t at = kRawTocHeader; at + kRawTocDescriptor <= length; at += kRawTocDescriptor) {
            const uint8_t* d = toc.data() + at;
            if (d[0] != written || d[3] != kPointNextArea) continue;
            // The time in bytes 4 to 6 becomes an LBA: 10:02:00 is 10 * 4500 + 2 * 75 = 45150
            // frames, less 150 gives 45000.
            lba = int64_t{d[4]} * kFramesPerMinute + d[5] * kFramesPerSecond + d[6] - kLbaZeroFrames;
            return true;
        }
    }
    _CDC_TRACK_INFO track{};
    if (!CdcReadInvisibleTrackInfo(drive, track) || !track.nextWritableValid) return false;
    lba = int64_t{track.nextWritable} - kLbaZeroFrames;
    return true;
}

}  // namespace

int BurnJob::BurnTrackImage(CorvinImageFile& image) {
    routine_ = "cd-track";
    _CDC_HANDLE1* drive = settings_.drive;
    if (int rc = RequireWritableCd()) return rc;
    uint8_t mastering[kCdcMaxFeatureDescriptorLength] = {};
    if (!CdcGetCurrentFeature(drive, kFeatureCdMastering, mastering, sizeof(mastering)) ||
        (mastering[4] & kMasteringSao) == 0)
        return kBurnFailed;

    // The callback has to be in place before Open, which may ask for a password or a missing part.
    image.queryCallback = &BurnJob::AnswerImageQuery;
    image.queryUser = this;
    if (!image.Open(settings_.imagePath.c_str(), "rb"))
        return image.openError != 0 ? static_cast<int>(image.openError) : kBurnOpenFailed;
    CorvinRAWImage* stream = image.rawImage;
    if (!stream) return kBurnNoImage;
    const uint64_t frames = stream->Size() / kRawSectorSize;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    const uint32_t capacity = info.LastLeadOutFrames();
    // Equality already counts as no room: with a capacity of 359849, an image of 359698 frames
    // passes and one of 359699 does not.
    if (frames + kCdPregapFrames >= capacity) return kBurnNoSpace;

    // The sessions in the order of the table, each with its tracks and lead-out.
    std::vector<SessionPlan> sessions;
    uint8_t current = 0;
    for (const _CORVIN_TRACK_STRUCTURE& e : stream->Entries()) {
        if (e.Adr() != 1 || (!e.IsTrack() && e.point != kPointLeadOut)) continue;
        // A change of session number opens a new plan, so the entries of one session must stand
        // together in the table. The empty test covers the first entry, whatever its number.
        if (sessions.empty() || e.session != current) sessions.emplace_back(), current = e.session;
        if (e.IsTrack()) sessions.back().tracks.push_back(&e);
        else sessions.back().leadOut = &e;
    }
    if (sessions.empty()) return kBurnNoImage;
    for (const SessionPlan& s : sessions)
        if (s.tracks.empty() || !s.leadOut || s.tracks.size() > kMaxCueTracks) return kBurnNoImage;

    // Frame n of the stream is LBA base + n.
    const int64_t base = int64_t{stream->Track1Start()} - kLbaZeroFrames;
    // Whole frames only: 65536 / 2352 gives 27 frames, or 63504 bytes, per command. A very small
    // transfer limit still leaves one frame.
    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kRawSectorSize);
    std::vector<uint8_t> buffer(size_t{perCommand} * kRawSectorSize);
    CorvinWrapFile wrapper;
    wrapper.Attach(stream);
    // Closes the wrapper on each way out. The ring that reads through it lives inside the session
    // loop, so it is gone before this runs.
    struct Detach {
        CorvinWrapFile& file;
        ~Detach() { file.Close(); }
    } detach{wrapper};
    struct RingCloser {
        void operator()(_FILE_CACHE* ring) const { FileCacheDestroy(ring); }
    };

    int64_t expected = -static_cast<int64_t>(kCdPregapFrames);
    uint64_t done = 0;
    events_.Progress(0, frames);
    for (size_t number = 0; number < sessions.size(); ++number) {
        const SessionPlan& s = sessions[number];
        const int64_t first = PregapStartLba(*s.tracks.front());
        // Cue sheet and write addresses come from the image's table, so a session cannot be
        // shifted: the first has to begin at -150, a later one exactly where NextSessionStart put
        // it. For a later session this is known only after the one before it is on the disc.
        if (first != expected) return kBurnNoImage;
        const int64_t end = int64_t{s.leadOut->start} - kLbaZeroFrames;
        if (end <= std::max<int64_t>(first, 0)) return kBurnNoImage;

        if (int rc = StartSessionAtOnce(settings_.finalize ? cdcwp::kNoNextSession : cdcwp::kNextSessionAllowed))
            return rc;

        // An index 0 entry only where a track has a gap before index 1.
        std::vector<uint8_t> cue;
        const _CORVIN_TRACK_STRUCTURE& head = *s.tracks.front();
        CdcAppendCueEntry(cue, ControlOf(head), 0, 0, NoDataFormOf(head), first + kLbaZeroFrames);
        // Cue times are absolute frames again, as in the table: a track with start 20150 and
        // pregap 150 gets index 0 at 20000 and index 1 at 20150.
        for (const _CORVIN_TRACK_STRUCTURE* t : s.tracks) {
            if (t->pregap > 0)
                CdcAppendCueEntry(cue, ControlOf(*t), t->point, 0, DataFormOf(*t), PregapStartLba(*t) + kLbaZeroFrames);
            CdcAppendCueEntry(cue, ControlOf(*t), t->point, 1, DataFormOf(*t), t->start);
        }
        const _CORVIN_TRACK_STRUCTURE& tail = *s.tracks.back();
        CdcAppendCueEntry(cue, ControlOf(tail), kCdcCueLeadOutTrack, 1, NoDataFormOf(tail), s.leadOut->start);
        if (!CdcSendCueSheet(drive, cue.data(), static_cast<uint32_t>(cue.size()))) return Fail("SEND CUE SHEET");

        // Frames before the stream's first (the lead-in gap) go out as zeros.
        int64_t lba = first;
        // The buffer may still hold frames of the session before. With track 1 at 150, base is 0
        // and LBA -150 to -1 go out as five writes of 27 frames and one of 15. A session that
        // begins at or after base skips the loop, and its pregap is read from the stream.
        std::fill(buffer.begin(), buffer.end(), 0);
        while (lba < std::min(base, end)) {
            if (cancel_.load()) return kBurnFailed;
            const auto n = static_cast<uint32_t>(std::min<int64_t>(perCommand, std::min(base, end) - lba));
            if (!CdcWrite10(drive, static_cast<int32_t>(lba), n, buffer.data(), n * kRawSectorSize)) return FailWrite(lba, n);
            lba += n;
        }
        const uint64_t from = static_cast<uint64_t>(lba - base) * kRawSectorSize;
        const uint64_t length = lba < end ? static_cast<uint64_t>(end - lba) * kRawSectorSize : 0;
        // The ring covers just this session's bytes and is cut to whole frames: 1000000 bytes
        // become 425 * 2352 = 999600. When there is no ring, the loop below reads the wrapper
        // directly, which then needs the seek.
        std::unique_ptr<_FILE_CACHE, RingCloser> ring(
            settings_.ringBytes > 0 && length > 0
                ? FileCacheCreate(&wrapper, settings_.ringBytes / kRawSectorSize * kRawSectorSize, from, length, &cancel_)
                : nullptr);
        if (!ring) wrapper.Seek(static_cast<uint32_t>(from), static_cast<int32_t>(from >> 32), 0);
        while (lba < end) {
            if (cancel_.load()) return kBurnFailed;
            const auto n = static_cast<uint32_t>(std::min<int64_t>(perCommand, end - lba));
            const uint32_t want = n * kRawSectorSize;
            const uint32_t got = ring ? FileCacheRead(ring.get(), buffer.data(), want) : wrapper.Read(buffer.data(), want);
            // A cancel can also cut a read short, so the flag decides which of the two is
            // reported.
            if (got != want) return cancel_.load() ? kBurnFailed : kBurnShortRead;
            if (!CdcWrite10(drive, static_cast<int32_t>(lba), n, buffer.data(), want)) return FailWrite(lba, n);
            lba += n;
            done = std::min<uint64_t>(frames, static_cast<uint64_t>(lba - base));
            events_.Progress(done, frames);
        }
        ring.reset();
        // The drive must have finished this session before NextSessionStart can ask it where the
        // next one begins.
        if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
        if (number + 1 < sessions.size() && !NextSessionStart(drive, static_cast<uint8_t>(number + 1), expected))
            return Fail("READ TOC/PMA/ATIP");
    }
    events_.Closing();
    return SendSessionAtOncePage(cdcwp::kNoNextSession);
}
