// nVidia (2 sectors before the end) and VIA (the last sector) metadata.
#include <algorithm>
#include <cstring>

#include "marlow/storage/byte_read.h"
#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/storage.h"
#include "marlow/base/wide_text.h"

namespace {

// The two trailing spaces belong to the eight bytes compared; the terminator does not.
constexpr char kNvidiaSignature[] = "NVIDIA  ";
constexpr uint32_t kNvidiaVersion = 0x00640044;
constexpr int64_t kMaxSectors41 = int64_t{1} << 41;

// The numeric code decides when it is a known one; otherwise the start of the array's name does,
// and a name that matches no prefix leaves the type unknown.
uint8_t NvidiaType(uint16_t code, const std::u16string& name) {
    switch (code) {
        case 0x80: return kRaidStripe;
        case 0x81: return kRaidMirror;
        case 0x85:
        case 0x95: return kRaid5;
        case 0xFF: return kRaidSpan;
        case 0x8180: return kRaid01;
        default: break;
    }
    const auto starts = [&](const char16_t* prefix) { return name.rfind(prefix, 0) == 0; };
    if (starts(u"JBOD")) return kRaidSpan;
    if (starts(u"STRIPE")) return kRaidStripe;
    if (starts(u"MIRROR")) return kRaidMirror;
    if (starts(u"RAID5")) return kRaid5;
    if (starts(u"RAID 0+1")) return kRaid01;
    return kRaidUnknown;
}

// Changes DiskCount and the slot list together so that they agree; slots added by growing are
// empty.
void ResizeMembers(TRaidInfo& info, int32_t count) {
    info.DiskCount = std::clamp(count, 0, kRaidMaxMembers);
    info.Members.resize(static_cast<size_t>(info.DiskCount));
}

}  // namespace

bool DetectNvidiaRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    const int32_t s = storage.SectorSize;
    const auto sector = TailSector(tail, s, 2);
    if (sector.size() < 96 || std::memcmp(sector.data(), kNvidiaSignature, 8) != 0) return false;
    const uint8_t* r = sector.data();
    if (Le32(r + 52) != kNvidiaVersion) return false;
    // The record states its own length in bytes. It is capped at two sectors, because the record
    // starts two sectors before the end of the disk, and then turned into 32-bit words.
    const size_t words = std::min<size_t>(Le32(r + 8), 2 * static_cast<size_t>(s)) / 4;
    const uint32_t sum = DwordSum(r, words);
    // The sum takes in the stored checksum itself, so a good record adds up to twice that field:
    // other words totalling 100 plus a field of 100 give 200. The zero test refuses a blank
    // record, which would otherwise match.
    if (sum == 0 || sum != Le32(r + 12) * 2u) {
        LogText("nVidia detect. CheckSum Error");
        return false;
    }
    // The name is part of the key, so records that agree in the first 16 bytes but carry different
    // names stay separate sets.
    uint8_t key[32];
    std::memcpy(key, r + 56, 16);
    std::memcpy(key + 16, r + 28, 16);
    // The first disk of a set creates the description and fills the values common to the set;
    // later disks with the same key only fill their own slot.
    TRaidInfo* info = FindRaidInfo(key, sizeof key, infos);
    if (!info) {
        info = &AddRaidInfo(infos, key, sizeof key, r[74]);
        info->Name = RaidText(r + 28, 16);
        info->Source = "nVidia Raid";
        info->Base = kBaseNvidia;
        info->Type = NvidiaType(Le16(r + 76), info->Name);
        const uint32_t sectorSize = Le32(r + 24);
        // Only a nonzero multiple of 512 up to 65536 is accepted; anything else falls back to 512.
        info->SectorSize = sectorSize > 0 && sectorSize <= 65536 && sectorSize % 512 == 0 ? static_cast<int32_t>(sectorSize) : 512;
        info->StripeSize = static_cast<int32_t>(std::min<uint32_t>(Le32(r + 80), kRaidMaxStripe));
        info->SizeInSector = std::min<int64_t>(Le32(r + 20), kMaxSectors41);
    }
    const size_t number = r[18];
    // A number beyond the slots is ignored, yet the result is still true because the disk was
    // recognised. A second disk with the same number replaces the first.
    if (number < info->Members.size()) {
        TRaidMember& m = info->Members[number];
        m = TRaidMember{};
        m.Storage = &storage;
        m.Size = storage.SectorCount;
        m.Order = static_cast<uint8_t>(number);
    }
    return true;
}

bool DetectViaRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    const auto sector = TailSector(tail, storage.SectorSize, 1);
    if (sector.size() < 64 || Le16(sector.data()) != 0xAA55) return false;
    const uint8_t* r = sector.data();
    // Byte 50 holds the sum of the 50 bytes before it, modulo 256.
    const uint8_t sum = ByteSum8(r, 50);
    if (sum == 0 || sum != r[50]) {
        LogText("Via detect. CheckSum Error");
        return false;
    }
    // The 32 key bytes are also the list of eight 4-byte member ids searched below, so disks
    // carrying the same list end up in one set.
    TRaidInfo* info = FindRaidInfo(r + 18, 32, infos);
    // Capped while still unsigned, so a huge value cannot turn negative in the cast, and the
    // products with the disk count below stay within 64 bits.
    const int64_t memberSize = static_cast<int64_t>(std::min<uint64_t>(Le64(r + 6), uint64_t{1} << 41));
    if (!info) {
        info = &AddRaidInfo(infos, r + 18, 32, r[5] & 7);
        info->Name = Utf8ToWide("Via device " + std::to_string(infos.size()));
        info->Source = "Via Raid";
        info->Base = kBaseVia;
        info->SectorSize = 512;
        // The high four bits are a power of two over 8 sectors: a value of 4 gives 8 << 4 = 128
        // sectors, or 64 KiB.
        info->StripeSize = 8 << (r[5] >> 4);
        const int64_t n = info->DiskCount;
        switch (r[3] & 0x7E) {
            case 0x04: info->Type = kRaidStripe; info->SizeInSector = memberSize * n; break;
            case 0x0C: info->Type = kRaidMirror; ResizeMembers(*info, 2); info->SizeInSector = memberSize; break;
            case 0x2C:
                info->Type = kRaid5;
                // RAID 5 needs at least three slots, and one member's worth goes to parity: three
                // members of 1000 sectors give 2000. The resize comes first because the size uses
                // the corrected count.
                ResizeMembers(*info, std::max<int32_t>(info->DiskCount, 3));
                info->SizeInSector = memberSize * (info->DiskCount - 1);
                break;
            case 0x44: info->Type = kRaidSpan; info->SizeInSector = memberSize * n; break;
            case 0x4C: info->Type = kRaid01; info->SizeInSector = memberSize * n; break;
            default: info->Type = kRaidUnknown; LogText("Unknown Via raid types"); break;
        }
    }
    const uint32_t own = Le32(r + 14);
    for (size_t i = 0; i < info->Members.size() && i < 8; ++i) {
        // A disk finds its slot by looking up its own id in the shared list; if no entry matches,
        // no slot is filled.
        if (Le32(r + 18 + 4 * i) != own) continue;
        TRaidMember& m = info->Members[i];
        m = TRaidMember{};
        m.Storage = &storage;
        m.Size = memberSize > storage.SectorCount - 1 ? storage.SectorCount : memberSize;
        m.Order = static_cast<uint8_t>(i);
    }
    return true;
}
