/*
 * Prepares an image for an in-place save that rewrites or drops its HFS or HFS+ volume.
 * CheckHfsInPlace refuses a save that would lose something and changes nothing itself.
 * FindOldAppleVolume lists the 512-byte blocks that name the old volume, and ClearOldAppleVolume
 * later zeroes those the new layout leaves free. MakeHfsForksContiguous moves files whose forks
 * lie in pieces, after which KeptHfsDataSector can give a single starting sector; ForkIsOneRun is
 * the test both share. The list must be taken before the image changes and used only once the free
 * map describes the final layout.
 */
#include "imagemodel/hfs_inplace.h"

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <typeinfo>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "containers/corvin_file.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/hfs_tree_writer.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/relocation.h"
#include "volumefs/apple_partition_map.h"
#include "volumefs/apple_partition_map_write.h"
#include "volumefs/partition_tables.h"

namespace hfsinplace {

namespace {

using volumefs::kApmEntrySize;
using volumefs::kHfsHeaderSize;
using volumefs::kHfsSignatureOffset;

constexpr uint32_t kFirstDataSector = 16;
constexpr uint64_t kBlock = 512;
// Master directory block fields.
constexpr size_t kMdbCreateDate = 2;
constexpr size_t kMdbAllocBlocks = 18;
constexpr size_t kMdbAllocBlockSize = 20;
// Counts 512-byte blocks from the volume's start, unlike the embedded volume's start below, which
// counts allocation blocks from the allocation area.
constexpr size_t kMdbFirstAllocBlock = 28;
constexpr size_t kMdbEmbedStartBlock = 126;
// Volume header fields.
constexpr size_t kVhCreateDate = 16;
constexpr size_t kVhBlockSize = 40;
constexpr size_t kVhTotalBlocks = 44;
// Blocks looked at for an HFS alternate master directory block around the
// allocation area's end: its place depends on how the writer rounded the
// volume's size, so a few allocation blocks either side are read.
constexpr uint64_t kAlternateWindowBlocks = 64;

// Reads bytes at any offset through the sector reads of the relocation io.
volumefs::ImageReadFn ReaderOver(RelocationIo& io, uint32_t sectorSize) {
    // Widens the range to whole sectors and copies the wanted part out. With 2048-byte sectors,
    // 512 bytes at offset 1024 give first 0 and end 1, so one sector is read and copied from byte
    // 1024. The io is captured by reference and must outlive the returned function.
    return [&io, sectorSize](uint64_t offset, std::span<uint8_t> out) {
        const uint64_t first = offset / sectorSize;
        const uint64_t end = (offset + out.size() + sectorSize - 1) / sectorSize;
        // Sector numbers must fit 32 bits. One return serves both cases: an empty request
        // succeeds, while a range too far out, or one whose sum wrapped, fails.
        if (end > UINT32_MAX || end <= first) return out.empty();
        std::vector<uint8_t> sectors(size_t(end - first) * sectorSize);
        if (io.ReadSectors(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first), sectors.data()) != 0)
            return false;
        std::copy_n(sectors.begin() + static_cast<ptrdiff_t>(offset - first * sectorSize), out.size(), out.begin());
        return true;
    };
}

}  // namespace

bool ForkIsOneRun(const volumefs::HfsFork& fork, uint32_t sectorSize) {
    // An empty fork needs no pieces, so it passes before they are looked at.
    if (fork.length == 0) return true;
    if (fork.pieces.empty() || fork.CoveredBytes() < fork.length) return false;
    const volumefs::HfsForkPiece& head = fork.pieces.front();
    if (head.imageByte % sectorSize != 0 || head.firstSector < kFirstDataSector) return false;
    // Only the head's alignment is tested, because each later piece must start at the byte where
    // the one before ends. Pieces of 4096 bytes at 40960 and 45056 count as one run.
    for (size_t i = 1; i < fork.pieces.size(); ++i) {
        const volumefs::HfsForkPiece& before = fork.pieces[i - 1];
        if (fork.pieces[i].imageByte != before.imageByte + before.bytes) return false;
    }
    return true;
}

namespace {

// Depth first; the first nonzero code from visit ends the whole walk and is returned.
int WalkFiles(QuarnellNodeTree* dir, int depth, const std::function<int(QuarnellNodeObject*)>& visit) {
    if (!dir || depth > relocation::kMaxTreeDepth) return kErrSuccess;
    for (QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        if (child->IsDirectory()) {
            if (int rc = WalkFiles(static_cast<QuarnellNodeTree*>(child), depth + 1, visit)) return rc;
        } else if (child->IsFile()) {
            if (int rc = visit(child)) return rc;
        }
    }
    return kErrSuccess;
}

// Collects byte offsets in an ordered set, so a block reached by two routes is listed once and
// Blocks comes out ascending.
class Finder {
public:
    // Only a reference is kept: the reader must outlive the Finder, so a temporary must not be
    // passed.
    Finder(const volumefs::ImageReadFn& read) : read_(read) {}

    // A volume header or master directory block at `at`; its kind.
    volumefs::HFSKind HeaderAt(uint64_t at, std::vector<uint8_t>& header) {
        header.assign(kHfsHeaderSize, 0);
        if (!read_(at, header)) return volumefs::HFSKind::None;
        return volumefs::ProbeHFSHeader(header);
    }

    // Adds `at` when it holds a copy of `primary`: the same signature and
    // creation date.
    void AddCopy(uint64_t at, const std::vector<uint8_t>& primary, size_t dateAt) {
        std::vector<uint8_t> block;
        if (HeaderAt(at, block) == volumefs::HFSKind::None) return;
        // The signature alone would also match another volume's header, such as one inside a
        // stored disk image, and whatever is listed here may be zeroed later.
        if (std::equal(block.begin(), block.begin() + 2, primary.begin()) &&
            std::equal(block.begin() + static_cast<ptrdiff_t>(dateAt), block.begin() + static_cast<ptrdiff_t>(dateAt + 4),
                       primary.begin() + static_cast<ptrdiff_t>(dateAt)))
            found_.insert(at);
    }

    void Volume(uint64_t start, uint64_t partitionBytes, int depth) {
        std::vector<uint8_t> header;
        const volumefs::HFSKind kind = HeaderAt(start + kHfsSignatureOffset, header);
        if (kind == volumefs::HFSKind::None) return;
        found_.insert(start + kHfsSignatureOffset);
        // A length of 0 (unknown, or an embedded volume) skips this; the bound also keeps the
        // subtraction from reaching back before the primary header.
        if (partitionBytes >= 2 * kHfsSignatureOffset)
            AddCopy(start + partitionBytes - kHfsSignatureOffset, header, kind == volumefs::HFSKind::Hfs ? kMdbCreateDate : kVhCreateDate);
        if (kind == volumefs::HFSKind::HfsPlus) {
            // Both fields are 32 bits wide and widened first, so their product cannot overflow.
            // The volume's own size may end short of the partition, which gives a second place for
            // the copy.
            const uint64_t blockSize = ReadBe32(&header[kVhBlockSize]);
            const uint64_t total = ReadBe32(&header[kVhTotalBlocks]);
            if (blockSize >= kBlock && total * blockSize >= 2 * kHfsSignatureOffset)
                AddCopy(start + total * blockSize - kHfsSignatureOffset, header, kVhCreateDate);
            return;
        }
        const uint64_t blockSize = ReadBe32(&header[kMdbAllocBlockSize]);
        // The primary header is already listed; without a usable block size the end of the
        // allocation area cannot be worked out.
        if (blockSize < kBlock || blockSize % kBlock != 0) return;
        const uint64_t allocByte = start + uint64_t{ReadBe16(&header[kMdbFirstAllocBlock])} * kBlock;
        const uint64_t areaEnd = allocByte + uint64_t{ReadBe16(&header[kMdbAllocBlocks])} * blockSize;
        const uint64_t before = 2 * blockSize + 2 * kBlock;
        // With 4096-byte allocation blocks, before is 9216 and the window 34 blocks, so the search
        // runs from 9216 bytes ahead of the area's end to 8192 bytes past it. The lower bound
        // keeps it beyond the primary block.
        const uint64_t from = std::max(start + 2 * kHfsSignatureOffset, areaEnd > before ? areaEnd - before : 0);
        const uint64_t window = std::min<uint64_t>(kAlternateWindowBlocks, (before + 2 * blockSize) / kBlock);
        for (uint64_t i = 0; i < window; ++i) AddCopy(from + i * kBlock, header, kMdbCreateDate);
        bool wraps = false;
        volumefs::ProbeHFSHeader(header, &wraps);
        // The depth test stops after one level, so a damaged wrapper that points at itself cannot
        // recurse without end. With the volume at 0, an allocation area at 16384, 4096-byte blocks
        // and embedded start 1, the inner volume starts at 20480.
        if (wraps && depth == 0)
            Volume(allocByte + uint64_t{ReadBe16(&header[kMdbEmbedStartBlock])} * blockSize, 0, depth + 1);
    }

    // The "PM" entries of the map at the image's start.
    void Map() {
        std::vector<uint8_t> block0(kBlock), entry(kApmEntrySize);
        if (!read_(0, block0)) return;
        const uint64_t mapBlock = volumefs::MapBlockSize(block0);
        volumefs::PartitionMapEntry first;
        if (!read_(mapBlock, entry) || !volumefs::ParsePartitionMapEntry(entry, first)) return;
        // The first entry states how many there are; the cap bounds the loop when that count is
        // damaged, and the first entry that does not parse ends it.
        const uint32_t count = std::min(first.mapEntries, volumefs::kMaxMapEntries);
        for (uint32_t i = 1; i <= count; ++i) {
            volumefs::PartitionMapEntry e;
            if (!read_(i * mapBlock, entry) || !volumefs::ParsePartitionMapEntry(entry, e)) break;
            found_.insert(i * mapBlock);
        }
    }

    std::vector<uint64_t> Blocks() const { return {found_.begin(), found_.end()}; }

private:
    const volumefs::ImageReadFn& read_;
    std::set<uint64_t> found_;
};

}  // namespace

bool StoresSystemArea(CorvinFile* file) {
    if (!file) return false;
    uint64_t hostOffset = 0;
    // When the container answers here, its offset decides alone. The fallback compares the exact
    // dynamic type, so a class derived from CorvinFile does not pass as the plain one.
    if (file->HoldsSectorsAlone(&hostOffset))
        return hostOffset == kSystemAreaBytes;
    // The plain pass-through holds every byte where the image has it.
    return typeid(*file) == typeid(CorvinFile);
}

int CheckHfsInPlace(QuarnellControl& c, CorvinFile* file) {
    if (!c.hfsOn && !c.hfsPlusOn) return kErrSuccess;
    if (!StoresSystemArea(file)) return kErrInPlaceAppleOverPartitions;
    // The map takes the image's first blocks: an MBR that names partitions
    // (a hybrid that boots from USB media) or a GUID partition table there
    // would be lost.
    std::vector<uint8_t> head(volumefs::kWrittenMapBytes, 0);
    if (!volumefs::CorvinFileReader(file)(0, head)) return kErrReadImageFile;
    if (!volumefs::ReadMbrPartitions(head).empty() ||
        std::equal(head.begin() + volumefs::kGptBlockSize,
                   head.begin() + volumefs::kGptBlockSize + volumefs::kGptSignatureSize, volumefs::kGptSignature))
        return kErrInPlaceAppleOverPartitions;
    // A tree read through Rock Ridge carries no resource forks: writing the
    // Apple volume again from it would drop those the old volume holds.
    if ((c.hfsFound || c.hfsPlusFound) && c.root && !volumefs::HasHfsRecord(c.root)) {
        // When both volumes were found, the HFS one is counted. A count that fails is refused like
        // a fork found, since nothing then shows that none would be lost.
        uint64_t forks = 0;
        if (volumefs::CountHfsResourceForks(&c, !c.hfsFound, &forks) != kErrSuccess || forks > 0) return kErrHfsImage;
    }
    return CheckHFSCapacity(c);
}

int MakeHfsForksContiguous(QuarnellControl& c, RelocationIo& io) {
    return WalkFiles(c.root, 0, [&](QuarnellNodeObject* file) {
        if (file->flags & kNodeNew) return int{kErrSuccess};
        volumefs::HfsNodeRecord record;
        if (!volumefs::GetHfsRecord(file, &record)) return int{kErrSuccess};
        // One scattered fork is enough to move the whole file. A failed move stops the walk, and
        // files moved before it stay moved.
        if (ForkIsOneRun(record.data, c.sectorSize) && ForkIsOneRun(record.resource, c.sectorSize))
            return int{kErrSuccess};
        return RelocateFile(&c, &io, file);
    });
}

// An empty data fork gives true with sector 0, so callers must not take 0 for a place in the
// image. On false, *sector is left untouched.
bool KeptHfsDataSector(const QuarnellNodeObject* file, uint32_t* sector) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(file, &record) || !ForkIsOneRun(record.data, file->owner->sectorSize)) return false;
    *sector = record.data.length ? record.data.pieces.front().firstSector : 0;
    return true;
}

OldAppleVolume FindOldAppleVolume(QuarnellControl& c, RelocationIo& io) {
    OldAppleVolume old;
    if (!c.hfsFound && !c.hfsPlusFound) return old;
    // Held in a local because the Finder refers to it until Blocks has been taken.
    const volumefs::ImageReadFn read = ReaderOver(io, c.sectorSize);
    const volumefs::HFSVolumeLocation location = volumefs::FindHFSVolume(read);
    if (location.kind == volumefs::HFSKind::None) return old;
    Finder finder(read);
    finder.Volume(location.startByte, location.partitionBytes, 0);
    if (location.mapFound) finder.Map();
    old.blocks = finder.Blocks();
    return old;
}

int ClearOldAppleVolume(QuarnellControl& c, RelocationIo& io, const OldAppleVolume& old) {
    const std::vector<uint8_t> zeros(kBlock, 0);
    for (uint64_t at : old.blocks) {
        const uint64_t sector = at / c.sectorSize;
        // A block that would straddle two sectors is skipped, as the free test below answers for
        // one sector only.
        if (sector > UINT32_MAX || (at + kBlock - 1) / c.sectorSize != sector) continue;
        // Anything else there belongs to a file or structure that stays.
        if (sector >= kFirstDataSector && !c.memMgr.FindFreeRun(static_cast<uint32_t>(sector))) continue;
        // Writes 512 bytes at a byte offset, leaving the rest of a larger sector alone. A failure
        // returns at once, with earlier blocks already zeroed.
        if (io.WriteAt(zeros.data(), at, zeros.size()) != 0) return kErrFailed;
    }
    return kErrSuccess;
}

}  // namespace hfsinplace
