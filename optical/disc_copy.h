// Copying a disc into an image file: the copy job that a progress dialog (or
// qcli) runs on a worker thread, its progress and track question through a
// reporter, its cancel flag and its result codes. The jobs themselves live in
// copy_iso.cpp, copy_boot.cpp, copy_bincue.cpp, copy_nrg.cpp and copy_uif.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/array.h"
#include "containers/uif_writer.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_device.h"

// Result codes a copy leaves (0 success).
enum CopyResult : int {
    kCopyOk = 0,
    kCopyNotReady = 1,       // no disc in the drive
    kCopyNoTrackInfo = 2,    // TOC, session, capacity or descriptor unreadable, track out of range
    kCopyAudioTrack = 3,     // the track to copy is not a data track
    kCopyReadFailed = 4,     // a sector that holds data could not be read; a track out of order
    kCopyCreateFailed = 5,   // the output file cannot be made
    kCopyNoBootVolume = 6,   // no boot record at block 17
    kCopyBadBootVolume = 7,  // no El Torito record, bad catalog, unknown media type
    kCopyPasswordTooLong = 8,  // a UIF password over kUifMaxPassword characters
    kCopyTargetLink = 9,       // the output name is a link another user owns or could replace
};

// Output formats of "Make CD Image".
enum CopyFormat : int { kCopyIso = 0, kCopyBinCue = 1, kCopyNrg = 2, kCopyUif = 3 };

// What a job does: make an image of the disc, or export its boot image.
inline constexpr int kCopyModeImage = 1;
inline constexpr int kCopyModeBootImage = 0;

// The longest UIF password; a longer one is refused rather than cut, since a
// cut password would never open the image.
inline constexpr size_t kUifMaxPassword = 31;

// The settings a job is started with; they do not change while it runs.
struct CopySettings {
    _CDC_HANDLE1* drive = nullptr;
    uint32_t maxTransfer = kCdcDefaultMaxTransfer;
    int format = kCopyIso;  // -1 is taken as ISO
    std::string outputPath;
    bool passwordOn = false;
    std::string password;
};

// What the job tells its owner. The calls come from the worker thread; an
// owner with a user interface passes them to its own thread and waits.
class CopyReporter {
public:
    virtual ~CopyReporter() = default;
    // The gauge: minimum, maximum and position all set.
    virtual void SyncGauge(uint32_t minimum, uint32_t maximum, uint32_t position) = 0;
    // Only the position changed.
    virtual void SyncGaugePosition(uint32_t position) = 0;
    // A disc with several tracks: which one to copy. tracks is the TOC,
    // lastBlock the READ CAPACITY value; true with chosen set when the user
    // confirmed.
    virtual bool SyncAskSession(const _Array<_CDC_TOC_DESC>& tracks, uint32_t lastBlock, uint32_t& chosen) = 0;
};

// The sheet beside a BIN: the file name's extension replaced by ".cue".
std::string CuePathFor(const std::string& binPath);

// The English texts of the result codes (the dialog's language table has
// them under ids 8-15).
const char* CopyResultText(int result);

class TCDReadThread {
public:
    TCDReadThread(const CopySettings& settings, CopyReporter& reporter, std::atomic<bool>& cancel, int mode);
    ~TCDReadThread();
    TCDReadThread(const TCDReadThread&) = delete;
    TCDReadThread& operator=(const TCDReadThread&) = delete;

    // Runs the job on a thread of its own; Wait joins it.
    void Start();
    void Wait();
    // Runs the job on the calling thread.
    void Execute();
    // Asked once the copy is whole, just before its file takes the target's
    // name: false leaves the target untouched and removes the copy, as a
    // cancel does. An owner that may stop waiting for the copy closes the
    // gate as it leaves, so the target never changes after that.
    void GateCommit(std::function<bool()> mayCommit) { mayCommit_ = std::move(mayCommit); }

    int Result() const { return result_; }
    int UifResult() const { return uifResult_; }
    // With kCopyReadFailed: the block that could not be read (signed: a
    // pregap lies at negative addresses).
    int64_t FailedBlock() const { return failedBlock_; }
    bool Cancelled() const { return cancel_.load(); }

    // Progress: the reporter hears of a change only when the whole percent
    // (or the maximum) changes.
    void StartProgress(uint32_t minimum, uint32_t maximum);
    void StepProgress(uint32_t position);
    void SetProgress(uint32_t maximum, uint32_t minimum, uint32_t position);

    // The jobs.
    // The drive ready and its TOC (one track at least) read; false with
    // result_ saying which was not.
    bool ReadyWithToc(_Array<_CDC_TOC_DESC>& toc);
    void CopyToIso();
    void ExportBootImage();
    void CopyToBinCue();
    void CopyToNrg();
    void CopyToUif();
    // A CD of several tracks or audio, offered to the UIF writer as its NRG stream.
    void CopyCdToUif(const _Array<_CDC_TOC_DESC>& toc, uint32_t discEnd);
    // The UIF writer run over a source; failed and failedBlock are the
    // source's own, read once the writer is done.
    void WriteUif(UIFReadCallback read, uintptr_t user, const bool& failed, const int64_t& failedBlock);

private:
    void SyncGauge();
    // Not cancelled, and the gate (when set) lets the copy take the target's name.
    bool MayCommit() { return !cancel_ && (!mayCommit_ || mayCommit_()); }
    void SyncGaugePosition();
    uint32_t PercentOf(uint32_t position) const;

    CopySettings settings_;
    CopyReporter& reporter_;
    std::atomic<bool>& cancel_;
    int mode_;
    std::function<bool()> mayCommit_;
    std::thread thread_;

    uint32_t progressMaximum_ = 100;
    uint32_t progressMinimum_ = 0;
    uint32_t progressPosition_ = 0;
    uint32_t lastPercent_ = 0;

    int result_ = kCopyOk;
    int uifResult_ = 0;
    int64_t failedBlock_ = 0;

    friend class CopyJob;
};
