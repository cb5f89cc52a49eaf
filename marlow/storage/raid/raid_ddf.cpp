// DDF metadata: an anchor header in the last sector pointing to the
// physical-disk, virtual-disk, configuration and own-disk sections. Every
// field of the format is big-endian.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/storage.h"

namespace {

constexpr uint32_t kAnchorSignature = 0xDE11DE11;
constexpr uint32_t kPdSignature = 0x22222222;
constexpr uint32_t kVdSignature = 0xDDDDDDDD;
constexpr uint32_t kConfigSignature = 0xEEEEEEEE;
constexpr uint32_t kPdDataSignature = 0x33333333;
constexpr size_t kHeaderBase = 96;
constexpr size_t kHeaderPd = 200;
constexpr size_t kHeaderVd = 208;
constexpr size_t kHeaderConfig = 216;
constexpr size_t kHeaderPdData = 224;
// Entries of the member lists in a configuration record.
constexpr size_t kHeaderElementEntries = 136;
constexpr int64_t kMaxSectionSectors = 32;
constexpr int kMaxRecords = 16;
constexpr size_t kEntryTable = 64;
constexpr size_t kEntryBytes = 64;
constexpr size_t kRecordHead = 512;
constexpr size_t kGuid = 24;
constexpr int kMaxStripeShift = 12;

struct TSection {
    std::vector<uint8_t> Bytes;
};

// Loads one section and accepts it when its first four bytes are the expected signature. The
// stated length is cut to limit, to kMaxSectionSectors and to the storage's end, so Bytes may be
// shorter than the header claims; later code goes by Bytes.size().
bool ReadSection(TStorage& storage, int64_t base, const uint8_t* header, size_t field, int64_t limit,
                 uint32_t signature, TSection& section) {
    const int64_t start = base + static_cast<int64_t>(Be32(header + field));
    const int64_t length = std::min<int64_t>({static_cast<int64_t>(Be32(header + field + 4)), limit, kMaxSectionSectors});
    if (base < 0 || start < 0 || start >= storage.SectorCount || length <= 0) return false;
    const int64_t count = std::min(length, storage.SectorCount - start);
    section.Bytes.assign(static_cast<size_t>(count * storage.SectorSize), 0);
    if (!storage.ReadSectors(section.Bytes.data(), static_cast<int32_t>(count), start)) return false;
    return section.Bytes.size() >= 4 && Be32(section.Bytes.data()) == signature;
}

// Entries of a physical- or virtual-disk section that lie inside it.
size_t EntryCount(const TSection& s) {
    if (s.Bytes.size() < kEntryTable) return 0;
    // The stored count is held to the bytes read: 8 sectors of 512 give (4096 - 64) / 64 = 63
    // entries, so a count of 100 becomes 63.
    return std::min<size_t>(Be16(s.Bytes.data() + 8), (s.Bytes.size() - kEntryTable) / kEntryBytes);
}

const uint8_t* Entry(const TSection& s, size_t i) { return s.Bytes.data() + kEntryTable + kEntryBytes * i; }

// DDF's qualifier byte states where RAID 4/5 parity and 1E copies lie.
void SetVariant(TRaidInfo& info, uint8_t qualifier) {
    // A qualifier not handled here leaves Variant at 0, and CreateRaidLayout then chooses by Base.
    if (info.Type == kRaid5) {
        if (qualifier == 0) info.Variant = kVariantParity0;
        else if (qualifier == 3) info.Variant = kVariantRestart;
    } else if (info.Type == kRaid4 && qualifier == 0) {
        info.Variant = kVariantRaid4Parity0;
    } else if (info.Type == kRaid1E && qualifier == 0) {
        info.Variant = kVariantRaid1E;
    }
}

// Fills member i from two tables behind the record's 512-byte head: 4-byte disk references, then
// 8-byte start sectors. The second begins after `elements` references, not after the members in
// use: with 16 elements, member 2 has its reference at 520 and its start at 512 + 64 + 16 = 592.
void FillMember(TRaidMember& m, size_t i, const uint8_t* rec, size_t recBytes, size_t elements, const TSection& pd,
                int64_t diskSectors) {
    const size_t refAt = kRecordHead + 4 * i;
    if (refAt + 4 > recBytes) return;
    const uint32_t ref = Be32(rec + refAt);
    m.Order = static_cast<uint8_t>(i);
    for (size_t e = 0; e < EntryCount(pd); ++e) {
        const uint8_t* entry = Entry(pd, e);
        if (Be32(entry + 24) != ref) continue;
        // DetectDdfWith relies on this order in Ident: the reference first, then the disk's GUID.
        std::memcpy(m.Ident, rec + refAt, 4);
        std::memcpy(m.Ident + 4, entry, kGuid);
        uint64_t size = Be64(entry + 32);
        // With the high half all ones, only the low 32 bits count as the size; the cast below
        // would otherwise give a negative number.
        if ((size >> 32) == 0xFFFFFFFFu) size &= 0xFFFFFFFFu;
        m.Size = static_cast<int64_t>(size);
        break;
    }
    if (m.Size < 0 || m.Size > diskSectors) m.Size = diskSectors;
    const size_t startAt = kRecordHead + 4 * elements + 8 * i;
    if (startAt + 8 <= recBytes) {
        const int64_t start = static_cast<int64_t>(Be64(rec + startAt));
        m.Start = start < 0 || start > m.Size ? 0 : start;
    }
}

// ArrayId begins with the configuration record's GUID, which the matching virtual-disk entry
// repeats in its first 24 bytes. Without a match Name stays empty, and CreateRaidLayout builds
// nothing for an unnamed set.
void NameFromVd(TRaidInfo& info, const TSection& vd) {
    for (size_t e = 0; e < EntryCount(vd); ++e)
        if (std::memcmp(Entry(vd, e), info.ArrayId, kGuid) == 0) info.Name = RaidText(Entry(vd, e) + 48, 16);
}

// The anchor comes from the tail buffer, but the sections are read from storage, which
// DetectDdfRaid opens beforehand. Configuration records make or find sets; the own-disk section
// tells which member this storage is.
bool DetectDdfWith(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    const auto anchor = TailSector(tail, storage.SectorSize, 1);
    if (anchor.size() < 512 || Be32(anchor.data()) != kAnchorSignature) return false;
    const uint8_t* h = anchor.data();
    // The cap keeps the cast non-negative and lets ReadSection add a 32-bit offset without
    // overflow.
    const int64_t base = static_cast<int64_t>(std::min<uint64_t>(Be64(h + kHeaderBase), INT64_MAX / 2));
    TSection pd, vd, config, own;
    if (!ReadSection(storage, base, h, kHeaderPd, kMaxSectionSectors, kPdSignature, pd) ||
        !ReadSection(storage, base, h, kHeaderVd, kMaxSectionSectors, kVdSignature, vd) ||
        !ReadSection(storage, base, h, kHeaderConfig, kMaxSectionSectors, kConfigSignature, config) ||
        !ReadSection(storage, base, h, kHeaderPdData, 1, kPdDataSignature, own) || own.Bytes.size() < 36)
        return false;
    const size_t elements = Be16(h + kHeaderElementEntries);
    const size_t s = static_cast<size_t>(storage.SectorSize);
    // A record takes its head plus 4 + 8 bytes per element, rounded up to whole sectors: 16
    // elements with 512-byte sectors need 704 bytes, so records lie 1024 apart.
    const size_t stride = (kRecordHead + 12 * elements + s - 1) / s * s;
    const uint32_t ownRef = Be32(own.Bytes.data() + 32);
    bool result = false;
    size_t at = 0;
    for (int k = 0; k < kMaxRecords && at + kRecordHead <= config.Bytes.size(); ++k, at += stride) {
        const uint8_t* rec = config.Bytes.data() + at;
        const size_t recBytes = config.Bytes.size() - at;
        if (Be32(rec) != kConfigSignature) continue;
        TRaidInfo* info = FindRaidInfo(rec + 8, kGuid, infos);
        if (!info) {
            info = &AddRaidInfo(infos, rec + 8, kGuid, Be16(rec + 64));
            info->Source = "Adaptec raid";
            info->Base = kBaseDdf;
            info->Type = DDFLevelToType(rec[67]);
            SetVariant(*info, rec[68]);
            info->SizeInSector = std::max<int64_t>(static_cast<int64_t>(Be64(rec + 80)), 0);
            info->SectorSize = storage.SectorSize;
            const int shift = rec[66];
            // The byte is a power of two: 7 gives 128 sectors, and anything above 12 gives 4096.
            info->StripeSize = shift > kMaxStripeShift ? kRaidMaxStripe : 1 << shift;
            const uint8_t t = info->Type;
            if (t != kRaidStripe && (t < kRaid1E || t > kRaid10)) info->StripeSize = 0;
            for (size_t i = 0; i < info->Members.size(); ++i)
                FillMember(info->Members[i], i, rec, recBytes, elements, pd, storage.SectorCount);
            NameFromVd(*info, vd);
        }
        for (TRaidMember& m : info->Members) {
            // Members whose reference no disk entry named carry no identity.
            const bool named = std::any_of(m.Ident + 4, m.Ident + 4 + kGuid, [](uint8_t b) { return b != 0; });
            // Without the first test a zero-filled member would match a disk whose own reference
            // is 0.
            if (named && Be32(m.Ident) == ownRef) {
                m.Storage = &storage;
                result = true;
            }
        }
        // CreateRaidLayout has no case for kRaid6, so the set is dropped. info dangles after the
        // erase, so nothing may use it below; the next pass looks its set up anew.
        if (info->Type == kRaid6) infos.erase(infos.begin() + (info - infos.data()));
    }
    return result;
}

}  // namespace

// The low nibble picks the layout and the high one refines it: 0x01 is a mirror, 0x11 RAID 1E,
// 0x0F a single disk, 0x1F a span. For low nibbles 0, 4 and 6 the high nibble is ignored.
uint8_t DDFLevelToType(uint8_t level) {
    const uint8_t low = level & 0x0F;
    const uint8_t high = level >> 4;
    switch (low) {
        case 0: return kRaidStripe;
        case 1: return level < 16 ? kRaidMirror : high == 1 ? kRaid1E : kRaidUnknown;
        case 4: return kRaid4;
        case 5: return level < 16 ? kRaid5 : kRaidUnknown;
        case 6: return kRaid6;
        case 15: return level < 16 ? kRaidSimple : high == 1 ? kRaidSpan : kRaidUnknown;
        default: return kRaidUnknown;
    }
}

bool DetectDdfRaid(TTail tail, TStorage& storage, TRaidInfoArray& infos) {
    if (storage.SectorSize <= 0) return false;
    if (!storage.Open(true, false, false)) return false;
    bool result = false;
    // An exception is logged here so that Close still runs; sets added before it stay in infos.
    try {
        result = DetectDdfWith(tail, storage, infos);
    } catch (const std::exception& e) {
        LogText(std::string("Except in raid_detect_DDF.detect_DDF: ") + e.what());
    }
    storage.Close(false);
    return result;
}
