/*
 * Checks a sector allocator against a simple reference model and against small cases worked out by
 * hand. The random test gives each operation to both, then compares the result codes and the full
 * list of runs, so a difference shows at the step that caused it. CheckedRuns turns the
 * allocator's linked runs into plain values and checks the links on the way, while Model stores
 * used runs alone and derives free space from the gaps. Claiming a sector already in use shares
 * its whole run by raising a reference count, and the run becomes free only when that count is
 * used up.
 */
#include "imagemodel/mem_mgr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace {

// Also the answer to a count of zero and to sectors beyond the capacity, not just to a full map.
constexpr int kNoSpace = 16;
constexpr int kNotAllocated = 1;
// Not a failure: the release took one reference away, but others remain and the run stays in use.
constexpr int kStillShared = 25;

// A run copied out of the allocator, so it stays valid when the run itself is merged or freed.
// Free runs have 0 for both `used` and `references`.
struct RunView {
    uint32_t start, length, used, references;
    bool operator==(const RunView&) const = default;
};

// A run of 5 sectors from 10 with two references prints as "[10+5 used x2]".
std::ostream& operator<<(std::ostream& out, const RunView& r) {
    return out << "[" << r.start << "+" << r.length << (r.used ? " used x" : " free x") << r.references << "]";
}

// Checks the structure of the allocator (tiling, merged free runs, both lists
// in address order, the two sums) and returns its runs in address order.
// The random sequence checks after every step: lists kept from the last call
// (valid until the next) spare it allocating them anew, which under ASan cost
// the most.
const std::vector<RunView>& CheckedRuns(const QuarnellMemMgr& mgr) {
    static std::vector<RunView> runs;
    static std::vector<const SectorRun*> used, free, listed;
    runs.clear();
    used.clear();
    free.clear();
    listed.clear();
    uint64_t expectedStart = 0, usedSum = 0, freeSum = 0;
    const SectorRun* previous = nullptr;
    for (const SectorRun* run = mgr.FirstRun(); run; previous = run, run = run->next) {
        EXPECT_EQ(run->previous, previous);
        // Each run must start where the one before ended, the first at 0, so neither a gap nor an
        // overlap can pass.
        EXPECT_EQ(run->start, expectedStart);
        EXPECT_GT(run->length, 0u);
        // Only free neighbours have to be merged. Used ones stay apart, as each has its own
        // reference count.
        if (previous) {
            EXPECT_FALSE(!previous->used && !run->used) << "free neighbours not merged at " << run->start;
        }
        if (run->used) {
            EXPECT_GE(run->references, 1u);
            used.push_back(run);
            usedSum += run->length;
        } else {
            EXPECT_EQ(run->references, 0u);
            free.push_back(run);
            freeSum += run->length;
        }
        expectedStart = run->End();
        runs.push_back({run->start, run->length, run->used, run->references});
    }
    // The last run must end exactly at the capacity, which completes the tiling.
    EXPECT_EQ(expectedStart, mgr.Capacity());
    EXPECT_EQ(usedSum, mgr.UsedSectors());
    EXPECT_EQ(freeSum, mgr.FreeSectors());
    EXPECT_EQ(usedSum + freeSum, mgr.Capacity());

    const SectorRun* back = nullptr;
    for (const SectorRun* run = mgr.FirstUsedRun(); run; back = run, run = run->nextUsed) {
        EXPECT_EQ(run->previousUsed, back);
        listed.push_back(run);
    }
    // The lists hold pointers, so this asks for the very same runs in the same order as the walk
    // by address, not just for equal values.
    EXPECT_EQ(listed, used);
    listed.clear();
    back = nullptr;
    for (const SectorRun* run = mgr.FirstFreeRun(); run; back = run, run = run->nextFree) {
        EXPECT_EQ(run->previousFree, back);
        listed.push_back(run);
    }
    EXPECT_EQ(listed, free);
    return runs;
}

// Reference model: the used runs keyed by start, with their reference counts.
// Free space is what lies between them, so free runs are always maximal.
class Model {
public:
    explicit Model(uint32_t capacity) : capacity_(capacity) {}

    struct Used {
        uint32_t length, references;
    };
    std::map<uint32_t, Used> used;

    // Sectors free in total, however scattered; a request within this number can still find no
    // single stretch long enough.
    uint32_t FreeTotal() const {
        uint64_t sum = 0;
        for (auto& [start, run] : used) sum += run.length;
        return capacity_ - uint32_t(sum);
    }

    // Valid until the next call.
    const std::vector<RunView>& Runs() const {
        // Each gap before a used run becomes a free run, and so does what is left after the last.
        // With a capacity of 100 and only 10 to 14 used, that gives 0+10 free, 10+5 used and 15+85
        // free.
        std::vector<RunView>& runs = runs_;
        runs.clear();
        uint32_t at = 0;
        for (auto& [start, run] : used) {
            if (start > at) runs.push_back({at, start - at, 0, 0});
            runs.push_back({start, run.length, 1, run.references});
            at = start + run.length;
        }
        if (at < capacity_) runs.push_back({at, capacity_ - at, 0, 0});
        return runs;
    }

    // The free stretch containing a sector, as {start, end}; end 0 when used.
    std::pair<uint32_t, uint32_t> FreeAround(uint32_t sector) const {
        // An end of 0 can stand for "not free" because a real stretch ends at 1 or later.
        if (sector >= capacity_) return {0, 0};
        // This finds the first used run that starts after the sector, so only the one before it
        // can contain the sector. If that one ends earlier, the stretch runs from its end to the
        // start of the next run, or to the capacity.
        auto after = used.upper_bound(sector);
        uint32_t begin = 0;
        if (after != used.begin()) {
            auto before = std::prev(after);
            if (sector < before->first + before->second.length) return {0, 0};
            begin = before->first + before->second.length;
        }
        uint32_t end = after == used.end() ? capacity_ : after->first;
        return {begin, end};
    }

    // Gives the used run that contains the sector, or end() for a free sector or one outside the
    // map. Callers that see end() after FreeAround found nothing know the sector is out of range.
    std::map<uint32_t, Used>::iterator UsedAround(uint32_t sector) {
        auto after = used.upper_bound(sector);
        if (after == used.begin()) return used.end();
        auto before = std::prev(after);
        return sector < before->first + before->second.length ? before : used.end();
    }

    // Takes the first stretch of exactly the right length, else the tightest one. A free stretch
    // at the end of the map is used only if no earlier one fits.
    int Allocate(uint32_t n, uint32_t* start) {
        if (n == 0 || n > FreeTotal()) return kNoSpace;
        // `candidate` points into this list, so Runs must not be called again until the start has
        // been read.
        const std::vector<RunView>& runs = Runs();
        const RunView* candidate = nullptr;
        for (size_t i = 0; i < runs.size(); ++i) {
            const RunView& r = runs[i];
            if (r.used || r.length < n) continue;
            if (r.length == n) {
                candidate = &r;
                break;
            }
            bool isLast = i + 1 == runs.size();
            // The strict comparison leaves a tie with the lower address.
            if (!candidate || (!isLast && r.length - n < candidate->length - n)) candidate = &r;
        }
        if (!candidate) return kNoSpace;
        *start = candidate->start;
        used[candidate->start] = {n, 1};
        return 0;
    }

    int ClaimAt(uint32_t start, uint32_t count, bool exact, uint32_t* runStart) {
        if (count == 0 || count > FreeTotal()) return kNoSpace;
        auto [begin, end] = FreeAround(start);
        if (end) {
            // Added in 64 bits: a start of UINT32_MAX and a count of 2 would wrap to 1 and seem to
            // fit.
            if (uint64_t(start) + count > end) {
                if (exact) return kNoSpace;
                // Without `exact` the claim is cut to what is free, so a caller may get fewer
                // sectors than it asked for.
                count = end - start;
            }
            used[start] = {count, 1};
            *runStart = start;
            return 0;
        }
        if (exact) return kNoSpace;
        // A used sector shares the run around it whatever the count, and the start given back is
        // the run's own. Claiming sector 10 of a run over 0 to 15 gives back 0.
        auto it = UsedAround(start);
        if (it == used.end()) return kNoSpace;
        ++it->second.references;
        *runStart = it->first;
        return 0;
    }

    int ClaimRange(uint32_t start, uint32_t count, bool exact, uint32_t* runStart) {
        // The free total limits exact claims only, since others may cover sectors that are already
        // in use and take no space.
        if (count == 0 || (exact && count > FreeTotal())) return kNoSpace;
        // Check, then apply, piece by piece.
        struct Piece {
            uint32_t start, length;
            bool free;
        };
        std::vector<Piece> pieces;
        uint64_t at = start, end = uint64_t(start) + count;
        bool pieceExact = exact;
        while (at < end) {
            auto [fb, fe] = FreeAround(uint32_t(at));
            if (fe) {
                // An exact range must lie within one free stretch.
                if (end > fe && pieceExact) return kNoSpace;
                uint64_t stop = std::min<uint64_t>(end, fe);
                pieces.push_back({uint32_t(at), uint32_t(stop - at), true});
                at = fe;
                continue;
            }
            if (pieceExact) return kNoSpace;
            auto it = UsedAround(uint32_t(at));
            // Neither free nor used means past the end. The range is refused whole: 90+20 in a map
            // of 100 has its first piece listed by then, but nothing has been applied.
            if (it == used.end()) return kNoSpace;
            pieces.push_back({it->first, 0, false});
            // Going to the run's end adds one reference for each run, not for each sector of it.
            at = it->first + it->second.length;
            pieceExact = false;
        }
        // Reached only when every piece has passed, so a refusal leaves the model as it was.
        for (const Piece& p : pieces) {
            if (p.free) {
                used[p.start] = {p.length, 1};
            } else {
                ++used[p.start].references;
            }
        }
        *runStart = pieces.front().start;
        return 0;
    }

    int Release(uint32_t start) {
        auto it = used.find(start);
        if (it == used.end()) return kNotAllocated;
        if (it->second.references > 1) {
            --it->second.references;
            return kStillShared;
        }
        used.erase(it);
        return 0;
    }

    // The start may lie inside a run, but each further run must begin right where the last one
    // ended. A gap is found while the starts are being collected, before any release.
    int ReleaseRange(uint32_t start, uint32_t count) {
        auto it = UsedAround(start);
        if (it == used.end()) return kNotAllocated;
        uint64_t end = uint64_t(start) + count;
        std::vector<uint32_t> starts{it->first};
        uint64_t at = it->first + it->second.length;
        while (at < end) {
            auto next = used.find(uint32_t(at));
            if (next == used.end()) return kNotAllocated;
            starts.push_back(next->first);
            at = next->first + next->second.length;
        }
        // A shared run only loses one reference here, and that still counts as success for the
        // range.
        for (uint32_t s : starts) Release(s);
        return 0;
    }

private:
    uint32_t capacity_;
    mutable std::vector<RunView> runs_;
};

TEST(QuarnellMemMgr, RandomSequenceAgreesWithModel) {
    constexpr uint32_t kCapacity = 3000;
    QuarnellMemMgr mgr(nullptr, kCapacity);
    Model model(kCapacity);
    // A fixed seed makes a failing step come up again. The generator's output is set by the
    // standard, and `pick` takes a plain remainder because the library distributions may differ
    // between implementations.
    std::mt19937 random(20261213);
    auto pick = [&](uint32_t below) { return uint32_t(random() % below); };
    // Handles the test holds, by start sector, as a caller would.
    std::multimap<uint32_t, SectorRun*> handles;

    // Of 100 draws about 30 allocate, 15 claim at a sector, 10 claim a range, 35 release a handle
    // and 10 release a range.
    for (int step = 0; step < 20000; ++step) {
        const uint32_t op = pick(100);
        SectorRun* run = nullptr;
        uint32_t start = 0, expectStart = 0;
        int got, want;
        if (op < 30) {
            // Mostly short runs, to break up the map, with one in four up to 399 sectors. Zero can
            // come up too and must be refused.
            uint32_t n = pick(4) == 0 ? pick(400) : pick(12);
            got = mgr.Allocate(&run, &start, n);
            want = model.Allocate(n, &expectStart);
            if (got == 0) {
                EXPECT_EQ(start, expectStart);
            }
        } else if (op < 45) {
            // Starts up to 9 sectors past the end are drawn on purpose.
            uint32_t at = pick(kCapacity + 10), count = pick(30);
            bool exact = pick(2);
            got = mgr.ClaimAt(&run, at, count, exact);
            want = model.ClaimAt(at, count, exact, &expectStart);
        } else if (op < 55) {
            uint32_t at = pick(kCapacity), count = pick(80);
            bool exact = pick(3) == 0;
            got = mgr.ClaimRange(&run, at, count, exact);
            want = model.ClaimRange(at, count, exact, &expectStart);
            if (got == 0) {
                // The pieces beyond the first are reached again by range release.
                for (SectorRun* piece = run->next; piece && piece->start < uint64_t(at) + count; piece = piece->next) {
                    if (piece->used) handles.insert({piece->start, piece});
                }
            }
        } else if (op < 90) {
            // With nothing held there is nothing to release, and the map hasn't changed since the
            // last check.
            if (handles.empty()) continue;
            auto it = std::next(handles.begin(), pick(uint32_t(handles.size())));
            // The key names the run to the model, which knows runs by their start and not by
            // pointer.
            uint32_t at = it->first;
            got = mgr.Release(it->second);
            want = model.Release(at);
            handles.erase(it);
        } else {
            uint32_t at = pick(kCapacity), count = 1 + pick(40);
            got = mgr.ReleaseRange(nullptr, at, count);
            want = model.ReleaseRange(at, count);
            if (got == 0) {
                // Drop the test's handles of runs that no longer exist.
                for (auto it = handles.begin(); it != handles.end();) {
                    auto m = model.used.find(it->first);
                    size_t held = handles.count(it->first);
                    // A range release takes references without using handles, so as many handles
                    // must go. With two held and one reference left, the first is erased, then the
                    // count is 1 and the second stays.
                    if (m == model.used.end() || held > m->second.references) it = handles.erase(it);
                    else ++it;
                }
            }
        }
        ASSERT_EQ(got, want) << "step " << step << " op " << op;
        // The claiming operations add one handle for each reference gained. For a range this is
        // the first piece; the others were added above.
        if (got == 0 && run && op < 55) {
            EXPECT_EQ(run->start, expectStart) << "step " << step;
            handles.insert({run->start, run});
        }
        ASSERT_EQ(CheckedRuns(mgr), model.Runs()) << "step " << step;
    }
    // Release everything the test still holds, then the map is one free run.
    while (!handles.empty()) {
        auto it = handles.begin();
        model.Release(it->first);
        mgr.Release(it->second);
        handles.erase(it);
    }
    for (auto& [start, run] : model.used) {
        // Runs that no handle covers are found by their start and released once for each
        // reference.
        SectorRun* handle = mgr.FindUsedRun(start);
        ASSERT_NE(handle, nullptr);
        for (uint32_t i = 0; i < run.references; ++i) mgr.Release(handle);
    }
    std::vector<RunView> whole{{0, kCapacity, 0, 0}};
    // Nothing but full merging on both sides can turn the broken-up map back into one run.
    EXPECT_EQ(CheckedRuns(mgr), whole);
}

TEST(QuarnellMemMgr, AfterReset) {
    QuarnellMemMgr mgr(nullptr, QuarnellMemMgr::kImageCapacity);
    uint32_t end = 99, start = 0;
    SectorRun* run = nullptr;
    // `end` starts at 99 to show that an empty map really writes 0.
    EXPECT_EQ(mgr.GetUsedEnd(&end), 0);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(mgr.Allocate(&run, &start, 0), kNoSpace);
    EXPECT_EQ(mgr.Allocate(&run, &start, QuarnellMemMgr::kImageCapacity + 1), kNoSpace);
    // A request for the whole capacity is an exact fit and must work, while one sector more was
    // refused just before.
    ASSERT_EQ(mgr.Allocate(&run, &start, QuarnellMemMgr::kImageCapacity), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(mgr.FreeSectors(), 0u);
    EXPECT_EQ(mgr.GetUsedEnd(&end), 0);
    EXPECT_EQ(end, QuarnellMemMgr::kImageCapacity);
}

TEST(QuarnellMemMgr, SystemAreaIsSharedNotSplit) {
    QuarnellMemMgr mgr(nullptr, QuarnellMemMgr::kImageCapacity);
    SectorRun* system = nullptr;
    SectorRun* run = nullptr;
    ASSERT_EQ(mgr.ClaimAt(&system, 0, 16, false), 0);
    uint32_t end = 0;
    mgr.GetUsedEnd(&end);
    EXPECT_EQ(end, 16u);
    EXPECT_EQ(mgr.ClaimAt(&run, 10, 1, true), kNoSpace);
    ASSERT_EQ(mgr.ClaimAt(&run, 10, 1, false), 0);
    // The claim of one sector gives back the existing run of 16, now with two references, and does
    // not split it.
    EXPECT_EQ(run, system);
    EXPECT_EQ(run->start, 0u);
    EXPECT_EQ(run->length, 16u);
    EXPECT_EQ(run->references, 2u);
}

TEST(QuarnellMemMgr, BestFitPrefersExactThenTightestBeforeTail) {
    // Free runs [20,25), [40,43) and the tail from 100.
    QuarnellMemMgr mgr(nullptr, 1000);
    SectorRun* run;
    ASSERT_EQ(mgr.ClaimAt(&run, 0, 20, true), 0);
    ASSERT_EQ(mgr.ClaimAt(&run, 25, 15, true), 0);
    ASSERT_EQ(mgr.ClaimAt(&run, 43, 57, true), 0);
    struct Case {
        uint32_t count, start;
    } cases[] = {{3, 40}, {4, 20}, {10, 100}};
    // The order matters, as all three use the same map. 3 fits [40,43) exactly although [20,25)
    // comes first, 4 then goes to 20, and 10 fits only in the tail.
    for (const Case& c : cases) {
        uint32_t start = 0;
        ASSERT_EQ(mgr.Allocate(&run, &start, c.count), 0);
        EXPECT_EQ(start, c.start) << "Allocate(" << c.count << ")";
        EXPECT_EQ(run->length, c.count);
    }
}

TEST(QuarnellMemMgr, SharedReleaseThenMergeBothSides) {
    QuarnellMemMgr mgr(nullptr, 100);
    SectorRun *a, *b, *c, *again;
    ASSERT_EQ(mgr.ClaimAt(&a, 10, 5, true), 0);
    ASSERT_EQ(mgr.ClaimAt(&b, 15, 5, true), 0);
    ASSERT_EQ(mgr.ClaimAt(&c, 20, 5, true), 0);
    // Sector 16 lies inside the run from 15 to 19, so this adds a second reference to `b`.
    ASSERT_EQ(mgr.ClaimAt(&again, 16, 2, false), 0);
    ASSERT_EQ(again, b);
    ASSERT_EQ(mgr.Release(a), 0);
    ASSERT_EQ(mgr.Release(c), 0);
    // Both neighbours are free by now, but a shared run must not merge yet. Its handle stays
    // usable until the second release, which joins all three into one.
    EXPECT_EQ(mgr.Release(b), kStillShared);
    EXPECT_EQ(b->used, 1u);
    EXPECT_EQ(mgr.Release(b), 0);
    std::vector<RunView> whole{{0, 100, 0, 0}};
    EXPECT_EQ(CheckedRuns(mgr), whole);
}

TEST(QuarnellMemMgr, ReleaseRangeIsAllOrNothing) {
    QuarnellMemMgr mgr(nullptr, 100);
    SectorRun *a, *b;
    ASSERT_EQ(mgr.ClaimAt(&a, 10, 5, true), 0);
    ASSERT_EQ(mgr.ClaimAt(&b, 15, 5, true), 0);
    // A used run followed by a free sector: nothing is released.
    EXPECT_EQ(mgr.ReleaseRange(b, 15, 6), kNotAllocated);
    EXPECT_EQ(mgr.UsedSectors(), 10u);
    // Sector 12 lies inside the first run and the range ends at 20, so both runs are released as
    // wholes.
    EXPECT_EQ(mgr.ReleaseRange(nullptr, 12, 8), 0);
    EXPECT_EQ(mgr.UsedSectors(), 0u);
    EXPECT_EQ(mgr.ReleaseRange(nullptr, 12, 1), kNotAllocated);
}

TEST(QuarnellMemMgr, ClaimRangeOverSharedAndFreeRuns) {
    QuarnellMemMgr mgr(nullptr, 100);
    SectorRun *a, *run;
    ASSERT_EQ(mgr.ClaimAt(&a, 10, 5, true), 0);
    // Exact refuses a range that meets a used run; non-exact shares it and
    // takes the free sectors beyond.
    EXPECT_EQ(mgr.ClaimRange(&run, 5, 20, true), kNoSpace);
    ASSERT_EQ(mgr.ClaimRange(&run, 5, 20, false), 0);
    EXPECT_EQ(run->start, 5u);
    EXPECT_EQ(run->length, 5u);
    // The range 5 to 24 became three pieces: 5+5 newly used, 10+5 shared with the earlier claim,
    // and 15+10 newly used.
    std::vector<RunView> want{{0, 5, 0, 0}, {5, 5, 1, 1}, {10, 5, 1, 2}, {15, 10, 1, 1}, {25, 75, 0, 0}};
    EXPECT_EQ(CheckedRuns(mgr), want);
    EXPECT_EQ(mgr.ReleaseRange(run, 5, 20), 0);
    // The same range undoes the claim exactly: the new pieces are free again and the older run is
    // back to one reference.
    std::vector<RunView> back{{0, 10, 0, 0}, {10, 5, 1, 1}, {15, 85, 0, 0}};
    EXPECT_EQ(CheckedRuns(mgr), back);
}

TEST(QuarnellMemMgr, LongRangeOfManyRunsNeedsNoDeepStack) {
    // Every other sector used: a range over all of them is 100,000 pieces.
    constexpr uint32_t kSectors = 200000;
    QuarnellMemMgr mgr(nullptr, kSectors);
    SectorRun* run;
    for (uint32_t s = 0; s < kSectors; s += 2) ASSERT_EQ(mgr.ClaimAt(&run, s, 1, true), 0);
    ASSERT_EQ(mgr.ClaimRange(&run, 0, kSectors, false), 0);
    EXPECT_EQ(mgr.FreeSectors(), 0u);
    EXPECT_EQ(mgr.ReleaseRange(run, 0, kSectors), 0);
    // The runs claimed in the loop had two references and keep one, while those that filled the
    // gaps are gone.
    EXPECT_EQ(mgr.UsedSectors(), kSectors / 2);
}

TEST(QuarnellMemMgr, ClaimAtCutsAtFreeRunEnd) {
    QuarnellMemMgr mgr(nullptr, 100);
    SectorRun *a, *run;
    ASSERT_EQ(mgr.ClaimAt(&a, 30, 5, true), 0);
    EXPECT_EQ(mgr.ClaimAt(&run, 25, 10, true), kNoSpace);
    // Sectors 25 to 29 are free and 30 is used, so 10 sectors are cut to 5.
    ASSERT_EQ(mgr.ClaimAt(&run, 25, 10, false), 0);
    EXPECT_EQ(run->start, 25u);
    EXPECT_EQ(run->length, 5u);
}

TEST(QuarnellMemMgr, ByteCountsRoundUpToSectors) {
    struct Case {
        uint64_t bytes;
        int result;
        uint32_t sectors;
    } cases[] = {{1, 0, 1}, {2048, 0, 1}, {2049, 0, 2}, {0, kNoSpace, 0}, {uint64_t(1) << 50, kNoSpace, 0}};
    for (const Case& c : cases) {
        QuarnellMemMgr mgr(nullptr, 1000);
        SectorRun* run = nullptr;
        uint32_t start = 0;
        EXPECT_EQ(mgr.AllocateBytes(&run, &start, c.bytes), c.result) << c.bytes;
        EXPECT_EQ(mgr.UsedSectors(), c.sectors) << c.bytes;
        // A second map keeps its count of used sectors apart from the first one's.
        QuarnellMemMgr other(nullptr, 1000);
        EXPECT_EQ(other.ClaimBytesAt(&run, 7, c.bytes), c.result) << c.bytes;
        EXPECT_EQ(other.UsedSectors(), c.sectors) << c.bytes;
    }
}

TEST(QuarnellMemMgr, OutOfRangeSectorsAreRefused) {
    QuarnellMemMgr mgr(nullptr, 100);
    SectorRun* run = nullptr;
    EXPECT_EQ(mgr.ClaimAt(&run, 100, 1, false), kNoSpace);
    EXPECT_EQ(mgr.ClaimAt(&run, UINT32_MAX, 2, false), kNoSpace);
    EXPECT_EQ(mgr.ClaimRange(&run, 90, 20, true), kNoSpace);
    // A range past the end is refused even without `exact`; it is not cut to the 10 sectors that
    // exist.
    EXPECT_EQ(mgr.ClaimRange(&run, 90, 20, false), kNoSpace);
    EXPECT_EQ(mgr.Release(nullptr), kNotAllocated);
    EXPECT_EQ(mgr.ReleaseRange(nullptr, UINT32_MAX, UINT32_MAX), kNotAllocated);
    // None of the refused calls may have left a sector in use.
    EXPECT_EQ(mgr.UsedSectors(), 0u);
}

}  // namespace
