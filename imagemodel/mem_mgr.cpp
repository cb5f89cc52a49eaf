#include "imagemodel/mem_mgr.h"

#include <algorithm>
#include <cstdlib>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "imagemodel/quarnell_control.h"

namespace {

constexpr int kOk = kErrSuccess;
constexpr int kNotAllocated = kErrFailed;
constexpr int kNoSpace = kErrNoImageSpace;
constexpr int kStillShared = QuarnellMemMgr::kRunStillShared;

// Sector size used for byte counts when the allocator has no owning image.

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

QuarnellMemMgr::QuarnellMemMgr(QuarnellControl* owner, uint32_t capacity)
    : owner_(owner), capacity_(capacity) {
    Reset();
}

QuarnellMemMgr::~QuarnellMemMgr() { Clear(); }

uint32_t QuarnellMemMgr::UsedSectors() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return usedSectors_;
}

uint32_t QuarnellMemMgr::FreeSectors() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return freeSectors_;
}

void QuarnellMemMgr::Clear() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ClearLocked();
}

void QuarnellMemMgr::ClearLocked() {
    SectorRun* run = first_;
    while (run) {
        SectorRun* next = run->next;
        delete run;
        run = next;
    }
    first_ = last_ = firstUsed_ = firstFree_ = nullptr;
    usedSectors_ = 0;
    freeSectors_ = 0;
    usedCache_ = RunCache{};
    freeCache_ = RunCache{};
}

void QuarnellMemMgr::Reset() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ClearLocked();
    if (capacity_ == 0) return;
    SectorRun* all = new SectorRun;
    all->start = 0;
    all->length = capacity_;
    first_ = last_ = firstFree_ = all;
    freeSectors_ = capacity_;
}

uint32_t QuarnellMemMgr::BytesToSectors(uint64_t bytes) const {
    const uint64_t sectorSize = owner_ ? owner_->sectorSize : kUserDataSize;
    const uint64_t sectorMask = owner_ ? owner_->sectorMask : kUserDataSize - 1;
    const uint64_t sectors = bytes / sectorSize + ((bytes & sectorMask) ? 1 : 0);
    // A count past 32 bits can never fit; saturate so the space check refuses it.
    return sectors > UINT32_MAX ? UINT32_MAX : uint32_t(sectors);
}

int QuarnellMemMgr::Allocate(SectorRun** run, uint32_t* startSector, uint32_t count) {
    if (count == 0) return kNoSpace;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (count > freeSectors_) return kNoSpace;
    SectorRun* hole = FindBestFit(count);
    if (!hole) return kNoSpace;
    SectorRun* part = TakeFreePart(hole, hole->start, count);
    if (run) *run = part;
    if (startSector) *startSector = part->start;
    return kOk;
}

int QuarnellMemMgr::AllocateBytes(SectorRun** run, uint32_t* startSector, uint64_t bytes) {
    return Allocate(run, startSector, BytesToSectors(bytes));
}

// Exact holes first; otherwise the tightest hole that is not the run at the
// end of the image, so the tail stays whole for as long as possible.
SectorRun* QuarnellMemMgr::FindBestFit(uint32_t count) {
    SectorRun* candidate = nullptr;
    for (SectorRun* run = firstFree_; run; run = run->nextFree) {
        if (run->length == count) return run;
        if (run->length < count) continue;
        if (!candidate) {
            candidate = run;
        } else if (run->next && run->length - count < candidate->length - count) {
            candidate = run;
        }
    }
    return candidate;
}

int QuarnellMemMgr::ClaimAt(SectorRun** run, uint32_t start, uint32_t count, bool exact) {
    if (count == 0) return kNoSpace;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (count > freeSectors_) return kNoSpace;
    if (SectorRun* hole = FindFreeRun(start)) {
        if (uint64_t(start) + count > hole->End()) {
            if (exact) return kNoSpace;
            count = uint32_t(hole->End() - start);
        }
        SectorRun* part = TakeFreePart(hole, start, count);
        if (run) *run = part;
        return kOk;
    }
    if (exact) return kNoSpace;
    SectorRun* shared = FindUsedRun(start);
    if (!shared) return kNoSpace;
    // Taken under the lock: a background release of the same run must not
    // interleave with this increment.
    ++shared->references;
    if (run) *run = shared;
    return kOk;
}

int QuarnellMemMgr::ClaimBytesAt(SectorRun** run, uint32_t start, uint64_t bytes) {
    return ClaimAt(run, start, BytesToSectors(bytes), false);
}

// Walks the pieces of a range as ClaimRange will take them, without changing
// anything, so that the range is claimed whole or not at all.
int QuarnellMemMgr::CheckRange(uint32_t start, uint32_t count, bool exact) {
    const uint64_t end = uint64_t(start) + count;
    uint64_t position = start;
    bool pieceExact = exact;
    while (position < end) {
        if (position > UINT32_MAX) return kNoSpace;
        if (SectorRun* hole = FindFreeRun(uint32_t(position))) {
            if (end > hole->End() && pieceExact) return kNoSpace;
            position = hole->End();
            continue;
        }
        if (pieceExact) return kNoSpace;
        SectorRun* shared = FindUsedRun(uint32_t(position));
        if (!shared) return kNoSpace;
        position = shared->End();
        // Beyond a shared run the rest is taken wherever it can be.
        pieceExact = false;
    }
    return kOk;
}

int QuarnellMemMgr::ClaimRange(SectorRun** run, uint32_t start, uint32_t count, bool exact) {
    if (count == 0) return kNoSpace;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (exact && count > freeSectors_) return kNoSpace;
    // A range over many runs is walked in a loop, not by recursion, so a
    // hostile extent cannot exhaust the stack.
    const int checked = CheckRange(start, count, exact);
    if (checked != kOk) return checked;

    const uint64_t end = uint64_t(start) + count;
    uint64_t position = start;
    SectorRun* firstPiece = nullptr;
    while (position < end) {
        SectorRun* piece;
        if (SectorRun* hole = FindFreeRun(uint32_t(position))) {
            const uint64_t pieceEnd = std::min(end, hole->End());
            piece = TakeFreePart(hole, uint32_t(position), uint32_t(pieceEnd - position));
        } else {
            piece = FindUsedRun(uint32_t(position));
            ++piece->references;
        }
        if (!firstPiece) firstPiece = piece;
        position = piece->End();
    }
    if (run) *run = firstPiece;
    return kOk;
}

int QuarnellMemMgr::Release(SectorRun* run) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!run || !run->used) return kNotAllocated;
    if (run->references > 1) {
        --run->references;
        return kStillShared;
    }
    MarkFree(run);
    MergeFreeNeighbours(run);
    return kOk;
}

int QuarnellMemMgr::ReleaseRange(SectorRun* run, uint32_t start, uint32_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SectorRun* firstPiece =
        (run && run->used && run->Contains(start)) ? run : FindUsedRun(start);
    if (!firstPiece) return kNotAllocated;

    // The whole range must be covered by used runs before anything is given
    // back: the range is released whole or not at all.
    const uint64_t end = uint64_t(start) + count;
    for (SectorRun* piece = firstPiece; piece->End() < end; piece = piece->next) {
        if (!piece->next || !piece->next->used) return kNotAllocated;
    }

    SectorRun* piece = firstPiece;
    for (;;) {
        // The next run is used, so releasing this one cannot delete it.
        SectorRun* following = piece->next;
        const bool more = piece->End() < end;
        Release(piece);
        if (!more) break;
        piece = following;
    }
    return kOk;
}

int QuarnellMemMgr::GetUsedEnd(uint32_t* sector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SectorRun* run = last_;
    while (run && !run->used) run = run->previous;
    if (sector) *sector = run ? uint32_t(run->End()) : 0;
    return kOk;
}

SectorRun* QuarnellMemMgr::FindUsedRun(uint32_t sector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return FindRun(sector, true);
}

SectorRun* QuarnellMemMgr::FindFreeRun(uint32_t sector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return FindRun(sector, false);
}

SectorRun* QuarnellMemMgr::FindRun(uint32_t sector, bool usedList) {
    SectorRun* head = usedList ? firstUsed_ : firstFree_;
    RunCache& cache = usedList ? usedCache_ : freeCache_;
    if (!head) return nullptr;

    // A remembered run that has changed lists stands for its nearest
    // predecessor that is still in the list.
    SectorRun* cached = cache.run;
    while (cached && (cached->used != 0) != usedList) cached = cached->previous;
    cache.run = cached;

    SectorRun* from = head;
    if (cached && Distance(cached->start, sector) < Distance(head->start, sector)) from = cached;

    auto step = [usedList](SectorRun* run, bool forward) {
        if (usedList) return forward ? run->nextUsed : run->previousUsed;
        return forward ? run->nextFree : run->previousFree;
    };
    const bool forward = sector >= from->start;
    SectorRun* before = nullptr;
    for (SectorRun* run = from; run; before = run, run = step(run, forward)) {
        if (run->Contains(sector)) {
            if (before && before != cached) cache.run = before;
            return run;
        }
        if (forward ? run->start > sector : run->End() <= sector) return nullptr;
    }
    return nullptr;
}

SectorRun* QuarnellMemMgr::TakeFreePart(SectorRun* hole, uint32_t start, uint32_t count) {
    if (start > hole->start) {
        // The part before the claim stays free as its own run.
        SplitRun(hole, start - hole->start);
    }
    SectorRun* part = SplitRun(hole, count);
    MarkUsed(part);
    part->references = 1;
    return part;
}

namespace {

// Where a run joins a list kept in address order: the nearest member on
// either side fixes its place. The search goes both ways at once so that it
// costs only the distance to the nearer one.
void FindListNeighbours(SectorRun* run, uint32_t memberUsed, SectorRun** before, SectorRun** after) {
    *before = *after = nullptr;
    SectorRun* back = run->previous;
    SectorRun* ahead = run->next;
    while (back || ahead) {
        if (back) {
            if (back->used == memberUsed) {
                *before = back;
                return;
            }
            back = back->previous;
        }
        if (ahead) {
            if (ahead->used == memberUsed) {
                *after = ahead;
                return;
            }
            ahead = ahead->next;
        }
    }
}

}  // namespace

void QuarnellMemMgr::MarkUsed(SectorRun* run) {
    if (run->used) return;
    // Leave the free list.
    if (run->previousFree) run->previousFree->nextFree = run->nextFree;
    else firstFree_ = run->nextFree;
    if (run->nextFree) run->nextFree->previousFree = run->previousFree;
    run->nextFree = run->previousFree = nullptr;

    run->used = 1;
    usedSectors_ += run->length;
    freeSectors_ -= run->length;

    SectorRun* before;
    SectorRun* after;
    FindListNeighbours(run, 1, &before, &after);
    if (before) after = before->nextUsed;
    else if (after) before = after->previousUsed;
    run->previousUsed = before;
    run->nextUsed = after;
    if (before) before->nextUsed = run;
    else firstUsed_ = run;
    if (after) after->previousUsed = run;
}

void QuarnellMemMgr::MarkFree(SectorRun* run) {
    if (run->previousUsed) run->previousUsed->nextUsed = run->nextUsed;
    else firstUsed_ = run->nextUsed;
    if (run->nextUsed) run->nextUsed->previousUsed = run->previousUsed;
    run->nextUsed = run->previousUsed = nullptr;

    run->used = 0;
    run->references = 0;
    usedSectors_ -= run->length;
    freeSectors_ += run->length;

    SectorRun* before;
    SectorRun* after;
    FindListNeighbours(run, 0, &before, &after);
    if (before) after = before->nextFree;
    else if (after) before = after->previousFree;
    run->previousFree = before;
    run->nextFree = after;
    if (before) before->nextFree = run;
    else firstFree_ = run;
    if (after) after->previousFree = run;
}

SectorRun* QuarnellMemMgr::SplitRun(SectorRun* run, uint32_t count) {
    if (count > run->length) return nullptr;
    if (count == run->length) return run;
    SectorRun* front = new SectorRun;
    front->start = run->start;
    front->length = count;
    front->used = run->used;
    run->start += count;
    run->length -= count;

    front->previous = run->previous;
    front->next = run;
    if (run->previous) run->previous->next = front;
    else first_ = front;
    run->previous = front;

    if (run->used) {
        front->previousUsed = run->previousUsed;
        front->nextUsed = run;
        if (run->previousUsed) run->previousUsed->nextUsed = front;
        else firstUsed_ = front;
        run->previousUsed = front;
    } else {
        front->previousFree = run->previousFree;
        front->nextFree = run;
        if (run->previousFree) run->previousFree->nextFree = front;
        else firstFree_ = front;
        run->previousFree = front;
    }
    return front;
}

void QuarnellMemMgr::MergeFreeNeighbours(SectorRun* run) {
    SectorRun* head = run;
    while (head->previous && !head->previous->used) head = head->previous;
    SectorRun* tail = run;
    while (tail->next && !tail->next->used) tail = tail->next;
    if (head == tail) return;

    // Free runs next to each other in address order are next to each other
    // in the free list as well.
    head->length = uint32_t(tail->End() - head->start);
    SectorRun* victim = head->next;
    head->next = tail->next;
    if (tail->next) tail->next->previous = head;
    else last_ = head;
    head->nextFree = tail->nextFree;
    if (tail->nextFree) tail->nextFree->previousFree = head;

    const SectorRun* stop = head->next;
    while (victim != stop) {
        SectorRun* next = victim->next;
        if (usedCache_.run == victim) usedCache_.run = nullptr;
        if (freeCache_.run == victim) freeCache_.run = nullptr;
        delete victim;
        victim = next;
    }
}
