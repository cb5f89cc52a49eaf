// The long operations on an image (save, extract, convert ...) as jobs: each
// reports typed progress, polls one cancel flag, and ends with one result
// code, its text and the diagnostics gathered on the way. A console runs a
// job on its own thread; a window starts it on one worker thread and waits
// for it (a job is asked to stop, never killed).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byteio/engine_error.h"

enum class JobPhase {
    Preparing,   // checks and layout, before the first byte is written
    Writing,     // sectors of an image written (done, total in sectors)
    Extracting,  // a node copied to the host (done, total in bytes)
    Adding,      // host paths added into the image (done, total in items, or in thousandths of an item where one
                 // item is long to check; the item's host path)
    Opening,     // an image file read into a document (no counts; the file's path)
    Converting,  // sectors of a source converted (done, total in sectors)
    Copying,     // a disc read into an image file (done, total as the copier counts)
    Burning,     // an image or compilation written onto a disc (done, total as the burner counts)
    Formatting,  // a rewritable disc formatted before a burn writes it (no counts)
    Closing,     // the session of a burned disc closed after its last write (no counts)
    Erasing,     // a rewritable disc blanked (no counts)
    Verifying,   // a protected image checked before it is mounted (done, total in bytes)
    Searching,   // a folder entered by a search (done: hits so far; the folder's path)
    SaveError,   // a save met an error it steps over (done: the engine code, currentPath: the node)
};

struct JobProgress {
    JobPhase phase = JobPhase::Preparing;
    uint64_t done = 0;
    uint64_t total = 0;
    // The image path or host name of the item at hand; empty when the step
    // concerns no single item.
    std::string currentPath;
};

using JobProgressSink = std::function<void(const JobProgress&)>;

class DocumentJob {
public:
    // progress is called on the thread that runs the job.
    explicit DocumentJob(JobProgressSink progress = {}) : progress_(std::move(progress)) {}
    virtual ~DocumentJob();
    DocumentJob(const DocumentJob&) = delete;
    DocumentJob& operator=(const DocumentJob&) = delete;

    // Runs the job on the caller's thread; returns its result code.
    EngineErrorCode Run();
    // Runs the job on one worker thread; Wait joins it. A job started is
    // always waited for, by Wait or by the destructor.
    void Start();
    EngineErrorCode Wait();

    // Asks the job to stop at its next progress event; any thread may call it.
    void Cancel() {
        cancel_ = true;
        Cancelled();
    }
    bool CancelRequested() const { return cancel_; }
    // The flag itself, for a question that stops waiting once it is set.
    const std::atomic<bool>* CancelToken() const { return &cancel_; }

    // Valid once Run or Wait returned.
    EngineErrorCode Result() const { return result_; }
    std::string ResultText() const;
    const std::vector<std::string>& Diagnostics() const { return diagnostics_; }

protected:
    virtual EngineErrorCode Execute() = 0;
    // Called by Cancel on the cancelling thread, for a job whose engine step
    // polls a flag of the engine's own between progress events.
    virtual void Cancelled() {}
    // Hands an event to the sink; true when the job should stop.
    bool Report(const JobProgress& event);
    void AddDiagnostic(std::string text) { diagnostics_.push_back(std::move(text)); }
    // The refusal of a link on an output's way (90), naming the link.
    void AddLinkRefusal(const std::string& link) {
        AddDiagnostic("'" + link + "': " + EngineErrorText(kErrTargetLink).Text());
    }
    // For engine jobs that poll a flag of their own.
    std::atomic<bool>& CancelFlag() { return cancel_; }

private:
    JobProgressSink progress_;
    std::atomic<bool> cancel_{false};
    EngineErrorCode result_ = kErrSuccess;
    std::vector<std::string> diagnostics_;
    std::thread worker_;
};
