#include "imagemodel/background_work.h"

#include <system_error>

BackgroundWorkers::~BackgroundWorkers() { Drain(); }

void BackgroundWorkers::JoinFinishedLocked(std::list<Worker>* finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done) {
            finished->splice(finished->end(), workers_, it++);
        } else {
            ++it;
        }
    }
}

bool BackgroundWorkers::Start(std::function<void()> work) {
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    std::list<Worker> finished;
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Reap workers that already ended, so the list does not grow with
        // every teardown of a long session.
        JoinFinishedLocked(&finished);
        auto done = std::make_shared<bool>(false);
        try {
            std::thread thread([this, done, job]() {
                (*job)();
                std::lock_guard<std::mutex> mark(lock_);
                *done = true;
            });
            workers_.push_back({std::move(thread), done});
            started = true;
        } catch (const std::system_error&) {
            started = false;
        }
    }
    for (Worker& worker : finished) worker.thread.join();
    // Without a thread the teardown still happens, only on this thread: an
    // object left undeleted would hold its memory and its sectors for good.
    if (!started) (*job)();
    return started;
}

void BackgroundWorkers::Drain() {
    for (;;) {
        std::list<Worker> pending;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (workers_.empty()) return;
            pending.swap(workers_);
        }
        for (Worker& worker : pending) worker.thread.join();
    }
}

BackgroundWorkers& ProcessBackgroundWorkers() {
    static BackgroundWorkers workers;
    return workers;
}
