// -mnt, -umnt, -sdrv and -vlist: qcli's side of the virtual drives, through
// the virtual-drive client. They never touch the image named first.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "document/virtual_drives.h"
#include "qcli/later_commands.h"
#include "qcli/password_prompt.h"
#include "qcli/run_state.h"

namespace {

// The drive service answers; otherwise says why, and counts as a failure.
bool Available(RunOutcome& outcome) {
    std::string problem;
    if (ConnectVirtualDrives(problem)) return true;
    printf("You haven't installed CorvinDisc Virtual CD/DVD Manager yet, %s \n.", problem.c_str());
    outcome.Fail();
    return false;
}

// A letter id is known by the colon in second place, so "j:" passes, while "3" has to parse as a
// number. The character before the colon is not checked here; the lookup in FindDrive decides
// whether such a drive exists.
bool IdIsValid(const std::string& id) {
    uint32_t number = 0;
    return ParseDriveNumber(id, number) || (id.size() >= 2 && id[1] == ':');
}

// The drive named by a number (1 = the first listed) or a letter ("j:").
bool FindDrive(const std::string& id, uint32_t& found) {
    if (id.size() >= 2 && id[1] == ':') return FindVirtualDriveByLetter(id[0], found);
    uint32_t number = 0;
    // The result can be ignored because MountOrUnmount calls this only after IdIsValid has
    // accepted the id, so a text without the colon is known to parse.
    ParseDriveNumber(id, number);
    return FindVirtualDriveByNumber(number, found);
}

void PrintNeedsRoot(RunOutcome& outcome) {
    printf("Error: mounting an image needs root: loop devices and /dev/fuse belong to root here\n");
    outcome.Fail();
}

// The image's name as the service will see it: the last part of its
// absolute path.
std::string DisplayName(const std::string& typed) {
    std::error_code ec;
    // Resolving the path first makes "disc/../a.uif" end in "a.uif". If no absolute path can be
    // formed, ec takes the error in place of an exception, and the name comes out empty.
    const std::string path = std::filesystem::absolute(typed, ec).lexically_normal().string();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The verification's line: its title with the first event, the percent as
// it changes, the line ended once the verification is over.
class VerifyLine {
public:
    explicit VerifyLine(std::string name) : name_(std::move(name)) {}
    // Closes the line on the way out of Mount, whichever way that is; End prints nothing when the
    // line is already closed.
    ~VerifyLine() { End(); }
    void operator()(const JobProgress& event) {
        if (event.phase != JobPhase::Verifying) {
            End();
            return;
        }
        if (!open_ && !shown_) {
            open_ = shown_ = true;
            // The title starts at 00% whatever numbers the first event carries. The flush is
            // needed because the text has no newline yet and could otherwise stay in the buffer.
            printf("Verifying %s :  %02d%%", name_.c_str(), 0);
            fflush(stdout);
            return;
        }
        PrintVerifyProgress(&percent_, event.total, event.done);
    }
    void End() {
        if (open_) printf("\n");
        open_ = false;
    }
    // A protected image: its verification was shown.
    bool Shown() const { return shown_; }

private:
    std::string name_;
    bool open_ = false;
    // Unlike open_, this is not reset by End: Mount asks for it after the line is closed.
    bool shown_ = false;
    // Passed by address to PrintVerifyProgress, so the value lasts from one event to the next.
    uint32_t percent_ = 0;
};

// The job gives two answers: Run returns a result code, and Problem picks the message. The job is
// declared after prompts and line, which it refers to, so it is destroyed before them.
void Mount(RunOutcome& outcome, uint32_t drive, const std::string& typed) {
    ConsolePrompts prompts;
    VerifyLine line(DisplayName(typed));
    MountJob job(drive, typed, &prompts, [&line](const JobProgress& event) { line(event); });
    const EngineErrorCode result = job.Run();
    // Needed before the messages below, which would otherwise land behind the percent.
    line.End();
    switch (job.Problem()) {
    case DriveJobProblem::None:
        // An image that showed no verification mounts without a word. A failing code with no
        // Problem prints nothing here either, but still fails the outcome below.
        if (result == kErrSuccess) {
            if (line.Shown()) printf("Mounted %s!\n", DisplayName(typed).c_str());
            return;
        }
        break;
    // Returns instead of breaking because PrintNeedsRoot has already failed the outcome.
    case DriveJobProblem::NeedsRoot: PrintNeedsRoot(outcome); return;
    case DriveJobProblem::DamagedImage: printf("Failed to verify UIF image, The UIF image may be corrupt!\n"); break;
    case DriveJobProblem::NotOpened: break;
    case DriveJobProblem::Failed: printf("Failed to mount CD/DVD image!\n"); break;
    }
    outcome.Fail();
}

// -mnt (id, image) and -umnt (id).
bool MountOrUnmount(RunOutcome& outcome, bool mount, const std::vector<std::string>& args) {
    const std::string& id = args[0];
    if (!IdIsValid(id)) {
        printf("Error: invalid id. It must be a number or drive letter\n");
        outcome.Fail();
        return false;
    }
    // False is kept for a refused id, whether by its form or by the lookup. When the service
    // doesn't answer or the job fails, the result is true and the failure is only in the outcome.
    if (!Available(outcome)) return true;
    uint32_t drive = 0;
    if (!FindDrive(id, drive)) {
        printf("Error: invalid id. Can't match the virtual drive.\n");
        outcome.Fail();
        return false;
    }
    if (mount) {
        // args[1] exists because RunVirtualDriveCommand asks for two arguments before it passes on
        // -mnt.
        Mount(outcome, drive, args[1]);
    } else if (UnmountJob(drive).Run() != kErrSuccess) {
        printf("Failed to unmount the virtual drive!\n");
        outcome.Fail();
    }
    return true;
}

bool SetDriveCount(RunOutcome& outcome, const std::string& text) {
    uint32_t number = 0;
    if (!ParseDriveNumber(text, number)) {
        printf("Error: invalid number\n");
        outcome.Fail();
        return false;
    }
    if (!Available(outcome)) return true;
    // Printed before the call and without a newline, so that the result follows on the same line.
    printf(number != 0 ? "Creating virtual drives ... " : "Disabling virtual drives ... ");
    if (SetVirtualDriveCount(number)) {
        printf("Ok");
    } else {
        printf("Failed\n");
        outcome.Fail();
    }
    return true;
}

void ListDrivesOfService(RunOutcome& outcome) {
    if (!Available(outcome)) return;
    printf("The following is all of the present virutal CD/DVD drivers.\n");
    printf("\n");
    std::vector<VirtualDriveEntry> drives;
    if (!ListVirtualDrives(drives)) return;
    for (size_t k = 0; k < drives.size(); ++k) {
        const VirtualDriveEntry& drive = drives[k];
        // A skipped drive still uses up its number: if the second of three is not described, the
        // lines read [1] and [3], so each number stays the drive's place in the list.
        if (!drive.described) continue;
        const std::string letter = drive.letter ? std::string(1, drive.letter) + ":" : std::string("?:");
        const std::string shown = drive.imagePath.empty() ? std::string("No Media  ") : drive.imagePath;
        if (drive.device.empty()) printf("[%zu] %s (%s)\n", k + 1, shown.c_str(), letter.c_str());
        else printf("[%zu] %s (%s %s)\n", k + 1, shown.c_str(), letter.c_str(), drive.device.c_str());
    }
}

}  // namespace

bool RunVirtualDriveCommand(RunOutcome& outcome, const char* option, const std::vector<std::string>& args) {
    // One leading dash is dropped, so "-mnt" and "mnt" select the same command.
    const std::string name = option[0] == '-' ? option + 1 : option;
    if (name == "mnt" && args.size() >= 2) return MountOrUnmount(outcome, true, args);
    if (name == "umnt" && !args.empty()) return MountOrUnmount(outcome, false, args);
    if (name == "sdrv" && !args.empty()) return SetDriveCount(outcome, args[0]);
    if (name == "vlist") ListDrivesOfService(outcome);
    return true;
}
