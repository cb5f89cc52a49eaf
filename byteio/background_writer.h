// Writes chunks on a thread of its own, in the order they are handed over,
// so a stream's reading, its frame building and its writing overlap instead
// of taking turns on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWriter {
public:
    // write(data, bytes) puts one chunk; false stops the writer.
    using WriteChunk = std::function<bool(const uint8_t* data, size_t bytes)>;

    explicit BackgroundWriter(WriteChunk write);
    // Waits for the chunk being written; the ones still queued are dropped.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues a chunk: its bytes stay untouched until the writer is past it
    // (see WaitBelow). `weight` is added to Written() once it is written.
    void Hand(const uint8_t* data, size_t bytes, uint64_t weight);
    // Waits until fewer than `count` handed chunks are unwritten; false
    // once a write failed.
    bool WaitBelow(size_t count);
    // The weights of the chunks written so far.
    uint64_t Written();

private:
    struct Chunk {
        const uint8_t* data;
        size_t bytes;
        uint64_t weight;
    };

    void Run();

    WriteChunk write_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<Chunk> queue_;  // oldest first; a chunk stays queued while it is written
    bool failed_ = false;
    bool stopping_ = false;
    uint64_t written_ = 0;
    std::thread thread_;  // last: it starts once everything above is made
};
