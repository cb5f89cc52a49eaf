// The changed compilation added to the disc it was opened from: the
// dispatch by the disc in the drive, and the new session on CD-R and CD-RW,
// written at once after a cue sheet of one data track. The disc must still
// be the one that was opened: its table of contents and volume descriptors
// are checked against the opened ones before anything is laid out or written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/array.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "containers/raw_image.h"
#include "containers/track_layout.h"
#include "optical/burn_append_support.h"
#include "optical/burn_compilation.h"
#include "optical/burn_job.h"
#include "optical/cd_mem_mgr.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/raw_cd_image_file.h"

namespace {

constexpr uint32_t kRawTocBytes = 1024;
constexpr uint8_t kFullTocFormat = 2;
constexpr uint8_t kControlData = 0x04;
// A session this short is padded with zeros; some readers stumble on less.
constexpr uint32_t kMinSessionBlocks = 300;
constexpr uint32_t kDescriptorStart = 16;

}  // namespace

int BurnJob::LayOutSession(CorvinCDMemMgr& buffer, uint32_t first, uint64_t& end) {
    if (int rc = LayOutCompilation(buffer)) return rc;
    end = burnappend::StreamBlocks(buffer);
    if (end <= first) return kBurnWrongDisc;  // nothing new after the start
    if (end - first < kMinSessionBlocks) {
        // The added blocks read as zeros.
        if (buffer.AllocAt(nullptr, static_cast<uint32_t>(end), static_cast<uint32_t>(first + kMinSessionBlocks - end),
                           true) != kCDMemOk)
            return kBurnFailed;
        end = burnappend::StreamBlocks(buffer);
    }
    return kBurnOk;
}

// A track table is shared by every disc written the same way: the volume
// descriptors the compilation was opened with must also lie at the start of
// one of the disc's data tracks. A disc without any cannot be told apart
// and is refused.
int BurnJob::CheckDescriptors() {
    auto* disc = dynamic_cast<CorvinRawCDImageFile*>(settings_.compilation->OpenedImage());
    const auto* entries = burnappend::OpenedDiscEntries(disc);
    if (entries == nullptr) return kBurnNoImage;
    if (disc->volumeArea.empty()) return kBurnWrongDisc;
    const auto count = static_cast<uint32_t>(disc->volumeArea.size());
    std::vector<uint8_t> now(size_t{count} * kUserDataSize);
    for (const _CORVIN_TRACK_STRUCTURE* track : burnappend::TracksOf(*entries)) {
        const uint32_t frames = TocEntryFrames(*track);
        if (!track->IsData() || frames < kLbaZeroFrames) continue;
        const uint32_t lba = frames - kLbaZeroFrames + kDescriptorStart;
        bool same = true;
        for (uint32_t i = 0; same && i < count; ++i)
            same = CdcRead10(settings_.drive, lba + i, 1, now.data() + size_t{i} * kUserDataSize, kUserDataSize) &&
                   std::memcmp(now.data() + size_t{i} * kUserDataSize, disc->volumeArea[i].data(), kUserDataSize) == 0;
        if (same) return kBurnOk;
    }
    return kBurnWrongDisc;
}

void BurnJob::ContinueMultisession() {
    BurnCompilation* compilation = settings_.compilation;
    if (compilation == nullptr) {
        BurnFreshDisc();
        return;
    }
    // Nothing to add: no command reaches the drive.
    if (!compilation->Modified()) {
        result_ = kBurnNotModified;
        return;
    }
    _CDC_HANDLE1* drive = settings_.drive;
    CdcRezeroUnit(drive);
    _CDC_DISC_INFO info{};
    uint16_t profile = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles;
    if (!CdcReadDiscInfo(drive, info)) {
        result_ = Fail("READ DISC INFORMATION");
    } else if (info.discStatus == 0 && info.lastSessionState == 0) {
        // A blank disc in place of the opened one takes the whole compilation.
        BurnFreshDisc();
        return;
    } else if (!CdcGetProfiles(drive, profiles, &profile)) {
        result_ = Fail("GET CONFIGURATION");
    } else if (profile == burnprofile::kCdR || profile == burnprofile::kCdRw) {
        result_ = AppendCd(info);
    } else if (profile == burnprofile::kDvdPlusR || profile == burnprofile::kDvdPlusRDl) {
        result_ = AppendDvd(DvdAppend::PlusR, info);
    } else if (profile == burnprofile::kDvdMinusR || profile == burnprofile::kDvdMinusRDl ||
               profile == burnprofile::kDvdMinusRDlJump) {
        result_ = AppendDvd(DvdAppend::MinusR, info);
    } else if (profile == burnprofile::kDvdMinusRw || profile == burnprofile::kDvdMinusRwSeq) {
        result_ = AppendDvd(DvdAppend::MinusRw, info);
    } else if (profile == burnprofile::kDvdPlusRw) {
        result_ = AppendDvd(DvdAppend::PlusRw, info);
    }
    if (eject_) CdcStartStopUnit(drive, 1);
}

int BurnJob::AppendCd(const _CDC_DISC_INFO& info) {
    routine_ = "cd-append";
    _CDC_HANDLE1* drive = settings_.drive;
    if (info.discStatus != 1) return kBurnDiscClosed;
    const auto* entries = burnappend::OpenedDiscEntries(settings_.compilation->OpenedImage());
    if (entries == nullptr) return kBurnNoImage;
    const uint8_t lastSession = entries->back().session;
    const auto tracks = burnappend::TracksOf(*entries);
    if (tracks.empty()) return kBurnNoImage;

    // Every track of the disc is one of the opened disc, at the same place,
    // and none is missing.
    std::vector<uint8_t> toc(kRawTocBytes, 0);
    if (!ScsiReadToc(drive, kFullTocFormat, 0, toc.data(), kRawTocBytes))
        return FailWith(kBurnWrongDisc, "READ TOC/PMA/ATIP");
    int64_t next = -1;  // LBA of the new session's pregap
    if (!burnappend::FullTocMatches(toc, tracks, lastSession, next)) return kBurnWrongDisc;
    if (int rc = CheckDescriptors()) return rc;
    if (next < 0) {
        _CDC_TRACK_INFO track{};
        if (!CdcReadInvisibleTrackInfo(drive, track) || !track.nextWritableValid)
            return FailWith(kBurnWrongDisc, "READ TRACK INFORMATION");
        next = int64_t{track.nextWritable} - kCdPregapFrames;
    }
    const uint8_t number = static_cast<uint8_t>(tracks.back()->point + 1);
    if (next < 0 || number > kMaxTrackNumber) return kBurnNoNextSession;
    const auto first = static_cast<uint32_t>(next + kCdPregapFrames);  // the session's first data block

    CorvinCDMemMgr buffer(kUserDataSize, settings_.workFolder.c_str(), first, CorvinCDMemMgr::kDefaultEndBlock);
    uint64_t end = 0;
    if (int rc = LayOutSession(buffer, first, end)) return rc;
    if (end + kCdPregapFrames >= info.LastLeadOutFrames()) return kBurnNoSpace;
    const auto sessionBlocks = static_cast<uint32_t>(end - first);

    if (int rc = StartSessionAtOnce(settings_.finalize ? cdcwp::kNoNextSession : cdcwp::kNextSessionAllowed)) return rc;

    uint8_t cue[4 * kCdcCueEntryLength];
    const uint32_t pregapFrames = static_cast<uint32_t>(next) + kLbaZeroFrames;
    CdcPutCueEntry(cue, kControlData, 0, 0, cdccue::kMode1NoData, 0);
    CdcPutCueEntry(cue + 8, kControlData, number, 0, cdccue::kMode1User, pregapFrames);
    CdcPutCueEntry(cue + 16, kControlData, number, 1, cdccue::kMode1User, pregapFrames + kCdPregapFrames);
    CdcPutCueEntry(cue + 24, kControlData, kCdcCueLeadOutTrack, 1, cdccue::kAudioNoData,
                   pregapFrames + kCdPregapFrames + sessionBlocks);
    if (!CdcSendCueSheet(drive, cue, sizeof(cue))) return Fail("SEND CUE SHEET");

    // The pregap goes out as zero sectors before the data.
    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kUserDataSize);
    std::vector<uint8_t> zeros(size_t{perCommand} * kUserDataSize, 0);
    for (uint32_t done = 0; done < kCdPregapFrames;) {
        if (cancel_.load()) return kBurnFailed;
        const uint32_t n = std::min(perCommand, kCdPregapFrames - done);
        const auto lba = static_cast<int32_t>(next + done);
        if (!CdcWrite10(drive, lba, n, zeros.data(), n * kUserDataSize)) return FailWrite(lba, n);
        done += n;
    }
    if (int rc = WriteBlocks(buffer, uint64_t{first} * kUserDataSize, first, sessionBlocks, sessionBlocks, perCommand)) return rc;
    if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    events_.Closing();
    return SendSessionAtOncePage(cdcwp::kNoNextSession);
}
