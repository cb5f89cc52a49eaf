#include "optical/emulated/recorder_write_behind.h"

#include <cstring>

#include "byteio/frame_workers.h"
#include "byteio/sector_geometry.h"

namespace emulated {

namespace {

// About a megabyte of frames a run: enough to keep the frame workers and the
// store's writes busy, few enough that a drained buffer costs little.
constexpr uint32_t kRunBlocks = 448;
// Runs handed over and not yet stored before a new command waits.
constexpr size_t kMaxQueued = 4;

}  // namespace

WriteBehind::~WriteBehind() {
    Settle();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void WriteBehind::Queue(int32_t lba, uint32_t blocks, const uint8_t* data, const uint32_t* sizes,
                        const uint8_t* forms, const DiscState& after) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    if (filling_.blocks != 0 && filling_.lba + static_cast<int32_t>(filling_.blocks) != lba) HandOver();
    room_.wait(hold, [this] { return queue_.size() < kMaxQueued; });
    if (filling_.blocks == 0) filling_.lba = lba;
    size_t offset = filling_.data.size();
    size_t length = 0;
    for (uint32_t i = 0; i < blocks; ++i) length += sizes[i];
    filling_.data.insert(filling_.data.end(), data, data + length);
    for (uint32_t i = 0; i < blocks; ++i) {
        filling_.offsets.push_back(static_cast<uint32_t>(offset));
        offset += sizes[i];
    }
    filling_.sizes.insert(filling_.sizes.end(), sizes, sizes + blocks);
    filling_.forms.insert(filling_.forms.end(), forms, forms + blocks);
    filling_.blocks += blocks;
    filling_.after = after;
    if (filling_.blocks >= kRunBlocks) HandOver();
}

void WriteBehind::HandOver() {
    if (filling_.blocks == 0) return;
    queue_.push_back(std::move(filling_));
    if (spare_.empty()) {
        filling_ = Batch{};
    } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    wake_.notify_one();
}

void WriteBehind::Recycle(Batch&& batch) {
    // A megabyte a batch: new buffers each time would be mapped and faulted
    // in anew for every run of a burn.
    batch.blocks = 0;
    batch.data.clear();
    batch.offsets.clear();
    batch.sizes.clear();
    batch.forms.clear();
    spare_.push_back(std::move(batch));
}

bool WriteBehind::Settle() {
    Wait();
    std::lock_guard<std::mutex> hold(lock_);
    const bool ok = !failed_;
    failed_ = false;
    return ok;
}

void WriteBehind::Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    HandOver();
    room_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

bool WriteBehind::Failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
}

void WriteBehind::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    // A batch and its frames share a slot: while one slot's frames are
    // written, the other's are built.
    Batch held[2];
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        int slot = 0;
        held[slot] = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        room_.notify_all();
        hold.unlock();
        StartFrames(held[slot], slot);
        for (;;) {
            job_.Wait();
            hold.lock();
            const bool more = !queue_.empty();
            if (more) {
                held[slot ^ 1] = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_all();
            }
            // Once a run failed, the ones after it are dropped: the disc is
            // damaged from there on and the host hears so at its next command.
            const bool skip = failed_;
            hold.unlock();
            if (more) StartFrames(held[slot ^ 1], slot ^ 1);
            const bool ok = skip || Store(held[slot], slot);
            hold.lock();
            if (!ok) failed_ = true;
            Recycle(std::move(held[slot]));
            if (!more) break;
            hold.unlock();
            slot ^= 1;
        }
        busy_ = false;
        room_.notify_all();
    }
}

void WriteBehind::StartFrames(const Batch& batch, int slot) {
    std::vector<uint8_t>& frames = frames_[slot];
    const size_t bytes = size_t{batch.blocks} * kRawSectorSize;
    if (frames.size() < bytes) frames.resize(bytes);
    // Each frame's parity is independent of the others and is most of the
    // cost of a burn: a run's frames are finished in parallel.
    job_.Start(batch.blocks, [this, &batch, out = frames.data()](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            build_(batch.lba + static_cast<int32_t>(i), batch.data.data() + batch.offsets[i], batch.sizes[i],
                   batch.forms[i], out + size_t{i} * kRawSectorSize);
    });
}

bool WriteBehind::Store(const Batch& batch, int slot) {
    if (!store_.WriteBlocks(true, batch.lba, batch.blocks, frames_[slot].data())) return false;
    writeBack_.Advance(RecorderStore::OffsetOf(true, batch.lba + static_cast<int32_t>(batch.blocks)));
    return store_.Save(batch.after);
}

}  // namespace emulated
