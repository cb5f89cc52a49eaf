// The run cache under a disc stream: runs of whole sectors as the drive gave
// them, newest first, dropped oldest first; hits do not reorder them. A read
// serves what the runs hold and asks its fill callback for the rest.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "common/array.h"

// One missing range of a cache read.
struct _CORVINRAWCD_CUR_INFO {
    uint32_t first;
    uint32_t last;  // inclusive
};

class CorvinRAWCDCache {
public:
    // Fills count sectors from first into buffer; answers the sectors it
    // delivered from first on (count when all of them), so a read error in
    // the middle keeps the sectors before it.
    using FillCallback = uint32_t (*)(void* user, uint32_t first, uint32_t count, uint8_t* buffer);

    CorvinRAWCDCache(uint32_t capacity, uint32_t sectorSize, uint32_t largestRunCount);
    ~CorvinRAWCDCache();
    CorvinRAWCDCache(const CorvinRAWCDCache&) = delete;
    CorvinRAWCDCache& operator=(const CorvinRAWCDCache&) = delete;

    void SetFill(FillCallback fill, void* user) {
        fill_ = fill;
        user_ = user;
    }

    // count sectors from first into buffer. Answers the sectors delivered
    // from first on: count, or fewer when a fill came back short (what lies
    // beyond is not delivered and nothing of the failed sector is kept).
    uint32_t Read(uint32_t first, uint32_t count, uint8_t* buffer);
    // Keeps a copy of the run unless it is too large for the capacity.
    void Add(uint32_t first, uint32_t last, const uint8_t* bytes);
    // Makes room for bytes more (0: drops the oldest run). False when there
    // is nothing to drop.
    bool Evict(uint32_t bytes);
    void Clear();

    uint32_t UsedBytes() const { return used_; }
    uint32_t RunCount() const { return static_cast<uint32_t>(runs_.size()); }

private:
    struct Run {
        uint32_t first;
        uint32_t last;
        std::vector<uint8_t> bytes;
    };
    void RemoveOldest();

    std::list<Run> runs_;  // newest first
    uint32_t used_ = 0;
    uint32_t capacity_;
    uint32_t sectorSize_;
    uint32_t largestRunCount_;
    FillCallback fill_ = nullptr;
    void* user_ = nullptr;
};
