#include "byteio/frame_workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Below this many frames per share, handing work over costs more than it saves.
constexpr uint32_t kMinFramesPerShare = 16;
constexpr unsigned kMaxWorkers = 7;

// One call's shares and the count of those not yet finished.
struct Batch {
    const std::function<void(uint32_t, uint32_t)>* work = nullptr;
    std::mutex lock;
    std::condition_variable done;
    uint32_t pending = 0;

    void Run(uint32_t from, uint32_t to) {
        (*work)(from, to);
        std::lock_guard<std::mutex> hold(lock);
        if (--pending == 0) done.notify_all();
    }
};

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

    void Post(const Share& share) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back(share);
        }
        ready_.notify_one();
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

void RunFrameWork(uint32_t count, const std::function<void(uint32_t, uint32_t)>& work) {
    if (count < 2 * kMinFramesPerShare) {
        if (count > 0) work(0, count);
        return;
    }
    FramePool& pool = FramePool::Instance();
    const uint32_t shares = std::min<uint32_t>(pool.Workers() + 1, count / kMinFramesPerShare);
    if (shares <= 1) {
        work(0, count);
        return;
    }
    Batch batch;
    batch.work = &work;
    batch.pending = shares;
    const uint32_t size = count / shares;
    for (uint32_t s = 1; s < shares; ++s) pool.Post({&batch, s * size, s + 1 == shares ? count : (s + 1) * size});
    batch.Run(0, size);
    // Help with whatever is still queued (ours or another caller's) rather
    // than wait idle, then wait for the shares the workers took.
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
