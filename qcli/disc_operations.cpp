/*
 * Finds an optical drive, waits for a disc in it and copies that disc into an image file.
 * SelectDrive turns a number or a menu choice into a pointer into the caller's scan, WaitForDisc
 * polls that drive, and MakeIsoFromDisc runs both before it gives the scan to a DiscCopyJob. The
 * pointer is good only as long as the scan lives. Failures of the menu and the copy are printed
 * and also recorded in the RunOutcome.
 */
#include "qcli/disc_operations.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "document/disc_copy_job.h"
#include "qcli/command_line.h"
#include "qcli/console.h"
#include "qcli/later_commands.h"
#include "qcli/run_state.h"

namespace {

constexpr useconds_t kPollMicroseconds = 500 * 1000;
// The menu reads a single key, so only drives 1 to 9 can be picked, however long the list is.
constexpr int kMenuKeys = 9;

// Records a failure and a quit together. MakeIsoFromDisc looks at the quit to tell a user who left
// the menu from a machine without drives, and then prints no device error.
void LeaveMenu(RunOutcome& outcome) {
    printf("\n");
    outcome.Fail();
    outcome.Quit();
}

// The menu; 0 when the user left it.
int AskDrive(const std::vector<OpticalDrive>& drives) {
    const int count = static_cast<int>(drives.size());
    for (;;) {
        printf("Please choose CD/DVD drivers.\n\n");
        std::vector<bool> recordable;
        for (int i = 0; i < count; ++i) {
            recordable.push_back(DriveIsRecordable(drives[i].handle));
            if (recordable.back()) SetConsoleColour(kColourError);
            printf("[%d] %s\n", i + 1, drives[i].name.c_str());
            SetConsoleColour(kColourNormal);
        }
        printf("\n* Red is CD/DVD recordable driver.\n\n");
        printf("Press 1 - %d to select. or press 'a' to abort\n", count);
        int chosen = 0;
        while (chosen == 0) {
            const int key = ReadKey(true);
            if (key < 0 || key == 'a' || key == 'A') return 0;
            // A digit beyond the list is ignored and the next key is read without showing the menu
            // again: with 3 drives, '2' gives 2, while '5' leaves chosen at 0.
            if (key >= '1' && key <= '0' + kMenuKeys && key - '0' <= count) chosen = key - '0';
        }
        if (recordable[chosen - 1]) {
            printf("\n");
            return chosen;
        }
        printf("\n\"%s\" is not recordable driver\n", drives[chosen - 1].name.c_str());
    }
}

void PrintColoured(int colour, const char* text) {
    SetConsoleColour(colour);
    printf("%s", text);
    SetConsoleColour(kColourNormal);
}

void PrintCopyFailure(const DiscCopyJob& job) {
    SetConsoleColour(kColourError);
    switch (job.Failure()) {
    case CopyFailure::NoDisc: printf("There is no disc in CD driver!"); break;
    case CopyFailure::AudioTrack: printf("It's Audio CD!"); break;
    case CopyFailure::ReadFailed:
        printf("Failed to Read CD Sector %lld!", static_cast<long long>(job.FailedBlock()));
        break;
    case CopyFailure::CreateFailed: printf("Failed to create file!"); break;
    default: printf("Can not read CD track information!"); break;
    }
    SetConsoleColour(kColourNormal);
    printf("\n");
}

}  // namespace

const OpticalDrive* SelectDrive(RunOutcome& outcome, const OpticalDriveScan& scan, int number) {
    const std::vector<OpticalDrive>& drives = scan.Drives();
    const auto count = static_cast<unsigned>(drives.size());
    // The cast makes a negative number huge, so -1 goes to the menu like a number past the end. A
    // number within the list skips the menu, and with it the check that the drive can record.
    if (number == 0 || static_cast<unsigned>(number) > count) {
        if (count == 0) return nullptr;
        number = AskDrive(drives);
        if (number == 0) {
            LeaveMenu(outcome);
            return nullptr;
        }
    }
    return &drives[static_cast<size_t>(number - 1)];
}

// Polls every half second and returns true however the wait ended. What was found is told through
// media, which stays kMediaNone until a disc is recognised.
bool WaitForDisc(_CDC_HANDLE1* drive, int mode, int* media, int stop) {
    const char* waiting =
        mode == 1 ? "Waiting for CD-RW,DVD-RW or DVD+RW disc " : "Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc ";
    printf("%s", waiting);
    if (media != nullptr) *media = kMediaNone;
    bool detected = false, reprint = false;
    const bool canInsert = StdinIsTerminal();
    for (;; usleep(kPollMicroseconds)) {
        // The waiting text has no line break, so without the flush it could sit in the buffer
        // while the loop sleeps.
        fflush(stdout);
        const DiscLook look = LookAtDisc(drive);
        if (look.state == DriveState::NoAnswer) {
            if (reprint) {
                printf("%s", waiting);
                detected = reprint = false;
            }
            if (!canInsert) break;
            continue;
        }
        if (look.state == DriveState::ReadOnly) {
            // A drive that only reads is a state to wait through, not an error.
            printf("- Detected Non-recordable driver.\n");
            if (stop == 1 || !canInsert) break;
            reprint = true;
            continue;
        }
        if (reprint) {
            printf("%s", waiting);
            reprint = false;
        }
        if (look.state == DriveState::NoDisc) {
            detected = false;
            if (!canInsert) break;
            continue;
        }
        // Reached in mode 1 after a disc that cannot be erased was reported. The flag keeps the
        // same disc from being named at every poll; an empty drive clears it.
        if (detected) {
            if (!canInsert) break;
            continue;
        }
        const std::string text = std::string("- Detected ") + look.kind + " disc.\n";
        if (media != nullptr) *media = look.media;
        if (look.erasable) {
            PrintColoured(kColourDisc, text.c_str());
            break;
        }
        PrintColoured(mode == 1 ? kColourError : kColourDisc, text.c_str());
        detected = true;
        if (mode != 1) break;
        reprint = true;
        if (!canInsert) break;
    }
    return true;
}

bool MakeIsoFromDisc(RunOutcome& outcome, const std::string& target, int number) {
    const auto scan = std::make_shared<const OpticalDriveScan>();
    const OpticalDrive* chosen = SelectDrive(outcome, *scan, number);
    if (chosen == nullptr) {
        if (!outcome.QuitRequested()) {
            PrintColoured(kColourError, "Failed to open device!");
            printf("\n");
            outcome.Fail();
        }
        return false;
    }
    _CDC_HANDLE1* drive = chosen->handle;
    int media = kMediaNone;
    WaitForDisc(drive, 0, &media, 1);

    if (!DiscCopyJob::CanCopyInto(target)) {
        PrintColoured(kColourError, "A disc cannot be copied into a CCD or MDS image; name a .cue, .nrg, .uif or .iso file");
        printf("\n");
        outcome.Fail();
        return false;
    }
    ProgressLine line;
    // The job takes a 0-based index, which is the distance of the chosen entry from the start of
    // the list: drive 2 of the menu becomes 1.
    DiscCopyJob job(scan, static_cast<int>(chosen - scan->Drives().data()), chosen->maxTransfer, target,
                    [&line](const JobProgress& event) { line.Report(PercentOf(event.done, event.total)); });
    line.Begin("");
    job.Run();
    if (job.Failure() != CopyFailure::None) {
        line.BeginEnd();
        PrintCopyFailure(job);
        outcome.Fail();
    } else if (StdoutIsTerminal()) {
        // On a terminal the backspaces move back over the progress text and the trailing blanks
        // wipe what OK does not cover; redirected output gets the plain word.
        printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n");
    } else {
        printf("OK\n");
    }
    if (job.Failure() == CopyFailure::None && job.AudioLeftOut())
        printf("Warning: the disc's audio tracks are not in the ISO image; copy it into a .cue or .nrg image to keep them.\n");
    return job.Failure() == CopyFailure::None;
}
