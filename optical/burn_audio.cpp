// An audio disc onto CD-R or CD-RW straight from its sector stream: the
// session written at once in raw 2352-byte blocks after a cue sheet that
// lists every track, 150 empty frames from LBA -150, then the stream. A
// track's pause is silence at the end of that track, so only track 1 has
// a gap before its index 1.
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

std::vector<uint8_t> AudioCueSheet(const AudioDiscSource& disc) {
    std::vector<uint8_t> cue;
    CdcAppendCueEntry(cue, kControlAudio, 0, 0, cdccue::kAudioNoData, 0);
    uint64_t start = 0;
    for (uint32_t t = 0; t < disc.AudioTrackCount(); ++t) {
        const auto number = static_cast<uint8_t>(t + 1);
        if (t == 0) CdcAppendCueEntry(cue, kControlAudio, number, 0, cdccue::kAudio, 0);
        CdcAppendCueEntry(cue, kControlAudio, number, 1, cdccue::kAudio, start + BurnJob::kCdPregapFrames);
        start += disc.AudioTrackSpan(t);
    }
    CdcAppendCueEntry(cue, kControlAudio, kCdcCueLeadOutTrack, 1, cdccue::kAudioNoData,
                      uint64_t{disc.AudioTotalSectors()} + BurnJob::kCdPregapFrames);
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
    if (uint64_t{total} + kCdPregapFrames > info.LastLeadOutFrames()) return kBurnNoSpace;
    if (int rc = StartSessionAtOnce(cdcwp::kNoNextSession)) return rc;

    const std::vector<uint8_t> cue = AudioCueSheet(disc);
    if (!CdcSendCueSheet(drive, cue.data(), static_cast<uint32_t>(cue.size()))) return Fail("SEND CUE SHEET");

    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kRawSectorSize);
    std::vector<uint8_t> buffer(size_t{perCommand} * kRawSectorSize, 0);
    const uint64_t all = uint64_t{total} + kCdPregapFrames;
    uint64_t done = 0;
    events_.Progress(0, all);
    for (int64_t lba = -int64_t{kCdPregapFrames}; lba < 0;) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(perCommand, -lba));
        if (cancel_.load()) break;
        if (!CdcWrite10(drive, static_cast<int32_t>(lba), n, buffer.data(), n * kRawSectorSize)) return FailWrite(lba, n);
        lba += n, done += n;
        events_.Progress(done, all);
    }
    for (uint32_t written = 0; written < total && !cancel_.load();) {
        const uint32_t n = std::min(perCommand, total - written);
        if (!disc.ReadAudioSectors(written, buffer.data(), n)) return kBurnShortRead;
        if (!CdcWrite10(drive, static_cast<int32_t>(written), n, buffer.data(), n * kRawSectorSize))
            return FailWrite(written, n);
        written += n, done += n;
        events_.Progress(done, all);
    }
    if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    // A cancelled run leaves the session open.
    if (cancel_.load()) return kBurnFailed;
    events_.Closing();
    return SendSessionAtOncePage(cdcwp::kNoNextSession);
}
