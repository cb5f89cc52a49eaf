#include "document/disc_copy_job.h"

#include <string.h>
#include <strings.h>

#include <filesystem>

#include "document/document_prompts.h"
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

EngineErrorCode DiscCopyJob::Execute() {
    CopySettings settings;
    settings.drive = drive_;
    settings.maxTransfer = maxTransfer_;
    settings.format = bootImage_ ? kCopyIso : CopyFormatFor(target_, settings.outputPath);
    if (bootImage_) settings.outputPath = target_;
    if (settings.format < 0 || drive_ == nullptr) return kErrCreateFile;
    settings.passwordOn = !password_.empty();
    settings.password = password_;
    JobCopyReporter reporter(drive_, prompts_, [this](uint32_t position, uint32_t maximum) {
        Report({JobPhase::Copying, position, maximum, target_});
    });
    TCDReadThread copier(settings, reporter, CancelFlag(), bootImage_ ? kCopyModeBootImage : kCopyModeImage);
    copier.Execute();
    explicit_bzero(settings.password.data(), settings.password.size());
    explicit_bzero(password_.data(), password_.size());
    copyResult_ = copier.Result();
    failedBlock_ = copier.FailedBlock();
    // A stopped copier keeps its result as it stood and commits nothing.
    if (CancelRequested()) return kErrCancelled;
    if (copyResult_ != kCopyOk) {
        AddDiagnostic(CopyResultText(copyResult_));
        return kErrFailed;
    }
    audioLeftOut_ = settings.format == kCopyIso && DiscHasAudio(drive_);
    if (audioLeftOut_) AddDiagnostic("the disc's audio tracks are not in the ISO image");
    return kErrSuccess;
}
