#include "imagemodel/udf_large_files.h"

#include <algorithm>
#include <map>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/udf_node_record.h"
#include "imagemodel/udf_reader.h"
#include "volumefs/udf_volume.h"

namespace udflarge {

namespace {

// Folders deeper than this are not looked into (the loaders cut there too).
constexpr int kMaxDepth = 256;

template <typename Visit>
int ForEachFile(QuarnellNodeTree* dir, int depth, const Visit& visit) {
    if (!dir || depth > kMaxDepth) return kErrSuccess;
    for (QuarnellNodeObject* child : dir->children) {
        if (!child) continue;
        int rc = kErrSuccess;
        if (child->IsDirectory()) rc = ForEachFile(static_cast<QuarnellNodeTree*>(child), depth + 1, visit);
        else if (child->IsFile()) rc = visit(child);
        if (rc != kErrSuccess) return rc;
    }
    return kErrSuccess;
}

// Whether one extent's blocks lie in consecutive sectors of the image: any
// extent of a physical partition, and one of a sparable partition that no
// spared packet touches.
bool ExtentIsLinear(const QuarnellControl& c, const volumefs::UdfExtent& e) {
    if (e.partition >= c.udfPartitions.size()) return false;
    const UDFPartition& p = c.udfPartitions[e.partition];
    if (p.kind == kUdfPartitionPhysical) return true;
    if (p.kind != kUdfPartitionSparable) return false;
    const uint64_t blocks = (uint64_t(e.length) + c.udfBlockSize - 1) / c.udfBlockSize;
    for (const auto& [original, mapped] : p.sparing.entries)
        if (uint64_t(original) + p.sparing.packetLength > e.block && original < e.block + blocks) return false;
    return true;
}

// Whether a UDF file's data are recorded extents following one another in
// the image, each but the last of whole sectors; its map and first sector
// are given.
bool OneStretch(QuarnellControl& udf, const QuarnellNodeObject* node, volumefs::UdfFileMap* map, uint32_t* first) {
    if (volumefs::MapUdfNode(node, map) != kErrSuccess || map->embedded || map->extents.empty()) return false;
    const uint32_t sectorSize = udf.sectorSize;
    uint64_t expected = 0;
    uint64_t covered = 0;
    for (size_t i = 0; i < map->extents.size(); ++i) {
        const volumefs::UdfExtent& e = map->extents[i];
        uint32_t sector = 0;
        if (e.type != volumefs::kUdfExtentRecorded || e.length == 0 || !ExtentIsLinear(udf, e) ||
            volumefs::UdfLogicalToPhysical(&udf, &sector, e.block, e.partition))
            return false;
        if (i == 0) *first = sector;
        else if (sector != expected) return false;
        if (i + 1 < map->extents.size() && e.length % sectorSize != 0) return false;
        expected = uint64_t{sector} + (uint64_t{e.length} + sectorSize - 1) / sectorSize;
        covered += e.length;
    }
    return covered >= map->length;
}

// The extents of kExtentBytes a file of `size` bytes from `start` is cut into.
std::vector<DataExtent> Pieces(uint32_t start, uint64_t size, uint32_t sectorSize) {
    std::vector<DataExtent> extents;
    for (uint64_t at = 0; at < size; at += kExtentBytes) {
        const uint64_t sector = start + at / sectorSize;
        if (sector > UINT32_MAX) return {};
        extents.push_back(DataExtent{uint32_t(sector), uint32_t(std::min(kExtentBytes, size - at)), 0});
    }
    return extents;
}

uint32_t SectorsOf(const DataExtent& e, uint32_t sectorSize) {
    return uint32_t((uint64_t{e.bytes} + sectorSize - 1) / sectorSize);
}

// Data start sector -> whole size of every file over 4 GiB that the image's
// UDF tree holds in one stretch of sectors. The tree is read by a control
// of its own over the same file, so nothing of the opened image changes.
std::map<uint32_t, uint64_t> LargeUdfFiles(QuarnellControl& control) {
    std::map<uint32_t, uint64_t> found;
    QuarnellControl udf;
    udf.imageFile = control.imageFile;
    udf.sectorSize = control.sectorSize;
    udf.sectorMask = control.sectorMask;
    if (volumefs::LoadUdfVolume(&udf) == kErrSuccess && udf.udfBlockSize == udf.sectorSize) {
        ForEachFile(udf.root, 0, [&](QuarnellNodeObject* file) -> int {
            volumefs::UdfFileMap map;
            uint32_t start = 0;
            if (file->size > kMaxRecordBytes && OneStretch(udf, file, &map, &start)) found[start] = file->size;
            return kErrSuccess;
        });
    }
    // The file belongs to the opened image.
    udf.imageFile = nullptr;
    udf.CloseImage();
    return found;
}

// The node's data claimed anew as extents of kExtentBytes from its start.
int SplitIntoExtents(QuarnellControl& c, QuarnellNodeObject* node, uint64_t size) {
    const uint32_t sectorSize = c.sectorSize;
    std::vector<DataExtent> extents = Pieces(node->startSector, size, sectorSize);
    if (extents.empty()) return kErrFileTooLarge;
    std::vector<SectorRun*> runs;
    const uint32_t oldSectors = node->sectorCount;
    if (node->dataRun) c.memMgr.Release(node->dataRun);
    node->dataRun = nullptr;
    int rc = kErrSuccess;
    int64_t added = -int64_t{oldSectors};
    for (const DataExtent& e : extents) {
        SectorRun* run = nullptr;
        rc = c.memMgr.ClaimAt(&run, e.sector, SectorsOf(e, sectorSize), false);
        if (rc != kErrSuccess || !run) {
            rc = rc ? rc : kErrFailed;
            break;
        }
        runs.push_back(run);
        added += SectorsOf(e, sectorSize);
    }
    if (rc == kErrSuccess) rc = c.AddUsedSectors(int32_t(added));
    if (rc != kErrSuccess) {
        for (SectorRun* run : runs) c.memMgr.Release(run);
        // Back as the record alone made it.
        (void)c.memMgr.ClaimAt(&node->dataRun, node->startSector, oldSectors, false);
        return rc;
    }
    node->dataRun = runs.front();
    for (size_t i = 1; i < runs.size(); ++i) node->EditExtras().extraRuns.Append(runs[i]);
    node->sectorCount = SectorsOf(extents.front(), sectorSize);
    node->size = size;
    node->EditExtras().extents = std::move(extents);
    return kErrSuccess;
}

// A file read from UDF whose data lie in one stretch from its start sector;
// its map is given.
bool UdfFileInOneStretch(QuarnellNodeObject* node, volumefs::UdfFileMap* map) {
    uint32_t first = 0;
    return volumefs::HasUdfRecord(node) && OneStretch(*node->owner, node, map, &first) && first == node->startSector;
}

// Whether the loader's runs of a file's data already are its pieces, one each.
bool RunsArePieces(const std::vector<SectorRun*>& data, const std::vector<DataExtent>& pieces, uint32_t sectorSize) {
    if (data.size() != pieces.size()) return false;
    for (size_t i = 0; i < data.size(); ++i)
        if (!data[i] || data[i]->start != pieces[i].sector || data[i]->length < SectorsOf(pieces[i], sectorSize))
            return false;
    return true;
}

// Whether the loader's runs follow one another over every piece and belong
// to this file alone, so they can be given back and claimed again as pieces.
bool RunsOwnStretch(const std::vector<SectorRun*>& data, const std::vector<DataExtent>& pieces, uint32_t sectorSize) {
    uint64_t expected = pieces.front().sector;
    for (const SectorRun* run : data) {
        if (!run || run->start != expected || run->references != 1) return false;
        expected = run->End();
    }
    return expected >= uint64_t{pieces.back().sector} + SectorsOf(pieces.back(), sectorSize);
}

// Gives back the runs of `data` and claims each piece over the same sectors.
// false when a claim fails: the runs are then claimed again as they were
// and `data` holds them.
bool ClaimAsPieces(QuarnellMemMgr& mm, std::vector<SectorRun*>& data, const std::vector<DataExtent>& pieces,
                   uint32_t sectorSize, std::vector<SectorRun*>* out) {
    std::vector<std::pair<uint32_t, uint32_t>> old;
    for (SectorRun* run : data) {
        old.emplace_back(run->start, run->length);
        mm.Release(run);
    }
    for (const DataExtent& piece : pieces) {
        SectorRun* run = nullptr;
        if (mm.ClaimAt(&run, piece.sector, SectorsOf(piece, sectorSize), true) != kErrSuccess || !run) break;
        out->push_back(run);
    }
    if (out->size() == pieces.size()) return true;
    for (SectorRun* run : *out) mm.Release(run);
    out->clear();
    for (size_t i = 0; i < old.size(); ++i) {
        data[i] = nullptr;
        (void)mm.ClaimAt(&data[i], old[i].first, old[i].second, true);
    }
    return false;
}

}  // namespace

bool UdfDataInOneStretch(const QuarnellNodeObject& node, uint32_t* first) {
    volumefs::UdfFileMap map;
    return volumefs::HasUdfRecord(&node) && OneStretch(*node.owner, &node, &map, first);
}

int TakeLargeSizesFromUdf(QuarnellControl& control) {
    if (!control.udfFound || !control.imageFile || !control.root) return kErrSuccess;
    CorvinFile& file = *control.imageFile;
    if (file.Seek(0, 0, 2) != 0) return kErrSuccess;
    const uint64_t imageBytes = file.Tell();
    file.Seek(0, 0, 0);
    if (imageBytes <= kMaxRecordBytes) return kErrSuccess;
    // A record short of its file by a multiple of 4 GiB leaves at least that
    // much of the volume unclaimed by the tree: without such a gap the UDF
    // tree is not read a second time.
    const uint64_t hidden = (kMaxRecordBytes + 1) / control.sectorSize;
    const uint64_t claimed = control.memMgr.UsedSectors();
    if (control.volumeSpaceSize != 0 && control.volumeSpaceSize < claimed + hidden) return kErrSuccess;
    const std::map<uint32_t, uint64_t> large = LargeUdfFiles(control);
    if (large.empty()) return kErrSuccess;
    return ForEachFile(control.root, 0, [&](QuarnellNodeObject* node) -> int {
        const auto it = large.find(node->startSector);
        const bool oneRecord = node->Extras().extents.empty() && node->size != 0 &&
                               (node->isoRecord.size() < 2 || node->isoRecord[1] == 0) &&
                               node->Extras().udfRecord.Capacity() == 0 && node->Extras().hfsRecord.Capacity() == 0 &&
                               node->Extras().hfsPlusRecord.Capacity() == 0 && !node->Extras().zisofs.found;
        if (it == large.end() || !oneRecord || (it->second & kMaxRecordBytes) != node->size) return kErrSuccess;
        return SplitIntoExtents(control, node, it->second);
    });
}

bool KeepUdfFileInPlace(QuarnellNodeObject* node) {
    QuarnellControl& c = *node->owner;
    volumefs::UdfFileMap map;
    volumefs::UdfNodeRecord record;
    if (node->size == 0 || !volumefs::GetUdfRecord(node, &record) || !UdfFileInOneStretch(node, &map) ||
        record.runs.size() < map.extents.size())
        return false;
    // A file one record can hold stays one piece; a larger one is cut as its
    // records will name it.
    const bool large = node->size > kMaxRecordBytes;
    const std::vector<DataExtent> pieces = large ? Pieces(node->startSector, node->size, c.sectorSize)
                                                 : std::vector<DataExtent>{{node->startSector, uint32_t(node->size), 0}};
    if (pieces.empty()) return false;
    std::vector<SectorRun*> data(record.runs.begin(), record.runs.begin() + ptrdiff_t(map.extents.size()));
    std::vector<SectorRun*> runs;
    if (RunsArePieces(data, pieces, c.sectorSize)) {
        runs = data;
    } else if (RunsOwnStretch(data, pieces, c.sectorSize)) {
        if (!ClaimAsPieces(c.memMgr, data, pieces, c.sectorSize, &runs)) {
            std::copy(data.begin(), data.end(), record.runs.begin());
            (void)volumefs::SetUdfRecord(node, record);
            return false;
        }
    } else if (large) {
        // Shared with another entry: no copy could hold it, so its runs
        // stay as the loader claimed them.
        runs = data;
    } else {
        return false;
    }
    // The entry's and the allocation descriptors' runs go.
    if (node->dataRun) c.memMgr.Release(node->dataRun);
    for (size_t i = data.size(); i < record.runs.size(); ++i)
        if (record.runs[i]) c.memMgr.Release(record.runs[i]);
    node->dataRun = runs.front();
    for (size_t i = 1; i < runs.size(); ++i) node->EditExtras().extraRuns.Append(runs[i]);
    volumefs::ClearUdfRecord(node);
    if (large) {
        node->sectorCount = SectorsOf(pieces.front(), c.sectorSize);
        node->EditExtras().extents = pieces;
    }
    return true;
}

int CheckRecordableSizes(QuarnellControl& control, bool inPlace) {
    return ForEachFile(control.root, 0, [&](QuarnellNodeObject* node) -> int {
        if (node->size <= kMaxRecordBytes) return kErrSuccess;
        volumefs::UdfFileMap map;
        if (!inPlace) return static_cast<int>(kErrLargeFileInNewImage);
        if (!node->Extras().extents.empty() || UdfFileInOneStretch(node, &map)) return kErrSuccess;
        return static_cast<int>(kErrFileTooLarge);
    });
}

}  // namespace udflarge
