// An audio disc onto CD-R or CD-RW straight from its sector stream: the
// session written at once in raw 2352-byte blocks after a cue sheet that
// lists every track, from LBA -150 the silence that fills track 1's gap up
// to 2 seconds, then the stream, whose track 1 lead (what an opened image
// holds before its INDEX 01) is the rest of that gap. A track's pause is
// silence at the end of that track.
#include <algorithm>
#include <vector>

#include "byteio/sector_geometry.h"
#include "optical/audio_disc_source.h"
#include "optical/burn_job.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"

namespace {

constexpr uint8_t kControlAudio = 0x00;

}  // namespace

AudioDiscLayout AudioLayoutOf(const AudioDiscSource& disc) {
    AudioDiscLayout layout;
    const uint32_t lead = disc.AudioTrackCount() > 0 ? std::min(disc.AudioTrackLead(0), disc.AudioTrackSpan(0)) : 0;
    layout.silence = BurnJob::kCdPregapFrames - std::min<uint32_t>(lead, BurnJob::kCdPregapFrames);
    return layout;
}

std::vector<uint8_t> AudioCueSheet(const AudioDiscSource& disc) {
    std::vector<uint8_t> cue;
    CdcAppendCueEntry(cue, kControlAudio, 0, 0, cdccue::kAudioNoData, 0);
    const AudioDiscLayout layout = AudioLayoutOf(disc);
    uint64_t start = layout.StreamStart();
    for (uint32_t t = 0; t < disc.AudioTrackCount(); ++t) {
        const auto number = static_cast<uint8_t>(t + 1);
        const uint32_t span = disc.AudioTrackSpan(t);
        const uint32_t lead = std::min(disc.AudioTrackLead(t), span);
        if (t == 0) CdcAppendCueEntry(cue, kControlAudio, number, 0, cdccue::kAudio, 0);
        else if (lead > 0) CdcAppendCueEntry(cue, kControlAudio, number, 0, cdccue::kAudio, start);
        CdcAppendCueEntry(cue, kControlAudio, number, 1, cdccue::kAudio, start + lead);
        start += span;
    }
    CdcAppendCueEntry(cue, kControlAudio, kCdcCueLeadOutTrack, 1, cdccue::kAudioNoData, start);
    return cue;
}

int BurnJob::BurnAudioDisc(AudioDiscSource& disc) {
    routine_ = "cd-audio";
    _CDC_HANDLE1* drive = settings_.drive;
    const uint32_t tracks = disc.AudioTrackCount();
    const uint32_t total = disc.AudioTotalSectors();
    if (tracks == 0 || total == 0 || tracks > kMaxCueTracks) return kBurnNoImage;
    if (int rc = RequireWritableCd()) return rc;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    const AudioDiscLayout layout = AudioLayoutOf(disc);
    if (layout.StreamStart() + total > info.LastLeadOutFrames()) return kBurnNoSpace;
    if (int rc = StartSessionAtOnce(cdcwp::kNoNextSession)) return rc;

    const std::vector<uint8_t> cue = AudioCueSheet(disc);
    if (!CdcSendCueSheet(drive, cue.data(), static_cast<uint32_t>(cue.size()))) return Fail("SEND CUE SHEET");

    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kRawSectorSize);
    std::vector<uint8_t> buffer(size_t{perCommand} * kRawSectorSize, 0);
    const uint64_t all = layout.StreamStart() + total;
    // The stream's first sector goes to this LBA: in the gap when track 1
    // holds a lead.
    const int64_t streamLba = static_cast<int64_t>(layout.StreamStart()) - kCdPregapFrames;
    uint64_t done = 0;
    events_.Progress(0, all);
    for (int64_t lba = -int64_t{kCdPregapFrames}; lba < streamLba;) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(perCommand, streamLba - lba));
        if (cancel_.load()) break;
        if (!CdcWrite10(drive, static_cast<int32_t>(lba), n, buffer.data(), n * kRawSectorSize)) return FailWrite(lba, n);
        lba += n, done += n;
        events_.Progress(done, all);
    }
    for (uint32_t written = 0; written < total && !cancel_.load();) {
        const uint32_t n = std::min(perCommand, total - written);
        if (!disc.ReadAudioSectors(written, buffer.data(), n)) return kBurnShortRead;
        const auto lba = static_cast<int32_t>(streamLba + written);
        if (!CdcWrite10(drive, lba, n, buffer.data(), n * kRawSectorSize)) return FailWrite(lba, n);
        written += n, done += n;
        events_.Progress(done, all);
    }
    if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    // A cancelled run leaves the session open.
    if (cancel_.load()) return kBurnFailed;
    events_.Closing();
    return SendSessionAtOncePage(cdcwp::kNoNextSession);
}
