// Burning onto a recordable disc and erasing one, as jobs: the burn of an
// image file or of the open compilation (a new disc, or appended to the disc
// it was opened from), with the burn settings a front end chooses; the
// burner's questions (password, a missing part, the write-once warning) go to
// the prompts, its gauge becomes Burning events (the formatting of a
// rewritable disc before the write and the close of the session after it
// Formatting and Closing events), and its drive command that failed is kept. A
// UIF image file is first checked against the digest it carries (Preparing
// events, in bytes), and so is a compilation opened from a UIF; a mismatch is
// kErrImageDigestMismatch and nothing is written. The first Burning event
// (0 of 0) says the source was accepted and the drive is about to be written.
// The result is the engine's code (the burner's own numbers are engine codes
// already); the refusals that have no engine text are named by Problem.
#pragma once

#include <cstdint>
#include <string>

#include "document/document_job.h"
#include "document/document_prompts.h"
#include "document/optical_drives.h"

class AudioCdDocument;
class ImageDocument;
class VideoCdDocument;

// The drive command that failed a burn or an erase.
struct FailedDriveCommand {
    bool present = false;
    std::string name;  // "WRITE(10)", "CLOSE TRACK/SESSION", ...
    int64_t lba = -1;  // where a write went, -1 for other commands
    // What the drive answered, when it reported a failure.
    bool senseGiven = false;
    uint8_t senseKey = 0, asc = 0, ascq = 0;
};

// Why a burn or an erase did not run, for a front end's own words; the
// job's code is then kErrNotImageFile (UnknownImage) or kErrFailed.
enum class DiscJobProblem {
    None,
    UnknownImage,    // no reader knows the image file; nothing was touched
    CueNeedsCd,      // a CUE sheet with its BIN burns only onto a CD-R or CD-RW
    CueSessions,     // a CUE sheet of several sessions: a burn from a sheet writes one
    NoErasableDisc,  // an erase found no CD-RW, DVD-RW or DVD+RW
};

// A media code for a job that looks at the disc itself before it writes
// (LookAtDisc), so a front end sends no command to the drive from its own
// thread.
inline constexpr int kMediaLookFirst = -1;

struct DiscBurnOptions {
    _CDC_HANDLE1* drive = nullptr;
    uint32_t maxTransfer = DefaultMaxTransfer();
    // The media the drive holds (document/optical_drives.h), or
    // kMediaLookFirst: a CUE sheet is burned only onto a CD.
    int media = kMediaNone;
    // The image file burned; ignored when compilation is set.
    std::string imagePath;
    // The open compilation burned in place of an image file; with append,
    // written after what the disc it was opened from holds.
    ImageDocument* compilation = nullptr;
    bool append = false;
    bool testWrite = false;
    bool finalize = false;   // no next session
    bool mode1 = true;       // data block type 8; else Mode 2 form 1
    uint16_t writeSpeed = 0xFFFF;  // KB/s; 0xFFFF: the drive's best
    uint32_t dvdPadding = 160;     // zero sectors a DVD burn adds after the image
    uint32_t ringBytes = 0;        // read-ahead between the image and the writes; 0: none
    std::string workFolder;        // where a compilation's layout spills; empty: the engine's
    // A Video CD (track at once, prepared in workFolder) or an audio disc
    // (session at once) burned from its document in place of an image file.
    // A Video CD's preparation is reported as Preparing events, the item at
    // hand as the track file being written.
    VideoCdDocument* videoCd = nullptr;
    AudioCdDocument* audioCd = nullptr;
};

class DiscBurnJob : public DocumentJob {
public:
    // prompts may be null: a protected image then does not open, and the
    // write-once warning is accepted.
    DiscBurnJob(DiscBurnOptions options, DocumentPrompts* prompts, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), options_(std::move(options)), prompts_(prompts) {}
    ~DiscBurnJob() override { Wait(); }

    DiscJobProblem Problem() const { return problem_; }
    // The image was refused before the drive was touched.
    bool RefusedImage() const {
        return problem_ == DiscJobProblem::UnknownImage || problem_ == DiscJobProblem::CueNeedsCd;
    }
    const FailedDriveCommand& FailedCommand() const { return failed_; }

protected:
    EngineErrorCode Execute() override;
    // Reaches the reads of a document burned (a disc's read the drive holds
    // among them) at once, not only the burner's steps.
    void Cancelled() override;

private:
    DiscBurnOptions options_;
    DocumentPrompts* prompts_;
    DiscJobProblem problem_ = DiscJobProblem::None;
    FailedDriveCommand failed_;
};

// Blanks the rewritable disc in the drive (media as the drive was last seen,
// or kMediaLookFirst).
class DiscEraseJob : public DocumentJob {
public:
    DiscEraseJob(_CDC_HANDLE1* drive, int media, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), drive_(drive), media_(media) {}
    ~DiscEraseJob() override { Wait(); }

    DiscJobProblem Problem() const { return problem_; }
    const FailedDriveCommand& FailedCommand() const { return failed_; }

protected:
    EngineErrorCode Execute() override;

private:
    _CDC_HANDLE1* drive_;
    int media_;
    DiscJobProblem problem_ = DiscJobProblem::None;
    FailedDriveCommand failed_;
};
