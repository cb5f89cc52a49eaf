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
    filling_ = Batch{};
    wake_.notify_one();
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
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Batch batch = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Once a run failed, the ones after it are dropped: the disc is
        // damaged from there on and the host hears so at its next command.
        const bool skip = failed_;
        hold.unlock();
        const bool ok = skip || Store(batch);
        hold.lock();
        busy_ = false;
        if (!ok) failed_ = true;
        room_.notify_all();
    }
}

bool WriteBehind::Store(Batch& batch) {
    const size_t bytes = size_t{batch.blocks} * kRawSectorSize;
    if (frames_.size() < bytes) frames_.resize(bytes);
    // Each frame's parity is independent of the others and is most of the
    // cost of a burn: a run's frames are finished in parallel.
    RunFrameWork(batch.blocks, [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            build_(batch.lba + static_cast<int32_t>(i), batch.data.data() + batch.offsets[i], batch.sizes[i],
                   batch.forms[i], frames_.data() + size_t{i} * kRawSectorSize);
    });
    return store_.WriteBlocks(true, batch.lba, batch.blocks, frames_.data()) && store_.Save(batch.after);
}

}  // namespace emulated
