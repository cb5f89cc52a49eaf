/*
 * Builds and owns the partition list of a device. AddOrMergePartition drops a record that repeats
 * a known start with nearly the same size; otherwise AddPartition creates a TPartition for it and
 * copies the details found there back into the record. Partitions holds the records and owns the
 * objects, which stay alive until ClearPartitions. SearchLostPartitions sends recovered volumes
 * through the same merge. AddUnallocatedAreas lists whatever the records leave uncovered, so it
 * belongs after the real partitions have been added.
 */
#include "marlow/storage/storage_with_partitions.h"

#include <algorithm>
#include <cstring>

#include "marlow/storage/fs_detect.h"
#include "marlow/base/log.h"
#include "marlow/storage/partition_recovery.h"
#include "marlow/storage/segments.h"
#include "marlow/base/text_format.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/storage/volume_table.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int64_t kExactSizeLimit = 204800;  // sectors
constexpr int64_t kCloseSizeSlack = 4096;    // sectors

// First bytes of a hidden firmware partition of a portable player.
constexpr char kHiddenPlayerHeader[] =
    "{{~~  /-----\\   {{~~ /       \\  {{~~|         | {{~~| S T O P | {{~~|         | {{~~ \\       /  {{~~  \\-----/   ";

}  // namespace

// Up to 204800 sectors the sizes must be equal; above that they may differ by less than 4096. So
// 300000 and 296000 are close, while 204800 and 204799 are not.
bool SizesClose(int64_t a, int64_t b) {
    const int64_t l = std::max(a, b), s = std::min(a, b);
    if (l <= kExactSizeLimit) return l == s;
    // Subtracting as unsigned keeps the difference defined even for operands of opposite sign,
    // where a signed subtraction could overflow.
    return static_cast<uint64_t>(l) - static_cast<uint64_t>(s) < static_cast<uint64_t>(kCloseSizeSlack);
}

TStorageWithPartitions::~TStorageWithPartitions() { ClearPartitions(); }

TPartition* TStorageWithPartitions::Partition(int32_t index) {
    if (index < 0 || index >= PartitionCount()) return nullptr;
    return Partitions[static_cast<size_t>(index)].Partition;
}

void TStorageWithPartitions::ClearPartitions() {
    // Pointers obtained from Partition() or from the records dangle after this. Records without a
    // partition hold null, which delete accepts.
    for (TPartitionInformation& r : Partitions) delete r.Partition;
    Partitions.clear();
}

int32_t TStorageWithPartitions::AddPartition(const TPartitionInformation& source) {
    TPartitionInformation info = source;
    // The copy must not keep a pointer from the source record, or two records could own one object
    // and ClearPartitions would delete it twice.
    info.Partition = nullptr;
    // Set before the constructor call, because the partition is built from this record.
    if (info.Kind == kPartUnallocated && info.Size < kSmallUnallocatedArea) info.Hidden = true;
    auto* partition = new TPartition(this, info);
    if (info.TypeText.empty() && info.Kind != kPartUserSecond) {
        TBootSectorInformation serial;
        partition->ReadVolumeSerial(serial);
        // Words[1] lands above the low 32 bits, and GetVolumePathBySerial finds no path unless
        // those upper bits are zero.
        const int64_t value = static_cast<int64_t>(serial.Words[0] | (static_cast<uint64_t>(serial.Words[1]) << 32));
        std::string path;
        GetVolumePathBySerial(value, path);
        if (!path.empty()) {
            info.VolumePath = path;
            info.TypeText = ReplaceColonBackslash(path);
        }
    }
    // The partition was built before the path lookup, so the texts are passed on to it here, while
    // type and label travel the other way, from the partition into the record.
    partition->Info.TypeText = info.TypeText;
    partition->Info.VolumePath = info.VolumePath;
    info.Type = partition->Info.Type;
    info.Type2 = partition->Info.Type2;
    info.Label = partition->Info.Label;
    info.Partition = partition;
    if (Flags & kStorageAddedByUser) partition->Flags |= kStorageAddedByUser;
    // Only a partition whose type is still 0 is probed. The sector size test guarantees that the
    // 112 bytes compared below lie inside the buffer.
    if (info.Type == 0 && partition->SectorCount > 0 && SectorSize >= 512) {
        std::vector<uint8_t> sector(static_cast<size_t>(SectorSize), 0);
        if (partition->Open(true, false, false)) {
            if (partition->ReadSectors(sector.data(), 1, 0) &&
                std::memcmp(sector.data(), kHiddenPlayerHeader, 112) == 0)
                info.Label = partition->Info.Label = u"Hidden iPod Volume";
            partition->Close(false);
        }
    }
    Partitions.push_back(info);
    LogFormat("__Partition: %s:\\  %lld %lld", info.TypeText.c_str(), static_cast<long long>(info.Start),
              static_cast<long long>(info.Size));
    return static_cast<int32_t>(Partitions.size()) - 1;
}

// Returns true only when a record was added. On a match the existing record stays and can only
// grow: a smaller size leaves it as it is.
bool TStorageWithPartitions::AddOrMergePartition(const TPartitionInformation& info) {
    for (TPartitionInformation& r : Partitions) {
        if (r.Start != info.Start || !SizesClose(r.Size, info.Size)) continue;
        if (info.Size > r.Size) {
            r.Size = info.Size;
            if (TPartition* p = r.Partition) {
                // Record and partition must grow together, since ReadSectors checks against the
                // partition's SectorCount and would refuse the added sectors.
                p->Info.Size = p->SectorCount = info.Size;
                p->ByteSize = static_cast<uint64_t>(info.Size) * static_cast<uint64_t>(p->SectorSize);
            }
        }
        return false;
    }
    if (listOnly_) {
        Partitions.push_back(info);
        // The list must not own or point to a partition here, whatever the given record carried.
        Partitions.back().Partition = nullptr;
        return true;
    }
    AddPartition(info);
    return true;
}

// The result points into Partitions, so it is valid only until that vector changes.
const TPartitionInformation* TStorageWithPartitions::PartitionEndingAtRaidSuperblock() const {
    const int64_t own = LinuxRaidSuperblockOffset(ByteSize);
    if (own < 0 || SectorSize <= 0) return nullptr;
    for (const TPartitionInformation& p : Partitions) {
        // Records reaching past the device are skipped; comparing Size with SectorCount - Start
        // avoids adding two large numbers.
        if ((p.Kind != kPartMbr && p.Kind != kPartGpt) || p.Start < 0 || p.Size <= 0 || p.Start > SectorCount ||
            p.Size > SectorCount - p.Start)
            continue;
        const int64_t at = LinuxRaidSuperblockOffset(static_cast<uint64_t>(p.Size) * static_cast<uint64_t>(SectorSize));
        // The partition's own superblock offset counts from its start, so the start in bytes is
        // added before comparing it with the device's offset.
        if (at >= 0 && p.Start * SectorSize + at == own) return &p;
    }
    return nullptr;
}

int32_t TStorageWithPartitions::AddVirtualPartition(const std::string& name, int32_t type, int64_t first,
                                                    int64_t count, bool secondKind) {
    TPartitionInformation info;
    info.Kind = secondKind ? kPartUserSecond : kPartUser;
    info.Start = first;
    info.Size = count;
    info.Label = Utf8ToWide(name);
    if (type != -1) info.Type = info.Type2 = static_cast<uint8_t>(type);
    // The device is held open around AddPartition, which reads the volume serial and perhaps the
    // first sector of the new partition.
    if (!Open(true, false, false)) return 0;
    const int32_t index = AddPartition(info);
    Close(false);
    return index;
}

void TStorageWithPartitions::SearchLostPartitions() {
    TPartitionRecovery recovery(*this);
    if (IsLinuxRaidV1Member(*this)) recovery.SetMembers.push_back({0, SectorCount, false});
    // Every record is made known to the search, even one without a partition; only those with a
    // partition can be tested for set membership.
    for (const TPartitionInformation& p : Partitions) {
        recovery.Known.emplace_back(p.Start, p.Size);
        if (!p.Partition) continue;
        // A dynamic disk's volumes are read through their set alone: one
        // found at the start of the data area may go on on another disk.
        if (p.Partition->SetPart == TSetPart::DynamicDisk) recovery.SetMembers.push_back({p.Start, p.Size, true});
        else if (IsLinuxRaidVolume(*p.Partition)) recovery.SetMembers.push_back({p.Start, p.Size, true});
        else if (IsLinuxRaidV1Member(*p.Partition)) recovery.SetMembers.push_back({p.Start, p.Size, false});
    }
    // Each hit goes into Partitions while Run is working. The loop above has ended by then, so
    // growing the vector disturbs no iteration.
    recovery.OnFound = [this](uint8_t type, int32_t index, uint16_t sectorSize, int64_t size, int64_t start) {
        AddRecoveredPartition(type, index, sectorSize, size, start);
    };
    recovery.Run();
}

void TStorageWithPartitions::AddRecoveredPartition(uint8_t type, int32_t, uint16_t, int64_t size, int64_t start) {
    TPartitionInformation info;
    info.Kind = kPartMbr;
    info.Start = start;
    info.Size = size;
    info.Type = info.Type2 = type;
    AddOrMergePartition(info);
}

std::u16string TStorageWithPartitions::AreaDeviceName() { return StorageName(); }

void TStorageWithPartitions::AddUnallocatedAreas() {
    if (SectorCount <= 0) return;
    TSegments segments(0, SectorCount - 1);
    const std::vector<TPartitionInformation> listed = Partitions;
    for (const TPartitionInformation& r : listed) {
        if (r.Start < 0 || r.Size <= 0 || r.Start >= SectorCount) continue;
        // The end is exclusive and clipped to the device: with 100 sectors, a record of 20 sectors
        // at 90 gives 100, and 90..99 is marked used.
        const int64_t end = r.Size > SectorCount - r.Start ? SectorCount : r.Start + r.Size;
        // Records of free areas count as used too, so a second call does not list the same areas
        // again.
        segments.AddUsed(r.Start, end - 1);
    }
    std::vector<TRange> free;
    segments.GetFree(free);
    const std::u16string device = AreaDeviceName();
    for (const TRange& range : free) {
        TPartitionInformation info;
        info.Kind = kPartUnallocated;
        info.Start = range.Start;
        // Both ends of a range are inclusive, hence the 1: 20..99 holds 80 sectors.
        info.Size = range.End - range.Start + 1;
        info.Label = u"Unallocated space (" + device + u" " + PositionText(range.Position) + u")";
        AddPartition(info);
    }
}
