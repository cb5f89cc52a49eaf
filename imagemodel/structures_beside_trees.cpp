#include "imagemodel/structures_beside_trees.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/session_checksums.h"
#include "volumefs/apple_partition_map.h"
#include "volumefs/checksum_tags.h"
#include "volumefs/partition_tables.h"
#include "volumefs/image_read.h"
#include "volumefs/volume_descriptor.h"

namespace volumefs {

namespace {

struct SectorRange {
    uint32_t first = 0;
    uint32_t end = 0;  // exclusive
};

// The sectors a byte range touches, cut at `limit`.
SectorRange SectorsOf(uint64_t startByte, uint64_t endByte, uint32_t sectorSize, uint32_t limit) {
    const uint64_t first = startByte / sectorSize;
    const uint64_t end = (endByte + sectorSize - 1) / sectorSize;
    SectorRange range;
    range.first = static_cast<uint32_t>(std::min<uint64_t>(first, limit));
    range.end = static_cast<uint32_t>(std::min<uint64_t>(end, limit));
    return range;
}

// Claims the free parts of a range for as long as the image is open; parts
// the loaders already claimed stay as they are.
void HoldFreeSectors(QuarnellMemMgr& sectors, SectorRange range) {
    for (uint32_t at = range.first; at < range.end;) {
        uint64_t next = uint64_t{at} + 1;
        if (const SectorRun* free = sectors.FindFreeRun(at)) {
            next = std::min<uint64_t>(range.end, free->End());
            sectors.ClaimAt(nullptr, at, static_cast<uint32_t>(next - at), true);
        } else if (const SectorRun* used = sectors.FindUsedRun(at)) {
            next = std::min<uint64_t>(range.end, used->End());
        }
        at = static_cast<uint32_t>(next);
    }
}

bool AllClaimed(QuarnellMemMgr& sectors, SectorRange range) {
    for (uint32_t at = range.first; at < range.end;) {
        const SectorRun* used = sectors.FindUsedRun(at);
        if (!used || sectors.FindFreeRun(at)) return false;
        at = static_cast<uint32_t>(std::min<uint64_t>(range.end, used->End()));
    }
    return true;
}

// An HFS partition without a volume may be left to the update only when the
// image holds all of it and the loaders own every sector of it inside the
// volume (past the volume the update leaves the file's sectors alone).
bool IsAccountedFor(QuarnellControl& c, const ImageReadFn& read, const ApplePartition& partition,
                    uint32_t volumeEnd) {
    if (partition.bytes == 0 || partition.startByte > UINT64_MAX - partition.bytes) return false;
    std::array<uint8_t, 1> last{};
    if (!read(partition.startByte + partition.bytes - 1, last)) return false;
    return AllClaimed(c.memMgr,
                      SectorsOf(partition.startByte, partition.startByte + partition.bytes, c.sectorSize, volumeEnd));
}

// A partition that starts inside the volume with a descriptor set of its own
// (a disk that boots from such a partition mounts that one): its descriptors
// and directories are a second copy of the tree, which the update would leave
// pointing at sectors it reuses.
bool HasIsoVolumeInPartition(const ImageReadFn& read, uint32_t sectorSize, uint32_t volumeEnd) {
    std::array<uint8_t, 7> head{};
    for (uint64_t start : PartitionStartBytes(read)) {
        if (start % sectorSize != 0) continue;
        const uint64_t descriptor = start / sectorSize + kFirstDescriptorSector;
        if (descriptor >= volumeEnd || !read(descriptor * sectorSize, head)) continue;
        if (head[0] == kDescriptorPrimary && std::memcmp(&head[1], "CD001", 5) == 0) return true;
    }
    return false;
}

// Folders nested deeper than this are not searched for boot files.
constexpr int kMaxTreeDepth = 256;

void CollectFileStarts(const QuarnellNodeObject* node, int depth, std::set<uint32_t>& starts) {
    if (node->IsFile() && node->sectorCount > 0) starts.insert(node->startSector);
    if (!node->IsDirectory() || depth >= kMaxTreeDepth) return;
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(node)->children)
        if (child) CollectFileStarts(child, depth + 1, starts);
}

// A boot image that no tree names is claimed only as far as its catalog entry
// says, and a loader without a length of its own says only how much of it the
// firmware loads. Writers lay a file out without gaps, so the rest of it is
// the free stretch that follows, up to the next structure the loaders know:
// that stretch is held.
void HoldHiddenBootImageTails(QuarnellControl& c, uint32_t volumeEnd) {
    std::vector<uint32_t> images;
    if (c.bootImageRun) images.push_back(c.bootImageSector);
    for (int i = 0; i < c.bootEntrySectors.Count(); ++i) images.push_back(c.bootEntrySectors[i]);
    if (images.empty() || !c.root) return;
    std::set<uint32_t> fileStarts;
    CollectFileStarts(c.root, 0, fileStarts);
    for (uint32_t start : images) {
        if (fileStarts.count(start)) continue;
        const SectorRun* image = c.memMgr.FindUsedRun(start);
        if (!image || image->End() >= volumeEnd) continue;
        const auto end = static_cast<uint32_t>(image->End());
        if (const SectorRun* rest = c.memMgr.FindFreeRun(end))
            HoldFreeSectors(c.memMgr, {end, static_cast<uint32_t>(std::min<uint64_t>(rest->End(), volumeEnd))});
    }
}

}  // namespace

void AccountForStructuresBesideTrees(QuarnellControl& c, CorvinFile* file) {
    c.checksumTagSectors.clear();
    c.hfsMapWithoutVolume = false;
    c.isoVolumeInPartition = false;
    if (!file) return;
    const ImageReadFn read = CorvinFileReader(file);
    const uint32_t volumeEnd = std::min(c.volumeSpaceSize, c.memMgr.Capacity());

    GptBackup gpt;
    if (FindGptBackup(read, gpt)) {
        HoldFreeSectors(c.memMgr, SectorsOf(gpt.entriesStart, gpt.entriesEnd, c.sectorSize, volumeEnd));
        HoldFreeSectors(c.memMgr, SectorsOf(gpt.headerByte, gpt.headerByte + kGptBlockSize, c.sectorSize, volumeEnd));
    }

    HoldHiddenBootImageTails(c, volumeEnd);
    c.isoVolumeInPartition = HasIsoVolumeInPartition(read, c.sectorSize, volumeEnd);

    if (c.pvdSector != 0 && c.terminatorSector != 0 && c.terminatorSector < UINT32_MAX) {
        for (uint32_t sector : FindChecksumTags(read, c.sectorSize, c.terminatorSector + 1))
            if (sector < volumeEnd) c.checksumTagSectors.push_back(sector);
    }
    sessionsums::FindChecksumArray(c, file);

    if (!c.hfsFound && !c.hfsPlusFound) {
        const HFSVolumeLocation apple = FindHFSVolume(read);
        // A volume found yet not recorded lies beyond the blocks the control
        // can name; it is refused all the same.
        c.hfsMapWithoutVolume =
            apple.kind != HFSKind::None ||
            (apple.mapNamesHfs && !IsAccountedFor(c, read, apple.unreadPartition, volumeEnd));
    }
}

int BlankChecksumTags(QuarnellControl& c, CorvinOuputControl& out) {
    if (c.checksumTagSectors.empty()) return kErrSuccess;
    const std::vector<uint8_t> zeros(c.sectorSize, 0);
    for (uint32_t sector : c.checksumTagSectors) {
        // A sector the layout took holds new data now, and no tag.
        if (!c.memMgr.FindFreeRun(sector)) continue;
        if (out.WriteAt64(zeros.data(), uint64_t{sector} * c.sectorSize, zeros.size()) != 0) return kErrFailed;
    }
    return kErrSuccess;
}

}  // namespace volumefs
