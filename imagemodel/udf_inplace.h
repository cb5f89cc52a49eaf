// The UDF side of saving an opened image in place. The old UDF volume is
// replaced, never edited: files read from it first become plain runs of
// sectors, and afterwards no reader may find the old volume — every
// recognition descriptor and anchor of it that a reader looks at is either
// rewritten for the new volume or cleared.
#pragma once

#include <cstdint>
#include <vector>

#include "imagemodel/udf_tree_writer.h"

class CorvinOuputControl;
class QuarnellControl;
class QuarnellNodeFile;
class RelocationIo;

namespace udfinplace {

// Sectors a reader looks at for an anchor, besides the fixed 256 and 512:
// the last sector of the image and the one this many sectors before it.
inline constexpr uint32_t kTailAnchorDistance = 256;
// Stale anchors are looked for over this many sectors back from the file's
// end (the reader's own search reaches as far).
inline constexpr uint32_t kEndScanSectors = 512;
// The old recognition sequence is cleared over at most this many sectors.
inline constexpr uint32_t kMaxRecognitionSectors = 64;

// Claims one fixed sector for an anchor. For the first (256), which
// readers look at first, file data lying there are moved out of the way;
// the one at 512 is a spare while 256 and the image's end hold anchors, so
// it is taken only when free, and no file (often one of a gigabyte that
// starts below it) is copied for it. The run, or none when the sector stays
// taken.
SectorRun* ClaimAnchorSector(QuarnellControl& control, RelocationIo& io, uint32_t sector);

// Every file read from UDF stops depending on its UDF entry: one whose data
// lie in one stretch of sectors keeps them, however many extents its entry
// lists (udflarge::KeepUdfFileInPlace; its entry and allocation descriptor
// blocks are given back); any other is copied into a new run. 0 or the
// first failure's code.
int MakeUdfFilesContiguous(QuarnellControl& control, RelocationIo& io);

// Zeroes the newly reserved descriptor sectors [from, to) (those before
// `from` hold the opened image's descriptors up to its terminator) and the
// old recognition sequence, where it lies below `to` or in free sectors; the
// new one, when UDF is written, lands after the new ISO descriptors.
int ClearRecognitionArea(QuarnellControl& control, RelocationIo& io, uint32_t from, uint32_t to);

// Zeroes every free sector below the allocator's used end that holds a UDF
// descriptor: the old volume's sequences, file set, bitmaps, entries and
// identifiers are left behind in sectors the new volume does not use, and
// readers that scan the partition take them for its own. Runs before sectors
// held for other reasons are given back, so only the volume's sectors are read.
int ClearStaleDescriptors(QuarnellControl& control, RelocationIo& io);

// Where the file data of a file kept in place lie, for the UDF entries.
int KeptFileData(QuarnellNodeFile* file, std::vector<udfwrite::UdfDataExtent>& extents, bool& handled);

// What the layout left at the anchor places.
struct AnchorPlan {
    bool udfOn = false;
    udfwrite::UdfAnchorClaims claims;
    uint32_t endAnchors = 0;       // first of the anchors at the volume's end
    uint32_t endAnchorCount = 0;
    uint32_t volumeSectors = 0;    // the new volume's end
    uint32_t fileSectors = 0;      // the image file's sectors after the update
    uint32_t sectorsOnDisk = 0;    // sectors the file holds now (the rest reads as zeros)
};

// After the layout: every sector of 256, 512 and the last 512 of the file
// (the last one and the one 256 before it among them) that the new volume
// does not use and that holds an anchor gets the new volume's anchor (UDF
// on) or zeros. With UDF on, a file that ends past the new volume gets
// anchors at its end when neither 256 nor its last sector would hold one.
// kErrNoImageSpace when a reader would find no anchor at 256 nor at the
// last sector; kErrFailed a failed write.
int SettleAnchors(QuarnellControl& control, RelocationIo& io, const AnchorPlan& plan);

// Zeroes every free sector from the last one the saved image uses for
// anything but an anchor (at 256, 512 or the end) up to `end`, the sectors
// the file keeps, or as far as such readers look. Readers that size a UDF
// volume by what its descriptors reach accept only zeros and anchors after
// that, up to the file's end; a freed file's old bytes there read as data
// past the volume. Sectors holding a sound anchor are left to SettleAnchors.
int ClearFreedTail(QuarnellControl& control, RelocationIo& io, const AnchorPlan& plan, uint32_t end);

// Whether a sector holds an anchor volume descriptor pointer whose tag is
// sound (its own location is not asked).
bool IsAnchor(const uint8_t* sector, uint32_t sectorSize);

// Whether the opened UDF volume can be saved in place at all: this system
// writes 2048-byte blocks only, and a volume of another block size would be
// left half old, half new.
bool CanRewriteUdf(const QuarnellControl& control);

// A writable volume (not read-only) of one physical partition with its
// sequences and integrity extent outside the partition keeps them: the
// save writes inside the partition and keeps the access type, with a new
// space bitmap. Off for any other volume, which is replaced by a new one.
udfwrite::UdfKeptVolume KeptVolumeFor(const QuarnellControl& control);

// While a kept volume is laid out, every free sector of the image outside
// its partition is held, so nothing new lands there; given back when this
// goes. Check() then says whether everything placed stayed inside the file.
class PartitionHold {
public:
    PartitionHold(QuarnellControl& control, const udfwrite::UdfKeptVolume& kept) : c_(control), kept_(kept) {}
    ~PartitionHold();
    PartitionHold(const PartitionHold&) = delete;
    PartitionHold& operator=(const PartitionHold&) = delete;

    int Hold(uint32_t fileSectors);
    // kErrNoImageSpace when the partition could not take everything.
    int Check() const;

private:
    QuarnellControl& c_;
    udfwrite::UdfKeptVolume kept_;
    uint32_t fileSectors_ = 0;
    std::vector<SectorRun*> runs_;
};

}  // namespace udfinplace
