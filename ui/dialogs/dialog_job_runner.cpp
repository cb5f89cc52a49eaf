/*
 * Moves a job's events from its worker to the UI thread. Post and the worker's last step only
 * queue calls; Deliver and Ended run them on the UI thread, where running_ and run_ are read and
 * changed without a lock. Only latest_ and deliveryQueued_ are shared with the worker.
 */
#include "ui/dialogs/dialog_job_runner.h"

DialogJobRunner::DialogJobRunner(ProgressHandler progress, EndHandler ended)
    : progress_(std::move(progress)), ended_(std::move(ended)) {}

DialogJobRunner::~DialogJobRunner() { Stop(); }

bool DialogJobRunner::Start(const JobFactory& makeJob) {
    if (running_ || !makeJob) return false;
    // Assigning a new thread to one still joinable would terminate the program.
    if (worker_.joinable()) worker_.join();
    std::unique_ptr<DocumentJob> job = makeJob([this](const JobProgress& event) { Post(event); });
    if (!job) return false;
    job_ = std::move(job);
    running_ = true;
    // If run 1 is stopped with its end still queued and run 2 starts, Ended(1) finds run_ at 2 and
    // is dropped.
    const unsigned run = ++run_;
    worker_ = std::thread([this, run] {
        const EngineErrorCode code = job_->Run();
        QMetaObject::invokeMethod(this, [this, run, code] { Ended(run, code); }, Qt::QueuedConnection);
    });
    return true;
}

void DialogJobRunner::Cancel() {
    if (running_ && job_) job_->Cancel();
}

void DialogJobRunner::Release() {
    if (running_) return;
    if (worker_.joinable()) worker_.join();
    job_.reset();
}

void DialogJobRunner::Stop() {
    Cancel();
    if (worker_.joinable()) worker_.join();
    running_ = false;
}

void DialogJobRunner::Post(const JobProgress& event) {
    {
        std::lock_guard<std::mutex> hold(latestLock_);
        latest_ = event;
    }
    if (!deliveryQueued_.exchange(true)) QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void DialogJobRunner::Deliver() {
    JobProgress event;
    {
        std::lock_guard<std::mutex> hold(latestLock_);
        // Cleared under the lock: an event stored after this queues anew.
        deliveryQueued_ = false;
        event = latest_;
    }
    if (running_ && progress_) progress_(event);
}

void DialogJobRunner::Ended(unsigned run, EngineErrorCode code) {
    // After a Stop the end is no news, nor is the end of a run stopped
    // before the one now running.
    if (!running_ || run != run_) return;
    if (worker_.joinable()) worker_.join();
    // Cleared before the handler is called, so the handler may already call Release or Start.
    running_ = false;
    if (ended_) ended_(code);
}
