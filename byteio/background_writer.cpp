/*
 * Passes chunks through a locked queue to one thread, which writes them outside the lock and
 * signals done_ after each, so that WaitBelow can tell a producer when earlier buffers are free
 * again.
 */
#include "byteio/background_writer.h"

#include <utility>

BackgroundWriter::BackgroundWriter(WriteChunk write) : write_(std::move(write)), thread_([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BackgroundWriter::Hand(const uint8_t* data, size_t bytes, uint64_t weight) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back({data, bytes, weight});
    }
    wake_.notify_one();
}

bool BackgroundWriter::WaitBelow(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return failed_ || queue_.size() < count; });
    return !failed_;
}

uint64_t BackgroundWriter::Written() {
    std::lock_guard<std::mutex> hold(lock_);
    return written_;
}

void BackgroundWriter::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // After a failed write the thread takes no further chunk and only waits to be stopped.
        wake_.wait(hold, [this] { return stopping_ || (!queue_.empty() && !failed_); });
        if (stopping_) return;
        const Chunk chunk = queue_.front();
        // Unlocked during the write, so Hand is not held up; the chunk stays at the front
        // meanwhile, so WaitBelow still counts it.
        hold.unlock();
        const bool ok = write_(chunk.data, chunk.bytes);
        hold.lock();
        queue_.pop_front();
        if (ok) written_ += chunk.weight;
        else failed_ = true;
        done_.notify_all();
    }
}
