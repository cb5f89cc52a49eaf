/*
 * Computes a CRC-32 over the descriptor area, sector 256 and the loaded folders of an opened
 * image, and later repeats it to tell whether the file still holds those bytes. Taking the sum
 * walks the loaded tree once and records sector runs; the later check reads the recorded runs and
 * does not look at the tree, so folders edited in memory meanwhile cannot change the answer. Both
 * share one summing routine, which makes the order of the runs part of the value.
 */
#include "imagemodel/tree_source_sum.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "containers/corvin_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

namespace {

// The area where every reader looks for the volume descriptors, and the
// first UDF anchor.
constexpr uint32_t kDescriptorAreaStart = 16;
constexpr uint32_t kMinDescriptorSectors = 3;
constexpr uint32_t kUdfAnchorSector = 256;
// Budgets: folders deeper than this are not summed, nor sectors past this
// many (the first folders are what the save writes over first anyway).
constexpr int kMaxDepth = 1024;
constexpr uint64_t kMaxSummedSectors = 1u << 16;

void NoteFolders(const QuarnellNodeTree* dir, uint64_t imageSectors, int depth, uint64_t& budget,
                 std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    if (!dir || depth > kMaxDepth) return;
    auto note = [&](const QuarnellNodeObject& node) {
        // A start at or past the image's end is ruled out here, so the subtraction below cannot
        // wrap.
        if ((node.flags & kNodeNew) || node.sectorCount == 0 || node.startSector >= imageSectors || budget == 0)
            return;
        // A folder of 20 sectors at 990, in an image of 1000 with a budget of 5, gives min(20, 10,
        // 5) = 5; the budget is then 0 and later folders are skipped.
        const uint64_t count = std::min<uint64_t>({node.sectorCount, imageSectors - node.startSector, budget});
        runs.emplace_back(node.startSector, static_cast<uint32_t>(count));
        budget -= count;
    };
    // Only the root notes itself; any other folder is noted by its parent's loop, so none is noted
    // twice.
    if (depth == 0) note(*dir);
    for (const QuarnellNodeObject* child : dir->children) {
        if (!child || !child->IsDirectory()) continue;
        note(*child);
        NoteFolders(static_cast<const QuarnellNodeTree*>(child), imageSectors, depth + 1, budget, runs);
    }
}

// False when a run cannot be read whole: readError is then the system's
// reason, or 0 when the file simply ends before it.
bool Sum(const std::vector<std::pair<uint32_t, uint32_t>>& runs, CorvinFile* file, uint32_t sectorSize,
         uint32_t& sum, int& readError) {
    readError = 0;
    std::vector<uint8_t> sector(sectorSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const auto& [first, count] : runs)
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = (uint64_t{first} + i) * sectorSize;
            // Cleared first, so a short read at the file's end does not report a stale error.
            errno = 0;
            if (file->ReadAt(at, sector.data(), sectorSize) != sectorSize) {
                readError = errno;
                return false;
            }
            crc = crc32(crc, sector.data(), sectorSize);
        }
    sum = static_cast<uint32_t>(crc);
    return true;
}

}  // namespace

bool TakeTreeSourceSum(const QuarnellControl& control, CorvinFile* file, TreeSourceSum& out) {
    out = {};
    if (!file || control.sectorSize == 0) return false;
    if (file->Seek(0, 0, 2) != 0) return false;
    const uint64_t imageSectors = file->Tell() / control.sectorSize;
    file->Seek(0, 0, 0);
    TreeSourceSum taken;
    // With the terminator at 17 this gives 18, hence the run (16, 3); an image of 17 sectors cuts
    // it to (16, 1).
    const uint32_t lastDescriptor = std::max(control.terminatorSector, kDescriptorAreaStart + kMinDescriptorSectors - 1);
    if (imageSectors > kDescriptorAreaStart)
        taken.runs.emplace_back(kDescriptorAreaStart,
                                static_cast<uint32_t>(std::min<uint64_t>(lastDescriptor + 1, imageSectors) -
                                                      kDescriptorAreaStart));
    if (imageSectors > kUdfAnchorSector) taken.runs.emplace_back(kUdfAnchorSector, 1);
    uint64_t budget = kMaxSummedSectors;
    NoteFolders(control.root, imageSectors, 0, budget, taken.runs);
    int readError = 0;
    if (!Sum(taken.runs, file, control.sectorSize, taken.sum, readError)) return false;
    taken.taken = true;
    // Assigned only after a full sum, so a failure leaves the caller's result empty.
    out = std::move(taken);
    return true;
}

bool TreeSourceUnchanged(const TreeSourceSum& taken, CorvinFile* file, uint32_t sectorSize, int* readError) {
    if (readError) *readError = 0;
    if (!taken.taken) return true;
    uint32_t now = 0;
    int error = 0;
    const bool same = file && Sum(taken.runs, file, sectorSize, now, error) && now == taken.sum;
    if (readError) *readError = error;
    return same;
}
