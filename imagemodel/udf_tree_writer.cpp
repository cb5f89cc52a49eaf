/*
 * Writes the UDF part of a save: recognition sequence, directory tree, file set descriptor, then
 * the volume descriptors. WriteUdfVolume drives it, and TreeWriter walks the nodes depth first, so
 * that a parent's identifiers can name entries already on the image. Sectors come from the output
 * control's allocator, except those the caller holds or a kept volume already has, and block
 * numbers inside the partition are sectors less its start. The volume descriptors come last
 * because the partition length of a new volume, or the free block map of a kept one, depends on
 * what the tree has allocated. File data already placed by the same save's ISO tree are shared,
 * not written again.
 */
#include "imagemodel/udf_tree_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/iso_file_data.h"
#include "imagemodel/iso_tree_writer.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/saved_trees.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "volumefs/udf_write.h"

namespace udfwrite {

namespace {

using volumefs::kUdfPartitionStartSector;

volumefs::UdfTime NodeTime(const QuarnellNodeObject* node) {
    const DateRecord& d = node->date;
    volumefs::UdfTime t;
    // The node counts years from 1900, so a stored 124 becomes 2024.
    t.year = 1900 + d.year;
    // A node without a date still gets a timestamp readers accept.
    t.month = d.month ? d.month : 1;
    t.day = d.day ? d.day : 1;
    t.hour = d.hour;
    t.minute = d.minute;
    t.second = d.second;
    return t;
}

// The node's UDF name: the one the opened image's UDF tree gave it, else its own.
std::u16string NodeName(const QuarnellNodeObject* node) {
    const std::string& kept = node->Extras().udfName;
    // Slashes and zero units are replaced one for one below, and a name that ends up empty becomes
    // a single underscore, so no entry is written nameless.
    const char* name = kept.empty() ? node->name.Data() : kept.c_str();
    std::u16string units = platform::Utf8ToUtf16(name ? name : "");
    // The two units no UDF name may hold.
    for (char16_t& u : units)
        if (u == u'/' || u == 0) u = u'_';
    if (units.empty()) units = u"_";
    return units;
}

// The single source of the partition's start: TreeWriter and WriteUdfVolume both ask here, so the
// block numbers in the entries and in the descriptors count from the same sector. A kept volume's
// start wins over a file set sector held by the caller.
uint32_t PartitionStart(const UdfSectionOptions& options) {
    if (options.kept.on) return options.kept.partitionStart;
    return options.fileSetSector ? options.fileSetSector : kUdfPartitionStartSector;
}

// Serves one volume: the counters run on through the whole recursion and are read by
// WriteUdfVolume when the root is done. It holds references to the output control and the options,
// so both must outlive it.
class TreeWriter {
public:
    TreeWriter(CorvinOuputControl& out, const UdfSectionOptions& options)
        : out_(out), mm_(*out.Allocator()), options_(options),
          partitionStart_(PartitionStart(options)) {}

    int WriteDirectory(QuarnellNodeTree* dir, uint32_t parentEntrySector, uint32_t depth, uint32_t* entrySector);

    uint64_t nextUniqueId = volumefs::kUdfFirstUniqueId;
    uint32_t files = 0;
    uint32_t directories = 0;

private:
    int WriteFile(QuarnellNodeFile* file, uint32_t* entrySector);
    int FileData(QuarnellNodeFile* file, std::vector<volumefs::UdfWriteExtent>& pieces, uint64_t& length,
                 UdfWrittenNode& written);
    int WriteEntry(uint32_t sector, const volumefs::UdfEntryFields& fields);
    // With a partition starting at sector 257, sector 300 is block 43. The sector must not lie
    // below the start, since the unsigned subtraction would wrap to a huge number.
    uint32_t BlockOf(uint32_t sector) const { return sector - partitionStart_; }
    // Gives back only the runs of the node that failed; what its finished children took stays
    // allocated. As the code travels up, each enclosing directory calls this too, so the error is
    // reported once per level.
    int Fail(QuarnellNodeObject* node, int rc, const UdfWrittenNode& written) {
        out_.ReportError(node, rc);
        if (written.entryRun) mm_.Release(written.entryRun);
        if (written.dataRun) mm_.Release(written.dataRun);
        return rc;
    }

    CorvinOuputControl& out_;
    QuarnellMemMgr& mm_;
    const UdfSectionOptions& options_;
    const uint32_t partitionStart_;
    // Scratch space for one entry, overwritten by each WriteEntry call. A directory can share it
    // with its children because it builds its own entry only after theirs are written.
    uint8_t block_[kUserDataSize] = {};
};

// An entry has exactly one sector. When the builder cannot make it, the caller gets
// kErrFileTooLarge, while a failed write gives kErrFailed. The sector is widened before the
// multiplication because byte offsets pass 32 bits on images over 4 GB.
int TreeWriter::WriteEntry(uint32_t sector, const volumefs::UdfEntryFields& fields) {
    if (!volumefs::BuildUdfFileEntry(block_, fields)) return kErrFileTooLarge;
    if (out_.WriteAt64(block_, uint64_t(sector) * kUserDataSize, kUserDataSize) != 0) return kErrFailed;
    out_.AddProgress(1);
    return kErrSuccess;
}

// Where the file's data lie: where this save's ISO tree put them, where the
// caller keeps them, or placed now.
int TreeWriter::FileData(QuarnellNodeFile* file, std::vector<volumefs::UdfWriteExtent>& pieces, uint64_t& length,
                         UdfWrittenNode& written) {
    if (options_.keptData) {
        bool handled = false;
        // The caller's answer comes first. When it handles the file, the length is the sum of its
        // pieces and file->size is not consulted.
        if (int rc = options_.keptData(file, pieces, handled)) return rc;
        if (handled) {
            length = 0;
            for (const volumefs::UdfWriteExtent& p : pieces) length += p.bytes;
            return kErrSuccess;
        }
        // A callback that declined may still have added pieces; they must not mix with the ones
        // found below.
        pieces.clear();
    }
    // writtenBy names the output that last placed this file. If it is this one, writtenSector is
    // already valid and the data are not placed a second time; otherwise they are placed now and
    // marked, so a later look in the same save finds them.
    if (file->writtenBy != &out_) {
        isowrite::PlacedData placed;
        if (int rc = isowrite::PlaceFileData(file, &out_, placed)) return rc;
        file->writtenSector = placed.sector;
        file->writtenBy = &out_;
        // Only a file without an extent list takes over the placed size; the length below is read
        // from file->size in either case.
        if (file->Extras().extents.empty()) file->size = placed.size;
        // What the ISO tree would give back on its own failure is ours now.
        written.dataRun = placed.run;
    }
    length = file->size;
    if (length == 0) {
        // An empty file still names a sector of its own.
        SectorRun* run = nullptr;
        uint32_t sector = 0;
        // The new sector is taken before the placed run is released. If the allocation fails,
        // written still owns the old run and Fail gives it back.
        if (mm_.Allocate(&run, &sector, 1) != 0) return kErrNoImageSpace;
        if (written.dataRun) mm_.Release(written.dataRun);
        written.dataRun = run;
        written.dataSector = sector;
        written.dataSectors = 1;
        // The piece has zero bytes but a real sector, and that sector is not written here.
        pieces.push_back({sector, 0});
        return kErrSuccess;
    }
    if (!out_.newImage && !file->Extras().extents.empty()) {
        // Kept in place in several extents: each behind its own extended
        // attribute record.
        for (const DataExtent& e : file->Extras().extents) pieces.push_back({e.DataSector(), e.bytes});
        return kErrSuccess;
    }
    // Kept in place, the data begin behind the extended attribute record.
    const uint32_t extAttr =
        (!out_.newImage && !(file->flags & kNodeNew) && file->isoRecord.size() > 1) ? file->isoRecord[1] : 0;
    // Byte 1 of an ISO 9660 directory record gives the length of the extended attribute record in
    // blocks. With writtenSector 1000 and a value of 2, the data start at 1002. For a new image or
    // a new node the offset is 0.
    pieces.push_back({file->writtenSector + extAttr, length});
    return kErrSuccess;
}

// On success the runs in written are not released here: they stay allocated and are shown to
// nodeWritten, if set. *entrySector is set only then, so a caller must check the return code
// before using it.
int TreeWriter::WriteFile(QuarnellNodeFile* file, uint32_t* entrySector) {
    UdfWrittenNode written;
    written.node = file;
    if (mm_.Allocate(&written.entryRun, &written.entrySector, 1) != 0) return Fail(file, kErrNoImageSpace, written);
    std::vector<volumefs::UdfWriteExtent> pieces;
    uint64_t length = 0;
    if (int rc = FileData(file, pieces, length, written)) return Fail(file, rc, written);
    for (const volumefs::UdfWriteExtent& p : pieces)
        // Data below the partition's start cannot be named.
        if (p.sector < partitionStart_) return Fail(file, kErrFailed, written);
    volumefs::UdfEntryFields fields;
    fields.directory = false;
    fields.linkCount = 1;
    fields.informationLength = length;
    fields.time = NodeTime(file);
    fields.uniqueId = nextUniqueId;
    fields.ownBlock = BlockOf(written.entrySector);
    // Pieces are given as image sectors and become descriptors relative to the partition. A long
    // allocation descriptor has only 30 bits for its length, so a piece of 1 GB or more needs
    // several.
    fields.extents = volumefs::SplitIntoLongAds(pieces, partitionStart_);
    if (int rc = WriteEntry(written.entrySector, fields)) return Fail(file, rc, written);
    ++nextUniqueId;
    ++files;
    *entrySector = written.entrySector;
    if (options_.nodeWritten) options_.nodeWritten(written);
    return kErrSuccess;
}

// The order matters: the directory's own entry sector is reserved first, because subdirectories
// name it as their parent; then the children are written, then the identifiers that point at them,
// and the entry itself last. A parentEntrySector of 0 marks the root.
int TreeWriter::WriteDirectory(QuarnellNodeTree* dir, uint32_t parentEntrySector, uint32_t depth,
                               uint32_t* entrySector) {
    UdfWrittenNode written;
    written.node = dir;
    // Checked before anything is allocated, so Fail has nothing to release. The root has depth 0,
    // and a depth equal to the limit is still written.
    if (depth > isowrite::kMaxWriteDepth) return Fail(dir, kErrFailed, written);
    if (mm_.Allocate(&written.entryRun, &written.entrySector, 1) != 0) return Fail(dir, kErrNoImageSpace, written);
    out_.ReportNode(dir);
    // This sorts the node tree itself, not a copy, and the identifiers below follow that order.
    dir->ReorderChildren([](const QuarnellNodeObject* a, const QuarnellNodeObject* b) { return CompareNames(a, b) < 0; });

    // Entries the opened image kept out of UDF stay out, as long as another
    // tree holds them.
    std::vector<QuarnellNodeObject*> members;
    members.reserve(static_cast<size_t>(dir->children.Count()));
    for (QuarnellNodeObject* child : dir->children)
        if (SaveWritesInto(*child, SavedTree::kUdf)) members.push_back(child);
    // Runs parallel to members: index i means the same child in both, so a child must be left out
    // of both or neither.
    std::vector<std::u16string> names;
    names.reserve(members.size());
    for (const QuarnellNodeObject* child : members) names.push_back(NodeName(child));
    volumefs::UdfNameSet nameSet(names);

    // Grows geometrically: a folder of many files is not copied once a sector.
    std::vector<uint8_t> data(volumefs::kUdfParentFidSize, 0);
    // The root has no parent and names its own entry here; other directories name the entry of the
    // directory above.
    volumefs::BuildUdfParentIdentifier(data.data(),
                                       BlockOf(parentEntrySector ? parentEntrySector : written.entrySector));
    uint16_t subdirectories = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        QuarnellNodeObject* child = members[i];
        uint32_t childEntry = 0;
        int rc = kErrSuccess;
        if (child->IsDirectory()) {
            rc = WriteDirectory(static_cast<QuarnellNodeTree*>(child), written.entrySector, depth + 1, &childEntry);
            ++subdirectories;
        } else if (child->IsFile()) {
            // Cancelling is noticed between files, not within one, and ends the whole walk with
            // kErrFailed.
            if (out_.Cancelled()) rc = kErrFailed;
            else rc = WriteFile(static_cast<QuarnellNodeFile*>(child), &childEntry);
        } else {
            // A node that is neither directory nor file gets no identifier and no entry.
            continue;
        }
        if (rc) return Fail(dir, rc, written);
        const std::u16string name = nameSet.Name(names[i]);
        // The old end is kept as an offset, not a pointer, because the resize may move the buffer.
        // Each identifier starts exactly where the one before it ended.
        const size_t at = data.size();
        data.resize(at + volumefs::UdfFidSize(name));
        volumefs::BuildUdfFileIdentifier(data.data() + at, name, child->IsDirectory(), BlockOf(childEntry));
    }

    // Taken before the padding, since the entry must record the bytes of identifiers only. With
    // 2048-byte sectors, 5000 bytes take 3 sectors and 6144 bytes are written, but the recorded
    // length stays 5000.
    const uint64_t length = data.size();
    if (mm_.AllocateBytes(&written.dataRun, &written.dataSector, length) != 0)
        return Fail(dir, kErrNoImageSpace, written);
    written.dataSectors = static_cast<uint32_t>((length + kUserDataSize - 1) / kUserDataSize);
    // A descriptor tag holds the block it lies in, so the identifiers can be tagged only once
    // their sectors are known, and must be before they are written.
    volumefs::TagUdfIdentifiers(data.data(), data.size(), BlockOf(written.dataSector));
    data.resize(size_t(written.dataSectors) * kUserDataSize, 0);
    if (out_.WriteAt64(data.data(), uint64_t(written.dataSector) * kUserDataSize, data.size()) != 0)
        return Fail(dir, kErrFailed, written);
    out_.AddProgress(written.dataSectors);

    volumefs::UdfEntryFields fields;
    fields.directory = true;
    // One link from the parent, plus one for the parent identifier in each subdirectory: three
    // subdirectories give 4.
    fields.linkCount = static_cast<uint16_t>(1 + subdirectories);
    fields.informationLength = length;
    fields.time = NodeTime(dir);
    fields.uniqueId = nextUniqueId;
    fields.ownBlock = BlockOf(written.entrySector);
    fields.extents = volumefs::SplitIntoLongAds({{written.dataSector, length}}, partitionStart_);
    if (int rc = WriteEntry(written.entrySector, fields)) return Fail(dir, rc, written);
    ++nextUniqueId;
    ++directories;
    *entrySector = written.entrySector;
    if (options_.nodeWritten) options_.nodeWritten(written);
    return kErrSuccess;
}

volumefs::UdfTime Now() {
    const platform::UtcTime now = platform::CurrentUtcTime();
    return volumefs::UdfTime{now.year, now.month, now.day, now.hour, now.minute, now.second};
}

// A millisecond count of the clock: two saves of one tree get different
// volume sets.
std::string VolumeSetId() {
    constexpr uint64_t kFileTimeTicksPerMs = 10000;
    char text[16];
    // The cast keeps the low 32 bits, so the text has at most eight hex digits and fits the
    // buffer; a shorter number is padded with blanks on the left.
    std::snprintf(text, sizeof text, "%8X", static_cast<unsigned>(platform::CurrentFileTime() / kFileTimeTicksPerMs));
    return text;
}

// Writes count consecutive sectors from one buffer, which must hold that many, and turns a failed
// write into an engine code.
int WriteBlock(CorvinOuputControl& out, const uint8_t* block, uint32_t sector, size_t count = 1) {
    return out.WriteAt64(block, uint64_t(sector) * kUserDataSize, count * kUserDataSize) == 0 ? kErrSuccess
                                                                                                       : kErrFailed;
}

// Allocates nothing: the caller must already hold the three sectors from first on.
int WriteRecognition(CorvinOuputControl& out, uint32_t first) {
    static const char* const kIds[kUdfRecognitionSectors] = {"BEA01", "NSR02", "TEA01"};
    uint8_t blocks[kUdfRecognitionSectors * kUserDataSize];
    for (uint32_t i = 0; i < kUdfRecognitionSectors; ++i)
        volumefs::BuildUdfRecognitionDescriptor(blocks + i * kUserDataSize, kIds[i]);
    return WriteBlock(out, blocks, first, kUdfRecognitionSectors);
}

}  // namespace

UdfAnchorClaims ClaimUdfAnchorSectors(QuarnellMemMgr& allocator, uint32_t sessionStart) {
    UdfAnchorClaims claims;
    // A failed claim is not an error. The null run later tells WriteNewDescriptors to leave that
    // sector alone, as something else may lie there.
    if (allocator.ClaimAt(&claims.at256, sessionStart + kUdfFirstAnchorSector, 1, true) != 0) claims.at256 = nullptr;
    if (allocator.ClaimAt(&claims.at512, sessionStart + kUdfSecondAnchorSector, 1, true) != 0) claims.at512 = nullptr;
    return claims;
}

namespace {

// The descriptor area, integrity sequence and anchors of a new volume.
int WriteNewDescriptors(CorvinOuputControl& out, QuarnellMemMgr& mm, const UdfSectionOptions& options,
                        volumefs::UdfVolumeFields& v, UdfSectionResult& r) {
    // Measured after the tree, file set and descriptor area are allocated, so the partition covers
    // them all. A used end of 5000 and a start of 257 give 4743 blocks. The check keeps the
    // subtraction from wrapping.
    uint32_t usedEnd = 0;
    if (mm.GetUsedEnd(&usedEnd) != 0 || usedEnd < v.partitionStart) return kErrFailed;
    v.partitionLength = usedEnd - v.partitionStart;

    v.integritySector = r.descriptorArea;
    v.integritySectors = kUdfIntegrityAreaSectors;
    std::vector<uint8_t> blocks(size_t(kUdfDescriptorAreaSectors) * kUserDataSize, 0);
    volumefs::BuildUdfIntegrityDescriptor(blocks.data(), v.integritySector, v);
    volumefs::BuildUdfTerminatingDescriptor(blocks.data() + kUserDataSize, v.integritySector + 1);
    const size_t main = size_t(kUdfIntegrityAreaSectors) * kUserDataSize;
    // Both sequences are built from the same fields and differ only in the sector they are built
    // for, so a reader can fall back on the reserve.
    volumefs::BuildUdfSequence(blocks.data() + main, v.descriptorArea, v);
    volumefs::BuildUdfSequence(blocks.data() + main + size_t(volumefs::kUdfSequenceSectors) * kUserDataSize,
                               v.descriptorArea + volumefs::kUdfSequenceSectors, v);
    if (int rc = WriteBlock(out, blocks.data(), r.descriptorArea, kUdfDescriptorAreaSectors)) return rc;
    out.AddProgress(kUdfDescriptorAreaSectors + 1);

    // The end anchors follow directly behind everything in use and are claimed after the partition
    // length was fixed, so they lie outside the partition.
    if (mm.GetUsedEnd(&r.endAnchors) != 0) return kErrFailed;
    if (mm.ClaimAt(&r.endAnchorRun, r.endAnchors, kUdfEndAnchorCount, true) != 0) {
        r.endAnchorRun = nullptr;
        return kErrNoImageSpace;
    }
    // Each anchor is built for its own sector, so one block cannot be repeated. With 300 of them
    // from sector 5000, the last is 5299, and 5043, 256 before it, is an anchor too.
    std::vector<uint8_t> anchors(size_t(kUdfEndAnchorCount) * kUserDataSize);
    for (uint32_t i = 0; i < kUdfEndAnchorCount; ++i)
        volumefs::BuildUdfAnchor(anchors.data() + size_t(i) * kUserDataSize, r.endAnchors + i, v);
    if (int rc = WriteBlock(out, anchors.data(), r.endAnchors, kUdfEndAnchorCount)) return rc;
    for (const auto& [run, sector] : {std::pair{options.anchors.at256, options.sessionStart + kUdfFirstAnchorSector},
                                      std::pair{options.anchors.at512, options.sessionStart + kUdfSecondAnchorSector}}) {
        if (!run) continue;
        // Reuses the first block of the buffer, whose end anchors are already written.
        volumefs::BuildUdfAnchor(anchors.data(), sector, v);
        if (int rc = WriteBlock(out, anchors.data(), sector)) return rc;
    }
    out.AddProgress(kUdfEndAnchorCount);
    return kErrSuccess;
}

// Sectors of a kept volume's integrity extent written at most.
constexpr uint32_t kMaxKeptIntegritySectors = 64;

// A kept volume's free blocks: those of its partition the allocator has free.
std::vector<bool> FreeBlocks(QuarnellMemMgr& mm, const UdfKeptVolume& kept, uint32_t* count) {
    // Block i stands for sector partitionStart + i. For a partition of 500 blocks from 1000, a
    // free run from 1400 up to 1600 is cut at 1500, marking blocks 400 to 499 and adding 100 to
    // the count. A run wholly outside adds nothing.
    std::vector<bool> free(kept.partitionLength, false);
    *count = 0;
    const uint64_t end = uint64_t(kept.partitionStart) + kept.partitionLength;
    for (const SectorRun* run = mm.FirstFreeRun(); run; run = run->nextFree) {
        const uint64_t from = std::max<uint64_t>(run->start, kept.partitionStart);
        const uint64_t to = std::min<uint64_t>(run->End(), end);
        for (uint64_t s = from; s < to; ++s) free[size_t(s - kept.partitionStart)] = true;
        if (from < to) *count += uint32_t(to - from);
    }
    return free;
}

// The sequences and integrity descriptor of a kept volume, where the old
// ones were, and its space bitmap.
int WriteKeptDescriptors(CorvinOuputControl& out, QuarnellMemMgr& mm, const UdfKeptVolume& kept,
                         volumefs::UdfVolumeFields& v, uint32_t bitmapSector) {
    v.partitionLength = kept.partitionLength;
    // Must run after the last allocation of the save, or blocks just taken would be recorded as
    // free. It also sets v.freeBlocks, which has to be in place before the integrity descriptor is
    // built from v.
    std::vector<bool> free = FreeBlocks(mm, kept, &v.freeBlocks);
    // The bitmap is rounded up to whole sectors, with zeros behind its last byte.
    std::vector<uint8_t> bitmap(size_t(v.bitmapBytes + kUserDataSize - 1) / kUserDataSize * kUserDataSize, 0);
    volumefs::BuildUdfSpaceBitmap(bitmap.data(), v.bitmapBlock, kept.partitionLength, free);
    if (int rc = WriteBlock(out, bitmap.data(), bitmapSector, bitmap.size() / kUserDataSize)) return rc;

    std::vector<uint8_t> blocks(size_t(volumefs::kUdfSequenceDescriptors) * kUserDataSize, 0);
    for (uint32_t first : {kept.mainSector, kept.reserveSector}) {
        if (first == 0) continue;
        // The buffer is rebuilt for each sequence because the descriptors depend on the sector
        // they start at. Only the sequence's own descriptors are overwritten; sectors behind them
        // are left as they were.
        volumefs::BuildUdfSequence(blocks.data(), first, v);
        if (int rc = WriteBlock(out, blocks.data(), first, volumefs::kUdfSequenceDescriptors)) return rc;
    }
    // The rest of the old integrity extent is cleared: a reader that walks
    // past the terminator finds no stale descriptor there.
    const uint32_t integrity = std::min(kept.integritySectors, kMaxKeptIntegritySectors);
    // The extent must have at least one sector for the integrity descriptor; a terminator follows
    // only if there is a second.
    blocks.assign(size_t(integrity) * kUserDataSize, 0);
    volumefs::BuildUdfIntegrityDescriptor(blocks.data(), kept.integritySector, v);
    if (integrity > 1)
        volumefs::BuildUdfTerminatingDescriptor(blocks.data() + kUserDataSize, kept.integritySector + 1);
    if (int rc = WriteBlock(out, blocks.data(), kept.integritySector, integrity)) return rc;
    out.AddProgress(2 * volumefs::kUdfSequenceDescriptors + integrity);
    return kErrSuccess;
}

}  // namespace

int WriteUdfVolume(QuarnellControl& control, CorvinOuputControl& out, const UdfSectionOptions& options,
                   UdfSectionResult* result) {
    UdfSectionResult local;
    UdfSectionResult& r = result ? *result : local;
    // Cleared first, so an early failure leaves no runs of an older call in it. Runs taken before
    // a later failure stay recorded here and are not released by this function.
    r = UdfSectionResult{};
    QuarnellMemMgr* mm = out.Allocator();
    if (!mm || !control.root) return kErrFailed;
    const UdfKeptVolume& kept = options.kept;
    volumefs::UdfVolumeFields v;
    v.partitionStart = PartitionStart(options);
    if (int rc = WriteRecognition(out, options.recognitionSector)) return rc;
    SectorRun* bitmapRun = nullptr;
    uint32_t bitmapSector = 0;
    if (kept.on) {
        v.accessType = kept.accessType;
        v.writeProtected = false;
        v.integritySector = kept.integritySector;
        v.integritySectors = kept.integritySectors;
        v.keptVolumeSetId = kept.volumeSetId;
        v.keptFileSetId = kept.fileSetId;
        v.bitmapBytes = volumefs::UdfSpaceBitmapBytes(kept.partitionLength);
        // Taken before the tree, so that its own blocks count as used.
        if (mm->AllocateBytes(&bitmapRun, &bitmapSector, v.bitmapBytes) != 0) return kErrNoImageSpace;
        // The allocator must hand out sectors inside the kept partition only, or this subtraction
        // would not give a valid block.
        v.bitmapBlock = bitmapSector - kept.partitionStart;
    } else if (mm->Allocate(&r.descriptorRun, &r.descriptorArea, kUdfDescriptorAreaSectors) != 0) {
        return kErrNoImageSpace;
    }
    // The caller holds this sector, so fileSetRun stays null and there is nothing to release for
    // it.
    if (!kept.on && options.fileSetSector)
        r.fileSetSector = options.fileSetSector;
    else if (mm->Allocate(&r.fileSetRun, &r.fileSetSector, 1) != 0)
        return kErrNoImageSpace;

    out.parentStack.clear();
    TreeWriter tree(out, options);
    uint32_t rootEntry = 0;
    if (int rc = tree.WriteDirectory(control.root, 0, 0, &rootEntry)) return rc;

    // The volume's own label, as the opened image held it, until one is set.
    v.label = !control.udfVolumeLabel.empty()
                  ? control.udfVolumeLabel
                  : std::string(control.volumeLabel, strnlen(control.volumeLabel, sizeof control.volumeLabel));
    v.volumeSetId = VolumeSetId();
    v.now = Now();
    // Here this means the start of the main sequence, not of the whole area: in a new volume the
    // integrity sectors come before it.
    v.descriptorArea = kept.on ? kept.mainSector : r.descriptorArea + kUdfIntegrityAreaSectors;
    v.fileSetSector = r.fileSetSector;
    v.rootEntryBlock = rootEntry - v.partitionStart;
    v.nextUniqueId = tree.nextUniqueId;
    v.files = tree.files;
    v.directories = tree.directories;

    // Can be built only after the walk, since it points at the root's entry.
    std::vector<uint8_t> fileSet(kUserDataSize, 0);
    volumefs::BuildUdfFileSetDescriptor(fileSet.data(), v);
    if (int rc = WriteBlock(out, fileSet.data(), r.fileSetSector)) return rc;

    // Either function also fills in v.partitionLength, which the result takes over below.
    const int written = kept.on ? WriteKeptDescriptors(out, *mm, kept, v, bitmapSector)
                                : WriteNewDescriptors(out, *mm, options, v, r);
    if (written != kErrSuccess) return written;
    r.partitionLength = v.partitionLength;
    r.nextUniqueId = v.nextUniqueId;
    r.files = v.files;
    r.directories = v.directories;
    return kErrSuccess;
}

}  // namespace udfwrite
