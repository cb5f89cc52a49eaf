// Silicon Image (the last sector, keyed by a digest of the set's common
// bytes) and VMFS logical volumes spanning several extents.
#include <algorithm>
#include <cstring>
#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/storage.h"
#include "platform/md5.h"

namespace {

constexpr uint32_t kSiliconSignature = 0x2F000000;
// Bytes that differ from member to member, left out of the key.
constexpr std::pair<size_t, size_t> kSiliconPerDisk[] = {{24, 53}, {124, 259}, {276, 278}, {296, 296}, {299, 301},
                                                         {318, 511}};

constexpr uint32_t kVmfsLvmMagic = 0xC001D00D;
constexpr uint32_t kVmfsFsMagic = 0x2FABF15E;
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSegmentBytes = 256 * kMiB;
constexpr int64_t kVmfsLvmAt = kMiB;
constexpr int64_t kVmfsFsAt = 19 * kMiB;
constexpr int64_t kVmfsDataAt = 17 * kMiB;
constexpr size_t kVmfsLvmBytes = 1024;
constexpr size_t kVmfsFsBytes = 221;

// Header values of one extent after range checks; First and Last count segments of 256 MiB within
// the whole volume.
struct TVmfsLvm {
    uint64_t Size = 0;
    uint8_t Id[16] = {};
    int64_t Segments = 0;
    int64_t First = 0;
    int64_t Last = 0;
    uint32_t Extents = 0;
};

bool ReadVmfsLvmHeader(TStorage& storage, TVmfsLvm& lvm) {
    std::vector<uint8_t> h(kVmfsLvmBytes, 0);
    // A storage too small to hold the header is turned away before it is opened.
    if (static_cast<uint64_t>(kVmfsLvmAt) + kVmfsLvmBytes > storage.ByteSize) return false;
    if (!storage.Open(true, false, false)) return false;
    const bool read = storage.ReadAt(h.data(), kVmfsLvmBytes, kVmfsLvmAt);
    storage.Close(false);
    if (!read || Le32(h.data()) != kVmfsLvmMagic || Le32(h.data() + 4) != 3) return false;
    lvm.Size = Le64(h.data() + 512);
    std::memcpy(lvm.Id, h.data() + 596, 16);
    lvm.Segments = Le32(h.data() + 628);
    const int64_t bySize = static_cast<int64_t>(lvm.Size / kSegmentBytes);
    // The volume size decides the segment count whatever the header says: 1 GiB gives 4 segments.
    // First and Last are checked against this count.
    if (lvm.Segments != bySize) lvm.Segments = bySize;
    const int64_t first = Le32(h.data() + 632);
    // A first segment outside the volume becomes 0, and a last one before the first or outside
    // becomes the final segment.
    lvm.First = first != 0 && first < lvm.Segments ? first : 0;
    const int64_t last = Le32(h.data() + 640);
    lvm.Last = last >= lvm.First && last < lvm.Segments ? last : lvm.Segments - 1;
    lvm.Extents = Le32(h.data() + 656);
    return true;
}

// Gives the volume's label, or an empty string on any failure; the caller keeps the set either
// way.
std::u16string ReadVmfsFsHeader(TStorage& storage) {
    std::vector<uint8_t> h(kVmfsFsBytes, 0);
    if (static_cast<uint64_t>(kVmfsFsAt) + kVmfsFsBytes > storage.ByteSize) return {};
    if (!storage.Open(true, false, false)) return {};
    const bool read = storage.ReadAt(h.data(), kVmfsFsBytes, kVmfsFsAt);
    storage.Close(false);
    if (!read || Le32(h.data()) != kVmfsFsMagic) return {};
    return RaidText(h.data() + 29, std::min<size_t>(128, kVmfsFsBytes - 29));
}

}  // namespace

bool DetectSiliconRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    const auto sector = TailSector(tail, storage.SectorSize, 1);
    if (sector.size() < 512) return false;
    const uint8_t* r = sector.data();
    if (Le32(r + 96) != kSiliconSignature || r[279] > 1) return false;
    uint8_t masked[512];
    std::memcpy(masked, r, sizeof masked);
    // The ranges include both ends, hence the + 1: {24, 53} clears 30 bytes. With the per-disk
    // bytes zeroed, members of one set hash to the same key.
    for (const auto& [from, to] : kSiliconPerDisk) std::memset(masked + from, 0, to - from + 1);
    uint8_t key[16];
    Md5Context md5;
    Md5Init(md5);
    Md5Update(masked, sizeof masked, md5);
    Md5Finish(md5, key);
    TRaidInfo* info = FindRaidInfo(key, sizeof key, infos);
    const bool mirror = r[279] == 1;
    if (!info) {
        // The disk count sits in a different byte for mirrors than for stripes; a zero count still
        // gets one slot.
        const uint8_t count = mirror ? r[282] : r[280];
        info = &AddRaidInfo(infos, key, sizeof key, count == 0 ? 1 : count);
        info->Name = RaidText(r + 302, 16);
        info->Source = "Silicon Raid";
        info->Base = kBaseSilicon;
        info->Type = mirror ? kRaidMirror : kRaidStripe;
        const int64_t size = static_cast<int64_t>(Le64(r + 108));
        // A value with the top bit set turns negative in the cast and is clamped to 0.
        info->SizeInSector = std::clamp<int64_t>(size, 0, int64_t{1} << 41);
        info->SectorSize = 512;
        if (!mirror) {
            const uint16_t stripe = Le16(r + 274);
            // The stripe size is later used as a divisor, so zero becomes one sector.
            info->StripeSize = std::min<int32_t>(stripe == 0 ? 1 : stripe, kRaidMaxStripe);
        }
    }
    size_t index = r[299];
    // Byte 299 gives the slot; if it is out of range, byte 278 is tried. Both lie in the masked
    // ranges, so they do not affect the key.
    if (index >= info->Members.size()) index = r[278];
    if (index < info->Members.size()) {
        TRaidMember& m = info->Members[index];
        m = TRaidMember{};
        m.Storage = &storage;
        m.Order = static_cast<uint8_t>(index);
        // The last sector holds the metadata and is not counted as data.
        m.Size = std::min(info->SizeInSector, storage.SectorCount - 1);
    }
    return true;
}

bool DetectVmfsExtent(TStorage& storage, TRaidInfoArray& infos) {
    // The sector size is a divisor further down.
    if (storage.SectorSize <= 0) return false;
    TVmfsLvm lvm;
    if (!ReadVmfsLvmHeader(storage, lvm)) return false;
    TRaidInfo* info = FindRaidInfo(lvm.Id, sizeof lvm.Id, infos);
    const int64_t s = storage.SectorSize;
    if (!info) {
        info = &AddRaidInfo(infos, lvm.Id, sizeof lvm.Id, lvm.Extents == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(lvm.Extents, kRaidMaxMembers)));
        info->Name = ReadVmfsFsHeader(storage);
        info->Source = "Vmfs Raid";
        info->Base = kBaseVmfs;
        info->Type = kRaidSpan;
        info->SectorSize = static_cast<int32_t>(s);
        // The byte size is rounded up to whole sectors and capped while unsigned, before the cast.
        info->SizeInSector = static_cast<int64_t>(std::min<uint64_t>((lvm.Size + static_cast<uint64_t>(s) - 1) / static_cast<uint64_t>(s), uint64_t{1} << 40));
    }
    // Converts the first segment to a sector of the volume: segment 4 with 512-byte sectors starts
    // at 4 * 524288 = 2097152.
    const int64_t logical = lvm.First * (kSegmentBytes / s);
    auto& members = info->Members;
    // Filled slots stay sorted by LogicalStart with the empty ones, marked by Size 0, behind them.
    // This finds the place of the new extent whatever order the disks arrive in.
    size_t at = 0;
    while (at < members.size() && members[at].Size != 0 && members[at].LogicalStart <= logical) ++at;
    const bool full = !members.empty() && members.back().Size != 0;
    if (at >= members.size() || full) {
        // More extents than the volume declares: the surplus is not read.
        LogFormat("Vmfs: surplus extent at segment %lld dropped", static_cast<long long>(lvm.First));
        return true;
    }
    // Dropping an empty slot from the end before the insert keeps the slot count unchanged. With
    // starts 0 and 2097152 and one free slot, an extent at 1048576 goes in at index 1.
    members.pop_back();
    TRaidMember m;
    m.Storage = &storage;
    // The extent's data begins 17 MiB into the storage, sector 34816 with 512-byte sectors.
    m.Start = kVmfsDataAt / s;
    m.LogicalStart = logical;
    m.Size = std::max<int64_t>(storage.SectorCount - m.Start, 0);
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), m);
    // The insert may have shifted later extents, so the orders are renumbered.
    for (size_t i = 0; i < members.size(); ++i) members[i].Order = static_cast<uint8_t>(i);
    return true;
}
