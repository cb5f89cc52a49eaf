#include "imagemodel/record_arena.h"

#include <new>

uint8_t* RecordArena::Allocate(size_t bytes) {
    if (bytes > kBlockBytes) throw std::bad_alloc();
    // Copies of nodes are made on jobs' threads; the lock keeps two of them
    // apart should they ever run at once. It is never contended on a load.
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty() || kBlockBytes - usedInLast_ < bytes) {
        blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes));
        usedInLast_ = 0;
    }
    uint8_t* place = blocks_.back().get() + usedInLast_;
    usedInLast_ += bytes;
    return place;
}

void RecordArena::TakeBackLast(const uint8_t* place, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!blocks_.empty() && bytes <= usedInLast_ && place == blocks_.back().get() + usedInLast_ - bytes)
        usedInLast_ -= bytes;
}

void RecordArena::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.clear();
    blocks_.shrink_to_fit();
    usedInLast_ = kBlockBytes;
}

size_t RecordArena::BytesHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size() * kBlockBytes;
}
