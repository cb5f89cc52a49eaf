/*
 * Runs one conversion synchronously inside Execute, with a stack-held listener that turns the
 * converter's calls into job events and diagnostics and forwards them to the front end's listener,
 * if one was given.
 */
#include "document/convert_job.h"

#include <cstring>

namespace {

// Passes the converter's news on to the job and to the front end's listener.
class JobListener : public ConvertListener {
public:
    using ReportStep = std::function<bool(uint64_t done, uint64_t total)>;
    using NoteFailure = std::function<void(EngineErrorCode code, int reason, const std::string& link)>;
    JobListener(ConvertListener* outer, ReportStep step, NoteFailure failure)
        : outer_(outer), step_(std::move(step)), failure_(std::move(failure)) {}

    void Started() override {
        if (outer_) outer_->Started();
        // Announces the phase with no sectors yet; the answer is dropped, as only Step can ask for
        // a stop.
        step_(0, 0);
    }
    bool Step(uint64_t done, uint64_t total) override {
        const bool goOn = !outer_ || outer_->Step(done, total);
        // step_ stands left of && so that the job's event goes out even when the outer listener
        // has already asked to stop.
        return step_(done, total) && goOn;
    }
    void Failed(EngineErrorCode code, bool started, int reason, const std::string& link) override {
        failure_(code, reason, link);
        if (outer_) outer_->Failed(code, started, reason, link);
    }
    void Finished(ConvertFinish how) override {
        if (outer_) outer_->Finished(how);
    }

private:
    // Not owned; null when no front end listens.
    ConvertListener* outer_;
    ReportStep step_;
    NoteFailure failure_;
};

}  // namespace

EngineErrorCode ConvertJob::Execute() {
    JobListener listener(
        listener_,
        [this](uint64_t done, uint64_t total) { return !Report({JobPhase::Converting, done, total, source_}); },
        [this](EngineErrorCode code, int reason, const std::string& link) {
            // Each failure overwrites the last, so one without a system reason resets this to 0.
            systemError_ = reason;
            // With source "a.iso", link "b" and reason EACCES: "a.iso: 'b': <code's text>
            // (Permission denied)".
            AddDiagnostic(source_ + ": " + (link.empty() ? std::string() : "'" + link + "': ") +
                          EngineErrorText(code).Text() +
                          (reason ? std::string(" (") + std::strerror(reason) + ")" : std::string()));
        });
    if (writer_) return writer_(source_, target_, listener, prompts_);
    return ConvertImageFile(source_, target_, format_, listener, prompts_);
}
