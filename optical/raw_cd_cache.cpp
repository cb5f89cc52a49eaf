/*
 * Serves sector reads from kept runs and lets a callback fetch only the gaps. Read starts with one
 * missing range, cuts out of it what the runs cover, then fills the remaining ranges and hands
 * what arrived to Add. Add makes room through Evict before it copies a run in. used_ tracks the
 * stored bytes, so it has to change together with runs_.
 */
#include "optical/raw_cd_cache.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMissingStep = 256;

}  // namespace

CorvinRAWCDCache::CorvinRAWCDCache(uint32_t capacity, uint32_t sectorSize, uint32_t largestRunCount)
    : capacity_(capacity), sectorSize_(sectorSize), largestRunCount_(largestRunCount) {}

CorvinRAWCDCache::~CorvinRAWCDCache() { Clear(); }

void CorvinRAWCDCache::RemoveOldest() {
    const uint64_t bytes = runs_.back().bytes.size();
    used_ = bytes > used_ ? 0 : used_ - static_cast<uint32_t>(bytes);
    runs_.pop_back();
}

void CorvinRAWCDCache::Clear() {
    runs_.clear();
    used_ = 0;
}

bool CorvinRAWCDCache::Evict(uint32_t bytes) {
    if (runs_.empty()) return false;
    if (bytes == 0) {
        RemoveOldest();
        return true;
    }
    // Stops with the total strictly below capacity_: at capacity 100 with 60 used, 40 more bytes
    // still drop a run.
    while (uint64_t{bytes} + used_ >= capacity_) {
        if (runs_.empty()) return false;
        RemoveOldest();
    }
    return true;
}

void CorvinRAWCDCache::Add(uint32_t first, uint32_t last, const uint8_t* bytes) {
    if (last < first) return;
    const uint64_t size = (uint64_t{last} - first + 1) * sectorSize_;
    if (size >= capacity_) return;
    const uint32_t b = static_cast<uint32_t>(size);
    Evict(b);
    if (uint64_t{b} + used_ >= capacity_) return;
    // Reaching the limit already counts as full, so a limit of 4 leaves three runs after an add.
    // With a limit of 0 or 1 the new run still goes in, alone.
    if (runs_.size() + 1 >= largestRunCount_ && !runs_.empty()) Evict(0);
    runs_.push_front(Run{first, last, std::vector<uint8_t>(bytes, bytes + b)});
    used_ += b;
}

uint32_t CorvinRAWCDCache::Read(uint32_t first, uint32_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    const uint32_t last = first + (count - 1);
    if (last < first) return 0;  // the range would wrap
    _Array<_CORVINRAWCD_CUR_INFO> missing(kMissingStep);
    missing.Append(_CORVINRAWCD_CUR_INFO{first, last});
    for (const Run& run : runs_) {
        for (int i = 0; i < missing.Count(); ++i) {
            const _CORVINRAWCD_CUR_INFO range = missing[i];
            const bool overlaps = (range.first >= run.first && range.first <= run.last) ||
                                  (run.first >= range.first && run.first <= range.last);
            if (!overlaps) continue;
            // Taking a run of 13..15 out of a missing 10..19 leaves 10..12 and 16..19, and its
            // three sectors land at sector 3 of the buffer. range is a copy, so the removal does
            // not disturb it.
            missing.RemoveAt(i);
            if (range.first < run.first) missing.Append(_CORVINRAWCD_CUR_INFO{range.first, run.first - 1});
            if (range.last > run.last) missing.Append(_CORVINRAWCD_CUR_INFO{run.last + 1, range.last});
            const uint32_t from = std::max(range.first, run.first), to = std::min(range.last, run.last);
            std::memcpy(buffer + uint64_t{from - first} * sectorSize_,
                        run.bytes.data() + uint64_t{from - run.first} * sectorSize_,
                        uint64_t{to - from + 1} * sectorSize_);
            break;  // a run serves one range of a read
        }
        if (missing.Count() == 0) return count;
    }
    if (missing.Count() == 0) return count;
    // Without a callback the answer is 0, even if some runs were already copied into the buffer.
    if (fill_ == nullptr) return 0;
    // In address order, so that a short fill tells how far the read got.
    std::vector<_CORVINRAWCD_CUR_INFO> ranges(missing.begin(), missing.end());
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const _CORVINRAWCD_CUR_INFO& range : ranges) {
        const uint32_t length = range.last - range.first + 1;
        uint8_t* at = buffer + uint64_t{range.first - first} * sectorSize_;
        const uint32_t filled = std::min(fill_(user_, range.first, length, at), length);
        if (filled != 0) Add(range.first, range.first + filled - 1, at);
        // In a read from 10, a range at 16 that gets 2 sectors answers 8: sectors 10 to 17 are
        // there, and later ranges are not tried.
        if (filled != length) return range.first - first + filled;
    }
    return count;
}
