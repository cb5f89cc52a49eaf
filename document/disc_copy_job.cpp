#include "document/disc_copy_job.h"

#include <string.h>
#include <strings.h>

#include <filesystem>

#include "document/document_prompts.h"
#include "document/optical_drives.h"
#include "optical/cdc_commands.h"
#include "optical/copy_support.h"
#include "optical/disc_copy.h"

namespace {

// The copier a target's extension asks for: a track image keeps every
// track, audio included. CCD and MDS have no copier: -1.
int CopyFormatFor(const std::string& target, std::string& output) {
    const std::string extension = std::filesystem::path(target).extension().string();
    const auto is = [&extension](const char* text) { return strcasecmp(extension.c_str(), text) == 0; };
    output = target;
    if (is(".cue")) {
        // The copier writes the BIN under this name and the sheet beside it.
        output = std::filesystem::path(target).replace_extension(".bin").string();
        return kCopyBinCue;
    }
    if (is(".nrg")) return kCopyNrg;
    if (is(".uif")) return kCopyUif;
    if (is(".ccd") || is(".mds")) return -1;
    return kCopyIso;
}

bool DiscHasAudio(_CDC_HANDLE1* drive) {
    _Array<_CDC_TOC_DESC> toc;
    uint8_t first = 1, last = 0;
    if (!CdcReadToc(drive, first, last, toc)) return false;
    for (int i = 0; i < toc.Count(); ++i)
        if ((toc[i].control & copyjob::kControlData) == 0) return true;
    return false;
}

// The copier's gauge as job events; the track question goes to the prompts,
// and without them is answered by the last session's first track.
class JobCopyReporter : public CopyReporter {
public:
    JobCopyReporter(_CDC_HANDLE1* drive, DocumentPrompts* prompts,
                    std::function<void(uint32_t position, uint32_t maximum)> step)
        : drive_(drive), prompts_(prompts), step_(std::move(step)) {}
    void SyncGauge(uint32_t, uint32_t maximum, uint32_t position) override {
        maximum_ = maximum;
        SyncGaugePosition(position);
    }
    void SyncGaugePosition(uint32_t position) override { step_(position, maximum_); }
    bool SyncAskSession(const _Array<_CDC_TOC_DESC>& tracks, uint32_t lastBlock, uint32_t& chosen) override {
        const _bufferPtr<char> answer = CdcReadSessionInfo(drive_, 1);
        uint32_t start = 0, track = 1;
        copyjob::SessionStart(reinterpret_cast<const uint8_t*>(answer.Data()),
                              static_cast<uint32_t>(answer.Capacity()), static_cast<uint32_t>(tracks.Count()), start,
                              track);
        chosen = track - 1;
        if (prompts_ == nullptr) return true;
        std::vector<DiscTrackEntry> toc;
        for (int i = 0; i < tracks.Count(); ++i) toc.push_back({tracks[i].track, tracks[i].control, tracks[i].start});
        uint32_t index = chosen;
        if (!prompts_->ChooseDiscTrack(toc, lastBlock, index) || index >= toc.size()) return false;
        chosen = index;
        return true;
    }

private:
    _CDC_HANDLE1* drive_;
    DocumentPrompts* prompts_;
    uint32_t maximum_ = 100;
    std::function<void(uint32_t, uint32_t)> step_;
};

}  // namespace

DiscCopyJob::DiscCopyJob(std::shared_ptr<const OpticalDriveScan> drives, int index, uint32_t maxTransfer,
                         std::string target, JobProgressSink progress)
    : DiscCopyJob(std::move(drives), index, maxTransfer, std::move(target), std::make_shared<Copying>(),
                  std::move(progress)) {}

DiscCopyJob::DiscCopyJob(std::shared_ptr<const OpticalDriveScan> drives, int index, uint32_t maxTransfer,
                         std::string target, std::shared_ptr<Copying> copying, JobProgressSink progress)
    : DriveBesideJob(copying, std::move(progress)),
      copying_(std::move(copying)),
      drives_(std::move(drives)),
      index_(index),
      maxTransfer_(maxTransfer),
      target_(std::move(target)) {}

DiscCopyJob::~DiscCopyJob() {
    Wait();
    explicit_bzero(password_.data(), password_.size());
}

bool DiscCopyJob::SetUifPassword(const std::string& password) {
    if (password.size() > kUifMaxPassword) return false;
    explicit_bzero(password_.data(), password_.size());
    password_ = password;
    return true;
}

bool DiscCopyJob::CanCopyInto(const std::string& target) {
    std::string output;
    return CopyFormatFor(target, output) >= 0;
}

CopyFailure DiscCopyJob::Failure() const {
    switch (copyResult_) {
    case kCopyOk: return CopyFailure::None;
    case kCopyNotReady: return CopyFailure::NoDisc;
    case kCopyAudioTrack: return CopyFailure::AudioTrack;
    case kCopyReadFailed: return CopyFailure::ReadFailed;
    case kCopyCreateFailed: return CopyFailure::CreateFailed;
    default: return CopyFailure::Other;
    }
}

void DiscCopyJob::Copy(Copying& copying, const CopySettings& settings, int mode, const std::string& target) {
    // Asked before the copy, so that nothing reads the drive once the copy
    // is whole and only waits to be renamed into place.
    const bool hasAudio = settings.format == kCopyIso && DiscHasAudio(settings.drive);
    JobCopyReporter reporter(settings.drive, copying.prompts.get(), [&copying, &target](uint32_t position,
                                                                                        uint32_t maximum) {
        (void)copying.Step({JobPhase::Copying, position, maximum, target});
    });
    TCDReadThread copier(settings, reporter, copying.stop, mode);
    // The copy takes the target's name only while the job still waits for
    // it: once it let go, the target stays as it was.
    copier.GateCommit([&copying] { return copying.BeginFinishing(); });
    copier.Execute();
    std::lock_guard hold(copying.lock);
    copying.result = copier.Result();
    copying.failedBlock = copier.FailedBlock();
    copying.stopped = copier.Cancelled();
    copying.hasAudio = hasAudio;
}

EngineErrorCode DiscCopyJob::Execute() {
    const bool listed = drives_ && index_ >= 0 && static_cast<size_t>(index_) < drives_->Drives().size();
    const OpticalDrive* drive = listed ? &drives_->Drives()[static_cast<size_t>(index_)] : nullptr;
    // Made once where it stays, and its password wiped there by whoever lets
    // go of it last (a copy left behind, or a job cancelled before it began).
    const std::shared_ptr<CopySettings> settings(new CopySettings, [](CopySettings* made) {
        explicit_bzero(made->password.data(), made->password.size());
        delete made;
    });
    settings->drive = drive ? drive->handle : nullptr;
    settings->maxTransfer = maxTransfer_;
    settings->format = bootImage_ ? kCopyIso : CopyFormatFor(target_, settings->outputPath);
    if (bootImage_) settings->outputPath = target_;
    if (settings->format < 0 || settings->drive == nullptr) return kErrCreateFile;
    settings->passwordOn = !password_.empty();
    settings->password = password_;
    explicit_bzero(password_.data(), password_.size());
    if (prompts_) copying_->prompts = std::make_unique<DetachablePrompts>(prompts_);
    const int mode = bootImage_ ? kCopyModeBootImage : kCopyModeImage;
    // The thread holds the drives (and so the handle) until it ended.
    const bool ended = RunBeside(drive->name, [copying = copying_, drives = drives_, settings, mode, target = target_] {
        Copy(*copying, *settings, mode, target);
    });
    if (!ended) return kErrCancelled;
    std::unique_lock hold(copying_->lock);
    copyResult_ = copying_->result;
    failedBlock_ = copying_->failedBlock;
    const bool renamed = copying_->finishing;
    const bool stopped = copying_->stopped;
    const bool hasAudio = copying_->hasAudio;
    hold.unlock();
    // A copy that began to take the target's name ends as it went, also
    // when a cancel came meanwhile; a stopped copier committed nothing.
    if (!renamed && (stopped || CancelRequested())) return kErrCancelled;
    if (copyResult_ != kCopyOk) {
        AddDiagnostic(CopyResultText(copyResult_));
        return kErrFailed;
    }
    audioLeftOut_ = hasAudio;
    if (audioLeftOut_) AddDiagnostic("the disc's audio tracks are not in the ISO image");
    return kErrSuccess;
}
