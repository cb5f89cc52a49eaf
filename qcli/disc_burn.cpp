#include "qcli/disc_burn.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "containers/corvin_file.h"
#include "containers/cue_file.h"
#include "containers/image_factory.h"
#include "optical/burn_job.h"
#include "optical/cdc_commands.h"
#include "qcli/console.h"
#include "qcli/disc_operations.h"
#include "qcli/run_state.h"

namespace {

// Sectors a DVD burn writes after the image before rounding to an ECC block.
constexpr uint32_t kQcliDvdPadding = 4096;
constexpr useconds_t kAfterEraseMicroseconds = 1000000;

class ConsoleBurnEvents : public BurnEvents {
public:
    void Progress(uint64_t done, uint64_t total) override {
        const uint32_t percent = PercentOf(done, total);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        if (StdoutIsTerminal()) printf("\b\b\b\b%3u%%", percent);
        fflush(stdout);
    }

private:
    uint32_t lastPercent_ = UINT32_MAX;
};

// Ctrl-C or SIGTERM while the drive writes: the job is asked to stop before
// its next command, so the run can still say what became of the disc. The
// handler can reach only a flag of static storage.
std::atomic<bool>* gBurnCancel = nullptr;

void CancelBurn(int) {
    if (gBurnCancel != nullptr) gBurnCancel->store(true);
}

class StopSignalsCancel {
public:
    explicit StopSignalsCancel(std::atomic<bool>& cancel) {
        gBurnCancel = &cancel;
        struct sigaction action {};
        action.sa_handler = &CancelBurn;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignalsCancel() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        gBurnCancel = nullptr;
    }
    StopSignalsCancel(const StopSignalsCancel&) = delete;
    StopSignalsCancel& operator=(const StopSignalsCancel&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

bool IsBlank(const _CDC_DISC_INFO& info) { return info.discStatus == 0 && info.lastSessionState == 0; }

void PrintError(const char* text) {
    SetConsoleColour(kColourError);
    printf("%s", text);
    SetConsoleColour(kColourNormal);
}

// The line after the error that names the drive command, where it wrote and
// what the drive said of it.
void PrintFailedCommand(const BurnFailedCommand& failed) {
    if (!failed.present) return;
    printf("failed command: %s", failed.name.c_str());
    if (failed.lba >= 0) printf(" LBA %lld", static_cast<long long>(failed.lba));
    if (failed.sense.Failed()) printf(", sense %X/%02X/%02X", failed.sense.key, failed.sense.asc, failed.sense.ascq);
    printf("\n");
}

}  // namespace

void EraseDisc(RunOutcome& outcome, _CDC_HANDLE1* drive) {
    int media = kMediaNone;
    WaitForDisc(drive, 1, &media, 0);
    printf("Erasing now : ");
    fflush(stdout);
    if (media != kMediaCdRw && media != burnprofile::kDvdMinusRw && media != burnprofile::kDvdPlusRw) {
        PrintError("error - 'No erasable disc in the drive'\n");
        outcome.Fail();
        return;
    }
    BurnSettings settings;
    settings.drive = drive;
    settings.erase = true;
    BurnEvents events;
    std::atomic<bool> cancel{false};
    BurnJob job(settings, events, cancel);
    job.Execute();
    if (job.Result() == kBurnOk) {
        printf("OK\n");
        return;
    }
    PrintError(("error - '" + QcliErrorText(job.Result()) + "'\n").c_str());
    PrintFailedCommand(job.FailedCommand());
    outcome.Fail();
}

bool BurnImage(RunOutcome& outcome, _CDC_HANDLE1* drive, const std::string& imagePath, uint32_t maxTransfer,
               bool forceErase) {
    // Every refusal before the write is a failure of the run.
    const auto refuse = [&outcome] {
        outcome.Fail();
        return false;
    };
    int media = kMediaNone;
    WaitForDisc(drive, 0, &media, 0);
    _CDC_DISC_INFO info{};
    if (media == kMediaNone || !CdcReadDiscInfo(drive, info)) {
        // Only a run without a terminal gets here: nobody could insert a disc.
        PrintError("error - 'No writable disc in the drive'\n");
        return refuse();
    }
    const bool rewritable = media == kMediaCdRw || media == burnprofile::kDvdMinusRw || media == burnprofile::kDvdPlusRw;
    // A DVD+RW is written over as it stands (formatted first when it needs
    // it): it has nothing to blank.
    if (!IsBlank(info) && media != burnprofile::kDvdPlusRw) {
        if (!rewritable) {
            printf("The disc is not bland!\n");
            return refuse();
        }
        if (!forceErase) {
            printf("The disc is not blank!\n");
            return refuse();
        }
        printf("The disc is not blank, Force to erase.\n");
        EraseDisc(outcome, drive);
        usleep(kAfterEraseMicroseconds);
        if (!CdcReadDiscInfo(drive, info)) return refuse();
        if (!IsBlank(info)) {
            printf("The disc is not blank!\n");
            return refuse();
        }
    }
    std::unique_ptr<CorvinFile> probe(CreateImageFile(imagePath.c_str(), 0));
    if (!probe) {
        printf("Unknown CD/DVD image file!\n");
        return refuse();
    }
    const bool cue = dynamic_cast<CorvinCUEFile*>(probe.get()) != nullptr;
    probe.reset();
    if (cue && media != kMediaCdR && media != kMediaCdRw) {
        printf("Can't burn CUE image file!\n");
        return refuse();
    }

    BurnSettings settings;
    settings.drive = drive;
    settings.maxTransfer = maxTransfer;
    settings.imagePath = imagePath;
    settings.mode1 = false;
    settings.writeSpeed = 704;
    settings.dvdPadding = kQcliDvdPadding;
    ConsoleBurnEvents events;
    std::atomic<bool> cancel{false};
    BurnJob job(settings, events, cancel);
    printf("Burning %s : ", imagePath.c_str());
    if (StdoutIsTerminal()) printf("%3d%%", 0);
    fflush(stdout);
    {
        StopSignalsCancel signals(cancel);
        job.Execute();
    }
    if (StdoutIsTerminal()) printf("\b\b\b\b");
    // A stop that came after the last command left a finished disc.
    if (job.Result() == kBurnOk) {
        printf("OK\n");
        return true;
    }
    if (cancel.load()) {
        PrintError("error - 'The burn was stopped; the disc was left unfinished'\n");
        outcome.Fail();
        outcome.Quit();
        return false;
    }
    const std::string text = job.Result() == kBurnCueSessions
                                 ? "This CUE sheet holds more than one session, which a burn from a CUE sheet"
                                   " cannot write; nothing was written"
                                 : QcliErrorText(job.Result());
    PrintError(("error - '" + text + "'").c_str());
    printf("\n");
    PrintFailedCommand(job.FailedCommand());
    outcome.Fail();
    return false;
}
