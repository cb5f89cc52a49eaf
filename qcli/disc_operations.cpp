#include "qcli/disc_operations.h"

#include <unistd.h>

#include <cstdio>

#include "common/array.h"
#include "document/disc_copy_job.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/burn_job.h"
#include "optical/cdc_device.h"
#include "optical/disc_copy.h"
#include "qcli/command_line.h"
#include "qcli/console.h"
#include "qcli/later_commands.h"
#include "qcli/run_state.h"

namespace {

constexpr useconds_t kPollMicroseconds = 500 * 1000;
constexpr int kMenuKeys = 9;
constexpr uint16_t kProfileDvdMinusR = 17, kProfileDvdMinusRw = 19, kProfileDvdMinusRwSeq = 20,
                   kProfileDvdPlusRw = 26, kProfileDvdPlusR = 27;

bool Recordable(_CDC_HANDLE1* drive) {
    _CDC_CAPABILITIES capabilities{};
    return CdcGetCapabilities(drive, capabilities) && (capabilities.writesCdR || capabilities.writesCdRw);
}

void LeaveMenu(RunOutcome& outcome) {
    printf("\n");
    outcome.Fail();
    outcome.Quit();
}

// The menu; 0 when the user left it.
int AskDrive(const _Array<_CDC_CDROM_INFO>& drives) {
    for (;;) {
        printf("Please choose CD/DVD drivers.\n\n");
        std::vector<bool> recordable;
        for (int i = 0; i < drives.Count(); ++i) {
            recordable.push_back(Recordable(drives[i].handle));
            if (recordable.back()) SetConsoleColour(kColourError);
            printf("[%d] %s\n", i + 1, drives[i].name);
            SetConsoleColour(kColourNormal);
        }
        printf("\n* Red is CD/DVD recordable driver.\n\n");
        printf("Press 1 - %d to select. or press 'a' to abort\n", drives.Count());
        int chosen = 0;
        while (chosen == 0) {
            const int key = ReadKey(true);
            if (key < 0 || key == 'a' || key == 'A') return 0;
            if (key >= '1' && key <= '0' + kMenuKeys && key - '0' <= drives.Count()) chosen = key - '0';
        }
        if (recordable[chosen - 1]) {
            printf("\n");
            return chosen;
        }
        printf("\n\"%s\" is not recordable driver\n", drives[chosen - 1].name);
    }
}

void PrintColoured(int colour, const char* text) {
    SetConsoleColour(colour);
    printf("%s", text);
    SetConsoleColour(kColourNormal);
}

void PrintCopyFailure(const DiscCopyJob& job) {
    SetConsoleColour(kColourError);
    switch (job.CopyResult()) {
    case kCopyNotReady: printf("There is no disc in CD driver!"); break;
    case kCopyAudioTrack: printf("It's Audio CD!"); break;
    case kCopyReadFailed: printf("Failed to Read CD Sector %lld!", static_cast<long long>(job.FailedBlock())); break;
    case kCopyCreateFailed: printf("Failed to create file!"); break;
    default: printf("Can not read CD track information!"); break;
    }
    SetConsoleColour(kColourNormal);
    printf("\n");
}

}  // namespace

_CDC_HANDLE1* SelectDrive(RunOutcome& outcome, int number, int, uint32_t* maxTransfer) {
    _Array<_CDC_CDROM_INFO> drives(28);
    CdcGetDeviceList(drives);
    const auto count = static_cast<unsigned>(drives.Count());
    if (number == 0 || static_cast<unsigned>(number) > count) {
        if (count == 0) return nullptr;
        number = AskDrive(drives);
        if (number == 0) {
            LeaveMenu(outcome);
            return nullptr;
        }
    }
    if (maxTransfer != nullptr) *maxTransfer = drives[number - 1].maxTransfer;
    return drives[number - 1].handle;
}

bool WaitForDisc(_CDC_HANDLE1* drive, int mode, int* media, int stop) {
    const char* waiting =
        mode == 1 ? "Waiting for CD-RW,DVD-RW or DVD+RW disc " : "Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc ";
    printf("%s", waiting);
    if (media != nullptr) *media = kMediaNone;
    bool detected = false, reprint = false;
    const bool canInsert = StdinIsTerminal();
    for (;; usleep(kPollMicroseconds)) {
        fflush(stdout);
        CdcRezeroUnit(drive);
        _CDC_CAPABILITIES capabilities{};
        _Array<_CDC_WRITE_SPEED_DESC> speeds;
        if (!CdcGetWriteSpeeds(drive, capabilities, speeds)) {
            if (reprint) {
                printf("%s", waiting);
                detected = reprint = false;
            }
            if (!canInsert) break;
            continue;
        }
        if (!capabilities.writesCdR && !capabilities.writesCdRw) {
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
        bool ready = false;
        _CDC_DISC_INFO info{};
        if (!CdcTestUnitReady(drive, ready) || !ready || !CdcReadDiscInfo(drive, info)) {
            detected = false;
            if (!canInsert) break;
            continue;
        }
        if (detected) {
            if (!canInsert) break;
            continue;
        }
        uint16_t profile = 0;
        _Array<_CDC_DEVICE_PROFILE> profiles;
        if (!CdcGetProfiles(drive, profiles, &profile)) profile = 0;
        int found = 0;
        if (info.erasable) {
            const char* text = "- Detected CD-RW disc.\n";
            found = kMediaCdRw;
            if (profile == kProfileDvdMinusRw || profile == kProfileDvdMinusRwSeq)
                text = "- Detected DVD-RW disc.\n", found = kProfileDvdMinusRw;
            else if (profile == kProfileDvdPlusRw)
                text = "- Detected DVD+RW disc.\n", found = kProfileDvdPlusRw;
            PrintColoured(kColourDisc, text);
            if (media != nullptr) *media = found;
            break;
        }
        const char* text = "- Detected CD-R disc.\n";
        found = kMediaCdR;
        // Double-layer discs are burned as their single-layer kin.
        if (profile == kProfileDvdPlusR)
            text = "- Detected DVD+R disc.\n", found = kProfileDvdPlusR;
        else if (profile == burnprofile::kDvdPlusRDl)
            text = "- Detected DVD+R DL disc.\n", found = kProfileDvdPlusR;
        else if (profile == kProfileDvdMinusR)
            text = "- Detected DVD-R disc.\n", found = kProfileDvdMinusR;
        else if (profile == burnprofile::kDvdMinusRDl || profile == burnprofile::kDvdMinusRDlJump)
            text = "- Detected DVD-R DL disc.\n", found = kProfileDvdMinusR;
        PrintColoured(mode == 1 ? kColourError : kColourDisc, text);
        if (media != nullptr) *media = found;
        detected = true;
        if (mode != 1) break;
        reprint = true;
        if (!canInsert) break;
    }
    return true;
}

void MakeIsoFromDisc(RunOutcome& outcome, const std::string& target, int number) {
    CdcScanDevices();
    uint32_t maxTransfer = kCdcDefaultMaxTransfer;
    _CDC_HANDLE1* drive = SelectDrive(outcome, number, 0, &maxTransfer);
    if (drive == nullptr) {
        if (!outcome.QuitRequested()) {
            PrintColoured(kColourError, "Failed to open device!");
            printf("\n");
            outcome.Fail();
        }
        CdcReleaseDevices();
        return;
    }
    int media = kMediaNone;
    WaitForDisc(drive, 0, &media, 1);

    if (!DiscCopyJob::CanCopyInto(target)) {
        PrintColoured(kColourError, "A disc cannot be copied into a CCD or MDS image; name a .cue, .nrg, .uif or .iso file");
        printf("\n");
        outcome.Fail();
        CdcReleaseDevices();
        return;
    }
    ProgressLine line;
    DiscCopyJob job(drive, maxTransfer, target,
                    [&line](const JobProgress& event) { line.Report(PercentOf(event.done, event.total)); });
    line.Begin("");
    job.Run();
    if (job.CopyResult() != kCopyOk) {
        line.BeginEnd();
        PrintCopyFailure(job);
        outcome.Fail();
    } else if (StdoutIsTerminal()) {
        printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n");
    } else {
        printf("OK\n");
    }
    if (job.CopyResult() == kCopyOk && job.AudioLeftOut())
        printf("Warning: the disc's audio tracks are not in the ISO image; copy it into a .cue or .nrg image to keep them.\n");
    CdcReleaseDevices();
}
