// One job of the document layer run for a dialog on a worker thread of its
// own. Progress is coalesced: the worker only stores the latest event and at
// most one delivery waits for the UI thread, so the worker never waits on the
// window. The end reaches the dialog by a queued call, so an end that comes
// before a modal loop starts still ends it. Destroying the runner cancels the
// job and waits for the worker; a worker is never killed.
//
// Keep the runner a member of its dialog, declared after what the handlers
// touch: it is then destroyed first, and the worker has stopped before any
// of the dialog's own members go.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "document/document_job.h"

class DialogJobRunner : public QObject {
public:
    // Both are called on the UI thread.
    using ProgressHandler = std::function<void(const JobProgress&)>;
    using EndHandler = std::function<void(EngineErrorCode)>;
    // Makes the job, handing it the sink its progress goes to.
    using JobFactory = std::function<std::unique_ptr<DocumentJob>(JobProgressSink)>;

    DialogJobRunner(ProgressHandler progress, EndHandler ended);
    ~DialogJobRunner() override;
    DialogJobRunner(const DialogJobRunner&) = delete;
    DialogJobRunner& operator=(const DialogJobRunner&) = delete;

    // Makes the job and starts it on the worker; false, and nothing runs,
    // when a job is still running or makeJob gives none.
    bool Start(const JobFactory& makeJob);
    // From Start until the end handler has been called.
    bool Running() const { return running_; }
    // The job of the last run (its results are read in the end handler);
    // null before the first.
    DocumentJob* Job() const { return job_.get(); }
    // Lets the job of the last run go once its results have been read, with
    // what it holds; nothing while a job runs.
    void Release();
    // Asks the running job to stop; its end still arrives as usual.
    void Cancel();
    // Cancels the job and waits for its worker (UI thread). Its end is not
    // delivered any more.
    void Stop();

private:
    void Post(const JobProgress& event);
    void Deliver();
    void Ended(unsigned run, EngineErrorCode code);

    ProgressHandler progress_;
    EndHandler ended_;
    std::unique_ptr<DocumentJob> job_;
    std::thread worker_;
    bool running_ = false;
    unsigned run_ = 0;
    // The latest event from the worker, and whether a delivery is queued.
    std::mutex latestLock_;
    JobProgress latest_;
    std::atomic<bool> deliveryQueued_{false};
};
