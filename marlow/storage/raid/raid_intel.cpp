// Intel Matrix Storage: a two-sector record 2 and 3 sectors before the end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/hard_drive.h"
#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_detect.h"

namespace {

constexpr char kSignature[] = "Intel Raid ISM Cfg Sig.";
constexpr size_t kSignatureLength = 23;
// Offsets from here to kDiskTable count from the record's start; the kDisk ones after kDiskEntry
// count from a disk entry, and the kVol ones from a volume entry.
constexpr size_t kChecksum = 32;
constexpr size_t kRecordSize = 36;
constexpr size_t kFamily = 40;
constexpr size_t kDiskCount = 56;
constexpr size_t kVolumeCount = 57;
constexpr size_t kDiskTable = 216;
constexpr size_t kDiskEntry = 48;
constexpr size_t kDiskTotal = 16;
constexpr size_t kDiskScsiId = 20;
constexpr size_t kVolSize = 16;
constexpr size_t kVolDataStart = 112;
constexpr size_t kVolChunk = 124;
constexpr size_t kVolLevel = 127;
constexpr size_t kVolMembers = 128;
constexpr size_t kVolOrdinals = 160;
constexpr size_t kSerialLength = 14;
constexpr size_t kNameLength = 16;
constexpr size_t kMaxVolumes = 4;

uint8_t IntelType(uint8_t level, uint8_t members) {
    if (level == 0) return kRaidStripe;
    // Level 1 covers both cases: two members are a mirror, four become kRaid01, which
    // TRaidStorage_Raid01 splits alternately for Intel.
    if (level == 1) return members == 2 ? kRaidMirror : kRaid01;
    if (level == 5) return kRaid5;
    return kRaidUnknown;
}

// The disk-table entry of a member ordinal, or -1.
int FindDiskEntry(const std::vector<uint8_t>& r, uint32_t ordinal, size_t members, size_t disks) {
    // An ordinal below the member count is a direct table index. A larger one is searched for in
    // the upper 24 bits of the id field: ordinal 5 matches 0x00000500.
    if (ordinal < members) return ordinal < disks ? static_cast<int>(ordinal) : -1;
    for (size_t d = 0; d < disks; ++d)
        if ((Le32(r.data() + kDiskTable + kDiskEntry * d + kDiskScsiId) >> 8) == ordinal) return static_cast<int>(d);
    return -1;
}

void FillMembers(TRaidInfo& info, const std::vector<uint8_t>& r, size_t v, size_t disks) {
    const size_t members = info.Members.size();
    for (size_t i = 0; i < members; ++i) {
        const int d = FindDiskEntry(r, Le32(r.data() + v + kVolOrdinals + 4 * i), members, disks);
        // The member stays zero-filled; its empty Ident keeps AttachBySerial from matching it.
        if (d < 0) continue;
        const uint8_t* disk = r.data() + kDiskTable + kDiskEntry * static_cast<size_t>(d);
        TRaidMember& m = info.Members[i];
        // The start belongs to the volume and is the same for each member; the size is the whole
        // disk's.
        m.Start = Le32(r.data() + v + kVolDataStart);
        m.Size = Le32(disk + kDiskTotal);
        m.Order = static_cast<uint8_t>(i);
        // A colon at byte 14 means the serial fills bytes 0 to 13; otherwise the first byte is
        // skipped and bytes 1 to 14 are taken.
        const uint8_t* serial = disk[kSerialLength] == ':' ? disk : disk + 1;
        std::memcpy(m.Ident, serial, kSerialLength);
    }
}

// Matches the drive's serial, less its first character and cut to 14, against the members' Ident.
// A storage that is not a THardDrive is never attached.
void AttachBySerial(TRaidInfo& info, TStorage& storage) {
    const auto* drive = dynamic_cast<THardDrive*>(&storage);
    if (!drive || drive->Serial.size() <= 1) return;
    const std::string own = drive->Serial.substr(1, kSerialLength);
    for (TRaidMember& m : info.Members) {
        const std::string ident(reinterpret_cast<const char*>(m.Ident), strnlen(reinterpret_cast<const char*>(m.Ident), kSerialLength));
        if (!ident.empty() && ident == own) m.Storage = &storage;
    }
}

}  // namespace

bool DetectIntelMatrix(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    const int32_t s = storage.SectorSize;
    // The record starts in the second sector from the end and continues in the one before it, so
    // the two are joined in reverse disk order.
    const auto first = TailSector(tail, s, 2);
    const auto second = TailSector(tail, s, 3);
    if (first.size() < kDiskTable || second.empty()) return false;
    if (std::memcmp(first.data(), kSignature, kSignatureLength) != 0) return false;
    // The record ends where the two sectors end: a larger table is not read.
    std::vector<uint8_t> r(first.begin(), first.end());
    r.insert(r.end(), second.begin(), second.end());
    const size_t words = std::min<size_t>(Le32(r.data() + kRecordSize), r.size()) / 4;
    const uint32_t sum = DwordSum(r.data(), words);
    // The sum includes the checksum field itself, so a valid total is twice the stored value: if
    // the other words add up to 100, the field holds 100 and the total is 200. Zero is refused,
    // which also catches a stated size of 0.
    if (sum == 0 || sum != Le32(r.data() + kChecksum) * 2u) {
        LogText("Intel.CheckSum Error");
        return false;
    }
    const size_t disks = std::min<size_t>(r[kDiskCount], kRaidMaxMembers);
    const size_t volumes = std::min<size_t>(r[kVolumeCount], kMaxVolumes);
    // Volume entries follow the disk table and vary in length: with two disks the first is at 216
    // + 96 = 312, and with two members the next is 168 bytes on.
    size_t v = kDiskTable + kDiskEntry * disks;
    if (v > r.size()) return false;
    for (size_t k = 0; k < volumes; ++k) {
        if (v + kVolOrdinals > r.size()) break;
        const uint8_t memberCount = std::min<uint8_t>(r[v + kVolMembers], kRaidMaxMembers);
        if (v + kVolOrdinals + 4 * size_t{memberCount} > r.size()) break;
        // Family, member count and volume name form the key, so volumes of different names on the
        // same disks stay separate sets.
        uint8_t key[21] = {};
        std::memcpy(key, r.data() + kFamily, 4);
        key[4] = memberCount;
        std::memcpy(key + 5, r.data() + v, kNameLength);
        TRaidInfo* info = FindRaidInfo(key, sizeof key, infos);
        if (!info) {
            info = &AddRaidInfo(infos, key, sizeof key, memberCount);
            info->Name = RaidText(r.data() + v, kNameLength);
            info->Source = "Intel Matrix Storage";
            info->Base = kBaseIntel;
            info->Type = IntelType(r[v + kVolLevel], memberCount);
            info->SizeInSector = static_cast<int64_t>(std::min<uint64_t>(Le64(r.data() + v + kVolSize), uint64_t{1} << 41));
            info->SectorSize = s;
            // Read as signed, so 0x8000 and above turn negative and clamp to 0, which
            // CreateRaidLayout refuses for striped types.
            const int16_t chunk = static_cast<int16_t>(Le16(r.data() + v + kVolChunk));
            info->StripeSize = std::clamp<int32_t>(chunk, 0, kRaidMaxStripe);
            FillMembers(*info, r, v, disks);
        }
        // Runs for new and known sets alike: the first disk fills in the whole member list, and
        // each disk then finds its own place in it.
        AttachBySerial(*info, storage);
        v += kVolOrdinals + 4 * size_t{memberCount};
    }
    // The disk's partitions are examined too.
    return false;
}
