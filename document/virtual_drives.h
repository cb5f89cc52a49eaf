// The virtual drives of the drive service, for the front ends: reaching the
// service, listing and finding its drives, setting how many there are, and
// mounting an image into a drive or taking it out, as jobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/document_job.h"
#include "document/document_prompts.h"

// A drive number or count as typed: decimal, or hexadecimal after 0x;
// blanks around it are dropped.
bool ParseDriveNumber(const std::string& text, uint32_t& number);

// Reaches the service, starting it when nothing answers; false with the
// reason in problem.
bool ConnectVirtualDrives(std::string& problem);

struct VirtualDriveEntry {
    uint32_t id = 0;
    bool described = false;  // the service answered the query of this drive
    char letter = 0;         // 0: none given
    std::string imagePath;   // empty: no media
    std::string device;      // the block device or mount point, when there is one
    bool operator==(const VirtualDriveEntry&) const = default;
};

// The drives in the service's order; false when the service gave no list.
bool ListVirtualDrives(std::vector<VirtualDriveEntry>& drives);
// The drive listed at number (1 = the first) that the service describes, or
// the one with that letter (either case); false when none.
bool FindVirtualDriveByNumber(uint32_t number, uint32_t& id);
bool FindVirtualDriveByLetter(char letter, uint32_t& id);
// 0 switches the drives off; false when the service refused.
bool SetVirtualDriveCount(uint32_t count);

// --- drive letters and the service's options, for the window's menu ---
// Gives the drive a letter (a label only; 0 takes it away); false when the
// service refused or does not describe the drive.
bool SetVirtualDriveLetter(uint32_t id, char letter);
bool UnmountAllVirtualDrives();
bool VirtualDriveAutoMount();
bool SetVirtualDriveAutoMount(bool on);
bool VirtualDriveAutoVerify();
bool SetVirtualDriveAutoVerify(bool on);

// What the window's drive menu shows, read in one go: reaching (or
// starting) the service, its drives and the two options. The service may
// take its time-outs to answer, so a window reads this off its own thread.
struct VirtualDriveState {
    bool reached = false;
    std::string problem;  // why the service was not reached
    std::vector<VirtualDriveEntry> drives;
    bool autoMount = false;
    bool autoVerify = false;
    bool operator==(const VirtualDriveState&) const = default;
};
VirtualDriveState ReadVirtualDriveState();

// A UIF file of a newer format than this build reads; a window refuses to
// mount it.
bool IsNewerUifFormat(const std::string& path);

// Why a mount or an unmount failed, for a front end's own words.
enum class DriveJobProblem {
    None,
    NeedsRoot,      // loop devices and /dev/fuse belong to root here
    DamagedImage,   // a protected image failed its verification
    NotOpened,      // a protected image did not open (no password, or a wrong one)
    Failed,         // the service refused, or the path is unusable
};

// Mounts the image at path (made absolute: the service does not share our
// working folder) into a drive. A protected image is verified (Verifying
// events, bytes) and its password asked of the prompts before the drive
// changes, so a bad image or a wrong password leaves the drive as it was; a
// Preparing event marks the end of the verification. The password is wiped
// once the service has it.
class MountJob : public DocumentJob {
public:
    MountJob(uint32_t drive, std::string path, DocumentPrompts* prompts, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), drive_(drive), path_(std::move(path)), prompts_(prompts) {}
    ~MountJob() override { Wait(); }
    DriveJobProblem Problem() const { return problem_; }

protected:
    EngineErrorCode Execute() override;

private:
    EngineErrorCode Fail(DriveJobProblem problem);

    uint32_t drive_;
    std::string path_;
    DocumentPrompts* prompts_;
    DriveJobProblem problem_ = DriveJobProblem::None;
};

class UnmountJob : public DocumentJob {
public:
    explicit UnmountJob(uint32_t drive, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), drive_(drive) {}
    ~UnmountJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;

private:
    uint32_t drive_;
};
