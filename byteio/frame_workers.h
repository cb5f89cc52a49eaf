// Finishing raw CD frames (EDC and the two parity codes) is the costly part
// of burning to the emulated recorder and of writing BIN images, and every
// frame is independent of the others. RunFrameWork shares a run of frames
// among a few long-lived worker threads, so a write command of a few dozen
// frames pays no thread start-up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Calls work(from, to) over disjoint ranges that together cover [0, count),
// on the caller's thread and on the workers, and returns when all are done.
// A run too small to be worth sharing runs on the caller's thread alone.
// Safe to call from several threads at once.
void RunFrameWork(uint32_t count, const std::function<void(uint32_t from, uint32_t to)>& work);

// A run of frames handed to the workers and collected later, so the caller
// can write the run before it meanwhile. Start and Wait come in pairs from
// one thread; the work and what it touches stay alive until Wait returns.
class FrameJob {
public:
    FrameJob() = default;
    ~FrameJob() { Wait(); }
    FrameJob(const FrameJob&) = delete;
    FrameJob& operator=(const FrameJob&) = delete;

    void Start(uint32_t count, std::function<void(uint32_t from, uint32_t to)> work);
    // Helps with the shares no worker took yet, then waits for the others.
    void Wait();

    // One call's shares and the count of those not yet finished.
    struct Shares {
        const std::function<void(uint32_t, uint32_t)>* work = nullptr;
        std::mutex lock;
        std::condition_variable done;
        uint32_t pending = 0;

        void Run(uint32_t from, uint32_t to);
    };

private:
    std::function<void(uint32_t, uint32_t)> work_;
    Shares shares_;
    uint32_t alone_ = 0;  // frames of a run too small to share, done in Wait
};
