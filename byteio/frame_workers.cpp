#include "byteio/frame_workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void FrameJob::Shares::Run(uint32_t from, uint32_t to) {
    (*work)(from, to);
    std::lock_guard<std::mutex> hold(lock);
    if (--pending == 0) done.notify_all();
}

namespace {

// Below this many frames per share, handing work over costs more than it saves.
constexpr uint32_t kMinFramesPerShare = 16;
constexpr unsigned kMaxWorkers = 7;

using Batch = FrameJob::Shares;

struct Share {
    Batch* batch;
    uint32_t from, to;
};

class FramePool {
public:
    static FramePool& Instance() {
        // Never destroyed: a worker may still be waiting when static objects
        // go at exit, and the threads end with the process.
        static FramePool* pool = new FramePool;
        return *pool;
    }

    unsigned Workers() const { return static_cast<unsigned>(threads_.size()); }

    // Queues all the shares at once: one lock, one wake-up call.
    void Post(const Share* shares, size_t count) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.insert(queue_.end(), shares, shares + count);
        }
        if (count == 1) ready_.notify_one();
        else ready_.notify_all();
    }

    // Runs queued shares on the calling thread while there are any, so a
    // caller waiting for its batch helps instead of sleeping.
    bool RunOne() {
        Share share;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (queue_.empty()) return false;
            share = queue_.front();
            queue_.pop_front();
        }
        share.batch->Run(share.from, share.to);
        return true;
    }

private:
    FramePool() {
        const unsigned wanted = std::min(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()) - 1);
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                threads_.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                break;  // fewer workers: the callers do more of the work themselves
            }
        }
        for (auto& t : threads_) t.detach();
    }

    void Serve() {
        for (;;) {
            Share share;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [this] { return !queue_.empty(); });
                share = queue_.front();
                queue_.pop_front();
            }
            share.batch->Run(share.from, share.to);
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Share> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace

namespace {

// How many shares a run of `count` frames is cut into: 1 when it is not worth sharing.
uint32_t SharesFor(uint32_t count, FramePool& pool) {
    if (count < 2 * kMinFramesPerShare) return 1;
    return std::max<uint32_t>(1, std::min<uint32_t>(pool.Workers() + 1, count / kMinFramesPerShare));
}

// Posts shares first..shares-1 of a run cut into `shares`.
void PostShares(FramePool& pool, Batch& batch, uint32_t count, uint32_t shares, uint32_t first) {
    const uint32_t size = count / shares;
    Share posted[kMaxWorkers + 1];
    uint32_t n = 0;
    for (uint32_t s = first; s < shares; ++s) posted[n++] = {&batch, s * size, s + 1 == shares ? count : (s + 1) * size};
    pool.Post(posted, n);
}

// Helps with whatever is still queued (ours or another caller's) rather than
// wait idle, then waits for the shares the workers took.
void Collect(FramePool& pool, Batch& batch) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(batch.lock);
            if (batch.pending == 0) return;
        }
        if (!pool.RunOne()) break;
    }
    std::unique_lock<std::mutex> hold(batch.lock);
    batch.done.wait(hold, [&] { return batch.pending == 0; });
}

}  // namespace

void RunFrameWork(uint32_t count, const std::function<void(uint32_t, uint32_t)>& work) {
    if (count == 0) return;
    if (count < 2 * kMinFramesPerShare) {
        work(0, count);
        return;
    }
    FramePool& pool = FramePool::Instance();
    const uint32_t shares = SharesFor(count, pool);
    if (shares <= 1) {
        work(0, count);
        return;
    }
    Batch batch;
    batch.work = &work;
    batch.pending = shares;
    PostShares(pool, batch, count, shares, 1);
    batch.Run(0, count / shares);
    Collect(pool, batch);
}

void FrameJob::Start(uint32_t count, std::function<void(uint32_t, uint32_t)> work) {
    Wait();
    if (count == 0) return;
    work_ = std::move(work);
    FramePool& pool = FramePool::Instance();
    const uint32_t shares = SharesFor(count, pool);
    if (shares <= 1) {
        alone_ = count;
        return;
    }
    shares_.work = &work_;
    shares_.pending = shares;
    PostShares(pool, shares_, count, shares, 0);
}

void FrameJob::Wait() {
    if (alone_ != 0) {
        const uint32_t count = alone_;
        alone_ = 0;
        work_(0, count);
        return;
    }
    if (shares_.work == nullptr) return;
    Collect(FramePool::Instance(), shares_);
    shares_.work = nullptr;
}
