#include "qcli/disc_operations.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "common/array.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/burn_job.h"
#include "optical/cdc_device.h"
#include "optical/copy_support.h"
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

// qcli's side of the copy: the track question is answered by the last
// session's first track, progress goes to the percentage field.
class ConsoleCopyReporter : public CopyReporter {
public:
    explicit ConsoleCopyReporter(_CDC_HANDLE1* drive) : drive_(drive) {}
    void SyncGauge(uint32_t, uint32_t maximum, uint32_t position) override {
        maximum_ = maximum;
        SyncGaugePosition(position);
    }
    void SyncGaugePosition(uint32_t position) override { line_.Report(PercentOf(position, maximum_)); }
    bool SyncAskSession(const _Array<_CDC_TOC_DESC>& tracks, uint32_t, uint32_t& chosen) override {
        const _bufferPtr<char> answer = CdcReadSessionInfo(drive_, 1);
        uint32_t start = 0, track = 1;
        copyjob::SessionStart(reinterpret_cast<const uint8_t*>(answer.Data()),
                              static_cast<uint32_t>(answer.Capacity()), static_cast<uint32_t>(tracks.Count()), start,
                              track);
        chosen = track - 1;
        return true;
    }
    ProgressLine& Line() { return line_; }

private:
    _CDC_HANDLE1* drive_;
    uint32_t maximum_ = 100;
    ProgressLine line_;
};

void PrintCopyFailure(const TCDReadThread& job) {
    SetConsoleColour(kColourError);
    switch (job.Result()) {
    case kCopyNotReady: printf("There is no disc in CD driver!"); break;
    case kCopyAudioTrack: printf("It's Audio CD!"); break;
    case kCopyReadFailed: printf("Failed to Read CD Sector %lld!", static_cast<long long>(job.FailedBlock())); break;
    case kCopyCreateFailed: printf("Failed to create file!"); break;
    default: printf("Can not read CD track information!"); break;
    }
    SetConsoleColour(kColourNormal);
    printf("\n");
}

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

    CopySettings settings;
    settings.drive = drive;
    settings.maxTransfer = maxTransfer;
    settings.format = CopyFormatFor(target, settings.outputPath);
    if (settings.format < 0) {
        PrintColoured(kColourError, "A disc cannot be copied into a CCD or MDS image; name a .cue, .nrg, .uif or .iso file");
        printf("\n");
        outcome.Fail();
        CdcReleaseDevices();
        return;
    }
    ConsoleCopyReporter reporter(drive);
    std::atomic<bool> cancel{false};
    TCDReadThread job(settings, reporter, cancel, kCopyModeImage);
    reporter.Line().Begin("");
    job.Execute();
    if (job.Result() != kCopyOk) {
        reporter.Line().BeginEnd();
        PrintCopyFailure(job);
        outcome.Fail();
    } else if (StdoutIsTerminal()) {
        printf("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n");
    } else {
        printf("OK\n");
    }
    if (job.Result() == kCopyOk && settings.format == kCopyIso && DiscHasAudio(drive))
        printf("Warning: the disc's audio tracks are not in the ISO image; copy it into a .cue or .nrg image to keep them.\n");
    CdcReleaseDevices();
}
