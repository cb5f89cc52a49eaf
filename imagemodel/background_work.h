// Short-lived worker threads that tear down objects off the caller's thread.
// Every worker is joined before its registry goes away, so no teardown is
// still running when the program exits or when the object that started it is
// destroyed.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class BackgroundWorkers {
public:
    BackgroundWorkers() = default;
    ~BackgroundWorkers();
    BackgroundWorkers(const BackgroundWorkers&) = delete;
    BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

    // Runs work on a new thread. When no thread can be started the work runs
    // on the calling thread instead, and the answer is false.
    bool Start(std::function<void()> work);

    // Waits until every worker started so far (and any they start here) ended.
    void Drain();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    void JoinFinishedLocked(std::list<Worker>* finished);

    std::mutex lock_;
    std::list<Worker> workers_;
};

// The registry of whole-document teardowns, drained at program exit.
BackgroundWorkers& ProcessBackgroundWorkers();
