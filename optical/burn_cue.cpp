// A CUE sheet with its BIN of 2352-byte frames onto CD-R or CD-RW: the whole
// session written at once from LBA -150 after a cue sheet that lists every
// track. A PREGAP that the file does not hold is written as empty frames
// before its track, so the table of contents and the data agree; the frames
// of the file between a track's INDEX 00 and INDEX 01 are its pregap on the
// disc, not the end of the track before. A sheet of several sessions is
// refused (kBurnCueSessions) rather than burned as one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/array.h"
#include "common/token_parse.h"
#include "containers/cue_file.h"
#include "containers/descriptor_text.h"
#include "byteio/edc_ecc.h"
#include "byteio/raw_file.h"
#include "optical/burn_job.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"

namespace {

constexpr uint8_t kControlData = 0x4;
constexpr uint32_t kLeadInFrames = 150;

struct RawFileCloser {
    void operator()(CorvinRAWFile* file) const { RawFileClose(file); }
};
using RawFilePtr = std::unique_ptr<CorvinRAWFile, RawFileCloser>;

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// An empty frame of a track: silence, or a data sector without user data
// that carries its own address.
void EmptyFrame(const _CUE_TRACK_INFO& track, int32_t lba, uint8_t* frame) {
    std::memset(frame, 0, kRawSectorSize);
    if (track.mode == kCueAudio) return;
    std::memset(frame + 1, 0xFF, 10);
    const auto absolute = static_cast<uint32_t>(lba + static_cast<int32_t>(kLeadInFrames));
    frame[12] = Bcd(absolute / 4500);
    frame[13] = Bcd(absolute / 75 % 60);
    frame[14] = Bcd(absolute % 75);
    if (track.mode == kCueMode2) {
        frame[15] = 2;
        frame[18] = frame[22] = 0x08;  // Form 1 data
        FinishMode2Form1Sector(frame);
    } else {
        frame[15] = 1;
        FinishMode1Sector(frame);
    }
}

uint8_t ControlOf(const _CUE_TRACK_INFO& track) {
    return static_cast<uint8_t>((track.mode == kCueAudio ? 0 : kControlData) | (track.flags >> 4));
}

uint8_t DataFormOf(const _CUE_TRACK_INFO& track) {
    if (track.mode == kCueAudio) return cdccue::kAudio;
    return track.mode == kCueMode2 ? cdccue::kMode2Raw : cdccue::kMode1Raw;
}

// Lead-in and lead-out carry no data: their forms follow the track beside them.
uint8_t NoDataFormOf(const _CUE_TRACK_INFO& track) {
    if (track.mode == kCueAudio) return cdccue::kAudioNoData;
    return track.mode == kCueMode2 ? cdccue::kMode2NoData : cdccue::kMode1NoData;
}

}  // namespace

int BurnJob::BurnCueImage() {
    routine_ = "cd-cue";
    _CDC_HANDLE1* drive = settings_.drive;
    if (int rc = RequireWritableCd()) return rc;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    const uint32_t capacity = info.LastLeadOutFrames();

    std::string text;
    CueSheetTracks sheet;
    if (!ReadDescriptorFile(settings_.imagePath, text)) return kBurnOpenFailed;
    if (!ParseCueSheetTracks(text, settings_.imagePath, sheet))
        return sheet.error != 0 ? static_cast<int>(sheet.error) : kBurnOpenFailed;
    if (sheet.tracks.empty() || sheet.tracks.size() > kMaxCueTracks) return kBurnOpenFailed;
    for (const _CUE_TRACK_INFO& track : sheet.tracks) {
        if (track.sectorSize != kRawSectorSize) return kBurnNoImage;
        if (track.session > 1) return kBurnCueSessions;
    }
    RawFilePtr data(RawFileOpen(sheet.dataPath.c_str(), "rb"));
    if (!data) return kBurnOpenFailed;
    // The frames are the file's data part: a WAVE file's samples alone.
    SheetData stored;
    if (const uint32_t error = LocateSheetData(sheet, *data, stored); error != 0) return static_cast<int>(error);
    const uint64_t frames64 = stored.bytes / kRawSectorSize;
    const auto dataStart = static_cast<int64_t>(stored.offset);
    if (RawFileSeek(data.get(), SeekLow(dataStart), SeekHigh(dataStart), 0) != 0) return kBurnOpenFailed;

    // Disc addresses: each track's PREGAP moves it and everything after it.
    // A track's frames in the file begin at its INDEX 00 when it has one.
    const size_t count = sheet.tracks.size();
    std::vector<uint64_t> fileStart(count), discStart(count);
    uint64_t shift = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t start = sheet.tracks[i].start;
        const uint32_t zero = sheet.tracks[i].index0;
        if (zero > start || (i > 0 && zero < sheet.tracks[i - 1].start)) return kBurnOpenFailed;
        fileStart[i] = i == 0 ? 0 : zero;
        discStart[i] = (i == 0 ? start : zero) + shift;  // index 0 of this track
        shift += sheet.tracks[i].pregap;
    }
    const uint64_t total = frames64 + shift;
    if (total + kLeadInFrames >= capacity) return kBurnNoSpace;

    if (int rc = StartSessionAtOnce(cdcwp::kNoNextSession)) return rc;

    // An index 0 entry only where the track has a gap before index 1: an
    // entry at the same address as the next is not a valid cue sheet.
    std::vector<uint8_t> cue;
    const _CUE_TRACK_INFO& first = sheet.tracks.front();
    CdcAppendCueEntry(cue, ControlOf(first), 0, 0, NoDataFormOf(first), 0);
    for (size_t i = 0; i < count; ++i) {
        const _CUE_TRACK_INFO& track = sheet.tracks[i];
        const auto number = static_cast<uint8_t>(i + 1);
        const uint64_t index1 = discStart[i] + track.pregap + (track.start - (i == 0 ? track.start : fileStart[i])) +
                                kLeadInFrames;
        if (i == 0)
            CdcAppendCueEntry(cue, ControlOf(track), number, 0, DataFormOf(track), 0);
        else if (index1 > discStart[i] + kLeadInFrames)
            CdcAppendCueEntry(cue, ControlOf(track), number, 0, DataFormOf(track), discStart[i] + kLeadInFrames);
        CdcAppendCueEntry(cue, ControlOf(track), number, 1, DataFormOf(track), index1);
    }
    const _CUE_TRACK_INFO& last = sheet.tracks.back();
    CdcAppendCueEntry(cue, ControlOf(last), kCdcCueLeadOutTrack, 1, NoDataFormOf(last), total + kLeadInFrames);
    if (!CdcSendCueSheet(drive, cue.data(), static_cast<uint32_t>(cue.size()))) return Fail("SEND CUE SHEET");

    // Every frame from -150 on: the lead-in gap, then each track's PREGAP
    // and its frames of the file.
    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kRawSectorSize);
    std::vector<uint8_t> buffer(size_t{perCommand} * kRawSectorSize);
    int64_t lba = -static_cast<int64_t>(kLeadInFrames);
    uint64_t done = 0;
    const uint64_t all = total + kLeadInFrames;
    events_.Progress(0, all);
    auto emptyRun = [&](const _CUE_TRACK_INFO& track, uint64_t length) -> int {
        for (uint64_t left = length; left > 0;) {
            if (cancel_.load()) return kBurnFailed;
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(perCommand, left));
            for (uint32_t k = 0; k < n; ++k)
                EmptyFrame(track, static_cast<int32_t>(lba + k), buffer.data() + size_t{k} * kRawSectorSize);
            if (!CdcWrite10(drive, static_cast<int32_t>(lba), n, buffer.data(), n * kRawSectorSize)) return FailWrite(lba, n);
            lba += n, left -= n, done += n;
            events_.Progress(done, all);
        }
        return kBurnOk;
    };
    if (int rc = emptyRun(first, kLeadInFrames)) return rc;
    for (size_t i = 0; i < count; ++i) {
        if (int rc = emptyRun(sheet.tracks[i], sheet.tracks[i].pregap)) return rc;
        const uint64_t end = i + 1 < count ? std::min<uint64_t>(fileStart[i + 1], frames64) : frames64;
        for (uint64_t at = std::min(fileStart[i], frames64); at < end;) {
            if (cancel_.load()) return kBurnFailed;
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(perCommand, end - at));
            if (RawFileRead(buffer.data(), 1, size_t{n} * kRawSectorSize, data.get()) != size_t{n} * kRawSectorSize) return kBurnShortRead;
            if (!CdcWrite10(drive, static_cast<int32_t>(lba), n, buffer.data(), n * kRawSectorSize)) return FailWrite(lba, n);
            lba += n, at += n, done += n;
            events_.Progress(done, all);
        }
    }
    if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    events_.Closing();
    return SendSessionAtOncePage(cdcwp::kNoNextSession);
}
