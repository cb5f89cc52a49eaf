#include "document/disc_burn_job.h"

#include <string.h>

#include <memory>

#include "containers/corvin_file.h"
#include "containers/cue_file.h"
#include "containers/image_factory.h"
#include "document/image_document.h"
#include "optical/burn_compilation.h"
#include "optical/burn_job.h"

namespace {

// The burner's events as job events and prompts.
class PromptedBurnEvents : public BurnEvents {
public:
    PromptedBurnEvents(DocumentPrompts* prompts, std::function<void(uint64_t, uint64_t)> step)
        : prompts_(prompts), step_(std::move(step)) {}
    void Progress(uint64_t done, uint64_t total) override { step_(done, total); }
    bool Password(uint32_t failedTries, std::string& password) override {
        if (prompts_ == nullptr) return false;
        char buffer[kDocumentPasswordBytes] = {};
        const bool given = prompts_->AskPassword(failedTries, buffer, sizeof(buffer));
        buffer[sizeof(buffer) - 1] = 0;
        if (given) password = buffer;
        explicit_bzero(buffer, sizeof(buffer));
        return given;
    }
    bool MissingPart(std::string& path) override { return prompts_ != nullptr && prompts_->LocateMissingPart(path); }
    bool WriteOnceWarning() override { return prompts_ == nullptr || prompts_->ConfirmWriteOnceSession(); }

private:
    DocumentPrompts* prompts_;
    std::function<void(uint64_t, uint64_t)> step_;
};

FailedDriveCommand CommandOf(const BurnFailedCommand& failed) {
    FailedDriveCommand command;
    command.present = failed.present;
    command.name = failed.name;
    command.lba = failed.lba;
    command.senseGiven = failed.sense.Failed();
    command.senseKey = failed.sense.key;
    command.asc = failed.sense.asc;
    command.ascq = failed.sense.ascq;
    return command;
}

}  // namespace

EngineErrorCode DiscBurnJob::Execute() {
    if (options_.compilation == nullptr) {
        std::unique_ptr<CorvinFile> probe(CreateImageFile(options_.imagePath.c_str(), 0));
        if (!probe) {
            problem_ = DiscJobProblem::UnknownImage;
            return kErrNotImageFile;
        }
        const bool cue = dynamic_cast<CorvinCUEFile*>(probe.get()) != nullptr;
        if (cue && options_.media != kMediaCdR && options_.media != kMediaCdRw) {
            problem_ = DiscJobProblem::CueNeedsCd;
            return kErrFailed;
        }
    }
    // The source is accepted: the first event, before the drive is written.
    if (Report({JobPhase::Burning, 0, 0, options_.imagePath})) return kErrCancelled;
    BurnSettings settings;
    settings.drive = options_.drive;
    settings.maxTransfer = options_.maxTransfer;
    settings.imagePath = options_.imagePath;
    settings.testWrite = options_.testWrite;
    settings.finalize = options_.finalize;
    settings.mode1 = options_.mode1;
    settings.writeSpeed = options_.writeSpeed;
    settings.dvdPadding = options_.dvdPadding;
    settings.ringBytes = options_.ringBytes;
    settings.append = options_.append;
    settings.workFolder = options_.workFolder;
    PromptedBurnEvents events(prompts_, [this](uint64_t done, uint64_t total) {
        Report({JobPhase::Burning, done, total, options_.imagePath});
    });
    int burned = kBurnFailed;
    const auto burn = [&] {
        BurnJob job(settings, events, CancelFlag());
        job.Execute();
        failed_ = CommandOf(job.FailedCommand());
        burned = job.Result();
    };
    if (options_.compilation != nullptr) {
        options_.compilation->WithControl([&](QuarnellControl& control) {
            DocumentCompilation compilation(control);
            settings.compilation = &compilation;
            burn();
            return kErrSuccess;
        });
    } else {
        burn();
    }
    if (burned == kBurnCueSessions) {
        problem_ = DiscJobProblem::CueSessions;
        return kErrFailed;
    }
    return static_cast<EngineErrorCode>(burned);
}

EngineErrorCode DiscEraseJob::Execute() {
    if (!IsErasable(media_)) {
        problem_ = DiscJobProblem::NoErasableDisc;
        return kErrFailed;
    }
    Report({JobPhase::Erasing, 0, 0, {}});
    BurnSettings settings;
    settings.drive = drive_;
    settings.erase = true;
    BurnEvents events;
    BurnJob job(settings, events, CancelFlag());
    job.Execute();
    failed_ = CommandOf(job.FailedCommand());
    return static_cast<EngineErrorCode>(job.Result());
}
