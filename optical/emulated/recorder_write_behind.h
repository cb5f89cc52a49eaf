// A recorder's write buffer. A write command's blocks are copied in and the
// command is answered at once; the CD frames are finished and stored behind
// it, as a drive's own buffer does, so the host's next read overlaps the
// parity work and the store's writes. The disc state that follows a run of
// blocks is stored only after those blocks, so a store cut short never names
// blocks it lacks. A failure shows at the next call that settles the buffer,
// as a deferred write error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "byteio/frame_workers.h"
#include "imagemodel/write_behind.h"
#include "optical/emulated/recorder_store.h"

namespace emulated {

class WriteBehind {
public:
    // Builds the frame the disc holds for `size` bytes the host sent in `form`.
    using FrameBuilder = void (*)(int32_t lba, const uint8_t* data, uint32_t size, uint8_t form, uint8_t* raw);

    WriteBehind(RecorderStore& store, FrameBuilder build)
        : store_(store), build_(build), writeBack_(store.Descriptor()) {}
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes a copy of a command's blocks (block i is sizes[i] bytes of data
    // in forms[i]) and the state to store once they are; waits only while
    // the buffer is full.
    void Queue(int32_t lba, uint32_t blocks, const uint8_t* data, const uint32_t* sizes, const uint8_t* forms,
               const DiscState& after);
    // Returns once everything queued is stored: false when some of it could
    // not be, which it reports once.
    bool Settle();
    // Returns once everything queued is stored, keeping a failure for Settle.
    void Wait();
    // True when a stored run failed and has not been reported yet.
    bool Failed();

private:
    struct Batch {
        int32_t lba = 0;
        uint32_t blocks = 0;
        std::vector<uint8_t> data;
        std::vector<uint32_t> offsets;  // of each block in data
        std::vector<uint32_t> sizes;
        std::vector<uint8_t> forms;
        DiscState after;
    };

    void HandOver();  // the filling batch to the worker; lock_ held
    void Run();
    // Starts building a batch's frames on the frame workers, into frames_[slot].
    void StartFrames(const Batch& batch, int slot);
    bool Store(const Batch& batch, int slot);
    void Recycle(Batch&& batch);  // lock_ held

    RecorderStore& store_;
    FrameBuilder build_;
    std::mutex lock_;
    std::condition_variable wake_, room_;
    std::deque<Batch> queue_;      // handed over, oldest first
    Batch filling_;                // taking the commands that follow on
    std::vector<Batch> spare_;     // stored batches whose buffers the next ones reuse
    bool busy_ = false;            // the worker holds a batch
    bool failed_ = false;
    bool stopping_ = false;
    std::thread worker_;
    // The worker's: two runs of frames, so one is built while the other is written.
    std::vector<uint8_t> frames_[2];
    FrameJob job_;
    // A drive's cache flush syncs the store: its write-back starts as the
    // runs are stored, so that sync finds little left to do.
    ::WriteBehind writeBack_;
};

}  // namespace emulated
