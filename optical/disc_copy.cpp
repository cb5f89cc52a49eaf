/*
 * Runs a disc copy on a worker thread and passes its progress to the owner's reporter. Start
 * launches Execute, which picks the job by mode and format; the job leaves its outcome in result_
 * and drives the gauge through the progress methods. Those share the range, the position and the
 * last percent reported, without a lock, so they belong to the thread that runs the job. The
 * result fields are plain too: read them after Wait.
 */
#include "optical/disc_copy.h"

const char* CopyResultText(int result) {
    switch (result) {
    case kCopyOk: return "";
    case kCopyNotReady: return "No CD in CD-ROM";
    case kCopyNoTrackInfo: return "Can not read CD track information";
    case kCopyAudioTrack: return "It's Audio CD";
    case kCopyReadFailed: return "Failed to Read CD Sector";
    case kCopyCreateFailed: return "Can not create output file";
    case kCopyNoBootVolume: return "Can't found boot volume,this is nonbootable CD!";
    case kCopyBadBootVolume: return "Unknown or Invalid boot volume";
    case kCopyPasswordTooLong: return "The password is longer than 31 characters";
    case kCopyTargetLink:
        return "The output file name is a symbolic link that another user owns or could replace; nothing was written";
    default: return "Failed to make ISO!";
    }
}

TCDReadThread::TCDReadThread(const CopySettings& settings, CopyReporter& reporter, std::atomic<bool>& cancel,
                             int mode)
    : settings_(settings), reporter_(reporter), cancel_(cancel), mode_(mode) {
    if (settings_.format == -1) settings_.format = kCopyIso;
}

bool TCDReadThread::ReadyWithToc(_Array<_CDC_TOC_DESC>& toc) {
    bool ready = false;
    if (!CdcTestUnitReady(settings_.drive, ready) || !ready) {
        result_ = kCopyNotReady;
        return false;
    }
    uint8_t firstTrack = 1, lastTrack = 0;
    if (!CdcReadToc(settings_.drive, firstTrack, lastTrack, toc) || toc.Count() == 0) {
        result_ = kCopyNoTrackInfo;
        return false;
    }
    return true;
}

TCDReadThread::~TCDReadThread() {
    // Joined first, because the job still reads settings_, the password included.
    Wait();
    // The password is not left behind in freed memory.
    volatile char* p = settings_.password.data();
    for (size_t i = 0; i < settings_.password.size(); ++i) p[i] = 0;
}

void TCDReadThread::Start() {
    // Assigning to a std::thread that is still joinable ends the program, so a second Start before
    // Wait does nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TCDReadThread::Wait() {
    if (thread_.joinable()) thread_.join();
}

void TCDReadThread::Execute() {
    if (mode_ != kCopyModeImage) return ExportBootImage();
    switch (settings_.format) {
    case kCopyBinCue: return CopyToBinCue();
    case kCopyNrg: return CopyToNrg();
    case kCopyUif: return CopyToUif();
    default: return CopyToIso();
    }
}

uint32_t TCDReadThread::PercentOf(uint32_t position) const {
    if (progressMaximum_ == 0) return 0;
    // Multiplied in 64 bits, as position 50000000 x 100 overflows 32. The result rounds down:
    // 358399 of 358400 is 99.
    return static_cast<uint32_t>(uint64_t{position} * 100 / progressMaximum_);
}

void TCDReadThread::SyncGauge() {
    reporter_.SyncGauge(progressMinimum_, progressMaximum_, progressPosition_);
    lastPercent_ = PercentOf(progressPosition_);
}

void TCDReadThread::SyncGaugePosition() {
    reporter_.SyncGaugePosition(progressPosition_);
    lastPercent_ = PercentOf(progressPosition_);
}

void TCDReadThread::StartProgress(uint32_t minimum, uint32_t maximum) {
    // With the same maximum, a restart is reported only if the gauge had left 0 percent.
    const bool changed = maximum != progressMaximum_ || lastPercent_ != 0;
    progressMaximum_ = maximum;
    progressMinimum_ = minimum;
    progressPosition_ = 0;
    if (changed) SyncGauge();
}

void TCDReadThread::StepProgress(uint32_t position) {
    progressPosition_ = position;
    // With a maximum of 1000, positions 10 to 19 are all 1 percent and cause one report.
    if (PercentOf(position) != lastPercent_) SyncGaugePosition();
}

void TCDReadThread::SetProgress(uint32_t maximum, uint32_t minimum, uint32_t position) {
    const bool changed = maximum != progressMaximum_;
    // Stored before the test below, since PercentOf divides by the new maximum.
    progressMaximum_ = maximum;
    progressMinimum_ = minimum;
    progressPosition_ = position;
    if (changed || PercentOf(position) != lastPercent_) SyncGauge();
}
