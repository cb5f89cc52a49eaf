#include "qcli/disc_burn.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "document/disc_burn_job.h"
#include "qcli/console.h"
#include "qcli/disc_operations.h"
#include "qcli/run_state.h"

namespace {

// Sectors a DVD burn writes after the image before rounding to an ECC block.
constexpr uint32_t kQcliDvdPadding = 4096;
constexpr useconds_t kAfterEraseMicroseconds = 1000000;

// The burner's gauge as a percent at the console, after the line's title
// that the job's first event (the check of a UIF image, or the image
// accepted) prints. A terminal also sees the check's percent, and the disc
// formatted and its session closed, each word backed over by what follows it.
class ConsoleBurnProgress {
public:
    explicit ConsoleBurnProgress(const std::string& imagePath) : imagePath_(imagePath) {}
    void operator()(const JobProgress& event) {
        if (event.phase != JobPhase::Preparing) accepted_ = true;
        if (!titled_) {
            titled_ = true;
            printf("Burning %s : ", imagePath_.c_str());
            fflush(stdout);
            return;
        }
        if (!StdoutIsTerminal()) return;
        if (shown_ == Shown::Formatting) {
            // The disc took its format.
            printf("%s%s%s", kBack9, kBlank9, kBack9);
            shown_ = Shown::Nothing;
        }
        switch (event.phase) {
        case JobPhase::Formatting:
            printf("formating");
            shown_ = Shown::Formatting;
            break;
        case JobPhase::Closing:
            printf("%sclosing session", shown_ == Shown::Percent ? kBack4 : "");
            shown_ = Shown::Closing;
            break;
        default: {
            const uint32_t percent = PercentOf(event.done, event.total);
            if (shown_ == Shown::Percent && percent == lastPercent_) return;
            printf("%s%3u%%", shown_ == Shown::Percent ? kBack4 : "", percent);
            lastPercent_ = percent;
            shown_ = Shown::Percent;
        }
        }
        fflush(stdout);
    }
    // What the line's end prints over: the last word or percentage goes;
    // the OK after a closed session blanks the rest of the word.
    void End(bool ok) const {
        if (!StdoutIsTerminal()) {
            if (ok) printf("OK\n");
            return;
        }
        switch (shown_) {
        case Shown::Nothing: break;
        case Shown::Percent: printf("%s", kBack4); break;
        case Shown::Formatting: printf("%s", kBack9); break;
        case Shown::Closing:
            printf("%s", kBack15);
            if (ok) {
                printf("OK               \n");
                return;
            }
            break;
        }
        if (ok) printf("OK\n");
    }
    // The image passed its checks and the drive was about to be written.
    bool Accepted() const { return accepted_; }

private:
    enum class Shown { Nothing, Percent, Formatting, Closing };
    static constexpr const char* kBack4 = "\b\b\b\b";
    static constexpr const char* kBack9 = "\b\b\b\b\b\b\b\b\b";
    static constexpr const char* kBlank9 = "         ";
    static constexpr const char* kBack15 = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

    std::string imagePath_;
    bool titled_ = false;
    bool accepted_ = false;
    Shown shown_ = Shown::Nothing;
    uint32_t lastPercent_ = 0;
};

// Ctrl-C or SIGTERM while the drive writes: the job is asked to stop before
// its next command, so the run can still say what became of the disc. The
// handler can reach only an object of static storage; the job's cancel is an
// atomic store.
std::atomic<DocumentJob*> gBurnJob{nullptr};

void CancelBurn(int) {
    if (DocumentJob* job = gBurnJob.load()) job->Cancel();
}

class StopSignalsCancel {
public:
    explicit StopSignalsCancel(DocumentJob& job) {
        gBurnJob = &job;
        struct sigaction action {};
        action.sa_handler = &CancelBurn;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignalsCancel() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        gBurnJob = nullptr;
    }
    StopSignalsCancel(const StopSignalsCancel&) = delete;
    StopSignalsCancel& operator=(const StopSignalsCancel&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

void PrintError(const char* text) {
    SetConsoleColour(kColourError);
    printf("%s", text);
    SetConsoleColour(kColourNormal);
}

// The line after the error that names the drive command, where it wrote and
// what the drive said of it.
void PrintFailedCommand(const FailedDriveCommand& failed) {
    if (!failed.present) return;
    printf("failed command: %s", failed.name.c_str());
    if (failed.lba >= 0) printf(" LBA %lld", static_cast<long long>(failed.lba));
    if (failed.senseGiven) printf(", sense %X/%02X/%02X", failed.senseKey, failed.asc, failed.ascq);
    printf("\n");
}

// A recorder another program or burn holds is refused at once, naming that
// cause; true when it was.
bool RefuseDriveInUse(RunOutcome& outcome, _CDC_HANDLE1* drive) {
    if (!DriveInUse(drive)) return false;
    PrintError(("error - '" + QcliErrorText(kErrRecorderInUse) + "'\n").c_str());
    outcome.Fail();
    return true;
}

}  // namespace

void EraseDisc(RunOutcome& outcome, _CDC_HANDLE1* drive) {
    if (RefuseDriveInUse(outcome, drive)) return;
    int media = kMediaNone;
    WaitForDisc(drive, 1, &media, 0);
    printf("Erasing now : ");
    fflush(stdout);
    DiscEraseJob job(drive, media);
    const EngineErrorCode result = job.Run();
    if (result == kErrSuccess) {
        printf("OK\n");
        return;
    }
    const std::string text =
        job.Problem() == DiscJobProblem::NoErasableDisc ? "No erasable disc in the drive" : QcliErrorText(result);
    PrintError(("error - '" + text + "'\n").c_str());
    PrintFailedCommand(job.FailedCommand());
    outcome.Fail();
}

bool BurnImage(RunOutcome& outcome, const OpticalDrive& drive, const std::string& imagePath, bool forceErase) {
    // Every refusal before the write is a failure of the run.
    const auto refuse = [&outcome] {
        outcome.Fail();
        return false;
    };
    // Waiting for a disc would never end: the disc is not the cause.
    if (RefuseDriveInUse(outcome, drive.handle)) return false;
    int media = kMediaNone;
    WaitForDisc(drive.handle, 0, &media, 0);
    switch (CheckBurnReadiness(drive.handle, media)) {
    case BurnReadiness::InUse: RefuseDriveInUse(outcome, drive.handle); return false;
    case BurnReadiness::Unreadable:
        // Only a run without a terminal gets here: nobody could insert a disc.
        PrintError("error - 'No writable disc in the drive'\n");
        return refuse();
    case BurnReadiness::NotBlankWriteOnce: printf("The disc is not bland!\n"); return refuse();
    case BurnReadiness::NotBlankRewritable:
        if (!forceErase) {
            printf("The disc is not blank!\n");
            return refuse();
        }
        printf("The disc is not blank, Force to erase.\n");
        EraseDisc(outcome, drive.handle);
        usleep(kAfterEraseMicroseconds);
        if (const BurnReadiness after = CheckBurnReadiness(drive.handle, media); after != BurnReadiness::Blank) {
            if (after != BurnReadiness::Unreadable) printf("The disc is not blank!\n");
            return refuse();
        }
        break;
    case BurnReadiness::Blank:
    case BurnReadiness::Overwritable: break;
    }

    DiscBurnOptions options;
    options.drive = drive.handle;
    options.maxTransfer = drive.maxTransfer;
    options.media = media;
    options.imagePath = imagePath;
    options.mode1 = false;
    options.writeSpeed = 704;
    options.dvdPadding = kQcliDvdPadding;
    ConsoleBurnProgress line(imagePath);
    DiscBurnJob job(options, nullptr, std::ref(line));
    EngineErrorCode result = kErrSuccess;
    {
        StopSignalsCancel signals(job);
        result = job.Run();
    }
    if (job.RefusedImage()) {
        printf(job.Problem() == DiscJobProblem::CueNeedsCd ? "Can't burn CUE image file!\n"
                                                           : "Unknown CD/DVD image file!\n");
        return refuse();
    }
    // A stop that came after the last command left a finished disc.
    line.End(result == kErrSuccess);
    if (result == kErrSuccess) return true;
    if (job.CancelRequested()) {
        PrintError(line.Accepted() ? "error - 'The burn was stopped; the disc was left unfinished'\n"
                                   : "error - 'The burn was stopped before anything was written'\n");
        outcome.Fail();
        outcome.Quit();
        return false;
    }
    const std::string text = job.Problem() == DiscJobProblem::CueSessions
                                 ? "This CUE sheet holds more than one session, which a burn from a CUE sheet"
                                   " cannot write; nothing was written"
                                 : QcliErrorText(result);
    PrintError(("error - '" + text + "'").c_str());
    printf("\n");
    PrintFailedCommand(job.FailedCommand());
    outcome.Fail();
    return false;
}
