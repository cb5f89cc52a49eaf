// Sector-run allocator of an image being built or updated. It only keeps the
// map of which sectors are taken; it never touches the image file.
#pragma once

#include <cstdint>
#include <mutex>

class QuarnellControl;

// A stretch of consecutive sectors that is wholly used or wholly free. Callers
// hold pointers to used runs as handles until they release them; a used run is
// never split or merged, so the handle stays valid until its last release.
struct SectorRun {
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t used = 0;
    uint32_t references = 0;
    SectorRun* next = nullptr;
    SectorRun* previous = nullptr;
    SectorRun* nextUsed = nullptr;
    SectorRun* previousUsed = nullptr;
    SectorRun* nextFree = nullptr;
    SectorRun* previousFree = nullptr;

    uint64_t End() const { return uint64_t(start) + length; }
    bool Contains(uint64_t sector) const { return sector >= start && sector < End(); }
};

class QuarnellMemMgr {
public:
    // Sectors every image control manages (about 100 GiB of 2048-byte sectors).
    static constexpr uint32_t kImageCapacity = 52429500;
    // Release of a run that other owners still hold.
    static constexpr int kRunStillShared = 25;

    QuarnellMemMgr(QuarnellControl* owner, uint32_t capacity);
    ~QuarnellMemMgr();
    QuarnellMemMgr(const QuarnellMemMgr&) = delete;
    QuarnellMemMgr& operator=(const QuarnellMemMgr&) = delete;

    void Clear();
    void Reset();

    int Allocate(SectorRun** run, uint32_t* startSector, uint32_t count);
    int AllocateBytes(SectorRun** run, uint32_t* startSector, uint64_t bytes);
    int ClaimAt(SectorRun** run, uint32_t start, uint32_t count, bool exact);
    int ClaimBytesAt(SectorRun** run, uint32_t start, uint64_t bytes);
    int ClaimRange(SectorRun** run, uint32_t start, uint32_t count, bool exact);
    int Release(SectorRun* run);
    int ReleaseRange(SectorRun* run, uint32_t start, uint32_t count);
    int GetUsedEnd(uint32_t* sector);

    // Lookups; the returned run is only stable while nobody else edits the map.
    SectorRun* FindUsedRun(uint32_t sector);
    SectorRun* FindFreeRun(uint32_t sector);

    QuarnellControl* Owner() const { return owner_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t UsedSectors() const;
    uint32_t FreeSectors() const;
    // First run in address order, for walks made while no other thread edits.
    const SectorRun* FirstRun() const { return first_; }
    const SectorRun* FirstUsedRun() const { return firstUsed_; }
    const SectorRun* FirstFreeRun() const { return firstFree_; }

private:
    // One remembered run per list, so that lookups at neighbouring sectors (a
    // loader walking a tree in disc order) do not start from the list head.
    struct RunCache {
        SectorRun* run = nullptr;
    };

    void ClearLocked();
    uint32_t BytesToSectors(uint64_t bytes) const;
    SectorRun* FindBestFit(uint32_t count);
    SectorRun* FindRun(uint32_t sector, bool usedList);
    SectorRun* TakeFreePart(SectorRun* freeRun, uint32_t start, uint32_t count);
    void MarkUsed(SectorRun* run);
    void MarkFree(SectorRun* run);
    SectorRun* SplitRun(SectorRun* run, uint32_t count);
    void MergeFreeNeighbours(SectorRun* run);
    int CheckRange(uint32_t start, uint32_t count, bool exact);

    QuarnellControl* owner_;
    uint32_t capacity_;
    SectorRun* first_ = nullptr;
    SectorRun* last_ = nullptr;
    uint32_t usedSectors_ = 0;
    SectorRun* firstUsed_ = nullptr;
    uint32_t freeSectors_ = 0;
    SectorRun* firstFree_ = nullptr;
    // Recursive: the range operations re-enter it on the same thread.
    mutable std::recursive_mutex lock_;
    RunCache usedCache_;
    RunCache freeCache_;
};
