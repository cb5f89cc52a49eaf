/*
 * Moves file data in an image out of a range of sectors and gives back the runs of folders that
 * lie in it. The tree is first walked for files that touch the range; each one that can move gets
 * a new run from the control's allocator, its bytes are copied there through a RelocationIo, and
 * only then is its node pointed at the new run. HFS and HFS+ files move fork by fork, UDF files
 * are read through their own allocation descriptors, and other files are copied sector by sector.
 * Ranges are passed inward as first and last sector, both inclusive. Allocator runs that must stay
 * out of reach during a pass are held on lists and released when it ends.
 */
#include "imagemodel/relocation.h"

#include <algorithm>
#include <vector>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/udf_reader.h"

// Succeeds only when the whole request was read; a short read counts as a failure. The file's read
// takes a 32-bit length, so a request of 4 GiB or more is refused rather than cut.
int ImageFileRelocationIo::ReadSectors(uint32_t first, uint32_t count, void* buffer) {
    const uint64_t bytes = uint64_t(count) * sectorSize_;
    if (!file_ || bytes > UINT32_MAX) return kErrReadImageFile;
    // Widened before multiplying: with 2048-byte sectors, sector 2,097,152 already begins at 4
    // GiB, past what 32 bits hold.
    const int64_t offset = static_cast<int64_t>(uint64_t(first) * sectorSize_);
    if (file_->Seek(SeekLow(offset), SeekHigh(offset), 0) != 0) return kErrReadImageFile;
    return file_->Read(buffer, static_cast<uint32_t>(bytes)) == bytes ? kErrSuccess : kErrReadImageFile;
}

// Takes a byte offset where ReadSectors takes a sector number. The offset is checked against
// INT64_MAX because the seek position is signed.
int ImageFileRelocationIo::WriteAt(const void* buffer, uint64_t offset, size_t bytes) {
    if (!file_ || bytes > UINT32_MAX || offset > uint64_t(INT64_MAX)) return kErrFailed;
    const int64_t at = static_cast<int64_t>(offset);
    if (file_->Seek(SeekLow(at), SeekHigh(at), 0) != 0) return kErrFailed;
    return file_->Write(buffer, static_cast<uint32_t>(bytes)) == bytes ? kErrSuccess : kErrFailed;
}

namespace relocation {

namespace {

// One byte short of 4 GiB, and inclusive: a file of exactly this size can still be moved.
constexpr uint64_t kMaxOneRunFileSize = 0xFFFFFFFFull;

}  // namespace

// Files with an HFS or HFS+ record get false here although they can move: callers must test
// HasHfsRecord first and send those to MoveHfsFile.
bool IsMovableFile(const QuarnellNodeObject* node) {
    // A file in several extents is not moved: its records point at each.
    // A UDF file is read through its own entry and lands in one run, which
    // no record can name once it is 4 GiB or more.
    return node && node->IsFile() && !(node->flags & kNodeNew) && node->dataRun && node->Extras().extents.empty() &&
           node->size <= kMaxOneRunFileSize &&
           node->Extras().hfsRecord.Capacity() == 0 && (node->Extras().udfRecord.Capacity() == 0 || volumefs::HasUdfRecord(node)) &&
           node->Extras().hfsPlusRecord.Capacity() == 0;
}

// Rounds up to whole sectors: at 2048 bytes a sector, 2048 bytes need 1 and 2049 need 2. An empty
// file counts as one sector, so callers can take the last sector as start + count - 1 without
// wrapping. The narrowing is harmless for files that pass IsMovableFile, whose size is capped.
uint32_t FileSectors(const QuarnellNodeObject* node) {
    const uint32_t sectorSize = node->owner->sectorSize;
    const uint64_t sectors = (uint64_t(node->size) + sectorSize - 1) / sectorSize;
    return sectors == 0 ? 1 : static_cast<uint32_t>(sectors);
}

}  // namespace relocation

namespace {

// Any extent of either fork of a file loaded from HFS or HFS+.
bool HfsTouchesRange(const QuarnellNodeObject* node, uint32_t first, uint32_t last) {
    volumefs::HfsNodeRecord record;
    // A record that cannot be read counts as touching nothing, so the file is not collected.
    if (!volumefs::GetHfsRecord(node, &record)) return false;
    for (const volumefs::HfsFork* fork : {&record.data, &record.resource})
        for (const volumefs::HfsForkPiece& p : fork->pieces)
            if (p.sectorCount > 0 && RangesOverlap(p.firstSector, p.firstSector + p.sectorCount - 1, first, last))
                return true;
    return false;
}

// The length test comes before the subtraction because an empty run would otherwise wrap to a huge
// last sector.
bool RunTouches(const SectorRun* run, uint32_t first, uint32_t last) {
    return run && run->length > 0 && RangesOverlap(run->start, run->start + run->length - 1, first, last);
}

// A UDF file: its entry's run, then every run its allocation descriptors hold.
bool UdfFileTouches(const QuarnellNodeObject* node, uint32_t first, uint32_t last) {
    if (RunTouches(node->dataRun, first, last)) return true;
    volumefs::UdfNodeRecord record;
    if (!volumefs::GetUdfRecord(node, &record)) return false;
    for (const SectorRun* run : record.runs)
        if (RunTouches(run, first, last)) return true;
    return false;
}

bool TouchesRange(const QuarnellNodeObject* node, uint32_t first, uint32_t last) {
    // HFS files are decided by their forks before dataRun is looked at, since that field names
    // just one run while the forks may lie in many pieces.
    if (volumefs::HasHfsRecord(node)) return HfsTouchesRange(node, first, last);
    if (!node->dataRun) return false;
    if (volumefs::HasUdfRecord(node)) return UdfFileTouches(node, first, last);
    if (relocation::IsMovableFile(node)) {
        // A movable file is measured from its start sector and size, not from its run's length.
        // The sum is made in 64 bits and clipped, so a file near the top of the sector range
        // cannot wrap round and seem to lie at the bottom.
        const uint64_t end = uint64_t(node->startSector) + relocation::FileSectors(node) - 1;
        const uint32_t clipped = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
        return RangesOverlap(node->startSector, clipped, first, last);
    }
    // What is left, such as a file in several extents, is judged by dataRun alone. It can be
    // collected even though it cannot be moved.
    const SectorRun* run = node->dataRun;
    if (run->length == 0) return false;
    return RangesOverlap(run->start, run->start + run->length - 1, first, last);
}

// Appends in tree order and only reads the tree. Nodes flagged kNodeNew are passed over, and
// folders deeper than kMaxTreeDepth are not entered, which bounds the recursion.
void Collect(QuarnellNodeTree* dir, _Array<QuarnellNodeObject*>* out, uint32_t first, uint32_t last, int depth) {
    if (depth > relocation::kMaxTreeDepth) return;
    for (QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        if (child->IsDirectory()) {
            Collect(static_cast<QuarnellNodeTree*>(child), out, first, last, depth + 1);
        } else if (child->IsFile() && !(child->flags & kNodeNew) && TouchesRange(child, first, last)) {
            out->Append(child);
        }
    }
}

// Takes a run of `sectors` outside [first, last]. Runs that the allocator
// offers inside the range are set aside so it cannot offer them again.
int PlaceOutside(QuarnellMemMgr& mm, uint32_t sectors, uint32_t first, uint32_t last,
                 std::vector<SectorRun*>& setAside, SectorRun** run, uint32_t* start) {
    for (;;) {
        // Needs at least one sector, or the end worked out below would fall before the start. For
        // example, with 100 to 199 to be kept clear, a run of 50 offered at 180 ends at 229,
        // overlaps, and is set aside before asking again.
        if (mm.Allocate(run, start, sectors) != 0) return kErrNoImageSpace;
        const uint64_t end = uint64_t(*start) + sectors - 1;
        if (!RangesOverlap(*start, end > UINT32_MAX ? UINT32_MAX : uint32_t(end), first, last)) return kErrSuccess;
        setAside.push_back(*run);
        // The caller shares one list among all the files of a pass, so this limit covers the whole
        // pass, not one file. The runs stay on the list on failure too, and the caller releases
        // them.
        if (setAside.size() > size_t(relocation::kMaxSetAsideRuns)) return kErrNoImageSpace;
    }
}

// Copies the node's data (and nothing before them: an extended attribute
// record is not carried along) to `to`, in pieces.
int CopyData(RelocationIo* io, const QuarnellNodeObject* node, uint32_t from, uint32_t to, uint32_t sectors,
             std::vector<uint8_t>& buffer) {
    const uint32_t sectorSize = node->owner->sectorSize;
    // The buffer must hold kCopySectors sectors. The old run is still allocated while this loop
    // runs, so the target cannot lie over the source.
    for (uint32_t done = 0; done < sectors;) {
        const uint32_t piece = std::min(relocation::kCopySectors, sectors - done);
        if (int rc = io->ReadSectors(from + done, piece, buffer.data())) return rc;
        if (int rc = io->WriteAt(buffer.data(), (uint64_t(to) + done) * sectorSize, size_t(piece) * sectorSize))
            return rc;
        done += piece;
    }
    return kErrSuccess;
}

// Moves both forks of a file loaded from HFS or HFS+, each into one new run
// outside the range, and re-points its record at them; the old extents are
// given back only once both copies are made. On failure the file keeps its
// old place and the new runs are given back.
int MoveHfsFile(QuarnellControl* control, RelocationIo* io, QuarnellNodeObject* node, uint32_t first, uint32_t last,
                std::vector<SectorRun*>& setAside, std::vector<uint8_t>& buffer) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(node, &record)) return kErrFailed;
    QuarnellMemMgr& mm = control->memMgr;
    const uint32_t sectorSize = control->sectorSize;
    volumefs::HfsFork moved[2];
    std::vector<SectorRun*> taken;
    int result = kErrSuccess;
    // These point into the local copy of the record, so the old pieces can still be read after
    // SetHfsRecord has replaced the node's own.
    const volumefs::HfsFork* forks[2] = {&record.data, &record.resource};
    for (int f = 0; f < 2 && result == kErrSuccess; ++f) {
        const volumefs::HfsFork& fork = *forks[f];
        moved[f].length = fork.length;
        // An empty fork takes no sectors and ends up with length 0 and no pieces.
        if (fork.length == 0) continue;
        const uint64_t sectors = (fork.length + sectorSize - 1) / sectorSize;
        SectorRun* run = nullptr;
        uint32_t start = 0;
        result = PlaceOutside(mm, static_cast<uint32_t>(sectors), first, last, setAside, &run, &start);
        if (result != kErrSuccess) break;
        // Noted before the copy starts, so that a failed read or write still gives this run back.
        taken.push_back(run);
        // A whole number of sectors, so each write starts on a sector boundary and only the fork's
        // last piece can need padding. A 3000-byte fork with 2048-byte sectors is written as 4096
        // bytes, the last 1096 of them zero.
        const uint64_t piece = uint64_t{relocation::kCopySectors} * sectorSize;
        for (uint64_t done = 0; result == kErrSuccess && done < fork.length;) {
            const uint64_t bytes = std::min(piece, fork.length - done);
            result = volumefs::ReadHfsFork(control, fork, record.plus, done, bytes, buffer.data());
            if (result != kErrSuccess) break;
            // The last sector is written whole, its tail zeroed.
            const uint64_t padded = (bytes + sectorSize - 1) / sectorSize * sectorSize;
            std::fill(buffer.begin() + static_cast<ptrdiff_t>(bytes), buffer.begin() + static_cast<ptrdiff_t>(padded), 0);
            result = io->WriteAt(buffer.data(), uint64_t(start) * sectorSize + done, static_cast<size_t>(padded));
            done += bytes;
        }
        // The piece covers the whole sectors taken, while the fork's length keeps the exact byte
        // count.
        moved[f].pieces.push_back({uint64_t(start) * sectorSize, sectors * sectorSize, start,
                                   static_cast<uint32_t>(sectors), run});
    }
    volumefs::HfsNodeRecord repointed = record;
    repointed.data = moved[0];
    repointed.resource = moved[1];
    if (result == kErrSuccess) result = volumefs::SetHfsRecord(node, repointed);
    if (result != kErrSuccess) {
        for (SectorRun* run : taken) mm.Release(run);
        return result;
    }
    // Releases just the sectors each piece names, not its whole run. They are free to the
    // allocator at once, unlike the old runs MoveFile puts on its list; PlaceOutside still turns
    // down any that fall in the range.
    for (const volumefs::HfsFork* fork : forks)
        for (const volumefs::HfsForkPiece& p : fork->pieces)
            if (p.run) mm.ReleaseRange(p.run, p.firstSector, p.sectorCount);
    // The node's own place follows the data fork, or the resource fork when the data fork is
    // empty. With both empty it has no run and start sector 0.
    const volumefs::HfsFork& lead = repointed.data.pieces.empty() ? repointed.resource : repointed.data;
    node->dataRun = lead.pieces.empty() ? nullptr : lead.pieces[0].run;
    node->startSector = lead.pieces.empty() ? 0 : lead.pieces[0].firstSector;
    return kErrSuccess;
}

// A UDF file's bytes, read through its allocation descriptors, to `to`; the
// rest of the last sector is zeroed.
int CopyUdfFile(RelocationIo* io, const QuarnellNodeObject* node, uint32_t to, std::vector<uint8_t>& buffer) {
    QuarnellControl* control = node->owner;
    volumefs::UdfFileMap map;
    if (int rc = volumefs::MapUdfNode(node, &map)) return rc;
    // A map that disagrees with the node's size stops the move before any byte is written.
    if (map.length != node->size) return kErrReadImageFile;
    const uint64_t base = uint64_t(to) * control->sectorSize;
    uint64_t done = 0;
    while (done < node->size) {
        const uint64_t piece = std::min<uint64_t>(buffer.size(), node->size - done);
        // Reads go through the control and only writes through io, whereas CopyData uses io for
        // both.
        if (int rc = volumefs::ReadUdfFileData(control, map, done, piece, buffer.data())) return rc;
        const uint64_t end = done + piece;
        size_t bytes = size_t(piece);
        // Only the last piece can end inside a sector, as the buffer is a whole number of sectors;
        // for the same reason the padding fits in it. A 5000-byte file with 2048-byte sectors ends
        // 904 bytes into its third sector, so 1144 zero bytes follow.
        if (end == node->size && end % control->sectorSize != 0) {
            const size_t pad = control->sectorSize - size_t(end % control->sectorSize);
            std::fill(buffer.begin() + ptrdiff_t(bytes), buffer.begin() + ptrdiff_t(bytes + pad), 0);
            bytes += pad;
        }
        if (int rc = io->WriteAt(buffer.data(), base + done, bytes)) return rc;
        done = end;
    }
    return kErrSuccess;
}

// The runs a UDF file held (its entry's, its extents', its allocation
// descriptors'), for release; the node keeps none of them.
void DropUdfPlace(QuarnellNodeObject* node, std::vector<SectorRun*>& release) {
    volumefs::UdfNodeRecord record;
    if (node->dataRun) release.push_back(node->dataRun);
    // The runs must be gathered before the record that lists them is cleared.
    if (volumefs::GetUdfRecord(node, &record))
        for (SectorRun* run : record.runs)
            if (run) release.push_back(run);
    volumefs::ClearUdfRecord(node);
    node->dataRun = nullptr;
}

// Gives folder sectors back without copying their contents, and returns how many folders lost
// their run. Subfolders are visited whether or not their parent lay in the range.
int ReleaseDirectories(QuarnellNodeTree* dir, uint32_t first, uint32_t last, int depth) {
    if (depth > relocation::kMaxTreeDepth) return 0;
    int released = 0;
    if (const SectorRun* run = dir->dataRun; run && run->length > 0 &&
                                             RangesOverlap(run->start, run->start + run->length - 1, first, last)) {
        QuarnellControl* control = dir->owner;
        // The used-sector count drops only if the allocator accepted the release. The pointer is
        // cleared either way, so the same run is not released twice.
        if (control->memMgr.Release(dir->dataRun) == 0) control->AddUsedSectors(-static_cast<int32_t>(dir->sectorCount));
        dir->dataRun = nullptr;
        ++released;
    }
    for (QuarnellNodeObject* child : dir->children)
        if (child && child->IsDirectory())
            released += ReleaseDirectories(static_cast<QuarnellNodeTree*>(child), first, last, depth + 1);
    return released;
}

}  // namespace

int ReleaseDirectoriesInRange(QuarnellNodeTree* dir, uint32_t first, uint32_t count) {
    if (!dir || count == 0) return 0;
    // Turns a start and count into an inclusive last sector: first 100 with count 50 gives 149.
    // The 64-bit sum is clipped to the highest sector number instead of wrapping.
    const uint64_t last = uint64_t(first) + count - 1;
    return ReleaseDirectories(dir, first, last > UINT32_MAX ? UINT32_MAX : uint32_t(last), 0);
}

// Adds to whatever the list already holds. The result can include files that IsMovableFile
// refuses.
void CollectFilesInRange(QuarnellNodeTree* dir, _Array<QuarnellNodeObject*>* candidates, uint32_t first,
                         uint32_t count) {
    if (!dir || !candidates || count == 0) return;
    const uint64_t last = uint64_t(first) + count - 1;
    Collect(dir, candidates, first, last > UINT32_MAX ? UINT32_MAX : uint32_t(last), 0);
}

namespace {

// Moves one movable file to a run outside [first, last]; its old runs go on
// oldRuns, runs offered inside the range on setAside.
int MoveFile(QuarnellControl* control, RelocationIo* io, QuarnellNodeObject* node, uint32_t first, uint32_t last,
             std::vector<SectorRun*>& setAside, std::vector<SectorRun*>& oldRuns, std::vector<uint8_t>& buffer) {
    const bool udf = volumefs::HasUdfRecord(node);
    if (udf && node->size == 0) {
        // Nothing to copy: the entry alone held sectors.
        DropUdfPlace(node, oldRuns);
        node->startSector = 0;
        node->sectorCount = 0;
        return kErrSuccess;
    }
    const uint32_t sectors = relocation::FileSectors(node);
    // Byte 1 of the ISO record is the length of the extended attribute record, which lies ahead of
    // the data. With a start sector of 500 and a length of 2, copying begins at 502; the byte is
    // zeroed after the move because that record stays behind.
    const uint32_t extAttr = node->isoRecord.size() > 1 ? node->isoRecord[1] : 0;
    const uint64_t from = uint64_t(node->startSector) + extAttr;
    if (from + sectors - 1 > UINT32_MAX) return kErrReadImageFile;
    SectorRun* run = nullptr;
    uint32_t start = 0;
    // Nothing about the node has changed yet, so running out of space here leaves the file as it
    // was.
    if (int rc = PlaceOutside(control->memMgr, sectors, first, last, setAside, &run, &start)) return rc;
    const int copied = udf ? CopyUdfFile(io, node, start, buffer)
                           : CopyData(io, node, static_cast<uint32_t>(from), start, sectors, buffer);
    if (copied != kErrSuccess) {
        // The node keeps its old place; its copy is given up.
        control->memMgr.Release(run);
        return copied;
    }
    // The old place must be put on the list before dataRun is overwritten below, or its run could
    // no longer be released.
    if (udf) DropUdfPlace(node, oldRuns);
    else oldRuns.push_back(node->dataRun);
    node->dataRun = run;
    node->startSector = start;
    // The data now begin at the extent's first sector.
    if (node->isoRecord.size() > 1) node->isoRecord.MutableData(node->owner->isoRecords)[1] = 0;
    return kErrSuccess;
}

}  // namespace

// Stops at the first failure; files moved before it keep their new places. Success does not mean
// the range is empty, since files that cannot be moved are skipped without an error.
int RelocateFilesFromRange(QuarnellControl* control, RelocationIo* io, uint32_t first, uint32_t count) {
    if (!control || !io || count == 0) return kErrSuccess;
    const uint64_t lastWide = uint64_t(first) + count - 1;
    const uint32_t last = lastWide > UINT32_MAX ? UINT32_MAX : uint32_t(lastWide);
    QuarnellMemMgr& mm = control->memMgr;

    _Array<QuarnellNodeObject*> candidates(_Array<QuarnellNodeObject*>::kDefaultStep);
    CollectFilesInRange(control->root, &candidates, first, count);

    std::vector<SectorRun*> setAside;
    // Held until the loop is over, so that no later file in this pass is placed over sectors an
    // earlier one has just left.
    std::vector<SectorRun*> oldRuns;
    std::vector<uint8_t> buffer(size_t(relocation::kCopySectors) * control->sectorSize);
    int result = kErrSuccess;
    for (QuarnellNodeObject* node : candidates) {
        if (volumefs::HasHfsRecord(node) && !(node->flags & kNodeNew)) {
            result = MoveHfsFile(control, io, node, first, last, setAside, buffer);
            if (result != kErrSuccess) break;
            continue;
        }
        if (!relocation::IsMovableFile(node)) continue;
        result = MoveFile(control, io, node, first, last, setAside, oldRuns, buffer);
        if (result != kErrSuccess) break;
    }
    // Both lists are released after a failure as well, for the runs on them belong to no node any
    // more.
    for (SectorRun* run : setAside) mm.Release(run);
    for (SectorRun* run : oldRuns) mm.Release(run);
    return result;
}

// Moves one file wherever it lies. Unlike RelocateFilesFromRange, it reports missing arguments and
// files that cannot be moved as failures.
int RelocateFile(QuarnellControl* control, RelocationIo* io, QuarnellNodeObject* node) {
    if (!control || !io || !node) return kErrFailed;
    const bool hfs = volumefs::HasHfsRecord(node) && !(node->flags & kNodeNew);
    if (!hfs && !relocation::IsMovableFile(node)) return kErrFailed;
    std::vector<SectorRun*> setAside;
    std::vector<SectorRun*> oldRuns;
    std::vector<uint8_t> buffer(size_t(relocation::kCopySectors) * control->sectorSize);
    // No range to keep clear: the last sector the allocator can never give.
    const int result = hfs ? MoveHfsFile(control, io, node, UINT32_MAX, UINT32_MAX, setAside, buffer)
                           : MoveFile(control, io, node, UINT32_MAX, UINT32_MAX, setAside, oldRuns, buffer);
    for (SectorRun* run : setAside) control->memMgr.Release(run);
    // Empty after an HFS move, which releases its old extents itself, and after a failed move,
    // which leaves the file in its old place.
    for (SectorRun* run : oldRuns) control->memMgr.Release(run);
    return result;
}
