/*
 * Runs a drive's work on a detached thread while the job's thread passes its steps to the sink.
 * Both sides meet under one lock: steps queue up in news, and ended wakes the job for a step, the
 * end or a cancel.
 */
#include "document/drive_beside.h"

#include <thread>

#include "optical/drive_in_use.h"

bool BesideDrive::Step(const JobProgress& event) {
    std::lock_guard hold(lock);
    if (abandoned || stop) return true;
    news.push_back(event);
    ended.notify_all();
    return false;
}

bool BesideDrive::BeginFinishing() {
    std::lock_guard hold(lock);
    if (abandoned || stop) return false;
    finishing = true;
    return true;
}

bool DriveBesideJob::RunBeside(const std::string& drive, std::function<void()> work) {
    if (!TakeDrive(drive, CancelFlag())) return false;
    std::thread([beside = beside_, drive, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        {
            std::lock_guard hold(beside->lock);
            beside->done = true;
            beside->ended.notify_all();
        }
        GiveDrive(drive);
    }).detach();
    std::unique_lock hold(beside_->lock);
    for (;;) {
        beside_->ended.wait(hold, [this] {
            return beside_->done || !beside_->news.empty() || (CancelRequested() && !beside_->finishing);
        });
        if (!beside_->done && CancelRequested() && !beside_->finishing) break;
        // Steps left when the work ends are still reported: with done set and two queued, the loop
        // runs twice more before returning true.
        if (beside_->news.empty()) return true;
        const JobProgress event = std::move(beside_->news.front());
        beside_->news.pop_front();
        // Unlocked for the sink, which may be slow or call Cancel, and Cancelled takes this same
        // lock.
        hold.unlock();
        (void)Report(event);
        hold.lock();
    }
    beside_->abandoned = true;
    beside_->stop = true;
    beside_->StopLocked();
    if (beside_->prompts) beside_->prompts->Detach();
    return false;
}

void DriveBesideJob::Cancelled() {
    {
        // The cancel flag is set outside this lock; notifying under it keeps a job about to wait
        // from missing the wake-up.
        std::lock_guard hold(beside_->lock);
        beside_->stop = true;
        beside_->StopLocked();
        beside_->ended.notify_all();
    }
    WakeDriveWaiters();
}
