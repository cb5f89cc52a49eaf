/*
 * Searches a device for volumes by their own on-disk structures and collects them as candidates.
 * Three passes run in turn: a chain forward from sector 63, a chain backward from the last sector,
 * and probes at 1 MiB boundaries in the space left uncovered. Each probe reads a sector,
 * recognises a boot sector or an Ext superblock, looks for the structures it points to, and offers
 * the volume; a volume met twice is merged into one candidate. The passes share one sector buffer
 * and one count of failed reads, so they cannot run side by side.
 */
#include "marlow/storage/partition_recovery.h"

#include <algorithm>
#include <cstring>

#include "marlow/storage/boot_sector_layout.h"
#include "marlow/storage/byte_read.h"
#include "marlow/storage/segments.h"
#include "marlow/storage/storage.h"

namespace {

constexpr int64_t kForwardStart = 63;
constexpr int kMaxVolumes = 100;
constexpr int kMaxBackwardProbes = 100;
// After a miss at the last sector, the backward pass tries again this far
// before the end (a volume that ends short of a cylinder boundary).
constexpr int64_t kBackwardJump = 5103;
// A FAT32 volume keeps a copy of its boot sector in sector 6, so a copy at 2054 means a start at
// 2048.
constexpr int64_t kFat32BackupDistance = 6;
// Partitioning tools of the last fifteen years start volumes on 1 MiB
// boundaries; the aligned pass probes those in the space no volume covers.
constexpr int64_t kAlignBytes = 1 << 20;
// A 4 TiB disk without any table is probed whole; beyond that the pass stops.
constexpr int64_t kMaxAlignedProbes = int64_t{1} << 22;
// Reads that fail one after another mean a truncated or failing medium.
constexpr int kMaxFailedReads = 64;
constexpr int64_t kProgressEvery = 4096;

// The Ext superblock and the few fields that place and size a volume.
namespace extsb {
constexpr int64_t kOffset = 1024;
constexpr size_t kSize = 1024;
constexpr size_t kInodesCount = 0;
constexpr size_t kBlocksLo = 4;
constexpr size_t kFirstDataBlock = 20;
constexpr size_t kLogBlockSize = 24;
constexpr size_t kBlocksPerGroup = 32;
constexpr size_t kInodesPerGroup = 40;
constexpr size_t kMagic = 56;
constexpr uint16_t kMagicValue = 0xEF53;
constexpr size_t kFeatureCompat = 92;
constexpr size_t kFeatureIncompat = 96;
constexpr size_t kUuid = 104;
constexpr size_t kUuidSize = 16;
constexpr size_t kBlocksHi = 0x150;
constexpr size_t kBackupGroups = 0x24C;
constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kMaxLogBlockSize = 6;  // 64 KiB blocks
constexpr uint8_t kLinuxType = 0x83;
}  // namespace extsb

using Wide = __int128;

// A sector address computed from on-disk values, or -1 when it cannot be one.
int64_t SectorOrNone(Wide value) {
    return value < 0 || value > static_cast<Wide>(INT64_MAX) ? -1 : static_cast<int64_t>(value);
}

// Stops at INT64_MAX instead of wrapping, so an absurd on-disk address stays huge and is not
// mistaken for a nearby sector. Cluster 786432 at 8 sectors gives 6291456.
int64_t ClusterSector(uint64_t cluster, uint8_t sectorsPerCluster) {
    const Wide v = static_cast<Wide>(cluster) * sectorsPerCluster;
    return v > static_cast<Wide>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

bool OemIsNtfs(const uint8_t* s) {
    static const char kName[] = "NTFS    ";
    for (int i = 0; i < 8; ++i) {
        char c = static_cast<char>(s[bootsector::kOemName + i]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace

// Fills info with the places of the MFT and its mirror, in sectors from the volume's start.
// ProbeSector must still confirm them, as only the boot sector itself is looked at here.
bool IsNtfsBootSector(const uint8_t* s, TBootRecordInfo& info) {
    if (!OemIsNtfs(s) || Le32(s + bootsector::kNtfsMarker) != bootsector::kNtfsMarkerValue) return false;
    info.TotalSectors = Le64(s + bootsector::kNtfsTotal);
    info.FirstStructure = ClusterSector(Le64(s + bootsector::kNtfsMft), s[bootsector::kSectorsPerCluster]);
    info.SecondStructure = ClusterSector(Le64(s + bootsector::kNtfsMftMirror), s[bootsector::kSectorsPerCluster]);
    info.FsName = "NTFS";
    info.Type = 0x07;
    return true;
}

bool IsFatBootSector(const uint8_t* s, TBootRecordInfo& info) {
    if (!((s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9)) return false;
    const uint16_t bps = Le16(s + bootsector::kBytesPerSector);
    if (bps == 0 || bps % 512 != 0) return false;
    const uint8_t spc = s[bootsector::kSectorsPerCluster];
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    int64_t total = Le16(s + bootsector::kTotal16);
    if (total == 0) total = Le32(s + bootsector::kTotal32);
    const uint16_t fat16 = Le16(s + bootsector::kFatSize16);
    const int64_t fatSize = fat16 != 0 ? fat16 : Le32(s + bootsector::kFatSize32);
    const int64_t rootSectors = (int64_t{Le16(s + bootsector::kRootEntries)} * 32 + bps - 1) / bps;
    const int64_t reserved = Le16(s + bootsector::kReserved);
    const int64_t fats = s[bootsector::kFatCount];
    // The cluster count alone decides the kind. A 1.44 MB floppy has 2880 sectors, 14 for the root
    // directory, 1 reserved and 2 FATs of 9, which leaves 2847 clusters and makes it FAT12.
    const int64_t clusters = (total - rootSectors - reserved - fatSize * fats) / spc;
    info.TotalSectors = static_cast<uint64_t>(total);
    info.FirstFat = static_cast<uint32_t>(reserved);
    if (clusters <= bootsector::kMaxFat12Clusters || clusters <= bootsector::kMaxFat16Clusters) {
        const bool fat12 = clusters <= bootsector::kMaxFat12Clusters;
        info.FsName = fat12 ? "Fat12" : "Fat16";
        info.Type = fat12 ? 0x01 : 0x04;
        info.SecondFat = static_cast<uint32_t>(reserved + fat16);
        info.FirstStructure = reserved + fats * fat16;
    } else {
        info.FsName = "Fat32";
        info.Type = 0x0B;
        const int64_t fat32 = Le32(s + bootsector::kFatSize32);
        info.SecondFat = static_cast<uint32_t>(reserved + fatSize);
        info.FirstStructure = reserved + fat32 * fats + (int64_t{Le32(s + bootsector::kRootCluster)} - 2) * spc;
    }
    info.SecondStructure = info.FirstStructure;
    return true;
}

bool IsExtSuperblock(const uint8_t* sb, uint32_t sectorSize, TBootRecordInfo& info) {
    using namespace extsb;
    if (sectorSize == 0 || Le16(sb + kMagic) != kMagicValue) return false;
    const uint32_t logBlock = Le32(sb + kLogBlockSize);
    if (logBlock > kMaxLogBlockSize) return false;
    const uint64_t blockSize = uint64_t{1024} << logBlock;
    const uint32_t perGroup = Le32(sb + kBlocksPerGroup);
    const uint32_t firstData = Le32(sb + kFirstDataBlock);
    // One block of bitmap covers a group, so a group has at most eight blocks per byte of a block.
    // Block 0 is left out of the groups only with 1 KiB blocks, where the superblock fills block
    // 1.
    if (perGroup == 0 || perGroup > blockSize * 8 || firstData != (blockSize == 1024 ? 1u : 0u)) return false;
    if (Le32(sb + kInodesCount) == 0 || Le32(sb + kInodesPerGroup) == 0) return false;
    uint64_t blocks = Le32(sb + kBlocksLo);
    if ((Le32(sb + kFeatureIncompat) & kIncompat64Bit) != 0) blocks |= uint64_t{Le32(sb + kBlocksHi)} << 32;
    // The cap of 2^48 blocks keeps the sector count in range: 64 KiB blocks on 512-byte sectors
    // multiply it by 128, giving 2^55.
    if (blocks <= firstData || blocks > (uint64_t{1} << 48) || blockSize % sectorSize != 0) return false;
    info.TotalSectors = blocks * (blockSize / sectorSize);
    // Group 1 holds a copy of the superblock unless the volume keeps its
    // copies elsewhere (or has one group): 0 then means none to confirm.
    const bool oneGroup = blocks - firstData <= perGroup;
    // With sparse_super2 the superblock names the groups that hold copies, in two slots, so group
    // 1 counts only when it is in one of them.
    const bool copyInGroupOne = (Le32(sb + kFeatureCompat) & kCompatSparseSuper2) == 0 ||
                                Le32(sb + kBackupGroups) == 1 || Le32(sb + kBackupGroups + 4) == 1;
    // With 4 KiB blocks, 32768 to a group and 512-byte sectors, the copy lies at 32768 * 8 =
    // 262144.
    info.FirstStructure =
        oneGroup || !copyInGroupOne ? 0 : static_cast<int64_t>((firstData + uint64_t{perGroup}) * (blockSize / sectorSize));
    info.SecondStructure = info.FirstStructure;
    info.FsName = "Ext";
    info.Type = kLinuxType;
    return true;
}

bool HasFatSignature(const uint8_t* s, const TBootRecordInfo& info) {
    static const uint8_t k12[] = {0xF0, 0xFF, 0xFF};
    static const uint8_t k16[] = {0xF8, 0xFF, 0xFF, 0xFF};
    // Entry 1 of FAT32 has 28 bits; formatters differ in the 4 reserved bits above them.
    static const uint8_t k32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF};
    if (info.FsName == "Fat12") return std::memcmp(s, k12, sizeof k12) == 0;
    if (info.FsName == "Fat16") return std::memcmp(s, k16, sizeof k16) == 0;
    if (info.FsName == "Fat32") return std::memcmp(s, k32, sizeof k32) == 0 && (s[7] & 0x0F) == 0x0F;
    return false;
}

// Counts failures in a row and starts over at the first success; AlignedPass gives up when the
// count reaches its limit. The lookups below read into buffers of their own, so they change
// neither the count nor the sector being probed.
bool TPartitionRecovery::ReadProbe(int64_t sector) {
    const bool read = sector >= 0 && Storage.ReadSectors(SectorBuffer.data(), 1, sector);
    failedReads_ = read ? 0 : failedReads_ + 1;
    return read;
}

bool TPartitionRecovery::SectorStartsWith(int64_t sector, const char* text) {
    std::vector<uint8_t> buffer(SectorBuffer.size());
    if (sector < 0 || !Storage.ReadSectors(buffer.data(), 1, sector)) return false;
    return std::memcmp(buffer.data(), text, std::strlen(text)) == 0;
}

bool TPartitionRecovery::Readable(int64_t sector) {
    std::vector<uint8_t> buffer(SectorBuffer.size());
    return sector >= 0 && Storage.ReadSectors(buffer.data(), 1, sector);
}

bool TPartitionRecovery::FatAt(int64_t sector, const TBootRecordInfo& info) {
    std::vector<uint8_t> buffer(SectorBuffer.size());
    if (sector < 0 || !Storage.ReadSectors(buffer.data(), 1, sector)) return false;
    return HasFatSignature(buffer.data(), info);
}

// Turns a confirmed probe into a candidate. Either the sector is the boot sector itself and the
// volume starts at s, or it is the copy and the start lies backupShift before it; c is written
// only when the answer is true.
bool TPartitionRecovery::Offer(TRecoveredVolume& c, bool boot, bool backup, int64_t s, int64_t backupShift,
                               uint64_t size, uint8_t type) {
    // Neither reading confirmed means a stray sector; both at once leave the start undecided.
    if (boot == backup) return false;
    // Sizes of 0, or of more bytes than a 64-bit count holds, are no volume.
    if (size == 0 || size > static_cast<uint64_t>(INT64_MAX / std::max<int64_t>(Storage.SectorSize, 1))) return false;
    const int64_t start = boot ? s : SectorOrNone(static_cast<Wide>(s) - backupShift);
    if (start < 0) return false;
    // A volume that runs past the end of a cut image is offered all the
    // same, read from the part present; one that starts in a set's member is
    // the set's.
    for (const TSetMemberArea& area : SetMembers) {
        if (start < area.Start || start - area.Start >= area.Size) continue;
        // With SetRead on, anything that starts in the area is refused. Otherwise a volume may
        // stay if it fits: 1000 sectors at the start of a 1000-sector area pass, 1001 do not.
        if (area.SetRead || size > static_cast<uint64_t>(area.Size - (start - area.Start))) return false;
    }
    c = {};
    c.Start = start;
    c.Size = static_cast<int64_t>(size);
    c.BootAt = boot ? s : -1;
    c.BackupAt = boot ? -1 : s;
    c.Found = true;
    c.Type = type;
    AddCandidate(c);
    return true;
}

// The superblock lies 1024 bytes into the volume whatever the sector size, so it is read by byte
// offset.
bool TPartitionRecovery::ProbeExt(TRecoveredVolume& c, int64_t s) {
    std::vector<uint8_t> sb(extsb::kSize);
    const Wide at = static_cast<Wide>(s) * Storage.SectorSize + extsb::kOffset;
    if (at > static_cast<Wide>(INT64_MAX) || !Storage.ReadAt(sb.data(), static_cast<int64_t>(sb.size()), static_cast<int64_t>(at)))
        return false;
    TBootRecordInfo info;
    if (!IsExtSuperblock(sb.data(), static_cast<uint32_t>(Storage.SectorSize), info)) return false;
    if (info.FirstStructure != 0) {
        // The copy starts its block, and names the same volume.
        std::vector<uint8_t> copy(extsb::kSize);
        const Wide copyAt = (static_cast<Wide>(s) + info.FirstStructure) * Storage.SectorSize;
        if (copyAt > static_cast<Wide>(INT64_MAX) ||
            !Storage.ReadAt(copy.data(), static_cast<int64_t>(copy.size()), static_cast<int64_t>(copyAt)))
            return false;
        if (Le16(copy.data() + extsb::kMagic) != extsb::kMagicValue ||
            std::memcmp(copy.data() + extsb::kUuid, sb.data() + extsb::kUuid, extsb::kUuidSize) != 0)
            return false;
    }
    return Offer(c, true, false, s, 0, info.TotalSectors, info.Type);
}

bool TPartitionRecovery::ProbeSector(TRecoveredVolume& c, int64_t s) {
    if (!ReadProbe(s)) return false;
    const uint8_t* b = SectorBuffer.data();
    // An Ext volume need not carry a boot signature, so its absence leads to the Ext probe rather
    // than to a miss.
    if (b[510] != 0x55 || b[511] != 0xAA) return ProbeExt(c, s);
    TBootRecordInfo info;
    if (IsNtfsBootSector(b, info)) {
        const Wide total = static_cast<Wide>(info.TotalSectors);
        const bool boot = SectorStartsWith(SectorOrNone(static_cast<Wide>(s) + info.FirstStructure), "FILE") &&
                          SectorStartsWith(SectorOrNone(static_cast<Wide>(s) + info.SecondStructure), "FILE");
        // The copy of an NTFS boot sector sits TotalSectors after the first. For a volume at 2048
        // with a total of 204799 it is at 206847, and subtracting the total brings its MFT address
        // back to the same base.
        const Wide backupMft = static_cast<Wide>(s) + info.FirstStructure - total;
        const bool backup = backupMft > 0 && SectorStartsWith(SectorOrNone(backupMft), "FILE") &&
                            SectorStartsWith(SectorOrNone(static_cast<Wide>(s) + info.SecondStructure - total), "FILE");
        const int64_t shift = info.TotalSectors > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                  : static_cast<int64_t>(info.TotalSectors);
        // The total leaves out the sector of the copy, hence the + 1: 204799 becomes a volume of
        // 204800.
        return Offer(c, boot, backup, s, shift, info.TotalSectors + 1, info.Type);
    }
    if (IsFatBootSector(b, info)) {
        // Takes the supposed start of the volume and asks for a readable root directory and a
        // signature in at least one FAT, so one damaged FAT does not hide the volume.
        const auto confirmed = [&](Wide base) {
            return Readable(SectorOrNone(base + info.FirstStructure)) &&
                   (FatAt(SectorOrNone(base + info.FirstFat), info) || FatAt(SectorOrNone(base + info.SecondFat), info));
        };
        const bool boot = confirmed(s);
        const bool backup = confirmed(static_cast<Wide>(s) - kFat32BackupDistance);
        return Offer(c, boot, backup, s, kFat32BackupDistance, info.TotalSectors, info.Type);
    }
    return ProbeExt(c, s);
}

// Start and size together identify a volume. A second find, such as the copy after the boot
// sector, adds its position to the first, and OnFound is not called again.
void TPartitionRecovery::AddCandidate(const TRecoveredVolume& c) {
    const int32_t index = FindCandidate(c);
    if (index < 0) {
        Candidates.push_back(c);
        if (OnFound)
            OnFound(c.Type, static_cast<int32_t>(Candidates.size()) - 1, static_cast<uint16_t>(Storage.SectorSize),
                    c.Size, c.Start);
        return;
    }
    TRecoveredVolume& e = Candidates[static_cast<size_t>(index)];
    if (c.BootAt != -1) e.BootAt = c.BootAt;
    if (c.BackupAt != -1) e.BackupAt = c.BackupAt;
    if (c.Found) e.Found = true;
    if (c.Type != e.Type) e.Type = 0;
}

int32_t TPartitionRecovery::FindCandidate(const TRecoveredVolume& c) const {
    for (size_t i = 0; i < Candidates.size(); ++i)
        if (Candidates[i].Start == c.Start && Candidates[i].Size == c.Size) return static_cast<int32_t>(i);
    return -1;
}

void TPartitionRecovery::Run() {
    if (Storage.SectorSize < 512 || Storage.SectorCount <= 0) return;
    SectorBuffer.assign(static_cast<size_t>(Storage.SectorSize), 0);
    const int64_t count = Storage.SectorCount;
    int volumes = 0;
    TRecoveredVolume c;
    for (int64_t s = kForwardStart; s < count;) {
        Storage.SetReadAhead(false);
        // The chain breaks at the first miss: where one volume ends is the only hint of where the
        // next begins.
        if (!ProbeSector(c, s)) break;
        if (++volumes > kMaxVolumes) return;
        if (c.Size > count - s) break;  // the next volume would lie past the end
        s += c.Size;
    }
    int probes = 0;
    for (int64_t s = count - 1; s > 0;) {
        Storage.SetReadAhead(false);
        const bool first = s == count - 1;
        if (++probes > kMaxBackwardProbes) break;
        if (ProbeSector(c, s)) {
            // With the decrement below this lands on the sector before the volume: a copy at
            // 206847 of a volume of 204800 leads to 2047.
            s = s - c.Size + 1;
        } else if (first) {
            s = count - kBackwardJump;
        } else {
            break;
        }
        s -= 1;
    }
    AlignedPass(volumes);
    SectorBuffer.clear();
}

void TPartitionRecovery::AlignedPass(int& volumes) {
    // That is 2048 sectors of 512 bytes, or 256 of 4096; a sector above 1 MiB gives 0 and no pass.
    const int64_t step = kAlignBytes / Storage.SectorSize;
    const int64_t count = Storage.SectorCount;
    if (step <= 0 || count <= step) return;
    TSegments segments(0, count - 1);
    const auto use = [&](int64_t start, int64_t size) {
        if (start < 0 || size <= 0 || start >= count) return;
        segments.AddUsed(start, size > count - start ? count - 1 : start + size - 1);
    };
    for (const auto& [start, size] : Known) use(start, size);
    for (const TRecoveredVolume& v : Candidates) use(v.Start, v.Size);
    TarrRange free;
    segments.GetFree(free);
    // Up to the next boundary at or after `sector`; -1 past the end.
    const auto boundary = [&](Wide sector) -> int64_t {
        // Rounds up: with a step of 2048, sectors 63 and 2048 both give 2048, and 2049 gives 4096.
        const Wide b = (sector + step - 1) / step * step;
        return b >= count ? -1 : static_cast<int64_t>(b);
    };
    // A probe decides on the boot sector and the Ext superblock behind it.
    const int64_t span = std::max<int64_t>(1, (extsb::kOffset + static_cast<int64_t>(extsb::kSize) + Storage.SectorSize - 1) /
                                                  Storage.SectorSize);
    int64_t probes = 0;
    failedReads_ = 0;
    TRecoveredVolume c;
    for (const TRange& range : free) {
        for (int64_t s = boundary(range.Start); s >= 0 && s <= range.End;) {
            if (++probes > kMaxAlignedProbes || failedReads_ >= kMaxFailedReads) return;
            if (probes % kProgressEvery == 0 && Storage.Progress &&
                !Storage.Progress(static_cast<int32_t>(static_cast<Wide>(s) * 100 / count), ""))
                return;
            // A mostly empty sparse image would otherwise have millions of
            // zero sectors read from its holes; a probe over zeros finds nothing.
            const int64_t data = Storage.NextDataSector(s);
            // The probe's whole window is a hole. Its span is 4 sectors of 512 bytes, or 1 of
            // 4096.
            if (data - s >= span) {
                // Goes to the first boundary whose window can reach the data. With data at 10241,
                // a step of 2048 and a span of 4, that is 10240, as its window ends at 10243.
                const int64_t next = boundary(static_cast<Wide>(data) - span + 1);
                // Counts the boundaries passed over, without s, which is already counted: from
                // 2048 to 10240 they are 4096, 6144 and 8192, so 3.
                const int64_t skipped = next < 0 || next > range.End ? (range.End - s) / step : (next - s) / step - 1;
                const int64_t before = probes;
                probes += skipped;
                // A skip can carry the count over a multiple of 4096 without landing on it, so the
                // quotients before and after are compared.
                if (probes / kProgressEvery > before / kProgressEvery && Storage.Progress &&
                    !Storage.Progress(static_cast<int32_t>(static_cast<Wide>(next < 0 ? count : next) * 100 / count), ""))
                    return;
                failedReads_ = 0;
                s = next;
                continue;
            }
            Storage.SetReadAhead(false);
            if (!ProbeSector(c, s)) {
                s = boundary(static_cast<Wide>(s) + 1);
                continue;
            }
            if (++volumes > kMaxVolumes) return;
            // The next volume starts at the first boundary after this one ends.
            const int64_t next = boundary(static_cast<Wide>(c.Start) + c.Size);
            // The boundary is -1 when none is left before the device's end, so next is taken only
            // if it lies beyond s; the search must move forward or it would not end.
            s = next > s ? next : boundary(static_cast<Wide>(s) + 1);
        }
    }
}
