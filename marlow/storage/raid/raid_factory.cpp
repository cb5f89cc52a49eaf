// The factory of layout objects and the two layouts made of sub-arrays.
#include <algorithm>
#include <cstring>

#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_layout.h"

namespace {

// These types need a positive StripeSize; Refuse turns them away otherwise.
bool NeedsStripe(uint8_t type) {
    return type == kRaidStripe || type == kRaid1E || type == kRaid4 || type == kRaid5 || type == kRaid01 ||
           type == kRaid10;
}

// Descriptions a layout cannot read without dividing by zero, running past
// its reconstruction list or mixing sector sizes are refused here.
bool Refuse(const TRaidInfo& info) {
    // The same fallback to 512 as in TRaidDevice's constructor; the two have to agree.
    const int32_t sectorSize = info.SectorSize > 0 ? info.SectorSize : 512;
    if (NeedsStripe(info.Type) && info.StripeSize <= 0) {
        LogFormat("AbstractRaid: StripeSize=%d refused for Type=%d", info.StripeSize, info.Type);
        return true;
    }
    // Sets from dynamic disks may have more members than kRaidMaxMembers.
    if (info.DiskCount > kRaidMaxMembers && info.Base != kBaseDynamic) {
        LogFormat("AbstractRaid: DiskCount=%d refused", info.DiskCount);
        return true;
    }
    const int32_t n = info.DiskCount;
    // With a single member TRaidStorage_Raid10 would form zero pairs and divide the size by zero.
    if (((info.Type == kRaid4 || info.Type == kRaid5) && n < 2) ||
        ((info.Type == kRaid01 || info.Type == kRaid10) && n < 2)) {
        LogFormat("AbstractRaid: DiskCount=%d refused for Type=%d", n, info.Type);
        return true;
    }
    for (const TRaidMember& m : info.Members) {
        // An absent member is no reason to refuse, so a set with missing disks can still be built.
        if (m.Storage && m.Storage->SectorSize != sectorSize) {
            LogFormat("AbstractRaid: member sector size %d differs from %d", m.Storage->SectorSize, sectorSize);
            return true;
        }
    }
    return false;
}

// Variant codes start at 10 and Base codes end at 8, so one value can carry either without a
// clash.
uint8_t VariantOf(const TRaidInfo& info) { return info.Variant ? info.Variant : info.Base; }

}  // namespace

// Turns the description into a two-way mirror whose members are stripe layouts. The base class is
// built from the full set first; the body then splits Info.Members into two halves and replaces
// them, so the halves must be copied out before the assign below.
TRaidStorage_Raid01::TRaidStorage_Raid01(const TRaidInfo& info) : TRaidStorage_Mirror(info) {
    const size_t a = Info.Members.size() / 2;
    TRaidInfo sets[2];
    for (int k = 0; k < 2; ++k) {
        TRaidInfo& sub = sets[k];
        sub.Name = Info.Name;
        sub.Source = Info.Source;
        sub.Type = kRaidStripe;
        sub.Base = Info.Base;
        sub.DiskCount = static_cast<int32_t>(a);
        sub.SizeInSector = Info.SizeInSector;
        sub.SectorSize = Info.SectorSize;
        sub.StripeSize = Info.StripeSize;
        for (size_t i = 0; i < a; ++i) {
            // Intel sets alternate between the halves, others are cut in the middle: four members
            // give {0, 2} and {1, 3} for Intel, {0, 1} and {2, 3} otherwise.
            const size_t from = Info.Base == kBaseIntel ? 2 * i + static_cast<size_t>(k) : i + a * static_cast<size_t>(k);
            TRaidMember m = Info.Members[from];
            m.Order = static_cast<uint8_t>(i);
            sub.Members.push_back(m);
        }
    }
    Info.Type = kRaidMirror;
    Info.DiskCount = 2;
    Info.StripeSize = 0;
    Info.Members.assign(2, TRaidMember{});
    for (int k = 0; k < 2; ++k) {
        // Mirror member 0 is the second half and member 1 the first.
        auto layout = CreateRaidLayout(sets[1 - k]);
        TRaidMember& m = Info.Members[static_cast<size_t>(k)];
        // A raw pointer to an object that Owned keeps alive; moving the unique_ptr below does not
        // move the layout. If no layout was built, the member counts as absent.
        m.Storage = layout.get();
        m.Size = Info.SizeInSector;
        m.Order = static_cast<uint8_t>(k);
        if (layout) Owned.push_back(std::move(layout));
    }
}

// The reverse nesting of Raid01: a stripe whose members are mirrors of neighbouring disks, (0, 1),
// (2, 3) and so on. The original members are copied to old because Info.Members is overwritten
// with one entry per pair.
TRaidStorage_Raid10::TRaidStorage_Raid10(const TRaidInfo& info) : TRaidStorage_Stripe(info) {
    const size_t a = Info.Members.size() / 2;
    const std::vector<TRaidMember> old = Info.Members;
    Info.Type = kRaidStripe;
    Info.DiskCount = static_cast<int32_t>(a);
    Info.Members.assign(a, TRaidMember{});
    for (size_t b = 0; b < a; ++b) {
        TRaidInfo pair;
        pair.Name = Info.Name;
        pair.Type = kRaidMirror;
        pair.Base = kBaseIntel;
        pair.DiskCount = 2;
        // Each mirror holds its share of the set: 2000 sectors over two pairs give 1000 each.
        pair.SizeInSector = Info.SizeInSector / static_cast<int64_t>(a);
        pair.SectorSize = Info.SectorSize;
        for (size_t k = 0; k < 2; ++k) {
            TRaidMember m = old[2 * b + k];
            m.Order = 0;
            pair.Members.push_back(m);
        }
        auto mirror = CreateRaidLayout(pair);
        TRaidMember& m = Info.Members[b];
        m.Storage = mirror.get();
        // The pair's disks keep their own starts inside the mirror; giving
        // the stripe member the same start again would add it twice.
        m.LogicalStart = old[2 * b].LogicalStart;
        m.Size = old[2 * b].Size;
        m.Order = static_cast<uint8_t>(b);
        if (mirror) Owned.push_back(std::move(mirror));
    }
}

// Returns null for an empty or unnamed set, a refused one or an unknown type, so callers must test
// the result. The Raid01 and Raid10 constructors call back into it with stripe and mirror types,
// which nest no further.
std::unique_ptr<TAbstractRaid> CreateRaidLayout(const TRaidInfo& info) {
    if (info.DiskCount <= 0 || info.Name.empty()) return nullptr;
    if (Refuse(info)) return nullptr;
    const uint8_t v = VariantOf(info);
    switch (info.Type) {
        case kRaidSimple: return std::make_unique<TRaidStorage_Simple>(info);
        case kRaidSpan: return std::make_unique<TRaidStorage_Span>(info);
        case kRaidStripe: return std::make_unique<TRaidStorage_Stripe>(info);
        case kRaidMirror: return std::make_unique<TRaidStorage_Mirror>(info);
        case kRaid1E:
            // Without an explicit variant, whatever the Base, RAID 1E gets the Restart layout.
            if (v == kVariantRaid1E) return std::make_unique<TRaidStorage_Raid1E>(info);
            return std::make_unique<TRaidStorage_Raid1E_Restart>(info);
        case kRaid4:
            if (v == kVariantRaid4Parity0) return std::make_unique<TRaidStorage_Raid4_Parity0>(info);
            return std::make_unique<TRaidStorage_Raid4>(info);
        case kRaid5:
            // A DDF set with qualifier 3 carries kVariantRestart and falls to the last line; with
            // no variant it arrives as kBaseDdf and matches here. A Linux set without a variant
            // also ends at the last line.
            if (v == kBaseDdf || v == kBaseIntel || v == kVariantRaid5) return std::make_unique<TRaidStorage_Raid5>(info);
            if (v == kVariantParity0) return std::make_unique<TRaidStorage_Raid5_Restart_Parity0>(info);
            return std::make_unique<TRaidStorage_Raid5_Restart>(info);
        case kRaid01: return std::make_unique<TRaidStorage_Raid01>(info);
        case kRaid10: return std::make_unique<TRaidStorage_Raid10>(info);
        default:
            // kRaid6 ends here too.
            LogFormat("AbstractRaid: Unknown Raid Type=%d Base=%d DiskCount=%d", info.Type, info.Base, info.DiskCount);
            return nullptr;
    }
}
