/*
 * Replaces the UDF volume of an opened image while the image is saved in place. Files read from
 * UDF are first turned into plain sector runs, which the new UDF entries can then describe; old
 * descriptors and anchors are zeroed or rewritten so that they do not lead back to the old volume.
 * The control's sector allocator is the shared state: what it lists as free decides which sectors
 * may be overwritten. Anchors are settled only after the layout, because each replacement is
 * copied from an anchor the new volume has already written. A volume that qualifies keeps its
 * partition, with the free space around it held during the layout.
 */
#include "imagemodel/udf_inplace.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "imagemodel/hfs_inplace.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/relocation.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/udf_node_record.h"
#include "imagemodel/udf_reader.h"
#include "volumefs/udf_record.h"
#include "volumefs/udf_write.h"

namespace udfinplace {

namespace {

// Tag fields.
constexpr size_t kTagVersion = 2;
constexpr size_t kTagChecksumByte = 4;
constexpr size_t kTagCrc = 8;
constexpr size_t kTagCrcLength = 10;
constexpr size_t kTagLocation = 12;
// The last tag identifier of the file structure (extended file entry, 266).
constexpr uint16_t kLastEntryTag = 266;
// How far past the last structure it reads a reader that sizes a UDF volume
// that way looks for zeros and anchors before it calls the rest data after
// the volume.
constexpr uint32_t kReaderTailSectors = 1024;
// An anchor's descriptor is 512 bytes.
constexpr size_t kAnchorSize = 512;
// Access types of a partition that can be written.
constexpr uint32_t kAccessWriteOnce = 2;
constexpr uint32_t kAccessOverwritable = 4;

bool AllZero(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Goes depth first and ends at the first relocation that fails, handing its code up through every
// level.
int Walk(QuarnellNodeTree* dir, RelocationIo& io, int depth) {
    if (depth > relocation::kMaxTreeDepth) return kErrSuccess;
    for (QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        if (child->IsDirectory()) {
            if (int rc = Walk(static_cast<QuarnellNodeTree*>(child), io, depth + 1)) return rc;
            continue;
        }
        if (!child->IsFile() || (child->flags & kNodeNew) || !volumefs::HasUdfRecord(child)) continue;
        // Tried before the copy: when it succeeds, the data stay where they are and no new run is
        // needed.
        if (udflarge::KeepUdfFileInPlace(child)) continue;
        if (int rc = RelocateFile(child->owner, &io, child)) return rc;
    }
    return kErrSuccess;
}

int WriteZeros(RelocationIo& io, uint32_t sector, uint32_t sectorSize) {
    const std::vector<uint8_t> zeros(sectorSize, 0);
    return io.WriteAt(zeros.data(), uint64_t(sector) * sectorSize, sectorSize);
}

// The new volume's anchor, made for `sector`, from one the section wrote.
int NewAnchorFor(RelocationIo& io, uint32_t model, uint32_t sector, uint32_t sectorSize, std::vector<uint8_t>& out) {
    out.assign(sectorSize, 0);
    if (int rc = io.ReadSectors(model, 1, out.data())) return rc;
    // The model is read back from the image, so it must have been written before; anything but a
    // sound anchor there ends the save.
    if (!IsAnchor(out.data(), sectorSize)) return kErrFailed;
    // The location lies in the tag, which the CRC does not cover (it starts after the tag), so
    // only the tag checksum has to be made again. The order matters, since the checksum covers the
    // location.
    PutLe32(&out[kTagLocation], sector);
    out[kTagChecksumByte] = volumefs::UdfTagChecksum(out.data());
    return kErrSuccess;
}

// Whether a sector starts with a sound UDF descriptor tag of a kind a
// volume's structures carry.
bool HoldsDescriptor(const uint8_t* sector, uint32_t sectorSize) {
    const uint16_t id = ReadLe16(sector);
    const bool known = (id >= volumefs::kUdfTagPrimary && id <= volumefs::kUdfTagIntegrity) ||
                       (id >= volumefs::kUdfTagFileSet && id <= kLastEntryTag);
    if (!known || sector[kTagChecksumByte] != volumefs::UdfTagChecksum(sector)) return false;
    const uint16_t version = ReadLe16(sector + kTagVersion);
    // The two tag versions of ECMA-167: 2 goes with NSR02 volumes, 3 with NSR03.
    if (version != 2 && version != 3) return false;
    const uint16_t crcLength = ReadLe16(sector + kTagCrcLength);
    // Keeps the CRC inside the sector: after a 16-byte tag, a 2048-byte sector leaves at most 2032
    // bytes to cover. A longer length counts as no descriptor.
    if (crcLength > sectorSize - volumefs::kUdfTagSize) return false;
    return volumefs::UdfCrc16(sector + volumefs::kUdfTagSize, crcLength) == ReadLe16(sector + kTagCrc);
}

}  // namespace

// Reads the free sectors in batches and zeroes just those that carry a sound descriptor, so other
// leftover bytes stay as they are. An allocator that cannot tell its used end makes this fail
// before anything is written.
int ClearStaleDescriptors(QuarnellControl& c, RelocationIo& io) {
    uint32_t end = 0;
    if (c.memMgr.GetUsedEnd(&end) != 0) return kErrFailed;
    const uint32_t sectorSize = c.sectorSize;
    std::vector<uint8_t> buffer(size_t(relocation::kCopySectors) * sectorSize);
    // The free runs are listed first, then zeroed: writing does not change
    // the map, but a stable list keeps the walk simple.
    std::vector<std::pair<uint32_t, uint32_t>> holes;
    for (const SectorRun* run = c.memMgr.FirstFreeRun(); run; run = run->nextFree) {
        const uint32_t from = std::max(run->start, kFirstDescriptorSector);
        // The end is exclusive: a free run 100 to 400 with a used end of 300 gives the hole 100 to
        // 300. A run wholly past the used end gives none.
        const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(run->End(), end));
        if (from < to) holes.emplace_back(from, to);
    }
    for (const auto& [from, to] : holes) {
        for (uint32_t at = from; at < to;) {
            const uint32_t count = std::min(relocation::kCopySectors, to - at);
            if (int rc = io.ReadSectors(at, count, buffer.data())) return rc;
            for (uint32_t i = 0; i < count; ++i)
                if (HoldsDescriptor(&buffer[size_t(i) * sectorSize], sectorSize))
                    if (int rc = WriteZeros(io, at + i, sectorSize)) return rc;
            at += count;
        }
    }
    return kErrSuccess;
}

bool IsAnchor(const uint8_t* sector, uint32_t sectorSize) {
    // The size is tested first, so the tag reads below stay within the sector. Unlike
    // HoldsDescriptor, this accepts any tag version.
    if (sectorSize < kAnchorSize || ReadLe16(sector) != volumefs::kUdfTagAnchor) return false;
    if (sector[kTagChecksumByte] != volumefs::UdfTagChecksum(sector)) return false;
    const uint16_t crcLength = ReadLe16(sector + kTagCrcLength);
    if (crcLength > sectorSize - volumefs::kUdfTagSize) return false;
    return volumefs::UdfCrc16(sector + volumefs::kUdfTagSize, crcLength) == ReadLe16(sector + kTagCrc);
}

SectorRun* ClaimAnchorSector(QuarnellControl& c, RelocationIo& io, uint32_t sector) {
    SectorRun* run = nullptr;
    if (c.memMgr.ClaimAt(&run, sector, 1, true) == kErrSuccess) return run;
    // Only the first anchor place is worth moving data for; elsewhere a taken sector is simply
    // given up.
    if (sector != udfwrite::kUdfFirstAnchorSector) return nullptr;
    // A failed move leaves the sector taken, which the second claim shows.
    RelocateFilesFromRange(&c, &io, sector, 1);
    // File data and folder extents can both occupy the sector, so both are dealt with before the
    // second claim.
    ReleaseDirectoriesInRange(c.root, sector, 1);
    run = nullptr;
    return c.memMgr.ClaimAt(&run, sector, 1, true) == kErrSuccess ? run : nullptr;
}

int MakeUdfFilesContiguous(QuarnellControl& c, RelocationIo& io) {
    return c.root ? Walk(c.root, io, 0) : kErrSuccess;
}

int ClearRecognitionArea(QuarnellControl& c, RelocationIo& io, uint32_t from, uint32_t to) {
    // The sources below can overlap; the set writes each sector once, in ascending order.
    std::set<uint32_t> sectors;
    for (uint32_t s = from; s < to; ++s) sectors.insert(s);
    if (c.udfBea01Sector >= kFirstDescriptorSector) {
        // The end is inclusive: a start at 19 and an end at 21 clear 19, 20 and 21. Without an end
        // past the start, only the start sector itself is considered.
        const uint32_t end = c.udfTea01Sector > c.udfBea01Sector
                                 ? std::min(c.udfTea01Sector, c.udfBea01Sector + kMaxRecognitionSectors)
                                 : c.udfBea01Sector;
        for (uint32_t s = c.udfBea01Sector; s <= end; ++s) {
            // Claimed at open for the old descriptor set or reserved for the
            // new one, or free: the update's to write. Anything else is a file's.
            if (s < to || c.memMgr.FindFreeRun(s)) sectors.insert(s);
        }
    }
    // Added on their own because the range above may have shrunk to one sector, or be absent, and
    // so miss them. The same ownership test protects file data.
    for (uint32_t s : {c.udfNsrSector, c.udfBoot2Sector})
        if (s >= kFirstDescriptorSector && (s < to || c.memMgr.FindFreeRun(s))) sectors.insert(s);
    for (uint32_t s : sectors)
        if (int rc = WriteZeros(io, s, c.sectorSize)) return rc;
    return kErrSuccess;
}

int KeptFileData(QuarnellNodeFile* file, std::vector<udfwrite::UdfDataExtent>& extents, bool& handled) {
    handled = false;
    // Success with handled still false tells the caller that this file has no old data to
    // describe: it is new, comes from a provider, is written without data or is empty.
    if ((file->flags & (kNodeNew | kNodeProvider)) || file->writeWithoutData || file->size == 0) return kErrSuccess;
    // Every file read from UDF was made one run before the layout, and
    // every HFS fork that was not one already.
    if (file->Extras().udfRecord.Capacity() > 0) return kErrFailed;
    extents.clear();
    if (volumefs::HasHfsRecord(file)) {
        uint32_t sector = 0;
        if (!hfsinplace::KeptHfsDataSector(file, &sector)) return kErrFailed;
        extents.push_back({sector, file->size});
        handled = true;
        return kErrSuccess;
    }
    if (!file->Extras().extents.empty()) {
        // Each extent keeps its own sector and byte count, in file order as listed.
        for (const DataExtent& e : file->Extras().extents) extents.push_back({e.DataSector(), e.bytes});
    } else {
        // Byte 1 of an ISO 9660 directory record is the length of the extended attribute record,
        // which precedes the data: a start of 500 with a length of 1 puts the data at 501.
        const uint32_t extAttr = file->isoRecord.size() > 1 ? file->isoRecord[1] : 0;
        extents.push_back({file->startSector + extAttr, file->size});
    }
    handled = true;
    return kErrSuccess;
}

// Works in two passes: the first replaces or zeroes old anchors and remembers blank tail places,
// the second fills those places only if a reader would otherwise find no anchor at 256 or at the
// file's end.
int SettleAnchors(QuarnellControl& c, RelocationIo& io, const AnchorPlan& plan) {
    const uint32_t sectorSize = c.sectorSize;
    const uint32_t fileEnd = plan.fileSectors;
    // Sectors where the new volume has its own anchor. They must be neither cleared nor taken for
    // stale ones; with UDF off there are none.
    auto written = [&](uint32_t s) {
        if (!plan.udfOn) return false;
        if (s == udfwrite::kUdfFirstAnchorSector) return plan.claims.at256 != nullptr;
        if (s == udfwrite::kUdfSecondAnchorSector) return plan.claims.at512 != nullptr;
        return s >= plan.endAnchors && uint64_t(s) < uint64_t(plan.endAnchors) + plan.endAnchorCount;
    };
    // Sectors the new volume does not use: free in the allocator, or past its end.
    auto ours = [&](uint32_t s) { return s >= plan.volumeSectors || c.memMgr.FindFreeRun(s) != nullptr; };

    // The fixed places, and the file's end, where readers search back from
    // the last sector (other tools leave whole runs of anchors there).
    std::set<uint32_t> places = {udfwrite::kUdfFirstAnchorSector, udfwrite::kUdfSecondAnchorSector};
    // A file of 1000 sectors is searched from 488 to 999; one of 512 or fewer from 0, so the
    // subtraction cannot wrap.
    for (uint32_t s = fileEnd > kEndScanSectors ? fileEnd - kEndScanSectors : 0; s < fileEnd; ++s) places.insert(s);

    std::vector<uint8_t> sector(sectorSize), anchor;
    bool lastHoldsOne = fileEnd > 0 && written(fileEnd - 1);
    std::vector<uint32_t> blankTail;
    for (uint32_t s : places) {
        // A sector that belongs to neither the new volume's anchors nor its free space holds live
        // data and is left alone.
        if (s < kFirstDescriptorSector || s >= fileEnd || written(s) || !ours(s)) continue;
        // What lies past the file's old end reads as zeros.
        if (s < plan.sectorsOnDisk) {
            if (int rc = io.ReadSectors(s, 1, sector.data())) return rc;
        } else {
            std::fill(sector.begin(), sector.end(), 0);
        }
        // For a file of 1000 sectors these are 999 and 743, since 743 + 1 + 256 = 1000.
        const bool tail = s + 1 == fileEnd || s + 1 + kTailAnchorDistance == fileEnd;
        if (!IsAnchor(sector.data(), sectorSize)) {
            // Only blank sectors qualify, so bytes of unknown use are not overwritten by a new
            // anchor.
            if (tail && AllZero(sector)) blankTail.push_back(s);
            continue;
        }
        if (!plan.udfOn) {
            if (int rc = WriteZeros(io, s, sectorSize)) return rc;
            continue;
        }
        // An old anchor is replaced rather than cleared, so a reader that stops here is led to the
        // new volume.
        if (int rc = NewAnchorFor(io, plan.endAnchors, s, sectorSize, anchor)) return rc;
        if (int rc = io.WriteAt(anchor.data(), uint64_t(s) * sectorSize, sectorSize)) return rc;
        if (s + 1 == fileEnd) lastHoldsOne = true;
    }
    if (!plan.udfOn || plan.claims.at256 || lastHoldsOne) return kErrSuccess;
    // Neither 256 nor the file's last sector would hold an anchor: the tail
    // places get one when they are blank.
    if (std::find(blankTail.begin(), blankTail.end(), fileEnd - 1) == blankTail.end()) return kErrNoImageSpace;
    for (uint32_t s : blankTail) {
        if (int rc = NewAnchorFor(io, plan.endAnchors, s, sectorSize, anchor)) return rc;
        if (int rc = io.WriteAt(anchor.data(), uint64_t(s) * sectorSize, sectorSize)) return rc;
    }
    return kErrSuccess;
}

int ClearFreedTail(QuarnellControl& c, RelocationIo& io, const AnchorPlan& plan, uint32_t end) {
    // Anchor runs are left out of the reach computed below; otherwise an anchor at the file's end
    // would push that reach to the end and nothing before it would be cleared. An unclaimed place
    // is null and matches no run.
    const auto anchorRun = [&](const SectorRun* run) {
        if (run == plan.claims.at256 || run == plan.claims.at512) return true;
        return plan.endAnchorCount > 0 && run->start >= plan.endAnchors &&
               run->End() <= uint64_t(plan.endAnchors) + plan.endAnchorCount;
    };
    uint64_t last = kFirstDescriptorSector;
    for (const SectorRun* run = c.memMgr.FirstUsedRun(); run; run = run->nextUsed)
        if (!anchorRun(run)) last = std::max(last, run->End());
    // Past that reach a tail is data after the volume whatever it holds, so
    // a long one (a file that keeps its length) is not rewritten as a whole.
    end = static_cast<uint32_t>(std::min<uint64_t>(end, last + kReaderTailSectors));
    const uint32_t sectorSize = c.sectorSize;
    std::vector<uint8_t> buffer(size_t(relocation::kCopySectors) * sectorSize);
    std::vector<std::pair<uint32_t, uint32_t>> holes;
    for (const SectorRun* run = c.memMgr.FirstFreeRun(); run; run = run->nextFree) {
        // Starts at the last used end, so free gaps between files are not touched here.
        const uint64_t from = std::max<uint64_t>(run->start, last);
        const uint64_t to = std::min<uint64_t>(run->End(), end);
        if (from < to) holes.emplace_back(uint32_t(from), uint32_t(to));
    }
    const std::vector<uint8_t> zeros(sectorSize, 0);
    for (const auto& [from, to] : holes) {
        for (uint32_t at = from; at < to;) {
            const uint32_t count = std::min(relocation::kCopySectors, to - at);
            if (int rc = io.ReadSectors(at, count, buffer.data())) return rc;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* sector = &buffer[size_t(i) * sectorSize];
                // Sectors already zero need no write, and sound anchors must survive, since the
                // anchor pass decides about them.
                if (std::memcmp(sector, zeros.data(), sectorSize) == 0 || IsAnchor(sector, sectorSize)) continue;
                if (int rc = WriteZeros(io, at + i, sectorSize)) return rc;
            }
            at += count;
        }
    }
    return kErrSuccess;
}

bool CanRewriteUdf(const QuarnellControl& c) {
    // An image without UDF has nothing to convert, so it passes whatever its sector size.
    // Otherwise both the volume's block and the image's sector must have the supported size,
    // because the code here uses block and sector numbers interchangeably.
    return !c.udfFound || (c.udfBlockSize == kUserDataSize && c.sectorSize == kUserDataSize);
}

// Every test that fails returns the untouched default, so a volume is kept only if all of them
// pass.
udfwrite::UdfKeptVolume KeptVolumeFor(const QuarnellControl& c) {
    udfwrite::UdfKeptVolume kept;
    if (!c.udfFound || !c.udfOn || !CanRewriteUdf(c)) return kept;
    if (c.udfPartitions.size() != 1 || c.udfPartitions[0].kind != kUdfPartitionPhysical) return kept;
    // Types 2 to 4 pass: write once, rewritable and overwritable.
    if (c.udfAccessType < kAccessWriteOnce || c.udfAccessType > kAccessOverwritable) return kept;
    const UDFPartition& p = c.udfPartitions[0];
    const uint64_t end = uint64_t(p.start) + p.length;
    const uint32_t block = c.udfBlockSize;
    auto outside = [&](uint32_t at, uint32_t bytes) {
        // Rounds up to whole blocks: 5000 bytes at block 40 take 3 blocks of 2048, so the extent
        // ends before 43. It may touch the partition's start but not overlap it.
        const uint64_t last = uint64_t(at) + (bytes + block - 1) / block;
        return last <= p.start || at >= end;
    };
    const uint32_t sequence = volumefs::kUdfSequenceDescriptors * block;
    if (p.start < kFirstDescriptorSector || p.length == 0) return kept;
    if (c.udfMainSequenceLength < sequence || !outside(c.udfMainSequenceLocation, c.udfMainSequenceLength)) return kept;
    // The reserve sequence is optional: one that is too short or located at 0 counts as absent and
    // is passed on as 0. One that is present but inside the partition rules the volume out.
    const bool reserve = c.udfReserveSequenceLength >= sequence && c.udfReserveSequenceLocation != 0;
    if (reserve && !outside(c.udfReserveSequenceLocation, c.udfReserveSequenceLength)) return kept;
    if (c.udfIntegrityLength < block || !outside(c.udfIntegrityLocation, c.udfIntegrityLength)) return kept;
    kept.on = true;
    kept.partitionStart = p.start;
    kept.partitionLength = p.length;
    kept.accessType = c.udfAccessType;
    kept.mainSector = c.udfMainSequenceLocation;
    kept.reserveSector = reserve ? c.udfReserveSequenceLocation : 0;
    kept.integritySector = c.udfIntegrityLocation;
    // Rounds down, unlike the test above, so that only whole blocks are offered for writing.
    kept.integritySectors = c.udfIntegrityLength / block;
    // A d-string field's last byte holds its used length: 0, none was read.
    const auto field = [](const uint8_t* bytes, size_t size) {
        return bytes[size - 1] != 0 ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
    };
    kept.volumeSetId = field(c.udfPrimaryDescriptor + volumefs::kUdfPrimaryVolumeSetId, volumefs::kUdfPrimaryVolumeSetIdSize);
    kept.fileSetId = field(c.udfFileSetIdentifier, volumefs::kUdfFileSetIdentifierSize);
    return kept;
}

// Also runs after a hold that failed halfway, giving back the runs claimed until then.
PartitionHold::~PartitionHold() {
    for (SectorRun* run : runs_) c_.memMgr.Release(run);
}

int PartitionHold::Hold(uint32_t fileSectors) {
    fileSectors_ = fileSectors;
    if (!kept_.on) return kErrSuccess;
    const uint64_t partitionEnd = uint64_t(kept_.partitionStart) + kept_.partitionLength;
    // A partition that reaches past the file cannot be filled without growing the file.
    if (partitionEnd > fileSectors) return kErrNoImageSpace;
    std::vector<std::pair<uint32_t, uint32_t>> holes;
    for (const SectorRun* run = c_.memMgr.FirstFreeRun(); run; run = run->nextFree) {
        const uint64_t to = std::min<uint64_t>(run->End(), fileSectors);
        // The parts before and after the partition. With a partition from 300 to 1000 and a file
        // of 1100 sectors, a free run 200 to 1200 gives 200 to 300 and 1000 to 1100; an empty part
        // is dropped by the test below.
        for (const auto& [from, until] : {std::pair<uint64_t, uint64_t>{run->start, std::min<uint64_t>(to, kept_.partitionStart)},
                                          std::pair<uint64_t, uint64_t>{std::max<uint64_t>(run->start, partitionEnd), to}})
            if (from < until) holes.emplace_back(uint32_t(from), uint32_t(until - from));
    }
    // Claimed only after the walk, since a claim changes the free list being walked.
    for (const auto& [from, count] : holes) {
        SectorRun* run = nullptr;
        if (c_.memMgr.ClaimAt(&run, from, count, true) != 0) return kErrNoImageSpace;
        runs_.push_back(run);
    }
    return kErrSuccess;
}

// Must be asked after the layout. Space past the file's end is not held, so whatever did not fit
// in the partition lands there and raises the allocator's used end above the file's sectors; the
// held runs themselves all end within the file.
int PartitionHold::Check() const {
    uint32_t end = 0;
    if (!kept_.on) return kErrSuccess;
    if (c_.memMgr.GetUsedEnd(&end) != 0) return kErrFailed;
    return end <= fileSectors_ ? kErrSuccess : kErrNoImageSpace;
}

}  // namespace udfinplace
