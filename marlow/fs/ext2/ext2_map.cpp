/*
 * Turns the block area of an inode into a sorted list of runs, either by following block pointers
 * or by walking an extent tree. Both walks feed one Builder, which clips, merges and checks the
 * pieces, reads the map blocks and collects the damage lines. A part of the map that cannot be
 * read becomes a Broken run and not a gap, because a gap is a hole and would read as zeros. Finish
 * sorts the runs and removes overlaps, and FindRun depends on that order for its binary search.
 */
#include "marlow/fs/ext2/ext2_map.h"

#include <algorithm>
#include <cstdio>

#include "marlow/fs/ext2/ext2_layout.h"
#include "marlow/fs/le_fields.h"

namespace ext2 {
namespace {

// Gathers the runs of one file. It keeps a reference to the input, which must outlive it, and
// serves for one map: the visited blocks and the damage lines are not reset, and Finish moves the
// result out.
class Builder {
public:
    explicit Builder(const MapInput& in) : in_(in) {}

    void Add(uint64_t logical, uint64_t physical, uint64_t count, RunKind kind) {
        if (logical >= in_.NeededBlocks || count == 0) return;
        // Blocks allocated beyond the file's size are cut off here, so callers may pass ranges
        // that reach past it.
        count = std::min(count, in_.NeededBlocks - logical);
        // Comparing with the remainder avoids an overflowing sum. On a volume of 1000 blocks, a
        // piece of 3 at block 998 has 3 > 2 and becomes Broken as a whole.
        if (kind != RunKind::Broken && (physical >= in_.VolumeBlocks || count > in_.VolumeBlocks - physical)) {
            Damage("data block %llu past the volume", physical);
            kind = RunKind::Broken;
        }
        // Joins a piece that continues the last run both in the file and on the volume, so twelve
        // consecutive direct pointers give one run. Broken runs have no volume position to
        // compare.
        if (!out_.Runs.empty()) {
            Run& last = out_.Runs.back();
            if (last.Kind == kind && last.End() == logical &&
                (kind == RunKind::Broken || last.Physical + last.Count == physical)) {
                last.Count += count;
                return;
            }
        }
        out_.Runs.push_back(Run{logical, physical, count, kind});
    }

    void Broken(uint64_t logical, uint64_t count) { Add(logical, 0, count, RunKind::Broken); }

    // Reads a map block once per file; false (damage logged) otherwise.
    bool ReadMapBlock(uint64_t block, std::vector<uint8_t>& into) {
        if (block >= in_.VolumeBlocks) {
            Damage("map block %llu past the volume", block);
            return false;
        }
        // A second use of a block is refused, which keeps a damaged tree that points back into
        // itself from being walked again and again.
        if (!visited_.insert(block).second) {
            Damage("map block %llu used twice", block);
            return false;
        }
        into.assign(in_.BlockSize, 0);
        if (!in_.ReadBlock || !in_.ReadBlock(block, into.data())) {
            Damage("map block %llu unreadable", block);
            return false;
        }
        return true;
    }

    // The format must hold exactly one conversion, of type %llu. Lines past kMaxDamageLines are
    // dropped, so a badly damaged map cannot flood the log.
    void Damage(const char* format, uint64_t value) {
        char line[128];
        std::snprintf(line, sizeof line, format, static_cast<unsigned long long>(value));
        if (out_.Damage.size() < kMaxDamageLines) out_.Damage.emplace_back(line);
    }

    MapResult Finish() {
        auto& runs = out_.Runs;
        // Stable, so that of two runs with the same start the one added first stays in front and
        // wins below.
        std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.Logical < b.Logical; });
        // Overlapping pieces of a damaged tree: the first one keeps the range.
        std::vector<Run> clean;
        for (Run r : runs) {
            if (!clean.empty() && r.Logical < clean.back().End()) {
                // With runs 0-9 and 5-14, cut is 5: the second becomes 10-14 and its volume
                // position moves on by 5 as well. A run wholly covered is dropped.
                const uint64_t cut = clean.back().End() - r.Logical;
                if (cut >= r.Count) continue;
                r.Logical += cut;
                if (r.Kind != RunKind::Broken) r.Physical += cut;
                r.Count -= cut;
            }
            clean.push_back(r);
        }
        runs.swap(clean);
        return std::move(out_);
    }

    const MapInput& in_;

private:
    static constexpr size_t kMaxDamageLines = 16;
    MapResult out_;
    std::unordered_set<uint64_t> visited_;
};

// Pointers of one table; `span` logical blocks per pointer at this level.
void AddPointers(Builder& b, const uint8_t* table, size_t count, uint64_t logical, int level) {
    // With 1024-byte blocks a table holds 256 pointers, so one pointer covers 1 block at level 0,
    // 256 at level 1 and 65536 at level 2.
    const uint64_t perPointer = [&] {
        uint64_t span = 1;
        for (int i = 0; i < level; ++i) span *= b.in_.BlockSize / 4;
        return span;
    }();
    for (size_t i = 0; i < count; ++i, logical += perPointer) {
        if (logical >= b.in_.NeededBlocks) return;
        const uint32_t ptr = Le32(table + 4 * i);
        if (ptr == 0) continue;  // a hole
        if (level == 0) {
            b.Add(logical, ptr, 1, RunKind::Data);
            continue;
        }
        std::vector<uint8_t> child;
        if (!b.ReadMapBlock(ptr, child)) {
            // The whole range under the lost table is marked, and Add clips it to the blocks the
            // file needs.
            b.Broken(logical, perPointer);
            continue;
        }
        AddPointers(b, child.data(), b.in_.BlockSize / 4, logical, level - 1);
    }
}

// Adds the part of this node that lies in the logical range lo to hi (hi excluded). A depth of -1
// accepts whatever depth the root states; below it each node must be exactly one level lower than
// its parent, which ends the recursion.
void WalkExtents(Builder& b, const uint8_t* node, size_t length, int depth, uint64_t lo, uint64_t hi) {
    if (length < kExtHeader || Le16(node + kEhMagic) != kExtMagic) {
        b.Damage("extent node without signature at depth %llu", static_cast<uint64_t>(depth));
        b.Broken(lo, hi - lo);
        return;
    }
    const uint16_t entries = Le16(node + kEhEntries);
    const uint16_t max = Le16(node + kEhMax);
    const uint16_t nodeDepth = Le16(node + kEhDepth);
    // The entry count is checked against the bytes at hand before any entry is read; the inode's
    // 60-byte area has room for four.
    if (entries > max || kExtHeader + size_t{entries} * kExtEntry > length ||
        (depth >= 0 && nodeDepth != depth) || nodeDepth > kMaxExtentDepth) {
        b.Damage("extent node with bad header at depth %llu", nodeDepth);
        b.Broken(lo, hi - lo);
        return;
    }
    for (uint16_t i = 0; i < entries; ++i) {
        const uint8_t* e = node + kExtHeader + i * kExtEntry;
        const uint64_t first = std::max<uint64_t>(Le32(e + kEeBlock), lo);
        if (nodeDepth == 0) {
            uint16_t len = Le16(e + kEeLen);
            RunKind kind = RunKind::Data;
            if (len > kExtInitMax) {
                len = static_cast<uint16_t>(len - kExtInitMax);
                kind = RunKind::Unwritten;
            }
            const uint64_t start = Le32(e + kEeStartLo) | (uint64_t{Le16(e + kEeStartHi)} << 32);
            const uint64_t logical = Le32(e + kEeBlock);
            const uint64_t end = std::min<uint64_t>(logical + len, hi);
            if (end <= first) continue;
            // When the extent starts before the window, the volume position moves along: logical
            // 10 at block 500, clipped to 12, starts at 502.
            b.Add(first, start + (first - logical), end - first, kind);
            continue;
        }
        // An index entry states only its first block; its range ends where the next entry starts,
        // or at the end of the parent's window.
        const uint64_t next = i + 1 < entries ? Le32(e + kExtEntry + kEiBlock) : hi;
        const uint64_t end = std::min(std::max(next, first), hi);
        if (end <= first) continue;
        const uint64_t child = Le32(e + kEiLeafLo) | (uint64_t{Le16(e + kEiLeafHi)} << 32);
        std::vector<uint8_t> block;
        if (!b.ReadMapBlock(child, block)) {
            b.Broken(first, end - first);
            continue;
        }
        WalkExtents(b, block.data(), block.size(), nodeDepth - 1, first, end);
    }
}

}  // namespace

// With 1024-byte blocks the direct pointers cover blocks 0-11, the single indirect table 12-267,
// the double 268-65803, and the triple starts at 65804. Each indirect slot is passed as a table of
// one pointer, one level up.
MapResult BuildBlockMap(const uint8_t* area, const MapInput& in) {
    Builder b(in);
    const uint64_t p = in.BlockSize / 4;
    AddPointers(b, area, kDirectPointers, 0, 0);
    AddPointers(b, area + 4 * kIndirect, 1, kDirectPointers, 1);
    AddPointers(b, area + 4 * kDoubleIndirect, 1, kDirectPointers + p, 2);
    AddPointers(b, area + 4 * kTripleIndirect, 1, kDirectPointers + p + p * p, 3);
    return b.Finish();
}

MapResult BuildExtentMap(const uint8_t* area, const MapInput& in) {
    Builder b(in);
    // An empty file's area is not looked at, so whatever it holds is not reported as damage.
    if (in.NeededBlocks > 0) WalkExtents(b, area, kInBlockSize, -1, 0, in.NeededBlocks);
    return b.Finish();
}

const Run* FindRun(const std::vector<Run>& runs, uint64_t logical, uint64_t& nextStart) {
    // Finds the first run that starts after the block; the run before it is the only one that can
    // hold it. With runs 0-3 and 10-14, block 5 gives nullptr and a nextStart of 10.
    auto it = std::upper_bound(runs.begin(), runs.end(), logical,
                               [](uint64_t l, const Run& r) { return l < r.Logical; });
    nextStart = it == runs.end() ? UINT64_MAX : it->Logical;
    if (it == runs.begin()) return nullptr;
    --it;
    return logical < it->End() ? &*it : nullptr;
}

}  // namespace ext2
