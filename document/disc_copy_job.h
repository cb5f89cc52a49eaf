// Copying the disc in a drive into an image file, as a job: the target's
// extension picks the copier (.cue: a BIN with its sheet, .nrg, .uif, else a
// plain ISO that leaves audio tracks out; .ccd and .mds are refused before
// anything is read). The gauge becomes Copying events; a disc of several
// sessions is copied from the last session's first track.
#pragma once

#include <cstdint>
#include <string>

#include "document/document_job.h"

struct _CDC_HANDLE1;
class DocumentPrompts;

// Why a copy failed, for a front end's own words.
enum class CopyFailure { None, NoDisc, AudioTrack, ReadFailed, CreateFailed, Other };

class DiscCopyJob : public DocumentJob {
public:
    DiscCopyJob(_CDC_HANDLE1* drive, uint32_t maxTransfer, std::string target, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), drive_(drive), maxTransfer_(maxTransfer), target_(std::move(target)) {}
    ~DiscCopyJob() override;

    // False for a target no copier writes (.ccd, .mds).
    static bool CanCopyInto(const std::string& target);

    // --- what a copy dialog adds ---
    // The track question of a disc of several tracks goes to the prompts'
    // ChooseDiscTrack (the disc's table of contents in, the entry to copy
    // out); without prompts the last session's first track is copied.
    void SetPrompts(DocumentPrompts* prompts) { prompts_ = prompts; }
    // A UIF target's password; false (nothing set) when it is longer than a
    // UIF file takes. It is wiped when the job ends.
    bool SetUifPassword(const std::string& password);
    // Exports the disc's El Torito boot image to the target instead.
    void SetBootImageExport(bool on) { bootImage_ = on; }

    // The copier's own result (optical/disc_copy.h, kCopyOk when it worked)
    // and, for a read failure, the block that failed.
    int CopyResult() const { return copyResult_; }
    CopyFailure Failure() const;
    int64_t FailedBlock() const { return failedBlock_; }
    // An ISO copy of a disc with audio tracks: they are not in the image.
    bool AudioLeftOut() const { return audioLeftOut_; }

protected:
    EngineErrorCode Execute() override;

private:
    _CDC_HANDLE1* drive_;
    uint32_t maxTransfer_;
    std::string target_;
    int copyResult_ = -1;
    int64_t failedBlock_ = 0;
    bool audioLeftOut_ = false;
    DocumentPrompts* prompts_ = nullptr;
    std::string password_;
    bool bootImage_ = false;
};
