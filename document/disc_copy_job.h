// Copying the disc in a drive into an image file, as a job: the target's
// extension picks the copier (.cue: a BIN with its sheet, .nrg, .uif, else a
// plain ISO that leaves audio tracks out; .ccd and .mds are refused before
// anything is read). The gauge becomes Copying events; a disc of several
// sessions is copied from the last session's first track.
//
// The drive is read beside the job (document/drive_beside.h): a cancel ends
// the job at once whatever the drive does. A copy left behind stops at its
// next read, removes its temporary file and never gives it the target's
// name; a later open or copy of the drive waits until it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "document/drive_beside.h"

class OpticalDriveScan;
class DocumentPrompts;
struct CopySettings;

// Why a copy failed, for a front end's own words.
enum class CopyFailure { None, NoDisc, AudioTrack, ReadFailed, CreateFailed, Other };

class DiscCopyJob : public DriveBesideJob {
public:
    // Copies drive index of drives (none: the job fails as for a target no
    // copier writes); the scan is held until a read left behind ended too.
    DiscCopyJob(std::shared_ptr<const OpticalDriveScan> drives, int index, uint32_t maxTransfer, std::string target,
                JobProgressSink progress = {});
    ~DiscCopyJob() override;

    // False for a target no copier writes (.ccd, .mds).
    static bool CanCopyInto(const std::string& target);

    // --- what a copy dialog adds ---
    // The track question of a disc of several tracks goes to the prompts'
    // ChooseDiscTrack (the disc's table of contents in, the entry to copy
    // out); without prompts the last session's first track is copied. A copy
    // left behind asks them nothing more.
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
    // Shared with the thread that copies, which may outlive the job.
    struct Copying : BesideDrive {
        int result = -1;
        int64_t failedBlock = 0;
        bool stopped = false;  // the copier stopped (a cancel, a track question given up)
        bool hasAudio = false;
    };

    DiscCopyJob(std::shared_ptr<const OpticalDriveScan> drives, int index, uint32_t maxTransfer, std::string target,
                std::shared_ptr<Copying> copying, JobProgressSink progress);
    static void Copy(Copying& copying, const CopySettings& settings, int mode, const std::string& target);

    const std::shared_ptr<Copying> copying_;
    std::shared_ptr<const OpticalDriveScan> drives_;
    int index_;
    uint32_t maxTransfer_;
    std::string target_;
    int copyResult_ = -1;
    int64_t failedBlock_ = 0;
    bool audioLeftOut_ = false;
    DocumentPrompts* prompts_ = nullptr;
    std::string password_;
    bool bootImage_ = false;
};
