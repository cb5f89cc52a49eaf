// A drive's commands run beside a job, on a thread nobody waits for: a drive
// may hold one command for minutes (a scratched disc, a sector retried to its
// timeout), and a cancel must end the job at once whatever the drive does.
// The job hands the thread's steps to its sink on its own thread; a cancel
// leaves the thread behind, which runs out on its own, its results thrown
// away, reaching neither the job nor a window's prompts. Each drive is marked
// in use by such a thread until it ended (optical/drive_in_use.h, which also
// counts a disc document's read its reader left behind): the next job of
// that drive waits, cancellably, for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "document/document_job.h"
#include "document/document_prompts.h"

// Shared by a job and the thread it runs the drive's commands on, which may
// outlive the job. A job's own state derives from it.
struct BesideDrive {
    virtual ~BesideDrive() = default;

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;       // the thread's work ended
    bool abandoned = false;  // the job stopped waiting: the thread's results are dropped
    // The thread passed the point after which it only writes out what it
    // read (a file renamed into place); the job waits for that, which the
    // drive cannot hold, rather than leave it behind.
    bool finishing = false;
    // Set by a cancel: the thread's commands stop at their next step.
    std::atomic<bool> stop{false};
    // The thread's steps not yet handed on by the job's thread, in order:
    // a console prints every one of them, however fast the drive is.
    std::deque<JobProgress> news;
    // The window's prompts, given up once the job stopped waiting (none: null).
    std::unique_ptr<DetachablePrompts> prompts;

    // --- the thread's side ---
    // Hands a step to the job; true once the thread should stop.
    bool Step(const JobProgress& event);
    // The thread's work is whole and about to be written out: true, and the
    // job waits for the thread from now on, unless a cancel came first.
    bool BeginFinishing();

    // Under lock, once a cancel came: reaches commands that poll a flag of
    // their own.
    virtual void StopLocked() {}
};

// A job whose drive's commands run beside it (BesideDrive).
class DriveBesideJob : public DocumentJob {
protected:
    DriveBesideJob(std::shared_ptr<BesideDrive> beside, JobProgressSink progress)
        : DocumentJob(std::move(progress)), beside_(std::move(beside)) {}

    // Waits, cancellably, until no thread left behind holds drive, then runs
    // work on a thread of its own that holds it until work returned (work
    // and what it holds are destroyed before the drive is given back). The
    // thread's steps go to the sink meanwhile. True once work ended; false
    // on a cancel, with the thread (if any) left behind: abandoned, stopped
    // and its prompts detached.
    bool RunBeside(const std::string& drive, std::function<void()> work);

    void Cancelled() override;

private:
    const std::shared_ptr<BesideDrive> beside_;
};
