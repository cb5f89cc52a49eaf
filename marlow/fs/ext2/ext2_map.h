// The run list of one inode: which volume blocks hold which logical blocks of
// the file, from the twelve direct pointers and the indirect tree, or from the
// extent tree. Logical blocks no run covers are holes and read as zeros.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace ext2 {

enum class RunKind : uint8_t {
    Data,       // blocks on the volume
    Unwritten,  // allocated, never written: zeros
    Broken,     // the map of this range could not be read: reading fails
};

struct Run {
    uint64_t Logical = 0;
    uint64_t Physical = 0;
    uint64_t Count = 0;
    RunKind Kind = RunKind::Data;
    uint64_t End() const { return Logical + Count; }
};

// Extent trees are at most this deep; deeper headers are damage.
constexpr int kMaxExtentDepth = 5;

struct MapInput {
    uint32_t BlockSize = 0;
    uint64_t VolumeBlocks = 0;  // pointers at or past it are damage
    uint64_t NeededBlocks = 0;  // logical blocks the size covers
    // Reads one whole block; false when it cannot be read.
    std::function<bool(uint64_t block, uint8_t* into)> ReadBlock;
};

struct MapResult {
    std::vector<Run> Runs;         // sorted by logical block, not overlapping
    std::vector<std::string> Damage;  // one line per damaged piece
};

// `area`: the inode's 60-byte block area.
MapResult BuildBlockMap(const uint8_t* area, const MapInput& in);
MapResult BuildExtentMap(const uint8_t* area, const MapInput& in);

// The run holding the logical block, or nullptr (a hole); `nextStart` is then
// the first logical block of the next run, or UINT64_MAX.
const Run* FindRun(const std::vector<Run>& runs, uint64_t logical, uint64_t& nextStart);

}  // namespace ext2
