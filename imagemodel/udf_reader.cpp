/*
 * Loads the UDF volume of an image into a node tree and reads file data back through the same
 * address translation. LoadUdfVolume finds the anchor, which settles the block size, walks the
 * main descriptor sequence, fills the partition list and then descends from the root folder,
 * claiming allocator sectors as it goes. Logical reads go through PhysicalBlock, so a partition's
 * start, virtual table and sparing entries must be in place before its blocks are read. A loaded
 * file keeps a record of where its entry lies; MapUdfNode rereads the entry through that record,
 * while ReleaseUdfData and CopyUdfData use it to give back or share the claims.
 */
#include "imagemodel/udf_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/iso_record.h"
#include "common/file_name.h"

namespace volumefs {

namespace {

constexpr uint32_t kVatUnused = 0xFFFFFFFF;
constexpr uint32_t kSequenceCrcMax = 496;
constexpr uint32_t kPrimaryCrcLength = 496;
constexpr uint32_t kLvCrcMin = 424;
// Upper bound on the bytes read for a sparing table, whatever size the partition map states.
constexpr uint32_t kMaxSparingTableBytes = 16384;
constexpr uint32_t kFileTypeUnspecified = 0;
// Blocks a reader looks at first for an anchor, in blocks of the volume's size.
constexpr uint32_t kAnchorBlocks[] = {256, 512};
// Logical block sizes tried for the anchor, the usual one first.
constexpr uint32_t kTriedBlockSizes[] = {kUserDataSize, 512, 1024, 4096, 8192, 16384, 32768};
// Bytes of an anchor descriptor.
constexpr uint32_t kAnchorBytes = 512;
// Blocks read at once while reading a file's data.
constexpr uint32_t kReadPieceBlocks = 64;

// Measures the file by seeking to its end, then rewinds it. A missing file or a failed seek gives
// 0, which the callers' minimum size test turns into a refusal.
uint64_t ImageBytes(QuarnellControl* control) {
    CorvinFile* file = control->imageFile;
    if (!file || file->Seek(0, 0, 2) != 0) return 0;
    const uint64_t bytes = file->Tell();
    file->Seek(0, 0, 0);
    return bytes;
}

int ReadImageBytes(QuarnellControl* control, uint64_t offset, uint64_t bytes, void* destination) {
    CorvinFile* file = control->imageFile;
    if (!file) return kErrOpenFile;
    // The seek takes a signed 64-bit offset and the read a 32-bit count. Larger values would be
    // cut by the casts below and read the wrong bytes.
    if (offset > uint64_t(INT64_MAX) || bytes > UINT32_MAX) return kErrReadImageFile;
    if (file->Seek(SeekLow(int64_t(offset)), SeekHigh(int64_t(offset)), 0) != 0) return kErrReadImageFile;
    return file->Read(destination, uint32_t(bytes)) == bytes ? kErrSuccess : kErrReadImageFile;
}

// Reads `count` blocks of the volume's size from physical block `first`.
int ReadVolumeBlocks(QuarnellControl* control, uint64_t first, uint64_t count, void* destination) {
    const uint64_t size = control->udfBlockSize;
    // Dividing keeps the test itself from overflowing. With 2048-byte blocks at most 2097151
    // blocks pass, so the byte count still fits the 32 bits ReadImageBytes accepts.
    if (count > UINT32_MAX / size) return kErrReadImageFile;
    return ReadImageBytes(control, first * size, count * size, destination);
}

// The physical block a sparable partition's block lies in.
uint64_t SparedBlock(const UDFPartition& p, uint32_t block) {
    // A spared packet's new place is counted from the image's start, not from the partition's, so
    // p.start is not added. With packets of 32 blocks and an entry (64, 1000), block 70 lies at
    // 1006, while block 96 is past the packet and stays at p.start + 96.
    for (const auto& [original, mapped] : p.sparing.entries)
        if (original <= block && uint64_t(block) < uint64_t(original) + p.sparing.packetLength)
            return uint64_t(mapped) + (block - original);
    return uint64_t(p.start) + block;
}

// The physical block (in blocks of the volume's size from the image's
// start) a partition's block lies in.
int PhysicalBlock(QuarnellControl* control, uint64_t* physical, uint32_t block, uint32_t partition) {
    // `partition` is a position in the list, in the order of the volume's partition maps. It is
    // not the partition number stored in the descriptor.
    if (partition >= control->udfPartitions.size()) return kErrReadImageFile;
    const UDFPartition& p = control->udfPartitions[partition];
    switch (p.kind) {
    case kUdfPartitionPhysical:
        // The length bounds every block here, so until the partition descriptor has given a
        // physical partition its length, no block of it can be reached.
        if (block >= p.length) return kErrUdfInvalidAddress;
        *physical = uint64_t(p.start) + block;
        break;
    case kUdfPartitionVirtual:
        // The table turns a virtual block into a block counted from the partition's start: with
        // start 257 and vat[5] = 40, virtual block 5 lies at 297. Blocks past the table or marked
        // unused have no place and are refused.
        if (block >= p.vat.size() || p.vat[block] == kVatUnused) return kErrUdfInvalidAddress;
        *physical = uint64_t(p.start) + p.vat[block];
        break;
    case kUdfPartitionSparable:
        // The partition's own length bounds it too, spared or not.
        if (p.length != 0 && block >= p.length) return kErrUdfInvalidAddress;
        *physical = SparedBlock(p, block);
        break;
    default: return kErrUdfInvalidAddress;
    }
    return kErrSuccess;
}

}  // namespace

// With 512-byte blocks and 2048-byte sectors, physical block 1003 gives sector 250. On failure
// `*sector` is left as it was, so callers must test the result first.
int UdfLogicalToPhysical(QuarnellControl* control, uint32_t* sector, uint32_t block, uint32_t partition) {
    uint64_t physical = 0;
    if (int rc = PhysicalBlock(control, &physical, block, partition)) return rc;
    // Blocks smaller than a sector share it: the one holding the block's start.
    const uint64_t at = physical * control->udfBlockSize / control->sectorSize;
    if (at > UINT32_MAX) return kErrUdfInvalidAddress;
    *sector = uint32_t(at);
    return kErrSuccess;
}

// The destination must hold count * udfBlockSize bytes. An address that cannot be translated is
// reported as kErrReadImageFile, just like a failed read, and the destination may then be partly
// filled.
int UdfReadLogicalBlocks(QuarnellControl* control, void* destination, uint32_t block, uint32_t partition, uint32_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    // Blocks that follow each other on the image are read in one go.
    uint64_t runStart = 0, runBlocks = 0;
    // The loop makes one pass more than there are blocks, and that last pass reads the run still
    // pending. Blocks lying at 300, 301 and 900 are read as two blocks from 300 when 900 turns up,
    // then one block from 900 when i reaches 3. A count of 0 reads nothing and succeeds.
    for (uint32_t i = 0; i <= count; ++i) {
        uint64_t physical = 0;
        if (i < count) {
            // block + i is worked out in 64 bits first, as a 32-bit sum could wrap round to a low
            // block that does exist.
            if (uint64_t(block) + i > UINT32_MAX ||
                PhysicalBlock(control, &physical, block + i, partition) != kErrSuccess)
                return kErrReadImageFile;
            if (runBlocks > 0 && runStart + runBlocks == physical) {
                ++runBlocks;
                continue;
            }
        }
        if (runBlocks > 0) {
            if (ReadVolumeBlocks(control, runStart, runBlocks, out) != kErrSuccess) return kErrReadImageFile;
            out += size_t(runBlocks) * control->udfBlockSize;
        }
        runStart = physical;
        runBlocks = 1;
    }
    return kErrSuccess;
}

namespace {

// Where the parts of a file entry lie, as offsets from the entry's first byte, so the code that
// follows need not know which of the two entry forms it holds.
struct EntryLayout {
    uint64_t informationLength = 0;
    uint32_t adType = 0;
    size_t adOffset = 0;
    size_t adLength = 0;
    uint8_t fileType = 0;
    size_t modifiedOffset = 0;
};

// A file entry or an extended file entry: the same fields, placed apart.
bool ParseEntryLayout(std::span<const uint8_t> entry, EntryLayout* out) {
    if (entry.size() < kUdfTagSize) return false;
    // An entry that is not tagged as extended is laid out as a plain file entry. The tag itself is
    // not verified here.
    const bool extended = ReadLe16(&entry[0]) == kUdfTagExtendedFileEntry;
    const size_t header = extended ? kUdfExtEntryHeaderSize : kUdfEntryHeaderSize;
    if (entry.size() < header) return false;
    const uint64_t ea = ReadLe32(&entry[extended ? kUdfExtEntryEaLength : kUdfEntryEaLength]);
    const uint64_t ad = ReadLe32(&entry[extended ? kUdfExtEntryAdLength : kUdfEntryAdLength]);
    // Both lengths come from the image. They are added in 64 bits so the sum cannot wrap, and this
    // test is what keeps the descriptor subspan taken by MapUdfFile inside the entry.
    if (header + ea + ad > entry.size()) return false;
    out->informationLength = ReadLe64(&entry[kUdfEntryInformationLength]);
    // The low three bits of the flags tell which form the allocation descriptors have, or that the
    // file's data are embedded in their place.
    out->adType = ReadLe16(&entry[kUdfIcbFlags]) & 7;
    out->adOffset = header + size_t(ea);
    out->adLength = size_t(ad);
    out->fileType = entry[kUdfIcbFileType];
    out->modifiedOffset = extended ? kUdfExtEntryModified : kUdfEntryModified;
    return true;
}

// Other values fall back to the short size. MapUdfFile has refused unknown types before it asks.
size_t DescriptorSize(uint32_t adType) {
    return adType == kUdfAdLong ? kUdfLongAdSize : adType == kUdfAdExtended ? kUdfExtAdSize : kUdfShortAdSize;
}

// Appends the descriptors of one list; a next-extent descriptor ends it and
// is given back in `next`.
bool TakeDescriptors(std::span<const uint8_t> list, uint32_t adType, uint16_t partition, UdfFileMap* map, UdfExtent* next) {
    const size_t step = DescriptorSize(adType);
    // A tail too short for a whole descriptor is ignored.
    for (size_t at = 0; at + step <= list.size(); at += step) {
        // Short descriptors carry no partition, so the caller passes the one that holds the list.
        // The other two forms name their own.
        const UdfExtent e = adType == kUdfAdLong       ? ParseLongAd(&list[at])
                            : adType == kUdfAdExtended ? ParseExtAd(&list[at])
                                                       : ParseShortAd(&list[at], partition);
        // A descriptor of length zero ends the list, even if there is room for more after it.
        if (e.length == 0) break;
        // This extent holds further descriptors rather than file data, so it must stay out of the
        // map's extents, whose lengths are added up as file bytes.
        if (e.type == kUdfExtentNext) {
            *next = e;
            return true;
        }
        map->extents.push_back(e);
    }
    return false;
}

}  // namespace

// Turns an entry into the list of extents its data occupy, following the chain of blocks that
// continue the descriptors. The blocks of that chain are listed apart from the data, so LoadEntry
// can claim them too. On failure `out` may hold part of the map.
int MapUdfFile(QuarnellControl* control, std::span<const uint8_t> entry, uint16_t partition, UdfFileMap* out) {
    *out = UdfFileMap{};
    EntryLayout layout;
    if (!ParseEntryLayout(entry, &layout)) return kErrInvalidFileEntry;
    out->length = layout.informationLength;
    const auto ads = entry.subspan(layout.adOffset, layout.adLength);
    if (layout.adType == kUdfAdEmbedded) {
        out->embedded = true;
        // Bytes beyond the file's length are dropped. Fewer bytes than the length are accepted
        // here; LoadEntry and ReadUdfFileData refuse that case.
        const size_t bytes = size_t(std::min<uint64_t>(layout.adLength, layout.informationLength));
        out->embeddedData.assign(ads.begin(), ads.begin() + ptrdiff_t(bytes));
        return kErrSuccess;
    }
    if (layout.adType != kUdfAdShort && layout.adType != kUdfAdLong && layout.adType != kUdfAdExtended)
        return kErrInvalidFileEntry;
    const uint32_t blockSize = control->udfBlockSize;
    UdfExtent next;
    bool more = TakeDescriptors(ads, layout.adType, partition, out, &next);
    std::set<std::pair<uint32_t, uint32_t>> visited;
    std::vector<uint8_t> block(blockSize);
    while (more) {
        // A chain that leads back to a block already seen would never end, and a long one is cut
        // off by the count. Either way the whole map fails, since a partial one would look like a
        // shorter file.
        if (out->descriptorBlocks.size() >= size_t(kUdfMaxAllocationExtents) ||
            !visited.insert({next.partition, next.block}).second)
            return kErrReadImageFile;
        if (UdfReadLogicalBlocks(control, block.data(), next.block, next.partition, 1) != kErrSuccess)
            return kErrReadImageFile;
        ResetUdfTagStatus(control);
        if (CheckUdfTag(control, block, next.block, kUdfTagAllocationExtent, 8, blockSize - kUdfTagSize) != 0)
            return kErrReadImageFile;
        out->descriptorBlocks.push_back(next);
        const size_t step = DescriptorSize(layout.adType);
        // The stated length is limited to what the block can hold, then rounded down to whole
        // descriptors: with 16-byte descriptors, 1000 becomes 992.
        size_t length = ReadLe32(&block[kUdfAllocExtentLength]);
        length = std::min(length, blockSize - kUdfAllocExtentHeaderSize);
        length -= length % step;
        // Short descriptors in a continuation block belong to the partition of that block, so
        // next.partition is passed instead of the entry's. It is passed by value, so writing the
        // following link into `next` does not disturb it.
        more = TakeDescriptors(std::span<const uint8_t>(block).subspan(kUdfAllocExtentHeaderSize, length),
                               layout.adType, next.partition, out, &next);
    }
    return kErrSuccess;
}

int ReadUdfFileData(QuarnellControl* control, const UdfFileMap& map, uint64_t offset, uint64_t count, void* destination) {
    auto* out = static_cast<uint8_t*>(destination);
    // Comparing count with the bytes left after offset avoids the sum offset + count, which could
    // overflow.
    if (offset > map.length || count > map.length - offset) return kErrReadImageFile;
    if (map.embedded) {
        if (offset + count > map.embeddedData.size()) return kErrReadImageFile;
        if (count) std::memcpy(out, map.embeddedData.data() + offset, size_t(count));
        return kErrSuccess;
    }
    const uint32_t blockSize = control->udfBlockSize;
    std::vector<uint8_t> piece;
    uint64_t extentStart = 0;
    // Finds the extents that overlap the wanted range and copies their part. With extents of 4096
    // and 3000 bytes and 2048-byte blocks, 1000 bytes from offset 5000 skip the first extent,
    // start 904 bytes into the second and need its first block alone.
    for (const UdfExtent& e : map.extents) {
        if (count == 0) break;
        const uint64_t extentEnd = extentStart + e.length;
        if (offset < extentEnd) {
            const uint64_t within = offset - extentStart;
            const uint64_t take = std::min<uint64_t>(count, extentEnd - offset);
            // Extents that are not recorded read as zeros, and the image is not touched for them.
            if (e.type != kUdfExtentRecorded) {
                std::memset(out, 0, size_t(take));
            } else {
                // Whole blocks are read, a bounded piece at a time; the
                // wanted bytes are cut out of them.
                for (uint64_t done = 0; done < take;) {
                    const uint64_t at = within + done;
                    const uint64_t firstBlock = at / blockSize;
                    // Taking off at % blockSize makes a full piece end on a block boundary, so the
                    // pieces after it start on one. No read exceeds kReadPieceBlocks blocks, 128
                    // KiB at 2048 bytes a block, however long the extent is.
                    const uint64_t bytes = std::min<uint64_t>(take - done, uint64_t(kReadPieceBlocks) * blockSize - at % blockSize);
                    const uint64_t blocks = (at % blockSize + bytes + blockSize - 1) / blockSize;
                    // The last block's number is checked in 64 bits before the sum is cut down to
                    // the 32 bits UdfReadLogicalBlocks takes.
                    if (uint64_t(e.block) + firstBlock + blocks - 1 > UINT32_MAX) return kErrUdfInvalidAddress;
                    piece.resize(size_t(blocks * blockSize));
                    const int read = UdfReadLogicalBlocks(control, piece.data(), uint32_t(e.block + firstBlock),
                                                          e.partition, uint32_t(blocks));
                    if (read != kErrSuccess) return read;
                    std::memcpy(out + done, piece.data() + at % blockSize, size_t(bytes));
                    done += bytes;
                }
            }
            out += take;
            offset += take;
            count -= take;
        }
        extentStart = extentEnd;
    }
    // Bytes the extents do not reach cannot be read.
    return count == 0 ? kErrSuccess : kErrReadImageFile;
}

// Rereads the node's file entry from the image through its record. The result is padded to whole
// blocks and is at least one block long, even for a recorded length of 0, and its tag is not
// checked again. Fails for a node that has no record.
int ReadUdfFileEntry(const QuarnellNodeObject* node, std::vector<uint8_t>* out) {
    UdfNodeRecord record;
    if (!GetUdfRecord(node, &record)) return kErrFailed;
    QuarnellControl* control = node->owner;
    const uint32_t blockSize = control->udfBlockSize;
    const uint32_t length = std::min(record.icbLength, kUdfMaxEntryBytes);
    const uint32_t blocks = std::max<uint32_t>(1, (length + blockSize - 1) / blockSize);
    out->assign(size_t(blocks) * blockSize, 0);
    return UdfReadLogicalBlocks(control, out->data(), record.icbBlock, record.partition, blocks);
}

// Nothing is cached: each call reads the entry and any continuation blocks again, so the owner's
// image file must be open. The record is fetched a second time for its partition, which cannot
// fail once ReadUdfFileEntry has succeeded with it.
int MapUdfNode(const QuarnellNodeObject* node, UdfFileMap* out) {
    std::vector<uint8_t> entry;
    if (int rc = ReadUdfFileEntry(node, &entry)) return rc;
    UdfNodeRecord record;
    GetUdfRecord(node, &record);
    return MapUdfFile(node->owner, entry, record.partition, out);
}

// Undoes the claims of LoadEntry: the entry's own run in dataRun, the runs listed in the record,
// and the sectors added to the used total.
void ReleaseUdfData(QuarnellNodeObject* node) {
    QuarnellControl* control = node->owner;
    UdfNodeRecord record;
    const bool held = GetUdfRecord(node, &record);
    if (node->dataRun) {
        // sectorCount covers the file's data although dataRun is the entry's run, because
        // LoadEntry counted it that way. It is taken off the total only when the release succeeds.
        if (control->memMgr.Release(node->dataRun) == kErrSuccess) control->AddUsedSectors(-int32_t(node->sectorCount));
        node->dataRun = nullptr;
    } else {
        control->AddUsedBytes(-int64_t(node->size));
    }
    if (held)
        for (SectorRun* run : record.runs) control->memMgr.Release(run);
    volumefs::ClearUdfRecord(node);
}

// Gives `node` the same UDF entry and data as `other`. Both records then list the same run
// pointers, and ReleaseUdfData releases the listed runs for each node, so this node needs claims
// of its own on them.
int CopyUdfData(QuarnellNodeObject* node, const QuarnellNodeObject* other) {
    QuarnellControl* control = node->owner;
    UdfNodeRecord record;
    if (!GetUdfRecord(other, &record)) return kErrFailed;
    uint32_t sector = 0;
    if (int rc = UdfLogicalToPhysical(control, &sector, record.icbBlock, record.partition)) return rc;
    SectorRun* icb = nullptr;
    if (int rc = control->memMgr.ClaimBytesAt(&icb, sector, record.icbLength)) return rc;
    size_t shared = 0;
    for (; shared < record.runs.size(); ++shared)
        if (control->memMgr.ClaimAt(nullptr, record.runs[shared]->start, 1, false) != kErrSuccess) break;
    int result = shared == record.runs.size() ? SetUdfRecord(node, record) : kErrFailed;
    if (result != kErrSuccess) {
        // Exactly the claims that succeeded are given back; runs from `shared` onwards were not
        // claimed for this node.
        for (size_t i = 0; i < shared; ++i) control->memMgr.Release(record.runs[i]);
        control->memMgr.Release(icb);
        return result;
    }
    node->startSector = other->startSector;
    node->sectorCount = other->sectorCount;
    node->dataRun = icb;
    return kErrSuccess;
}

namespace {

// State of one volume load: the image's size, the directories on the
// current path and every one loaded so far, and the directory bytes read.
struct UdfLoad {
    QuarnellControl* control = nullptr;
    uint64_t imageBytes = 0;
    // Keyed by partition and block of the ICB. Keys are not removed during the load, so a folder
    // is loaded once even if several parents name it.
    std::set<std::pair<uint32_t, uint32_t>> loadedDirectories;
    uint64_t directoryBytesRead = 0;
    // Limit on the directory bytes read in the whole load. Many small folders could each point at
    // the same large data, so a limit on a single folder does not bound the work.
    uint64_t directoryByteBudget = 0;
};

// Clears both the pointer and the list, so a second call has nothing left to release.
void ReleaseRuns(QuarnellControl* control, SectorRun*& icb, std::vector<SectorRun*>& runs) {
    if (icb) control->memMgr.Release(icb);
    icb = nullptr;
    for (SectorRun* run : runs) control->memMgr.Release(run);
    runs.clear();
}

// Claims `bytes` at a partition's block, after checking that they lie in the
// partition and in the image.
int ClaimExtent(UdfLoad& load, const UdfExtent& e, uint64_t bytes, SectorRun** run, uint32_t* firstSector) {
    QuarnellControl* control = load.control;
    uint64_t physical = 0;
    if (int rc = PhysicalBlock(control, &physical, e.block, e.partition)) return rc;
    const uint64_t blocks = (bytes + control->udfBlockSize - 1) / control->udfBlockSize;
    // The last block is translated just to see that it lies in the partition; its address is not
    // used. An extent of 5000 bytes in 2048-byte blocks has 3 blocks, so block e.block + 2 is
    // tested.
    if (blocks > 1) {
        uint64_t last = 0;
        if (uint64_t(e.block) + blocks - 1 > UINT32_MAX) return kErrUdfInvalidAddress;
        if (int rc = PhysicalBlock(control, &last, uint32_t(e.block + blocks - 1), e.partition)) return rc;
    }
    const uint64_t first = physical * control->udfBlockSize;
    // The first comparison must come before the second, whose subtraction would wrap for a start
    // beyond the image's end.
    if (first > load.imageBytes || bytes > load.imageBytes - first) return kErrUdfInvalidAddress;
    // With 512-byte blocks, block 1003 starts at byte 513536, which is 1536 bytes into sector 250.
    // A claim of 1000 bytes is therefore made as 2536 bytes from sector 250, reaching into sector
    // 251.
    const uint64_t sector = first / control->sectorSize;
    if (sector > UINT32_MAX) return kErrUdfInvalidAddress;
    // The sector is given back even for an extent of no bytes. `*run` is then left alone, so
    // callers start it at null and test it.
    if (firstSector) *firstSector = uint32_t(sector);
    if (bytes == 0) return kErrSuccess;
    // Blocks smaller than a sector share it with their neighbours: the
    // claim covers every sector the bytes touch.
    return control->memMgr.ClaimBytesAt(run, uint32_t(sector), bytes + first % control->sectorSize);
}

// Reads the entry an ICB names, following indirect entries.
int ReadEntryAt(UdfLoad& load, UdfExtent* icb, std::vector<uint8_t>* entry) {
    // On success `icb` names the entry finally reached instead of the indirect entry it started
    // from. LoadEntry records that address, so later rereads go straight to the entry.
    QuarnellControl* control = load.control;
    const uint32_t blockSize = control->udfBlockSize;
    std::set<std::pair<uint32_t, uint32_t>> visited;
    for (int hops = 0;; ++hops) {
        // Indirect entries can point at each other. A repeated address or too many hops ends the
        // search.
        if (hops > kUdfMaxIndirectEntries || !visited.insert({icb->partition, icb->block}).second)
            return kErrInvalidFileEntry;
        const uint32_t length = std::min(icb->length, kUdfMaxEntryBytes);
        // The length must hold at least one of the two kinds of entry read here, so the tag and
        // the fields used below lie inside the bytes.
        if (length < kUdfEntryHeaderSize && length < kUdfIndirectIcb + kUdfLongAdSize) return kErrInvalidFileEntry;
        const uint32_t blocks = (length + blockSize - 1) / blockSize;
        entry->assign(size_t(blocks) * blockSize, 0);
        if (int rc = UdfReadLogicalBlocks(control, entry->data(), icb->block, icb->partition, blocks)) return rc;
        const auto bytes = std::span<const uint8_t>(*entry).first(length);
        ResetUdfTagStatus(control);
        // Here a nonzero result of the tag check refuses the entry, while the volume descriptors
        // are accepted with codes below kErrUdfUnexpectedTag.
        if (int rc = CheckUdfTag(control, bytes, icb->block, kUdfTagAny, kUdfTagSize, length)) return rc;
        const uint32_t id = ReadLe16(&bytes[0]);
        if (id == kUdfTagFileEntry || id == kUdfTagExtendedFileEntry) {
            // The padding is cut off so that ParseEntryLayout measures the entry's parts against
            // the length the ICB gives, not against whole blocks.
            entry->resize(length);
            return kErrSuccess;
        }
        if (id != kUdfTagIndirectEntry || length < kUdfIndirectIcb + kUdfLongAdSize) return kErrUdfUnexpectedTag;
        *icb = ParseLongAd(&bytes[kUdfIndirectIcb]);
    }
}

// Sets a node from the file entry its ICB names: its runs, size, date and
// flags. The name is the caller's.
int LoadEntry(UdfLoad& load, QuarnellNodeObject* node, UdfExtent icb, bool directory, std::vector<uint8_t>* entryOut) {
    QuarnellControl* control = load.control;
    std::vector<uint8_t>& entry = *entryOut;
    if (int rc = ReadEntryAt(load, &icb, &entry)) return rc;
    UdfFileMap map;
    if (int rc = MapUdfFile(control, entry, icb.partition, &map)) return rc;

    // Claims are gathered in these locals while `result` carries the first failure through the
    // loops below; once it is set, the remaining steps are skipped.
    SectorRun* icbRun = nullptr;
    std::vector<SectorRun*> runs;
    uint32_t icbSector = 0;
    int result = ClaimExtent(load, icb, icb.length, &icbRun, &icbSector);
    bool haveFirst = false;
    uint32_t firstSector = 0;
    // An embedded file has no extents to make up for missing bytes, so one holding less than its
    // stated length is refused.
    if (result == kErrSuccess && map.embedded && map.embeddedData.size() < map.length) result = kErrInvalidFileEntry;
    for (size_t i = 0; result == kErrSuccess && i < map.extents.size(); ++i) {
        const UdfExtent& e = map.extents[i];
        // An extent that is not allocated has no sectors.
        if (e.type == kUdfExtentNotAllocated) continue;
        SectorRun* run = nullptr;
        uint32_t sector = 0;
        result = ClaimExtent(load, e, e.length, &run, &sector);
        if (result == kErrSuccess && run) runs.push_back(run);
        // The first extent that has sectors gives the node its start sector, even when extents
        // without sectors precede it.
        if (result == kErrSuccess && !haveFirst) {
            haveFirst = true;
            firstSector = sector;
        }
    }
    // The runs of continuation blocks must follow those of the data extents. KeepUdfFileInPlace
    // takes as many leading runs as the map has extents for the file's data and releases the rest.
    for (size_t i = 0; result == kErrSuccess && i < map.descriptorBlocks.size(); ++i) {
        SectorRun* run = nullptr;
        result = ClaimExtent(load, map.descriptorBlocks[i], control->udfBlockSize, &run, nullptr);
        if (result == kErrSuccess && run) runs.push_back(run);
    }
    if (!map.embedded && !directory) {
        // A file whose extents fall short of its length could not be read to its end, so it is
        // refused at load. Folders skip this test because LoadDirectory reads their data at once
        // and fails there.
        uint64_t covered = 0;
        for (const UdfExtent& e : map.extents) covered += e.length;
        if (covered < map.length && result == kErrSuccess) result = kErrInvalidFileEntry;
    }
    // The count comes from the file's length, not from its extents, so space allocated past the
    // end is not counted. At 2048 bytes a sector the 32-bit limit lies just below 4 TiB.
    const uint64_t sectors = (map.length + control->sectorSize - 1) / control->sectorSize;
    // Counts of sectors are 32 bits wide.
    if (result == kErrSuccess && sectors > uint64_t(INT32_MAX)) result = kErrFileTooLarge;
    if (result == kErrSuccess) result = control->AddUsedSectors(int32_t(sectors));
    UdfNodeRecord record{icb.length, icb.block, icb.partition, runs};
    if (result == kErrSuccess) result = SetUdfRecord(node, record);
    if (result != kErrSuccess) {
        ReleaseRuns(control, icbRun, runs);
        return result;
    }
    // From here on the node's fields are set. dataRun holds the run of the file entry; the runs of
    // the data are found in the record alone.
    node->dataRun = icbRun;
    node->size = map.length;
    node->sectorCount = map.length == 0 ? 0 : uint32_t(sectors);
    node->flags = 0;
    node->keepJolietName = true;
    // Files without allocated extents, such as embedded ones, start at the sector of their entry.
    node->startSector = haveFirst ? firstSector : icbSector;
    node->isoFlags = directory ? uint32_t{kIsoDirectory} : 0u;
    EntryLayout layout;
    // The result needs no test, as MapUdfFile has already parsed the same bytes successfully.
    ParseEntryLayout(entry, &layout);
    const uint8_t* t = &entry[layout.modifiedOffset];
    // The time stamp's first two bytes are skipped, the next two are the year, then come month,
    // day, hour, minute and second, one byte each. The node's date counts years from 1900, so 2004
    // is kept as 104.
    const int year = int16_t(ReadLe16(t + 2));
    node->date = DateRecord{uint8_t(year - 1900), t[4], t[5], t[6], t[7], t[8]};
    node->reservedWord = 0;
    node->hostPath.SetText("");
    return kErrSuccess;
}

// The image path of an entry of `dir` named `name`.
// The sector an ICB names, for telling where damage lies; 0 when it names none.
uint32_t IcbSector(QuarnellControl* control, const UdfExtent& icb) {
    uint32_t sector = 0;
    return UdfLogicalToPhysical(control, &sector, icb.block, icb.partition) == kErrSuccess ? sector : 0;
}

// Declared ahead because LoadChild and LoadDirectory call each other, once for every folder level.
int LoadDirectory(UdfLoad& load, QuarnellNodeTree* dir, UdfExtent icb, int depth, std::set<std::pair<uint32_t, uint32_t>>& path);

// Loads one entry of a folder. `fid` must span the whole identifier, its implementation use and
// name included, which LoadDirectory checks first. A cancelled open is the one failure returned; a
// child that cannot be loaded is reported and skipped, so its siblings still load.
int LoadChild(UdfLoad& load, QuarnellNodeTree* dir, std::span<const uint8_t> fid, int depth,
              std::set<std::pair<uint32_t, uint32_t>>& path) {
    const uint8_t characteristics = fid[kUdfFidCharacteristics];
    // A parent entry names the folder above and would lead the walk back up; a deleted one no
    // longer names a file.
    if (characteristics & (kUdfFidParent | kUdfFidDeleted)) return kErrSuccess;
    if (load.control->LoadedEntryStops()) return kErrCancelled;
    const size_t nameLength = fid[kUdfFidNameLength];
    const size_t implUse = ReadLe16(&fid[kUdfFidImplUseLength]);
    // The name follows the implementation use, whose length varies, so both lengths are needed to
    // find it.
    std::string name = DecodeUdfDString(fid.subspan(kUdfFidHeaderSize + implUse, nameLength));
    // No identifier may hold NUL; kept as text, the name would end there and
    // could meet a sibling's.
    std::replace(name.begin(), name.end(), '\0', '_');
    const UdfExtent icb = ParseLongAd(&fid[kUdfFidIcb]);
    QuarnellControl* control = load.control;
    LoadDiagnostics& damage = control->loadDiagnostics;
    // Marks how many reports there are before the child is loaded, so that those it adds can be
    // dropped if it fails.
    const size_t damageMark = damage.Count();
    int result;
    QuarnellNodeObject* child;
    if (characteristics & kUdfFidDirectory) {
        // A folder already on the path or already loaded elsewhere would
        // make the walk endless: it is left out.
        const std::pair<uint32_t, uint32_t> key{icb.partition, icb.block};
        // Only folders are tested: two identifiers may name the same file entry, and each then
        // gets a node of its own.
        if (path.count(key) || load.loadedDirectories.count(key)) {
            damage.Add(kErrInvalidDirectory, IcbSector(control, icb), ChildPath(dir, name),
                       "folder loops back to one already loaded, left out");
            return kErrSuccess;
        }
        // The root is at depth 0. The limit also bounds the recursion of LoadChild and
        // LoadDirectory, and with it the stack.
        if (depth >= kUdfMaxDirectoryDepth) {
            damage.Add(kErrInvalidDirectory, IcbSector(control, icb), ChildPath(dir, name),
                       "folder nested too deep, left out");
            return kErrSuccess;
        }
        auto* sub = new QuarnellNodeTree(control, dir, nullptr);
        child = sub;
        result = LoadDirectory(load, sub, icb, depth + 1, path);
    } else {
        child = new QuarnellNodeFile(control, dir, nullptr);
        std::vector<uint8_t> entry;
        result = LoadEntry(load, child, icb, false, &entry);
    }
    // A UDF name carries no version: it is kept whole, ';' and all.
    if (result == kErrSuccess) child->StoreImageName(name.c_str());
    // A child that cannot be loaded is left out of its folder, and reported
    // alone: what its own load saw inside it goes with it.
    const int adopted = dir->Adopt(child, result);
    // A stopped open is no damage: the whole tree goes.
    if (result == kErrCancelled) return result;
    if (adopted != kErrSuccess) {
        // Reports from inside the failed folder would speak of nodes that are no longer in the
        // tree, so a single one for the folder replaces them.
        damage.Truncate(damageMark);
        damage.Add(adopted, IcbSector(control, icb), ChildPath(dir, name), "entry could not be loaded, left out");
    }
    return kErrSuccess;
}

// Loads a folder in three steps: its entry, then all of its data into memory, then the identifiers
// in those data one after another. Identifiers may cross block boundaries, which is why the data
// are read whole first.
int LoadDirectory(UdfLoad& load, QuarnellNodeTree* dir, UdfExtent icb, int depth, std::set<std::pair<uint32_t, uint32_t>>& path) {
    QuarnellControl* control = load.control;
    std::vector<uint8_t> entry;
    if (int rc = LoadEntry(load, dir, icb, true, &entry)) return rc;
    dir->DeleteChildren();
    // The key uses the ICB as the parent's identifier gave it, the same value LoadChild compares
    // before it descends.
    const std::pair<uint32_t, uint32_t> key{icb.partition, icb.block};
    // Both sets get the key before the children are read, so a descendant that names this folder
    // finds it. `path` loses the key again at the end, loadedDirectories keeps it.
    load.loadedDirectories.insert(key);
    path.insert(key);

    // LoadEntry may have followed indirect entries into another partition. Its record holds the
    // partition where the entry was found, which short descriptors are counted in.
    UdfNodeRecord record;
    GetUdfRecord(dir, &record);
    UdfFileMap map;
    int result = MapUdfFile(control, entry, record.partition, &map);
    std::vector<uint8_t> data;
    // Charged only once accepted, so that a folder refused for its size
    // costs its siblings nothing.
    if (result == kErrSuccess) {
        // Both limits are tested before the buffer is sized, since the length comes from the image
        // and could ask for far more memory than the image has bytes.
        if (map.length > kUdfMaxDirectoryBytes || load.directoryBytesRead + map.length > load.directoryByteBudget)
            result = kErrInvalidDirectory;
        else
            load.directoryBytesRead += map.length;
    }
    if (result == kErrSuccess) {
        data.resize(size_t(map.length));
        result = ReadUdfFileData(control, map, 0, map.length, data.data());
    }
    // Stops when fewer bytes remain than a header needs, so the two length fields read below lie
    // inside the data.
    for (size_t at = 0; result == kErrSuccess && at + kUdfFidHeaderSize <= data.size();) {
        const size_t implUse = ReadLe16(&data[at + kUdfFidImplUseLength]);
        const size_t bytes = kUdfFidHeaderSize + implUse + data[at + kUdfFidNameLength];
        // Identifiers are padded to a multiple of four bytes: one of 47 bytes takes 48, one of 48
        // takes 48.
        const size_t padded = (bytes + 3) & ~size_t{3};
        // The unpadded size is tested, so a last identifier whose padding was left off is still
        // accepted. One that does run past the end stops the folder but keeps the children already
        // loaded.
        if (bytes > data.size() - at) {
            control->loadDiagnostics.Add(kErrInvalidFileEntry, IcbSector(control, icb), NodePath(dir),
                                         "identifier running past its folder's end, the rest of the folder left out");
            break;
        }
        result = LoadChild(load, dir, std::span<const uint8_t>(data).subspan(at, bytes), depth, path);
        // The step is limited to the bytes left, so missing padding after the last identifier
        // cannot carry `at` beyond the data.
        at += std::min(padded, data.size() - at);
    }
    path.erase(key);
    if (result != kErrSuccess) {
        // The children go first, then the claims LoadEntry made for the folder itself.
        dir->DeleteChildren();
        ReleaseUdfData(dir);
        return result;
    }
    // Directories are written anew by every save: their sectors are free.
    ReleaseUdfData(dir);
    dir->dataRun = nullptr;
    return kErrSuccess;
}

// The volume descriptors kept from the main sequence.
struct KeptDescriptors {
    std::vector<uint8_t> primary, logical, implementationUse, unallocated, partition;
    // Where each descriptor was read, in blocks of the volume's size. LoadVolume passes these on
    // when it checks the tags again, as a tag states its own location.
    uint32_t primarySector = 0, logicalSector = 0, partitionSector = 0;
};

uint32_t SequenceNumber(const std::vector<uint8_t>& d) { return ReadLe32(&d[kUdfSequenceNumber]); }

// Compares the given (offset, size) ranges of two descriptors, to tell a newer issue of one
// descriptor from a different one that merely has a higher number.
bool SameFields(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::initializer_list<std::pair<size_t, size_t>> fields) {
    for (const auto& [at, size] : fields)
        if (std::memcmp(&a[at], &b[at], size) != 0) return false;
    return true;
}

void SetBlockSize(QuarnellControl* control, uint32_t size) {
    control->udfBlockSize = size;
    // The mask works only for sizes that are powers of two, as all the tried sizes are.
    control->udfBlockMask = size - 1;
    // Blocks smaller than a sector would give 0 here, so the count is held at 1: 512-byte blocks
    // in 2048-byte sectors give 1, 4096-byte blocks give 2.
    control->udfSectorsPerBlock = std::max<uint32_t>(1, size / control->sectorSize);
}

// Finds the anchor, and with it the volume's block size: an anchor counts
// only where its tag names its own block in blocks of that size, so a sector
// that happens to hold one for another size is not taken.
int FindAnchor(QuarnellControl* control, uint64_t imageBytes, std::vector<uint8_t>& anchor) {
    // Tries the strict places first, in every block size, and falls back to a looser search at the
    // end. The block size is set by the try that succeeds, and the later steps of the load depend
    // on it.
    anchor.assign(kAnchorBytes, 0);
    auto tryAt = [&](uint32_t size, uint64_t block, bool exact) {
        // The whole block must lie in the image, not just the descriptor's bytes, and its number
        // must fit the tag's 32-bit location.
        if ((block + 1) * size > imageBytes || block > UINT32_MAX) return false;
        if (ReadImageBytes(control, block * size, kAnchorBytes, anchor.data()) != kErrSuccess) return false;
        ResetUdfTagStatus(control);
        const int rc = CheckUdfTag(control, anchor, uint32_t(block), kUdfTagAnchor, kUdfTagSize, kSequenceCrcMax);
        // An exact try accepts no tag failure at all. The looser one lets codes below
        // kErrUdfUnexpectedTag pass.
        if (exact ? rc != 0 : rc >= kErrUdfUnexpectedTag) return false;
        SetBlockSize(control, size);
        return true;
    };
    for (uint32_t size : kTriedBlockSizes)
        for (uint32_t block : kAnchorBlocks)
            if (tryAt(size, block, true)) return kErrSuccess;
    // Next come the last block and the 257th from the end: in an image of 1000 blocks, blocks 999
    // and 743. The condition keeps both above the lowest sector that is searched.
    for (uint32_t size : kTriedBlockSizes) {
        const uint64_t blocks = imageBytes / size;
        for (uint64_t back : {uint64_t{1}, uint64_t{257}})
            if (blocks > back + kUdfLowestSearchSector && tryAt(size, blocks - back, true)) return kErrSuccess;
    }
    // Other writers leave the anchor a little before the end: the last
    // sectors are searched, in the image's own sector size.
    const uint32_t sectorSize = control->sectorSize;
    const uint64_t last = imageBytes / sectorSize == 0 ? 0 : imageBytes / sectorSize - 1;
    for (uint32_t at : kAnchorBlocks)
        if (last > at && tryAt(sectorSize, at, false)) return kErrSuccess;
    // Goes backwards from the last sector. The loop ends at the lowest searched sector or after
    // kUdfEndSearchSectors tries, so a large image without UDF is not read through.
    for (uint64_t at = last, tries = 0; at >= kUdfLowestSearchSector && tries < kUdfEndSearchSectors; --at, ++tries)
        if (tryAt(sectorSize, at, false)) return kErrSuccess;
    return kErrUdfNoAnchor;
}

// Reads the main sequence block by block and keeps one descriptor of each kind. The first of a
// kind is kept; a later one takes its place only with a higher sequence number and, for some
// kinds, matching identifiers.
int WalkSequence(QuarnellControl* control, uint64_t imageBytes, KeptDescriptors& kept) {
    const uint32_t blockSize = control->udfBlockSize;
    const uint64_t blockCount = imageBytes / blockSize;
    std::vector<uint8_t> d(blockSize);
    uint64_t at = control->udfMainSequenceLocation;
    uint64_t end = at + control->udfMainSequenceLength / blockSize;
    for (uint32_t walked = 0; at < end; ++at, ++walked) {
        // `walked` keeps counting across pointer descriptors, so pointers that lead round in a
        // circle still come to an end.
        if (walked >= kUdfMaxSequenceDescriptors || at >= blockCount) return kErrLoadUdf;
        ResetUdfTagStatus(control);
        if (ReadVolumeBlocks(control, at, 1, d.data()) != kErrSuccess) return kErrLoadUdf;
        CheckUdfTag(control, d, uint32_t(at), kUdfTagAny, 0, kSequenceCrcMax);
        // A blank block carries no tag and so fails the check. It is no damage: its failure is
        // cleared, its identifier reads as 0 and the walk moves on.
        if (std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; })) ResetUdfTagStatus(control);
        // A tag failure in any other block ends the walk, with a code that tells the kind of
        // failure.
        if (control->udfLastTagFailure.kind != 0) return int(250 + control->udfLastTagFailure.kind);
        const uint32_t id = ReadLe16(&d[0]);
        auto keep = [&](std::vector<uint8_t>& slot, uint32_t* where, bool replace) {
            if (slot.empty() || replace) {
                slot = d;
                if (where) *where = uint32_t(at);
            }
        };
        switch (id) {
        case kUdfTagSparingTable:
        case kUdfTagTerminating: return kErrSuccess;
        case kUdfTagPrimary:
            // Equal volume identifier, set identifier and character set show that the higher
            // number is a newer issue of the same descriptor.
            keep(kept.primary, &kept.primarySector,
                 !kept.primary.empty() && SequenceNumber(d) > SequenceNumber(kept.primary) &&
                     SameFields(d, kept.primary, {{kUdfPrimaryVolumeId, 32}, {kUdfPrimaryVolumeSetId, 128}, {kUdfPrimaryCharset, 64}}));
            break;
        case kUdfTagPointer: {
            // One less than the target, because the loop adds one before the next pass. For 32768
            // bytes at block 300 in 2048-byte blocks, `at` becomes 299 and `end` 316, so blocks
            // 300 to 315 are walked.
            at = uint64_t(ReadLe32(&d[kUdfPointerNextExtent + 4])) - 1;
            end = at + 1 + ReadLe32(&d[kUdfPointerNextExtent]) / blockSize;
            break;
        }
        case kUdfTagImplementationUse:
            if (MatchUdfRegid(&d[kUdfImplUseIdentifier], "*UDF LV Info"))
                keep(kept.implementationUse, nullptr,
                     !kept.implementationUse.empty() && SequenceNumber(d) > SequenceNumber(kept.implementationUse));
            break;
        case kUdfTagPartition:
            // The first partition descriptor decides which partition is kept; those with another
            // number are passed over.
            if (kept.partition.empty() || ReadLe16(&d[kUdfPartitionNumber]) == ReadLe16(&kept.partition[kUdfPartitionNumber]))
                keep(kept.partition, &kept.partitionSector,
                     !kept.partition.empty() && SequenceNumber(d) > SequenceNumber(kept.partition));
            break;
        case kUdfTagLogicalVolume:
            keep(kept.logical, &kept.logicalSector,
                 !kept.logical.empty() && SequenceNumber(d) > SequenceNumber(kept.logical) &&
                     SameFields(d, kept.logical, {{kUdfLvIdentifier, kUdfLvIdentifierSize}, {kUdfLvCharset, 64}}));
            break;
        case kUdfTagUnallocatedSpace:
            keep(kept.unallocated, nullptr, !kept.unallocated.empty() && SequenceNumber(d) > SequenceNumber(kept.unallocated));
            break;
        default: break;
        }
    }
    return kErrSuccess;
}

int ReadPartitionMaps(QuarnellControl* control, const std::vector<uint8_t>& lv) {
    const uint32_t count = ReadLe32(&lv[kUdfLvMapCount]);
    if (count > kUdfMaxPartitionMaps) return kErrUdfTooManyPartitions;
    if (count == 0) return kErrUdfMissingPartition;
    // The maps must lie inside their table and the descriptor.
    const size_t tableEnd = std::min<size_t>(lv.size(), kUdfLvMaps + size_t(ReadLe32(&lv[kUdfLvMapTableLength])));
    size_t at = kUdfLvMaps;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > tableEnd) return kErrUdfMissingPartition;
        const uint8_t type = lv[at];
        const size_t length = lv[at + 1];
        // A map shorter than its own type and length bytes would stall the walk through the table,
        // and one reaching past the end would be read from other data.
        if (length < 2 || at + length > tableEnd) return kErrUdfMissingPartition;
        // An entry is added for a map of unknown type too. Block addresses name a partition by its
        // position in this list, so leaving one out would shift all those after it.
        UDFPartition p;
        if (type == 1 && length >= 6) {
            p.kind = kUdfPartitionPhysical;
            p.number = ReadLe16(&lv[at + kUdfMapType1Number]);
        } else if (type == 2 && length >= kUdfMapType2Size) {
            const auto* id = reinterpret_cast<const char*>(&lv[at + kUdfMapType2Identifier]);
            if (std::strncmp(id, "*UDF Virtual Partition", 22) == 0) {
                p.kind = kUdfPartitionVirtual;
                p.number = ReadLe16(&lv[at + kUdfMapType2Number]);
            } else if (std::strncmp(id, "*UDF Sparable Partition", 23) == 0) {
                p.kind = kUdfPartitionSparable;
                p.number = ReadLe16(&lv[at + kUdfMapType2Number]);
                p.hasSparing = true;
                // Until LoadSparingTable has run, entryCount holds the size of the table in bytes;
                // that function reads it as such and then stores the real number of entries.
                p.sparing.entryCount = ReadLe32(&lv[at + kUdfMapTableSize]);
                p.sparing.tableCount = lv[at + kUdfMapTableCount];
                p.sparing.packetLength = ReadLe16(&lv[at + kUdfMapPacketLength]);
                for (int t = 0; t < 4; ++t) p.sparing.locations[t] = ReadLe32(&lv[at + kUdfMapTableLocations + 4 * t]);
            }
        }
        control->udfPartitions.push_back(std::move(p));
        at += length;
    }
    return kErrSuccess;
}

int LoadVat(QuarnellControl* control, uint64_t imageBytes, UDFPartition& vp, uint32_t vpIndex) {
    // The VAT's own entry lies in the physical partition of the same number.
    uint32_t reference = vp.number;
    for (uint32_t i = 0; i < control->udfPartitions.size(); ++i)
        if (control->udfPartitions[i].kind == kUdfPartitionPhysical && control->udfPartitions[i].number == vp.number) reference = i;
    if (reference == vpIndex) return kErrUdfVirtualPartition;
    const uint32_t blockSize = control->udfBlockSize;
    std::vector<uint8_t> entry(blockSize);
    bool found = false;
    const uint64_t blockCount = imageBytes / blockSize;
    // The table is rewritten after the data on write-once media, so the newest one lies near the
    // end and the search runs backwards. Its length is limited, and a block that cannot be read is
    // skipped.
    for (uint64_t at = blockCount - 1, tries = 0; blockCount > 0 && at >= kUdfLowestSearchSector && tries < kUdfEndSearchSectors;
         --at, ++tries) {
        if (ReadVolumeBlocks(control, at, 1, entry.data()) != kErrSuccess) continue;
        // Blocks before the partition's start cannot belong to it, and going on would make at -
        // vp.start wrap.
        if (at < vp.start) break;
        ResetUdfTagStatus(control);
        // The tag of an entry states its block within the partition, so the start is taken off the
        // block number in the image.
        if (CheckUdfTag(control, entry, uint32_t(at - vp.start), kUdfTagAny, 20, blockSize) < kErrUdfUnexpectedTag &&
            (ReadLe16(&entry[0]) == kUdfTagFileEntry || ReadLe16(&entry[0]) == kUdfTagExtendedFileEntry)) {
            found = true;
            break;
        }
    }
    ResetUdfTagStatus(control);
    const uint8_t type = entry[kUdfIcbFileType];
    if (!found || (type != kUdfFileTypeVat150 && type != kUdfFileTypeVat)) return kErrUdfVirtualPartition;
    UdfFileMap map;
    if (int rc = MapUdfFile(control, entry, uint16_t(reference), &map)) return rc;
    // The lower limit keeps the trailer's subtraction below from wrapping; the upper one bounds
    // the memory taken for a length read from the image.
    if (map.length < kUdfVatTrailerWords * 4 || map.length > imageBytes) return kErrUdfVirtualPartition;
    std::vector<uint8_t> data(size_t(map.length));
    if (int rc = ReadUdfFileData(control, map, 0, map.length, data.data())) return rc;
    // The 1.50 table ends in a trailer; the later one starts with a header
    // that gives its own length.
    uint64_t first = 0, entries = map.length / 4 - kUdfVatTrailerWords;
    // A later table of 552 bytes whose header says 152 has (552 - 152) / 4 = 100 entries. In the
    // older form the entries start at byte 0 and the trailer's words are taken off the end.
    if (type == kUdfFileTypeVat) {
        first = ReadLe16(&data[0]);
        if (first < kUdfVatTrailerWords * 4 || first > map.length) return kErrUdfVirtualPartition;
        entries = (map.length - first) / 4;
    }
    vp.vat.resize(size_t(entries));
    for (uint64_t i = 0; i < entries; ++i) vp.vat[size_t(i)] = ReadLe32(&data[size_t(first + i * 4)]);
    vp.length = uint32_t(entries);
    return kErrSuccess;
}

// Failures are noted in udfLastTagFailure, not returned, so the volume load goes on. The partition
// then has no entries and SparedBlock gives each block its ordinary place.
void LoadSparingTable(QuarnellControl* control, uint64_t imageBytes, UDFPartition& p) {
    UdfTagFailure& failure = control->udfLastTagFailure;
    const uint32_t location = p.sparing.locations[0];
    const uint32_t tableBytes = std::min(p.sparing.entryCount, kMaxSparingTableBytes);
    const uint32_t blockSize = control->udfBlockSize;
    const uint32_t blocks = std::max<uint32_t>(1, (tableBytes + blockSize - 1) / blockSize);
    std::vector<uint8_t> table(size_t(blocks) * blockSize);
    p.sparing.entryCount = 0;
    // The table's location is counted from the image's start, so it is read as volume blocks
    // without going through the partition.
    if ((uint64_t(location) + blocks) * blockSize > imageBytes ||
        ReadVolumeBlocks(control, location, blocks, table.data()) != kErrSuccess) {
        if (failure.kind == 0) failure = UdfTagFailure{kUdfFailSparingTable, location, 0, 0};
        return;
    }
    CheckUdfTag(control, table, location, kUdfTagSparingTable, 0, uint32_t(table.size() - kUdfTagSize));
    if (failure.kind != 0) return;
    if (!MatchUdfRegid(&table[kUdfSparingIdentifier], "*UDF Sparing Table")) {
        failure = UdfTagFailure{kUdfFailSparingTable, location, 0, 0};
        return;
    }
    // The stated count is limited to the 8-byte pairs that fit in the bytes read. Each pair is the
    // original packet's first block, then the block it was moved to.
    const size_t count = std::min<size_t>(ReadLe16(&table[kUdfSparingTableLength]), (table.size() - kUdfSparingEntries) / 8);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &table[kUdfSparingEntries + 8 * i];
        p.sparing.entries.emplace_back(ReadLe32(e), ReadLe32(e + 4));
    }
    p.sparing.entryCount = uint32_t(count);
}

// The bitmap is optional: when one of the tests fails the function just returns, and the volume
// loads without a copy of it.
void LoadSpaceBitmap(QuarnellControl* control, uint64_t imageBytes, uint32_t reference) {
    UDFPartition& p = control->udfPartitions[reference];
    const uint64_t blocks = (uint64_t(p.bitmapLength) + control->udfBlockSize - 1) / control->udfBlockSize;
    if (blocks == 0 || blocks * control->udfBlockSize > imageBytes) return;
    std::vector<uint8_t> data(size_t(blocks * control->udfBlockSize));
    if (UdfReadLogicalBlocks(control, data.data(), uint32_t(p.bitmapPosition), reference, uint32_t(blocks)) != kErrSuccess) return;
    if (CheckUdfTag(control, data, uint32_t(p.bitmapPosition), kUdfTagSpaceBitmap, 0, p.bitmapLength) >= kErrUdfUnexpectedTag) return;
    const uint32_t bytes = ReadLe32(&data[kUdfBitmapBytes]);
    // The stated size must fit both the bitmap's extent and the bytes read, or the copy would run
    // past the buffer.
    if (bytes >= p.bitmapLength || kUdfBitmapData + size_t(bytes) > data.size()) return;
    p.bitmapCopy.assign(data.begin() + kUdfBitmapData, data.begin() + ptrdiff_t(kUdfBitmapData + bytes));
    p.fullBitmap.assign(p.bitmapLength, 0xFF);
}

// The volume's anchor, then the descriptors of its main sequence.
int ReadSequence(QuarnellControl* control, uint64_t imageBytes, KeptDescriptors& kept) {
    // The anchor gives each sequence as a length followed by a location. The reserve sequence is
    // merely noted in the control; the walk uses the main one.
    std::vector<uint8_t> sector;
    if (int rc = FindAnchor(control, imageBytes, sector)) return rc;
    control->udfMainSequenceLength = ReadLe32(&sector[kUdfAnchorMainExtent]);
    control->udfMainSequenceLocation = ReadLe32(&sector[kUdfAnchorMainExtent + 4]);
    control->udfReserveSequenceLength = ReadLe32(&sector[kUdfAnchorReserveExtent]);
    control->udfReserveSequenceLocation = ReadLe32(&sector[kUdfAnchorReserveExtent + 4]);
    if (control->udfMainSequenceLocation == 0) return kErrUdfNoAnchor;
    return WalkSequence(control, imageBytes, kept);
}

// The logical volume descriptor's identifier, whole.
std::string LogicalVolumeLabel(const std::vector<uint8_t>& lv) {
    return DecodeUdfFixedDString(std::span<const uint8_t>(&lv[kUdfLvIdentifier], kUdfLvIdentifierSize));
}

// Checks the kept descriptors and builds the volume from them. The order matters: partition maps,
// then the partition's start and length, then the virtual and sparing tables, and after those the
// file set and root, which are read through the partitions.
int LoadVolume(QuarnellControl* control, uint64_t imageBytes) {
    KeptDescriptors kept;
    if (int rc = ReadSequence(control, imageBytes, kept)) return rc;
    // The primary descriptor is not needed to read the tree. Without a usable one its copy is not
    // made and the load continues.
    if (!kept.primary.empty()) {
        ResetUdfTagStatus(control);
        if (CheckUdfTag(control, kept.primary, kept.primarySector, kUdfTagPrimary, kPrimaryCrcLength, kPrimaryCrcLength) <
            kErrUdfUnexpectedTag)
            std::memcpy(control->udfPrimaryDescriptor, kept.primary.data(), kUdfPrimaryCopySize);
    }
    if (kept.logical.empty()) return kErrLoadUdf;
    ResetUdfTagStatus(control);
    int rc = CheckUdfTag(control, kept.logical, kept.logicalSector, kUdfTagLogicalVolume, kLvCrcMin,
                         uint32_t(kept.logical.size()));
    if (rc >= kErrUdfUnexpectedTag) return rc;
    const std::vector<uint8_t>& lv = kept.logical;

    std::string label = LogicalVolumeLabel(lv);
    control->udfVolumeLabel = label;
    const size_t room = QuarnellControl::kVolumeLabelSize - 1;
    if (label.size() > room) {
        // The short label must not end inside a UTF-8 character. If room is 10 and a two-byte
        // character occupies bytes 9 and 10, byte 10 is a continuation byte, so the cut moves back
        // to 9 and the character is dropped whole. udfVolumeLabel keeps the full text.
        size_t cut = room;
        while (cut > 0 && (static_cast<uint8_t>(label[cut]) & 0xC0) == 0x80) --cut;
        label.resize(cut);
    }
    std::memset(control->volumeLabel, 0, sizeof control->volumeLabel);
    std::memcpy(control->volumeLabel, label.data(), label.size());

    // The anchor was found in blocks of one size: the volume must say the same.
    const uint32_t blockSize = ReadLe32(&lv[kUdfLvBlockSize]);
    if (blockSize != control->udfBlockSize || blockSize > kUdfMaxBlockSize) return kErrLoadUdf;
    control->udfIntegrityLength = ReadLe32(&lv[kUdfLvIntegrityExtent]);
    control->udfIntegrityLocation = ReadLe32(&lv[kUdfLvIntegrityExtent + 4]);

    const UdfExtent fileSet = ParseLongAd(&lv[kUdfLvFileSet]);
    if (fileSet.length == 0) return kErrUdfFileSetId;
    if (int map = ReadPartitionMaps(control, lv)) return map;

    if (kept.partition.empty()) return kErrUdfMissingPartition;
    ResetUdfTagStatus(control);
    rc = CheckUdfTag(control, kept.partition, kept.partitionSector, kUdfTagPartition, kPrimaryCrcLength, kPrimaryCrcLength);
    if (rc >= kErrUdfUnexpectedTag) return rc;
    const std::vector<uint8_t>& pd = kept.partition;
    const uint32_t number = ReadLe16(&pd[kUdfPartitionNumber]);
    const UdfExtent bitmap = ParseShortAd(&pd[kUdfPartitionBitmap], 0);
    control->udfAccessType = ReadLe32(&pd[kUdfPartitionAccessType]);
    control->udfSpaceTable = ParseShortAd(&pd[kUdfPartitionTable], 0).length != 0;
    for (UDFPartition& p : control->udfPartitions) {
        // A virtual or sparable partition shares its number with the descriptor just as a physical
        // one does, so several entries of the list can get the same start and length.
        if (p.number != number) continue;
        p.start = ReadLe32(&pd[kUdfPartitionStart]);
        p.length = ReadLe32(&pd[kUdfPartitionLength]);
        // bitmapPosition is signed and values below zero mean that there is no bitmap, so a block
        // number that would turn negative is not taken.
        if (bitmap.length != 0 && bitmap.block <= uint32_t(INT32_MAX)) {
            p.bitmapPosition = int32_t(bitmap.block);
            p.bitmapLength = bitmap.length;
        }
    }
    // This must follow the loop above, because LoadVat needs the start of the virtual partition
    // and of the physical one that holds the table. The first virtual partition alone is loaded.
    for (uint32_t i = 0; i < control->udfPartitions.size(); ++i) {
        UDFPartition& p = control->udfPartitions[i];
        if (p.kind == kUdfPartitionVirtual) {
            if (int vat = LoadVat(control, imageBytes, p, i)) return vat;
            break;
        }
    }
    for (UDFPartition& p : control->udfPartitions) {
        if (p.kind == kUdfPartitionSparable && p.hasSparing) {
            LoadSparingTable(control, imageBytes, p);
            break;
        }
    }
    for (uint32_t i = 0; i < control->udfPartitions.size(); ++i)
        if (control->udfPartitions[i].bitmapPosition >= 0) LoadSpaceBitmap(control, imageBytes, i);

    // File set descriptor and root.
    std::vector<uint8_t> fsd(blockSize);
    if (int read = UdfReadLogicalBlocks(control, fsd.data(), fileSet.block, fileSet.partition, 1)) return read;
    ResetUdfTagStatus(control);
    rc = CheckUdfTag(control, fsd, fileSet.block, kUdfTagFileSet, kPrimaryCrcLength, kPrimaryCrcLength);
    if (rc >= kErrUdfUnexpectedTag) return rc;
    const UdfExtent rootIcb = ParseLongAd(&fsd[kUdfFileSetRoot]);
    std::memcpy(control->udfFileSetIdentifier, &fsd[kUdfFileSetIdentifier], kUdfFileSetIdentifierSize);

    control->root = new QuarnellNodeTree(control, nullptr, control->volumeLabel);
    UdfLoad load;
    load.control = control;
    load.imageBytes = imageBytes;
    // Folders with data of their own cannot add up to more than the image, so this leaves room for
    // them plus one folder of the largest size.
    load.directoryByteBudget = imageBytes + kUdfMaxDirectoryBytes;
    std::set<std::pair<uint32_t, uint32_t>> path;
    // A failure of the root fails the whole load, unlike that of a folder below it. control->root
    // stays set in that case, so callers must look at the result before they use the tree.
    rc = LoadDirectory(load, control->root, rootIcb, 0, path);
    control->root->name.SetText(control->volumeLabel);
    control->root->isoFlags = kIsoDirectory;
    return rc;
}

}  // namespace

int LoadUdfVolume(QuarnellControl* control) {
    control->udfVolumeLabel.clear();
    control->udfMainSequenceLocation = control->udfMainSequenceLength = 0;
    control->udfReserveSequenceLocation = control->udfReserveSequenceLength = 0;
    control->udfPartitions.clear();
    control->udfIntegrityLength = control->udfIntegrityLocation = control->udfAccessType = 0;
    control->udfSpaceTable = false;
    std::memset(control->udfFileSetIdentifier, 0, sizeof control->udfFileSetIdentifier);
    // A starting value so that sizes are never divided by zero; FindAnchor replaces it with the
    // size the anchor proves.
    SetBlockSize(control, kUserDataSize);
    if (!control->imageFile) return kErrLoadUdf;
    const uint64_t imageBytes = ImageBytes(control);
    // An image this small has no room for an anchor. The test also catches the 0 that ImageBytes
    // gives on failure.
    if (imageBytes / control->sectorSize <= kUdfLowestSearchSector) return kErrLoadUdf;
    return LoadVolume(control, imageBytes);
}

// Reads no further than the descriptor sequence, so no tree is built and no sectors are claimed.
// It works in a control of its own, which leaves the UDF fields of the opened image alone, and
// gives an empty label when the volume cannot be read.
std::string ReadUdfVolumeLabel(QuarnellControl& control) {
    std::string label;
    QuarnellControl udf;
    udf.imageFile = control.imageFile;
    udf.sectorSize = control.sectorSize;
    udf.sectorMask = control.sectorMask;
    SetBlockSize(&udf, kUserDataSize);
    const uint64_t imageBytes = udf.imageFile ? ImageBytes(&udf) : 0;
    KeptDescriptors kept;
    if (imageBytes / udf.sectorSize > kUdfLowestSearchSector && ReadSequence(&udf, imageBytes, kept) == kErrSuccess &&
        !kept.logical.empty()) {
        ResetUdfTagStatus(&udf);
        if (CheckUdfTag(&udf, kept.logical, kept.logicalSector, kUdfTagLogicalVolume, kLvCrcMin,
                        uint32_t(kept.logical.size())) < kErrUdfUnexpectedTag)
            label = LogicalVolumeLabel(kept.logical);
    }
    // The file belongs to the opened image.
    udf.imageFile = nullptr;
    udf.CloseImage();
    return label;
}

}  // namespace volumefs
