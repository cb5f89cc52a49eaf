/*
 * Decodes the records of an LDM database and describes its volumes as RAID sets. Parse walks the
 * area in fixed-size VBLK blocks, joins records split into fragments, decodes them with ParseVblk
 * and files them by type; Link then ties the nodes together by record ID. AddVolumes follows
 * volume, component, partition and disk to fill a TRaidInfo, so it needs a finished Parse. Links
 * are indexes into the four node lists, which must not be reordered or shortened after linking.
 * RaidInfoEqual decides which volumes are already known.
 */
#include "marlow/storage/ldm/ldm_tree.h"

#include <algorithm>
#include <cstring>

#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"

namespace {

// Bounds the unfinished groups held at once, and so the memory a damaged database can take; a
// finished group frees its slot.
constexpr size_t kMaxFragmentGroups = 4096;
constexpr size_t kVblkFragmentData = kVblkSize - kVblkHeader;

uint32_t Be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A cursor over one record that never reads past the record's end.
class TCursor {
public:
    TCursor(std::span<const uint8_t> record, size_t at) : r_(record), at_(at) {}
    bool Has(size_t n) const { return at_ <= r_.size() && r_.size() - at_ >= n; }
    uint64_t Fixed(size_t n) {
        if (!Has(n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | r_[at_ + i];
        at_ += n;
        return v;
    }
    void Skip(size_t n) { at_ = Has(n) ? at_ + n : r_.size(); }
    // A length byte, then that many big-endian bytes: 02 01 2C gives 300. A number cut off by the
    // record's end moves the cursor to the end, so later fields are not read from the middle of
    // it.
    uint64_t VarNumber() {
        if (!Has(1)) return 0;
        const size_t length = std::min<size_t>(r_[at_], 8);
        if (!Has(1 + length)) {
            at_ = r_.size();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < length; ++i) v = (v << 8) | r_[at_ + 1 + i];
        at_ += 1 + length;
        return v;
    }
    // Text stops at a NUL, but the cursor still passes the full stated length: 03 41 00 42 gives A
    // and moves four bytes.
    std::string VarString() {
        if (!Has(1)) return {};
        const size_t length = r_[at_];
        if (length == 0 || !Has(1 + length)) return {};
        std::string text;
        for (size_t i = 0; i < length && r_[at_ + 1 + i] != 0; ++i) text.push_back(static_cast<char>(r_[at_ + 1 + i]));
        at_ += 1 + length;
        return text;
    }
    std::string Bytes(size_t n) {
        if (!Has(n)) return {};
        std::string text(reinterpret_cast<const char*>(r_.data() + at_), n);
        at_ += n;
        return text;
    }

private:
    std::span<const uint8_t> r_;
    size_t at_;
};

// Writes the 16 bytes in stored order without swapping, as 8-4-4-4-12 lower-case hex digits.
std::string GuidText(const uint8_t* g) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[g[i] >> 4]);
        text.push_back(kHex[g[i] & 15]);
    }
    return text;
}

// Fields have no stored offsets: each starts where the previous one ended, so unused ones must
// still be consumed in order. Fields past the record's end come out as zero or empty.
void ParseFields(TCursor& c, TVBLK& v) {
    switch (v.Type) {
        case kVblkVolume:
            v.VolumeType = c.VarString();
            c.Skip(1 + 14 + 1 + 1 + 1 + 3 + 1);
            v.ComponentCount = c.VarNumber();
            c.Skip(16);
            v.VolumeSize = c.VarNumber();
            c.Skip(4);
            v.PartitionType = static_cast<uint8_t>(c.Fixed(1));
            c.Skip(16);
            // Each flag marks an optional number stored before the drive hint. With Flags 0x0A,
            // one number is passed over for 0x08, and then 0x02 says the hint follows.
            for (uint8_t flag : {0x08, 0x20, 0x80})
                if (v.Flags & flag) c.VarNumber();
            if (v.Flags & 0x02) v.DriveHint = c.VarString();
            break;
        case kVblkComponent:
            v.State = c.VarString();
            v.ComponentType = static_cast<uint8_t>(c.Fixed(1));
            c.Skip(4);
            v.PartitionCount = c.VarNumber();
            c.Skip(16);
            v.ParentId = c.VarNumber();
            c.Skip(1);
            v.StripeSize = c.VarNumber();
            v.Columns = c.VarNumber();
            break;
        case kVblkPartition:
            c.Skip(4 + 8);
            v.Start = c.Fixed(8);
            v.VolumeOffset = c.Fixed(8);
            v.Size = c.VarNumber();
            v.ParentId = c.VarNumber();
            v.DiskId = c.VarNumber();
            v.Index = c.VarNumber();
            break;
        case kVblkDisk3:
            v.DiskIdent = c.VarString();
            break;
        case kVblkDisk4: {
            // The private header names the disk by its identifier's text, so
            // the 16 bytes are written out the same way to be matched.
            const std::string id = c.Bytes(16);
            if (id.size() == 16) v.DiskIdent = GuidText(reinterpret_cast<const uint8_t*>(id.data()));
            break;
        }
        case kVblkGroup3:
        case kVblkGroup4:
            break;
        default:
            LogTextInt(v.Type, "Unknown record type: ");
            break;
    }
}

}  // namespace

// Decodes one whole record, from a single block or from joined fragments. It fails on a short
// header or a wrong signature, leaving v untouched; missing fields do not make it fail.
bool ParseVblk(std::span<const uint8_t> record, TVBLK& v) {
    if (record.size() < kVblkFieldsAt || std::memcmp(record.data(), "VBLK", 4) != 0) return false;
    const uint8_t* h = record.data();
    v.Sequence = Be(h + 4, 4);
    v.Group = Be(h + 8, 4);
    v.RecordNumber = static_cast<uint16_t>(Be(h + 12, 2));
    v.RecordCount = static_cast<uint16_t>(Be(h + 14, 2));
    v.Status = static_cast<uint16_t>(Be(h + 16, 2));
    v.Flags = h[18];
    v.Type = h[19];
    v.DataLength = std::min(Be(h + 20, 4), kVblkMaxData);
    // Fields end where the record says it ends, or where its bytes do.
    const size_t end = std::min(record.size(), kVblkFieldsAt + size_t{v.DataLength});
    TCursor c(record.first(end), kVblkFieldsAt);
    v.Id = c.VarNumber();
    v.Name = c.VarString();
    ParseFields(c, v);
    return true;
}

// Links are not made here, because a record may come before the one it refers to. Types without a
// list are dropped.
void TLdmTree::AddVblkNode(const TVBLK& vblk) {
    std::vector<TNode>* list = nullptr;
    switch (vblk.Type) {
        case kVblkVolume: list = &Volumes; break;
        case kVblkComponent: list = &Components; break;
        case kVblkPartition: list = &Partitions; break;
        case kVblkDisk3:
        case kVblkDisk4: list = &Disks; break;
        default: return;
    }
    TNode node;
    node.Id = vblk.Id;
    node.Record = vblk;
    list->push_back(node);
}

void TLdmTree::Parse(std::span<const uint8_t> area) {
    Volumes.clear();
    Components.clear();
    Partitions.clear();
    Disks.clear();
    std::vector<TFragments> slots;
    for (size_t at = 0; at + kVblkSize <= area.size(); at += kVblkSize) {
        const auto block = area.subspan(at, kVblkSize);
        const uint8_t* h = block.data();
        if (std::memcmp(h, "VBLK", 4) != 0) continue;
        const uint32_t sequence = Be(h + 4, 4);
        const uint32_t group = Be(h + 8, 4);
        // The fragment number later becomes a bit position in 8 bits, so kVblkMaxFragments must
        // not exceed 8.
        const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(Be(h + 14, 2), kVblkMaxFragments));
        const uint16_t number = static_cast<uint16_t>(std::min<uint32_t>(Be(h + 12, 2), kVblkMaxFragments));
        if (sequence == 0 || group == 0 || count == 0) continue;
        if (count == 1) {
            TVBLK v;
            if (ParseVblk(block, v)) AddVblkNode(v);
            continue;
        }
        // A fragment numbered past its group's count has no place in it.
        if (number >= count) continue;
        // Fragments may come in any order and mixed with other groups; the count must agree too,
        // as it sized the buffer.
        auto slot = std::find_if(slots.begin(), slots.end(),
                                 [&](const TFragments& f) { return f.Group == group && f.Count == count; });
        if (slot == slots.end()) {
            if (slots.size() >= kMaxFragmentGroups) continue;
            slots.push_back({group, count, 0, 0, std::vector<uint8_t>(size_t{count} * kVblkSize, 0)});
            slot = slots.end() - 1;
        }
        const uint8_t bit = static_cast<uint8_t>(1u << number);
        // A repeated fragment must not count twice in Received, or a record with a hole would pass
        // as complete.
        if (slot->Seen & bit) continue;
        slot->Seen |= bit;
        // Fragment 0 supplies the header of the joined record; the others drop theirs, so fragment
        // 2 starts at kVblkHeader + 2 * kVblkFragmentData, right behind fragment 1.
        if (number == 0)
            std::memcpy(slot->Buffer.data(), h, kVblkSize);
        else
            std::memcpy(slot->Buffer.data() + kVblkHeader + kVblkFragmentData * number, h + kVblkHeader,
                        kVblkFragmentData);
        if (++slot->Received == count) {
            TVBLK v;
            const size_t assembled = kVblkHeader + kVblkFragmentData * count;
            if (ParseVblk(std::span<const uint8_t>(slot->Buffer).first(assembled), v)) AddVblkNode(v);
            slots.erase(slot);
        }
    }
    Link();
}

// Chains children by putting each at the head of its parent's list, so components 0, 1, 2 of one
// volume are walked as 2, 1, 0. The first parent with a matching ID wins; without the break a
// second match would overwrite Next and tangle two chains.
void TLdmTree::Link() {
    for (TNode& c : Components)
        for (TNode& v : Volumes)
            if (c.Record.ParentId == v.Id) {
                c.Next = v.FirstChild;
                v.FirstChild = static_cast<int>(&c - Components.data());
                break;
            }
    for (TNode& p : Partitions) {
        for (TNode& c : Components)
            if (p.Record.ParentId == c.Id) {
                p.Next = c.FirstChild;
                c.FirstChild = static_cast<int>(&p - Partitions.data());
                break;
            }
        for (TNode& d : Disks)
            if (p.Record.DiskId == d.Id) {
                // For a partition, FirstChild holds the index of its disk.
                p.FirstChild = static_cast<int>(&d - Disks.data());
                break;
            }
    }
}

void TLdmTree::AddVolumes(TRaidInfoArray& infos) const {
    const size_t firstNew = infos.size();
    for (const TNode& volume : Volumes) {
        TRaidInfo info;
        info.Name = Utf8ToWide(volume.Record.DriveHint);
        info.Source = "Dynamic Disk";
        info.Base = kBaseDynamic;
        // The whole volume: its last sector is data too.
        info.SizeInSector = static_cast<int64_t>(std::min<uint64_t>(volume.Record.VolumeSize, uint64_t{1} << 48));
        info.SectorSize = 512;
        const std::string& kind = volume.Record.Name;
        // A first guess from the name's prefix: Volume1 with two components is a mirror, otherwise
        // a span. The component type below can override it, and a single member overrides both.
        if (kind.rfind("Volume", 0) == 0) info.Type = volume.Record.ComponentCount == 2 ? kRaidMirror : kRaidSpan;
        else if (kind.rfind("Raid", 0) == 0) info.Type = kRaid5;
        else if (kind.rfind("Stripe", 0) == 0) info.Type = kRaidStripe;
        // Counts the steps, so a chain that loops back still ends.
        size_t guard = 0;
        for (int c = volume.FirstChild; c >= 0 && guard < Components.size(); c = Components[static_cast<size_t>(c)].Next, ++guard) {
            const TNode& component = Components[static_cast<size_t>(c)];
            info.StripeSize = static_cast<int32_t>(std::min<uint64_t>(component.Record.StripeSize, kRaidMaxStripe));
            if (component.Record.ComponentType == 1) info.Type = kRaidStripe;
            if (component.Record.ComponentType == 3) info.Type = kRaid5;
            size_t inner = 0;
            for (int p = component.FirstChild; p >= 0 && inner < Partitions.size(); p = Partitions[static_cast<size_t>(p)].Next, ++inner) {
                const TNode& part = Partitions[static_cast<size_t>(p)];
                TRaidMember m;
                // Stands until AttachLdmDisk sets the logical start from the disk's own header.
                m.Offset = 4;
                m.Start = static_cast<int64_t>(std::min<uint64_t>(part.Record.Start, uint64_t{1} << 48));
                m.LogicalStart = static_cast<int64_t>(std::min<uint64_t>(part.Record.VolumeOffset, uint64_t{1} << 48));
                m.Size = static_cast<int64_t>(std::min<uint64_t>(part.Record.Size, uint64_t{1} << 48));
                m.Order = static_cast<uint8_t>(part.Record.Index);
                if (part.FirstChild >= 0) {
                    const std::string& ident = Disks[static_cast<size_t>(part.FirstChild)].Record.DiskIdent;
                    // A text of kRaidIdentSize bytes is stored without a terminator; AttachLdmDisk
                    // reads it with the same bound.
                    std::memcpy(m.Ident, ident.data(), std::min(ident.size(), kRaidIdentSize));
                }
                info.Members.push_back(m);
            }
        }
        info.DiskCount = static_cast<int32_t>(info.Members.size());
        if (info.DiskCount == 1) info.Type = kRaidSimple;
        infos.push_back(std::move(info));
    }
    for (size_t i = firstNew; i < infos.size(); ++i) {
        // Link leaves members in reverse order of reading. Striped types need them by column, and
        // spans by position in the volume: offsets 1000 and 0 become 0 and 1000. Mirrors keep the
        // order they came in.
        auto& members = infos[i].Members;
        if (infos[i].Type == kRaidStripe || infos[i].Type == kRaid5)
            std::stable_sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.Order < b.Order; });
        else if (infos[i].Type == kRaidSpan)
            std::stable_sort(members.begin(), members.end(),
                             [](auto& a, auto& b) { return a.LogicalStart < b.LogicalStart; });
    }
    // Runs from the end so that erasing entry i shifts no index still to be visited, and the
    // earlier of two equal sets stays. Storages are left out of the comparison because this method
    // assigns none to the new sets.
    for (size_t i = infos.size(); i-- > 1;) {
        for (size_t k = 0; k < i; ++k)
            if (RaidInfoEqual(infos[i], infos[k], false)) {
                infos.erase(infos.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
}

// Members are compared by position, so both sets must have been sorted the same way first. Name
// and Source do not count as a difference.
bool RaidInfoEqual(const TRaidInfo& a, const TRaidInfo& b, bool compareStorages) {
    if (a.Type != b.Type || a.Base != b.Base || a.DiskCount != b.DiskCount || a.SizeInSector != b.SizeInSector ||
        a.SectorSize != b.SectorSize || a.StripeSize != b.StripeSize ||
        std::memcmp(a.ArrayId, b.ArrayId, kRaidArrayIdSize) != 0 || a.Members.size() != b.Members.size())
        return false;
    for (size_t i = 0; i < a.Members.size(); ++i) {
        const TRaidMember& x = a.Members[i];
        const TRaidMember& y = b.Members[i];
        if (x.Offset != y.Offset || x.Start != y.Start || x.LogicalStart != y.LogicalStart || x.Size != y.Size ||
            x.Order != y.Order || std::memcmp(x.Ident, y.Ident, kRaidIdentSize) != 0)
            return false;
        if (compareStorages && x.Storage != y.Storage) return false;
    }
    return true;
}
