// Linux software RAID, superblock format 0.90: 4 KiB, 64 KiB-aligned, in the
// last 64 KiB-aligned 64 KiB of the member. Members of the later 1.x format
// are recognised only to tell the user that their sets are not read.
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
// A disk descriptor's number and its place in the set; the device numbers
// between them name the disk as the machine that last wrote it saw it.
constexpr size_t kDiskNumber = 0;
constexpr size_t kDiskRaidDisk = 12;
constexpr size_t kSbEventsLo = 156;
constexpr size_t kSbEventsHi = 160;
constexpr size_t kSetIdWords[] = {20, 52, 56, 60};
constexpr size_t kKeyWords[] = {20, 52, 56, 60, kSbRaidDisks, kSbLevel, kSbSizeKiB, kSbChunk};
// A disk descriptor's state word and its bits.
constexpr size_t kDiskState = 16;
constexpr uint32_t kDiskFaulty = 1u << 0;
constexpr uint32_t kDiskActive = 1u << 1;
constexpr uint32_t kDiskSync = 1u << 2;
constexpr uint32_t kDiskRemoved = 1u << 3;
constexpr int64_t kAlignSectors = 128;
constexpr int64_t kAlignBytes = 65536;

// The 1.x superblock: at the member's start (1.1), 4 KiB in (1.2) or 8 KiB
// before its 4 KiB-aligned end (1.0); its checksum covers 256 bytes and two
// bytes per device slot.
namespace v1 {
constexpr uint32_t kMajorVersion = 1;
constexpr size_t kMajor = 4;
constexpr size_t kSetName = 32;
constexpr size_t kSetNameBytes = 32;
constexpr size_t kChecksum = 216;
constexpr size_t kMaxDev = 220;
constexpr size_t kFixedBytes = 256;
constexpr int64_t kAtEnd = 8192;
constexpr int64_t kEndAlign = 4096;
struct Place {
    int64_t offset;  // bytes from the start; -1 for the end-relative place
    const char* version;
};
constexpr int64_t kV12Offset = 4096;
constexpr Place kPlaces[] = {{0, "1.1"}, {kV12Offset, "1.2"}, {-1, "1.0"}};
}  // namespace v1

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
        case 1: info.Type = kRaidMirror; info.SizeInSector = m; break;  // a slot per member, each a whole copy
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

uint64_t Events(const uint8_t* sb) { return Le32(sb + kSbEventsLo) | uint64_t{Le32(sb + kSbEventsHi)} << 32; }

// The set a superblock belongs to: md names a set by its identifier alone;
// the geometry beside it in the key may differ on a member that dropped out
// before the set was grown.
TRaidInfo* FindLinuxSet(const uint8_t* sb, TRaidInfoArray& infos) {
    uint8_t id[kIdentBytes];
    for (size_t i = 0; i < std::size(kSetIdWords); ++i) std::memcpy(id + 4 * i, sb + kSetIdWords[i], 4);
    for (TRaidInfo& info : infos)
        if (info.Base == kBaseLinux && std::memcmp(info.ArrayId, id, sizeof id) == 0) return &info;
    return nullptr;
}

// A slot of the set whose disk md last knew as failed, taken out or not
// yet rebuilt holds no current data; every newest superblock must agree
// that it is in sync, so that no order of the disks can let it in.
bool SlotInSync(const TRaidInfo& info, uint64_t events, size_t slot) {
    for (const TRaidSeenMember& seen : info.Seen) {
        const uint8_t* sb = seen.Metadata.data();
        if (Events(sb) != events) continue;
        const uint32_t state = Le32(sb + kSbDisks + kSbDiskBytes * slot + kDiskState);
        if ((state & kDiskSync) == 0 || (state & (kDiskFaulty | kDiskRemoved)) != 0) return false;
    }
    return true;
}

// A member whose superblock counts one event fewer than the set's newest is
// current, as md assembles it: the superblocks are written one member after
// another, and a power cut between two leaves exactly that. Its own
// superblock must still call it an active member.
bool Current(const uint8_t* own, uint64_t events) {
    const uint64_t mine = Events(own);
    if (mine == events) return true;
    const uint32_t state = Le32(own + kSbThisDisk + kDiskState);
    return mine + 1 == events && (state & (kDiskActive | kDiskSync)) != 0 && (state & (kDiskFaulty | kDiskRemoved)) == 0;
}

// md places a member by the slot its own superblock gives it: a disk one
// event behind may carry the device numbers of an older boot.
bool SameSlot(const uint8_t* descriptor, const uint8_t* own) {
    return Le32(descriptor + kDiskNumber) == Le32(own + kDiskNumber) &&
           Le32(descriptor + kDiskRaidDisk) == Le32(own + kDiskRaidDisk);
}

// The set as its newest superblock describes it: a member whose events are
// further behind that superblock's, or whose slot it marks out of the set,
// still holds what the set held when it left and is not read as part of it.
void DecideLinuxSet(TRaidInfo& info) {
    const TRaidSeenMember* newest = &info.Seen.front();
    for (const TRaidSeenMember& seen : info.Seen)
        if (Events(seen.Metadata.data()) > Events(newest->Metadata.data())) newest = &seen;
    const uint8_t* sb = newest->Metadata.data();
    for (size_t i = 0; i < std::size(kKeyWords); ++i) std::memcpy(info.ArrayId + 4 * i, sb + kKeyWords[i], 4);
    const int64_t sectors = newest->Storage ? newest->Storage->SectorCount : 0;
    const int64_t aligned = (sectors / kAlignSectors) * kAlignSectors;
    int64_t m = std::min<int64_t>(2 * static_cast<int64_t>(Le32(sb + kSbSizeKiB)), sectors);
    if (m == 0) m = std::max<int64_t>(aligned - kAlignSectors, 0);

    info.DiskCount = std::clamp(static_cast<int32_t>(Le32(sb + kSbRaidDisks)), 2, kRaidMaxMembers);
    info.SectorSize = 512;
    info.StripeSize = static_cast<int32_t>(std::min<uint32_t>(Le32(sb + kSbChunk) / 512, kRaidMaxStripe));
    info.Variant = 0;
    SetType(info, static_cast<int32_t>(Le32(sb + kSbLevel)), Le32(sb + kSbLayout), m);
    info.Members.assign(static_cast<size_t>(info.DiskCount), TRaidMember{});
    for (size_t i = 0; i < info.Members.size(); ++i) {
        TRaidMember& member = info.Members[i];
        std::memcpy(member.Ident, sb + kSbDisks + kSbDiskBytes * i, kIdentBytes);
        member.Size = m;
        member.Order = static_cast<uint8_t>(i);
    }
    const uint64_t events = Events(sb);
    const std::string name = WideToUtf8(info.Name);
    for (TRaidSeenMember& seen : info.Seen) {
        const uint8_t* own = seen.Metadata.data();
        bool taken = false;
        for (size_t i = 0; i < info.Members.size() && Current(own, events) && seen.Storage; ++i) {
            TRaidMember& member = info.Members[i];
            if (member.Storage || !SameSlot(member.Ident, own + kSbThisDisk)) continue;
            if (!SlotInSync(info, events, i)) break;
            member.Storage = seen.Storage;
            member.Offset = member.Start = member.LogicalStart = 0;
            taken = true;
            break;
        }
        if (!taken && !seen.LeftOut && seen.Storage)
            LogFormat("%s: member %s left out: events %llu, the set's %llu", name.c_str(),
                      WideToUtf8(seen.Storage->StorageName()).c_str(), static_cast<unsigned long long>(Events(own)),
                      static_cast<unsigned long long>(events));
        seen.LeftOut = !taken;
    }
}

// md's own checksum of a 1.x superblock: its 32-bit words summed in 64 bits
// with the checksum field taken as 0, a last half word added, then folded.
bool LinuxRaidV1Valid(std::span<const uint8_t> sb) {
    if (sb.size() < v1::kFixedBytes || Le32(sb.data()) != kMdMagic || Le32(sb.data() + v1::kMajor) != v1::kMajorVersion)
        return false;
    const size_t bytes = v1::kFixedBytes + 2 * static_cast<size_t>(Le32(sb.data() + v1::kMaxDev));
    if (bytes > sb.size()) return false;
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) sum += i == v1::kChecksum ? 0 : Le32(sb.data() + i);
    if (i < bytes) sum += Le16(sb.data() + i);
    const uint32_t folded = static_cast<uint32_t>((sum & 0xFFFFFFFFu) + (sum >> 32));
    return folded == Le32(sb.data() + v1::kChecksum);
}

// The byte offset of the 1.0 superblock, near the end; -1 on a storage too small.
int64_t V10Offset(const TStorage& storage) {
    return static_cast<int64_t>(storage.ByteSize / v1::kEndAlign * v1::kEndAlign) - v1::kAtEnd;
}

// The storage's first 8 KiB, which hold the 1.1 and 1.2 superblocks.
bool ReadV1Head(TStorage& storage, std::vector<uint8_t>& head) {
    head.assign(static_cast<size_t>(v1::kV12Offset) + kSbBytes, 0);
    if (storage.ByteSize < head.size() || !storage.Open(true, false, false)) return false;
    const bool read = storage.ReadAt(head.data(), static_cast<int64_t>(head.size()), 0);
    storage.Close(false);
    return read;
}

// The valid 1.x superblock among the head and the 1.0 place's bytes, with
// its version; none when there is none.
const v1::Place* FindV1Superblock(std::span<const uint8_t> head, std::span<const uint8_t> atEnd,
                                  std::span<const uint8_t>& found) {
    for (const v1::Place& place : v1::kPlaces) {
        std::span<const uint8_t> sb;
        if (place.offset >= 0 && head.size() >= static_cast<size_t>(place.offset) + kSbBytes)
            sb = head.subspan(static_cast<size_t>(place.offset), kSbBytes);
        if (place.offset < 0) sb = atEnd;
        if (!LinuxRaidV1Valid(sb)) continue;
        found = sb;
        return &place;
    }
    return nullptr;
}

// A member of a set this system does not read says so where the user looks,
// since nothing else on the disk will show what it is.
void ReportUnreadLinuxRaid(TTail tail, TStorage& storage) {
    std::vector<uint8_t> head;
    if (!ReadV1Head(storage, head)) head.clear();
    const int64_t end = V10Offset(storage);
    const int64_t fromEnd = static_cast<int64_t>(storage.ByteSize) - end;
    std::span<const uint8_t> atEnd;
    if (end >= 0 && fromEnd <= static_cast<int64_t>(kRaidTailBytes))
        atEnd = tail.subspan(kRaidTailBytes - static_cast<size_t>(fromEnd), kSbBytes);
    std::span<const uint8_t> sb;
    const v1::Place* place = FindV1Superblock(head, atEnd, sb);
    if (!place) return;
    const std::string set = WideToUtf8(RaidText(sb.data() + v1::kSetName, v1::kSetNameBytes));
    // The fact first: the status bar shows a line's start.
    LogEvent(kLogRaid, 0, 0, kLogError,
             "Linux RAID set \"" + set + "\" is not read: its superblock version " + place->version +
                 " is not supported (member " + WideToUtf8(storage.StorageName()) + ")");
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
    if (Le32(sb) != kMdMagic || !CheckLinuxRaidSuperblock(sb, kSbBytes, true)) {
        ReportUnreadLinuxRaid(tail, storage);
        return false;
    }
    TRaidInfo* info = FindLinuxSet(sb, infos);
    if (!info) {
        info = &AddRaidInfo(infos, sb, 0, 0);
        info->Name = Utf8ToWide("Linux volume " + std::to_string(infos.size()));
        info->Source = "Linux Raid";
        info->Base = kBaseLinux;
    }
    info->Seen.push_back({&storage, std::vector<uint8_t>(sb, sb + kSbBytes), false});
    DecideLinuxSet(*info);
    return true;
}

int64_t LinuxRaidSuperblockOffset(uint64_t byteSize) {
    if (byteSize < kSbBytes || byteSize > static_cast<uint64_t>(INT64_MAX)) return -1;
    const int64_t bytes = static_cast<int64_t>(byteSize);
    return bytes < kAlignBytes ? 0 : bytes / kAlignBytes * kAlignBytes - kAlignBytes;
}

bool IsLinuxRaidVolume(TStorage& volume) {
    if (volume.SectorCount <= 0 || volume.SectorSize <= 0) return false;
    const int64_t offset = LinuxRaidSuperblockOffset(volume.ByteSize);
    if (offset < 0 || static_cast<uint64_t>(offset) + kSbBytes > volume.ByteSize) return false;
    std::vector<uint8_t> sb(kSbBytes, 0);
    if (!volume.Open(true, false, false)) return false;
    const bool read = volume.ReadAt(sb.data(), kSbBytes, offset);
    volume.Close(false);
    return read && CheckLinuxRaidSuperblock(sb.data(), sb.size(), false);
}

bool IsLinuxRaidV1Member(TStorage& storage) {
    if (storage.SectorCount <= 0 || storage.SectorSize <= 0) return false;
    std::vector<uint8_t> head;
    if (!ReadV1Head(storage, head)) head.clear();
    std::vector<uint8_t> atEnd;
    const int64_t end = V10Offset(storage);
    if (end >= 0 && static_cast<uint64_t>(end) + kSbBytes <= storage.ByteSize && storage.Open(true, false, false)) {
        atEnd.assign(kSbBytes, 0);
        if (!storage.ReadAt(atEnd.data(), static_cast<int64_t>(kSbBytes), end)) atEnd.clear();
        storage.Close(false);
    }
    std::span<const uint8_t> sb;
    return FindV1Superblock(head, atEnd, sb) != nullptr;
}
