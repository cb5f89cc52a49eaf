#include "marlow/storage/partition_recovery.h"

#include <cstring>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/storage.h"

namespace {

constexpr int64_t kForwardStart = 63;
constexpr int kMaxVolumes = 100;
constexpr int kMaxBackwardProbes = 100;
// After a miss at the last sector, the backward pass tries again this far
// before the end (a volume that ends short of a cylinder boundary).
constexpr int64_t kBackwardJump = 5103;
constexpr int64_t kFat32BackupDistance = 6;

constexpr size_t kBsOemName = 3;
constexpr size_t kBsBytesPerSector = 11;
constexpr size_t kBsSectorsPerCluster = 13;
constexpr size_t kBsReserved = 14;
constexpr size_t kBsFatCount = 16;
constexpr size_t kBsRootEntries = 17;
constexpr size_t kBsTotal16 = 19;
constexpr size_t kBsFatSize16 = 22;
constexpr size_t kBsTotal32 = 32;
constexpr size_t kBsFatSize32 = 36;
constexpr size_t kBsRootCluster = 44;
constexpr size_t kNtfsMarker = 36;
constexpr uint32_t kNtfsMarkerValue = 0x00800080;
constexpr size_t kNtfsTotal = 40;
constexpr size_t kNtfsMft = 48;
constexpr size_t kNtfsMftMirror = 56;

constexpr int64_t kMaxFat12Clusters = 4084;
constexpr int64_t kMaxFat16Clusters = 65524;

using Wide = __int128;

// A sector address computed from on-disk values, or -1 when it cannot be one.
int64_t SectorOrNone(Wide value) {
    return value < 0 || value > static_cast<Wide>(INT64_MAX) ? -1 : static_cast<int64_t>(value);
}

int64_t ClusterSector(uint64_t cluster, uint8_t sectorsPerCluster) {
    const Wide v = static_cast<Wide>(cluster) * sectorsPerCluster;
    return v > static_cast<Wide>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

bool OemIsNtfs(const uint8_t* s) {
    static const char kName[] = "NTFS    ";
    for (int i = 0; i < 8; ++i) {
        char c = static_cast<char>(s[kBsOemName + i]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace

bool IsNtfsBootSector(const uint8_t* s, TBootRecordInfo& info) {
    if (!OemIsNtfs(s) || Le32(s + kNtfsMarker) != kNtfsMarkerValue) return false;
    info.TotalSectors = Le64(s + kNtfsTotal);
    info.FirstStructure = ClusterSector(Le64(s + kNtfsMft), s[kBsSectorsPerCluster]);
    info.SecondStructure = ClusterSector(Le64(s + kNtfsMftMirror), s[kBsSectorsPerCluster]);
    info.FsName = "NTFS";
    info.Type = 0x07;
    return true;
}

bool IsFatBootSector(const uint8_t* s, TBootRecordInfo& info) {
    if (!((s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9)) return false;
    const uint16_t bps = Le16(s + kBsBytesPerSector);
    if (bps == 0 || bps % 512 != 0) return false;
    const uint8_t spc = s[kBsSectorsPerCluster];
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    int64_t total = Le16(s + kBsTotal16);
    if (total == 0) total = Le32(s + kBsTotal32);
    const uint16_t fat16 = Le16(s + kBsFatSize16);
    const int64_t fatSize = fat16 != 0 ? fat16 : Le32(s + kBsFatSize32);
    const int64_t rootSectors = (int64_t{Le16(s + kBsRootEntries)} * 32 + bps - 1) / bps;
    const int64_t reserved = Le16(s + kBsReserved);
    const int64_t fats = s[kBsFatCount];
    const int64_t clusters = (total - rootSectors - reserved - fatSize * fats) / spc;
    info.TotalSectors = static_cast<uint64_t>(total);
    info.FirstFat = static_cast<uint32_t>(reserved);
    if (clusters <= kMaxFat12Clusters || clusters <= kMaxFat16Clusters) {
        const bool fat12 = clusters <= kMaxFat12Clusters;
        info.FsName = fat12 ? "Fat12" : "Fat16";
        info.Type = fat12 ? 0x01 : 0x04;
        info.SecondFat = static_cast<uint32_t>(reserved + fat16);
        info.FirstStructure = reserved + fats * fat16;
    } else {
        info.FsName = "Fat32";
        info.Type = 0x0B;
        const int64_t fat32 = Le32(s + kBsFatSize32);
        info.SecondFat = static_cast<uint32_t>(reserved + fatSize);
        info.FirstStructure = reserved + fat32 * fats + (int64_t{Le32(s + kBsRootCluster)} - 2) * spc;
    }
    info.SecondStructure = info.FirstStructure;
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

bool TPartitionRecovery::ReadProbe(int64_t sector) {
    return sector >= 0 && Storage.ReadSectors(SectorBuffer.data(), 1, sector);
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

bool TPartitionRecovery::Offer(TRecoveredVolume& c, bool boot, bool backup, int64_t s, int64_t backupShift,
                               uint64_t size, uint8_t type) {
    if (boot == backup) return false;
    // Sizes of 0 or beyond 2^63 sectors are no volume.
    if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t start = boot ? s : SectorOrNone(static_cast<Wide>(s) - backupShift);
    if (start < 0) return false;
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

bool TPartitionRecovery::ProbeSector(TRecoveredVolume& c, int64_t s) {
    if (!ReadProbe(s)) return false;
    const uint8_t* b = SectorBuffer.data();
    if (b[510] != 0x55 || b[511] != 0xAA) return false;
    TBootRecordInfo info;
    if (IsNtfsBootSector(b, info)) {
        const Wide total = static_cast<Wide>(info.TotalSectors);
        const bool boot = SectorStartsWith(SectorOrNone(static_cast<Wide>(s) + info.FirstStructure), "FILE") &&
                          SectorStartsWith(SectorOrNone(static_cast<Wide>(s) + info.SecondStructure), "FILE");
        const Wide backupMft = static_cast<Wide>(s) + info.FirstStructure - total;
        const bool backup = backupMft > 0 && SectorStartsWith(SectorOrNone(backupMft), "FILE") &&
                            SectorStartsWith(SectorOrNone(static_cast<Wide>(s) + info.SecondStructure - total), "FILE");
        const int64_t shift = info.TotalSectors > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                  : static_cast<int64_t>(info.TotalSectors);
        return Offer(c, boot, backup, s, shift, info.TotalSectors + 1, info.Type);
    }
    if (IsFatBootSector(b, info)) {
        const auto confirmed = [&](Wide base) {
            return Readable(SectorOrNone(base + info.FirstStructure)) &&
                   (FatAt(SectorOrNone(base + info.FirstFat), info) || FatAt(SectorOrNone(base + info.SecondFat), info));
        };
        const bool boot = confirmed(s);
        const bool backup = confirmed(static_cast<Wide>(s) - kFat32BackupDistance);
        return Offer(c, boot, backup, s, kFat32BackupDistance, info.TotalSectors, info.Type);
    }
    return false;
}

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
            s = s - c.Size + 1;
        } else if (first) {
            s = count - kBackwardJump;
        } else {
            break;
        }
        s -= 1;
    }
    SectorBuffer.clear();
}
