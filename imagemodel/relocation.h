// Moving file data out of a sector range of an opened image, inside the same
// image file, so that the range can be claimed for structures that must lie
// at fixed sectors (added volume descriptors, anchors, reserved areas).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/array.h"

class CorvinFile;
class QuarnellControl;
class QuarnellNodeObject;
class QuarnellNodeTree;

// Sector ranges tested for overlap are inclusive: [a0, a1] and [b0, b1].
inline bool RangesOverlap(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) { return a0 <= b1 && a1 >= b0; }

// Where a relocation reads the opened image and writes the copies. Both
// answer 0 or an engine error code; a short transfer is an error.
class RelocationIo {
public:
    virtual ~RelocationIo() = default;
    virtual int ReadSectors(uint32_t first, uint32_t count, void* buffer) = 0;
    virtual int WriteAt(const void* buffer, uint64_t offset, size_t bytes) = 0;
};

// RelocationIo over an image file of 2048-byte (or sectorSize) sectors.
class ImageFileRelocationIo : public RelocationIo {
public:
    ImageFileRelocationIo(CorvinFile* file, uint32_t sectorSize) : file_(file), sectorSize_(sectorSize) {}
    int ReadSectors(uint32_t first, uint32_t count, void* buffer) override;
    int WriteAt(const void* buffer, uint64_t offset, size_t bytes) override;

private:
    CorvinFile* file_;
    uint32_t sectorSize_;
};

namespace relocation {

// Folders nested deeper than this are not searched; a tree of ours never gets
// there, and the cap keeps a damaged tree from exhausting the stack.
constexpr int kMaxTreeDepth = 1024;
// Pieces of a copy, in sectors.
constexpr uint32_t kCopySectors = 64;
// Runs one relocation may set aside because they fell inside the range; the
// range is never larger than the area reserved for fixed structures.
constexpr int kMaxSetAsideRuns = 65536;

// True when the node's data can be moved by RelocateFilesFromRange: a file of
// the opened image whose data are one extent from startSector, or a file
// loaded from UDF (read through its entry, it lands in one run and stops
// being a UDF file). Files whose data are described by HFS forks or HFS+
// extents are left where they are.
bool IsMovableFile(const QuarnellNodeObject* node);

// Sectors a movable file's data take: ceil(size / sectorSize), at least 1.
uint32_t FileSectors(const QuarnellNodeObject* node);

}  // namespace relocation

// Appends every file below dir (in tree order) that is not new and whose data
// touch [first, first + count - 1]. Files whose data are not one extent are
// tested by their own run only.
void CollectFilesInRange(QuarnellNodeTree* dir, _Array<QuarnellNodeObject*>* candidates, uint32_t first,
                         uint32_t count);

// Copies the data of every movable file touching the range to sectors
// outside it, re-points the nodes and gives their old sectors back to the
// control's allocator. Every read and write is checked: the first failure
// stops the pass (the failing node keeps its old place, nodes moved before it
// stay moved) and is returned; the old sectors of moved nodes are released in
// every case. Runs set aside because they fell inside the range are released
// again. Whether the range became free shows when the caller claims it.
int RelocateFilesFromRange(QuarnellControl* control, RelocationIo* io, uint32_t first, uint32_t count);

// Moves one file that IsMovableFile accepts, or one loaded from HFS or HFS+
// (each fork into a run of its own), into new sectors anywhere, as
// RelocateFilesFromRange moves each candidate; 0 or the failure's code (the
// file then keeps its place). kErrFailed for a file that cannot be moved.
int RelocateFile(QuarnellControl* control, RelocationIo* io, QuarnellNodeObject* node);

// Gives back the sectors of every directory below (and including) dir whose
// run touches [first, first + count - 1]. Only for a save that rewrites every
// directory of the tree afterwards (an in-place update does): such a
// directory then simply gets its new sectors outside the range. Answers the
// number of directories released.
int ReleaseDirectoriesInRange(QuarnellNodeTree* dir, uint32_t first, uint32_t count);
