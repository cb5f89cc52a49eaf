// Linux software RAID, superblock format 0.90: 4 KiB, 64 KiB-aligned, in the
// last 64 KiB-aligned 64 KiB of the member.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "marlow/storage/byte_read.h"
#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/storage.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr uint32_t kMdMagic = 0xA92B4EFC;
constexpr size_t kSbBytes = 4096;
constexpr size_t kSbWords = 1024;
constexpr size_t kSbChecksum = 152;
constexpr size_t kSbLevel = 28;
constexpr size_t kSbSizeKiB = 32;
constexpr size_t kSbRaidDisks = 40;
constexpr size_t kSbLayout = 256;
constexpr size_t kSbChunk = 260;
constexpr size_t kSbDisks = 512;
constexpr size_t kSbDiskBytes = 128;
constexpr size_t kSbThisDisk = 3968;
constexpr size_t kIdentBytes = 16;
constexpr size_t kKeyWords[] = {20, 52, 56, 60, kSbRaidDisks, kSbLevel, kSbSizeKiB, kSbChunk};
constexpr int64_t kAlignSectors = 128;
constexpr int64_t kAlignBytes = 65536;

// md's layout words: RAID 5 parity placement, RAID 10 copies.
constexpr uint32_t kLeftAsymmetric = 0;
constexpr uint32_t kRightAsymmetric = 1;
constexpr uint32_t kLeftSymmetric = 2;
constexpr uint32_t kRaid10TwoNear = 0x102;

void UnknownType(TRaidInfo& info) {
    info.Type = kRaidUnknown;
    LogText("Unknown Linux raid types");
}

void SetType(TRaidInfo& info, int32_t level, uint32_t layout, int64_t m) {
    int32_t& n = info.DiskCount;
    switch (level) {
        case -1: info.Type = kRaidSpan; info.SizeInSector = n * m; break;
        case 0: info.Type = kRaidStripe; info.SizeInSector = n * m; break;
        case 1: info.Type = kRaidMirror; n = 2; info.SizeInSector = m; break;
        case 4: info.Type = kRaid4; n = std::max(n, 3); info.SizeInSector = (n - 1) * m; break;
        case 5:
            info.Type = kRaid5;
            n = std::max(n, 3);
            info.SizeInSector = (n - 1) * m;
            if (layout == kLeftAsymmetric) info.Variant = kVariantRaid5;
            else if (layout == kRightAsymmetric) info.Variant = kVariantParity0;
            else if (layout != kLeftSymmetric) UnknownType(info);  // right-symmetric: no layout reads it
            break;
        case 10:
            info.Type = kRaid10;
            n = std::max(n, 4);
            info.SizeInSector = (n / 2) * m;
            if (layout != kRaid10TwoNear || n % 2 != 0) UnknownType(info);
            break;
        default: UnknownType(info); break;
    }
}

}  // namespace

bool CheckLinuxRaidSuperblock(const uint8_t* sb, size_t length, bool log) {
    if (length < kSbBytes || Le32(sb) != kMdMagic) return false;
    const uint32_t c = DwordSumCarry(sb, kSbWords);
    const uint32_t d = DwordSum(sb, kSbWords);
    const uint32_t k2 = Le32(sb + kSbChecksum) * 2u;
    const auto near = [&](uint32_t sum) {
        const uint32_t diff = sum - k2;
        return diff <= 4u || k2 - sum <= 4u;
    };
    if (c != 0 && d != 0 && (near(d) || near(c))) return true;
    if (log) {
        LogText("Linux detect. CheckSum Error");
        LogFormat("Linux.Detect.CheckSum linux: %u, diff: %2d", c, static_cast<int32_t>(k2 - c));
        LogFormat("Linux.Detect.CheckSum default: %u, diff: %2d", d, static_cast<int32_t>(k2 - d));
    }
    return false;
}

bool DetectLinuxRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    const size_t at = static_cast<size_t>(kAlignBytes - static_cast<int64_t>(storage.ByteSize % kAlignBytes));
    const uint8_t* sb = tail.data() + at;
    if (Le32(sb) != kMdMagic || !CheckLinuxRaidSuperblock(sb, kSbBytes, true)) return false;

    uint8_t key[kRaidArrayIdSize];
    for (size_t i = 0; i < std::size(kKeyWords); ++i) std::memcpy(key + 4 * i, sb + kKeyWords[i], 4);
    const int64_t aligned = (storage.SectorCount / kAlignSectors) * kAlignSectors;
    int64_t m = std::min<int64_t>(2 * static_cast<int64_t>(Le32(sb + kSbSizeKiB)), storage.SectorCount);
    if (m == 0) m = std::max<int64_t>(aligned - kAlignSectors, 0);

    TRaidInfo* info = FindRaidInfo(key, sizeof key, infos);
    if (!info) {
        const int32_t count = std::clamp(static_cast<int32_t>(Le32(sb + kSbRaidDisks)), 2, kRaidMaxMembers);
        info = &AddRaidInfo(infos, key, sizeof key, count);
        info->Name = Utf8ToWide("Linux volume " + std::to_string(infos.size()));
        info->Source = "Linux Raid";
        info->Base = kBaseLinux;
        info->SectorSize = 512;
        info->StripeSize = static_cast<int32_t>(std::min<uint32_t>(Le32(sb + kSbChunk) / 512, kRaidMaxStripe));
        SetType(*info, static_cast<int32_t>(Le32(sb + kSbLevel)), Le32(sb + kSbLayout), m);
        info->Members.resize(static_cast<size_t>(info->DiskCount));
        for (size_t i = 0; i < info->Members.size(); ++i) {
            TRaidMember& member = info->Members[i];
            std::memcpy(member.Ident, sb + kSbDisks + kSbDiskBytes * i, kIdentBytes);
            member.Size = m;
            member.Order = static_cast<uint8_t>(i);
        }
    }
    for (size_t i = 0; i < info->Members.size(); ++i) {
        TRaidMember& member = info->Members[i];
        if (std::memcmp(member.Ident, sb + kSbThisDisk, kIdentBytes) != 0) continue;
        member.Storage = &storage;
        member.Offset = member.Start = member.LogicalStart = 0;
        member.Order = static_cast<uint8_t>(i);
        if (member.Size <= 0) member.Size = m;
    }
    return true;
}

bool IsLinuxRaidVolume(TStorage& volume) {
    if (volume.SectorCount <= 0 || volume.SectorSize <= 0) return false;
    const int64_t aligned = (static_cast<int64_t>(volume.ByteSize) / kAlignBytes) * kAlignBytes;
    const int64_t offset = volume.ByteSize < static_cast<uint64_t>(kAlignBytes) ? 0 : aligned - kAlignBytes;
    if (offset < 0 || static_cast<uint64_t>(offset) + kSbBytes > volume.ByteSize) return false;
    std::vector<uint8_t> sb(kSbBytes, 0);
    if (!volume.Open(true, false, false)) return false;
    const bool read = volume.ReadAt(sb.data(), kSbBytes, offset);
    volume.Close(false);
    return read && CheckLinuxRaidSuperblock(sb.data(), sb.size(), false);
}
