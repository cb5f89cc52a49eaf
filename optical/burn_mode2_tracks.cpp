// A Video CD onto CD-R or CD-RW track at once: the document lays its tracks
// out into a work folder, then each track is written as 2,332-byte Mode 2
// blocks (subheader and data; the recorder adds EDC and, for the ISO track's
// Form 1 sectors, the parity) at the next writable address the recorder
// reports, and the session is closed.
#include <algorithm>
#include <string>
#include <vector>

#include "byteio/raw_file.h"
#include "optical/burn_job.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/mode2_track_source.h"

namespace {

constexpr uint32_t kMode2BlockBytes = 2332;
// A track-at-once track after the first starts behind the run-out and the
// pregap the recorder writes; the layout counts them as the track's gap.
constexpr uint32_t kTrackGapSectors = 152;
// The Form 2 submode of an empty gap sector.
constexpr uint8_t kGapSubmode = 0x20;

// The work folder of one burn, removed with whatever the preparation left.
struct WorkFolder {
    std::string path;
    ~WorkFolder() {
        if (!path.empty()) DeleteFolderTree(path.c_str());
    }
};

}  // namespace

int BurnJob::SendMode2Page() {
    uint8_t page[kCdcWriteParametersLength];
    const uint8_t trackMode = settings_.finalize ? cdcwp::kNoNextSession : cdcwp::kNextSessionAllowed;
    CdcBuildWriteParameters(page, static_cast<uint8_t>(cdcwp::kTrackAtOnce | (settings_.testWrite ? cdcwp::kTestWrite : 0)),
                            trackMode, cdcwp::kMode2Form2Subheader, false);
    return CdcModeSelect10(settings_.drive, 1, 0, page, sizeof(page)) ? kBurnOk : Fail("MODE SELECT(10)");
}

int BurnJob::WriteMode2Track(Mode2TrackSource& disc, uint32_t first, uint32_t length, uint32_t perCommand,
                             uint64_t& done, uint64_t total) {
    _CDC_HANDLE1* drive = settings_.drive;
    _CDC_TRACK_INFO track{};
    if (!CdcReadInvisibleTrackInfo(drive, track)) return Fail("READ TRACK INFORMATION");
    // The layout's pointers (entries, directory records) name the track's
    // sectors by address: a recorder that starts the track earlier gets
    // empty sectors first, one that starts it later cannot hold this layout.
    if (!track.nextWritableValid || track.nextWritable > first) return kBurnFailed;
    if (int rc = SendMode2Page()) return rc;
    std::vector<uint8_t> buffer(size_t{perCommand} * kMode2BlockBytes);
    uint32_t lba = track.nextWritable;
    for (uint32_t lead = first - lba; lead > 0;) {
        if (cancel_.load()) return kBurnFailed;
        const uint32_t count = std::min(perCommand, lead);
        std::fill(buffer.begin(), buffer.end(), 0);
        for (uint32_t i = 0; i < count; ++i)
            buffer[size_t{i} * kMode2BlockBytes + 2] = buffer[size_t{i} * kMode2BlockBytes + 6] = kGapSubmode;
        if (!CdcWrite10(drive, static_cast<int32_t>(lba), count, buffer.data(), count * kMode2BlockBytes))
            return FailWrite(lba, count);
        lba += count;
        lead -= count;
    }
    for (uint32_t written = 0; written < length;) {
        if (cancel_.load()) return kBurnFailed;
        const uint32_t count = std::min(perCommand, length - written);
        if (disc.ReadBlocks(first + written, buffer.data(), count) != count) return kBurnShortRead;
        if (!CdcWrite10(drive, static_cast<int32_t>(lba), count, buffer.data(), count * kMode2BlockBytes))
            return FailWrite(lba, count);
        written += count;
        lba += count;
        done += count;
        events_.Progress(done, total);
    }
    return CdcSynchronizeCache(drive) ? kBurnOk : Fail("SYNCHRONIZE CACHE");
}

int BurnJob::BurnMode2Tracks(Mode2TrackSource& disc) {
    routine_ = "cd-mode2";
    _CDC_HANDLE1* drive = settings_.drive;
    if (int rc = RequireWritableCd()) return rc;
    WorkFolder work{CreateTempFolder(settings_.workFolder).Text()};
    if (work.path.empty()) return kBurnFailed;
    struct Finish {
        Mode2TrackSource& disc;
        ~Finish() { disc.Finish(); }
    } finish{disc};
    events_.Status("Preparing data");
    if (disc.PrepareTracks(work.path.c_str(), events_, cancel_) != 0) return kBurnFailed;
    if (cancel_.load()) return kBurnFailed;

    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    const uint64_t total = disc.TotalSectors();
    // The lead-out of the session follows its last track at the latest here.
    if (total + kCdPregapFrames > info.LastLeadOutFrames()) return kBurnNoSpace;
    if (int rc = SendMode2Page()) return rc;
    // The speed is a wish; a drive that cannot meet it writes all the same.
    CdcSetCdSpeed(drive, 0xFFFF, settings_.writeSpeed);
    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kMode2BlockBytes);

    uint64_t done = 0;
    events_.Progress(0, total);
    for (int t = 0; t < disc.TrackCount(); ++t) {
        if (cancel_.load()) return kBurnFailed;
        if (t > 0) {
            bool ready = false;
            CdcTestUnitReady(drive, ready);
            done += kTrackGapSectors;
        }
        uint32_t first = 0, length = 0;
        disc.TrackExtent(t, first, length);
        events_.Status("Burning VCD (" + std::to_string(t + 1) + " / " + std::to_string(disc.TrackCount()) + ")");
        if (int rc = WriteMode2Track(disc, first, length, perCommand, done, total)) return rc;
    }
    events_.Status("Closing session now, please wait ...");
    if (int rc = SendMode2Page()) return rc;
    if (!CdcCloseTrackSession(drive, false, false, true, 0)) return Fail("CLOSE TRACK/SESSION");
    events_.Progress(total, total);
    return kBurnOk;
}
