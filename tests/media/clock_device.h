// The output device of the playback tests: it plays queued buffers only when
// the test advances its clock, so a test decides what has been heard.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "media/wave_out.h"

namespace mediatest {

class ClockDevice : public WaveOutDevice {
public:
    bool Open(const WaveFormat&) override {
        opened_ = true;
        return openable_;
    }
    bool Write(WaveHeader& h) override {
        std::lock_guard g(m_);
        queue_.push_back(&h);
        written_.push_back(h.length);
        return true;
    }
    void Pause() override { paused_ = true; }
    void Restart() override { paused_ = false; }
    void Reset() override {
        std::lock_guard g(m_);
        for (WaveHeader* h : queue_) h->done = true;
        queue_.clear();
        played_ = 0;
        ++resets_;
    }
    bool Position(uint64_t& bytes) override {
        std::lock_guard g(m_);
        bytes = played_;
        return true;
    }
    void Close() override { closed_ = true; }

    // Plays up to bytes of the queue; whole buffers are marked done.
    void Advance(uint64_t bytes) {
        std::lock_guard g(m_);
        while (bytes > 0 && !queue_.empty() && !paused_) {
            WaveHeader* h = queue_.front();
            const uint64_t n = std::min<uint64_t>(bytes, h->length - into_);
            played_ += n, into_ += n, bytes -= n;
            if (into_ == h->length) {
                h->done = true;
                queue_.pop_front();
                into_ = 0;
            }
        }
    }
    size_t Queued() {
        std::lock_guard g(m_);
        return queue_.size();
    }
    std::vector<uint32_t> Written() {
        std::lock_guard g(m_);
        return written_;
    }

    bool openable_ = true;
    std::atomic<bool> opened_{false}, closed_{false}, paused_{false};
    std::atomic<int> resets_{0};

private:
    std::mutex m_;
    std::deque<WaveHeader*> queue_;
    std::vector<uint32_t> written_;
    uint64_t played_ = 0, into_ = 0;
};

}  // namespace mediatest
