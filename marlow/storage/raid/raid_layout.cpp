/*
 * Answers sector reads on an assembled array by working out which member holds each sector and at
 * what place. The base constructor fixes the geometry and member slots, Open and Close work on the
 * members, and a ReadRaw splits its request into pieces that each lie on one member. Those pieces
 * go through ReadMember, which adds the member's own offsets. Span and stripe fail when a needed
 * member is missing, while the mirror and two-copy layouts try another copy first.
 */
#include "marlow/storage/raid/raid_layout.h"

#include <algorithm>
#include <exception>

#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"

namespace {

// Counted in sectors, so with 512-byte sectors the default stripe is 64 KiB.
constexpr int32_t kDefaultStripe = 128;
constexpr int32_t kDefaultSectorSize = 512;

// The range test relies on the numeric order of the type constants from kRaid1E to kRaid10.
bool UsesStripe(uint8_t type) { return type == kRaidStripe || (type >= kRaid1E && type <= kRaid10); }

}  // namespace

TAbstractRaid::TAbstractRaid(const TRaidInfo& info) : TStorage(nullptr), Info(info) {
    SectorSize = Info.SectorSize > 0 ? Info.SectorSize : kDefaultSectorSize;
    SectorCount = std::max<int64_t>(Info.SizeInSector, 0);
    ByteSize = static_cast<uint64_t>(SectorSize) * static_cast<uint64_t>(SectorCount);
    // A type that places data by stripe keeps its zero here, since a made-up stripe size would map
    // sectors to the wrong members.
    if (Info.StripeSize == 0 && !UsesStripe(Info.Type)) Info.StripeSize = kDefaultStripe;
    // Makes one slot per disk: missing entries become empty members, extra ones are cut, and a
    // negative count gives none.
    Info.Members.resize(static_cast<size_t>(std::max(Info.DiskCount, 0)));
    opened_.assign(Info.Members.size(), false);
    LogText("Create Raid params:");
    LogFormat("Name: %s, Type: %s, Base: %d, DiskCount: %d, SizeInSector: %lld, SectorSize: %d, StripeSize: %d",
              WideToUtf8(Info.Name).c_str(), RaidTypeName(Info.Type, false).c_str(), Info.Base, Info.DiskCount,
              static_cast<long long>(Info.SizeInSector), Info.SectorSize, Info.StripeSize);
    for (const TRaidMember& m : Info.Members)
        LogFormat(" Disk: $%llx, Start: %lld, Size: %lld",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m.Storage)),
                  static_cast<long long>(m.Start), static_cast<long long>(m.Size));
}

TAbstractRaid::~TAbstractRaid() {
    // Owned sub-arrays are destroyed only after this body, so members that point at them can still
    // be closed here.
    Close(false);
    Info.Members.clear();
}

// Succeeds when at least one member is open, so a set with a missing disk can still be opened;
// whether the data can be had is settled at each read.
bool TAbstractRaid::Open(bool read, bool write, bool exclusive) {
    bool any = false;
    // Sub-array layouts replace their member list after construction.
    opened_.resize(std::max(opened_.size(), Info.Members.size()), false);
    try {
        for (size_t i = 0; i < Info.Members.size(); ++i) {
            TStorage* s = Info.Members[i].Storage;
            // A member opened earlier is not opened again, which keeps its opens matched by the
            // single Close it gets.
            if (!s || opened_[i]) {
                any = any || opened_[i];
                continue;
            }
            opened_[i] = s->Open(read, write, exclusive);
            any = any || opened_[i];
        }
    } catch (const std::exception&) {
        // Members opened before the exception keep their flag, so a later Close still releases
        // them.
        return false;
    }
    return any;
}

void TAbstractRaid::Close(bool freeReader) {
    TStorage::Close(freeReader);
    for (size_t i = 0; i < Info.Members.size(); ++i) {
        if (!opened_[i]) continue;
        // The flag is cleared first, so a Close that throws is not repeated for this member.
        opened_[i] = false;
        if (Info.Members[i].Storage) Info.Members[i].Storage->Close(freeReader);
    }
}

bool TAbstractRaid::Detach(TStorage* storage) {
    const bool base = TStorage::Detach(storage);
    if (storage == this) {
        LogText("raid_storage.TAbstractRaid.UnmountStorage: Storage=Self");
        return base;
    }
    // Sub-arrays keep member lists of their own, which may point at the same storage.
    for (auto& sub : Owned) sub->Detach(storage);
    // The loop does not stop at the first match, so no slot keeps a pointer to the storage.
    for (size_t i = 0; i < Info.Members.size(); ++i) {
        if (Info.Members[i].Storage != storage) continue;
        // The member goes away without a Close: it is being destroyed.
        Info.Members[i].Storage = nullptr;
        opened_[i] = false;
    }
    return true;
}

bool TAbstractRaid::ReadMember(size_t i, uint8_t* buffer, int32_t count, int64_t m) {
    if (!MemberPresent(i)) return false;
    const TRaidMember& member = Info.Members[i];
    int64_t at = 0;
    // Member sector m lies at m + Offset + Start on the storage: with Offset 0 and Start 63,
    // sector 10 is read at 73. A sum that overflows fails the read instead of wrapping to another
    // place.
    if (__builtin_add_overflow(m, member.Offset, &at) || __builtin_add_overflow(at, member.Start, &at)) return false;
    return ReadThrough(*member.Storage, buffer, count, at);
}

bool TRaidStorage_Simple::ReadRaw(void* buffer, int32_t count, int64_t first) {
    return ReadMember(0, static_cast<uint8_t*>(buffer), count, first);
}

TRaidStorage_Span::TRaidStorage_Span(const TRaidInfo& info) : TAbstractRaid(info) {
    // Logical starts that are all zero count as not given and are laid end to end: sizes 100, 50
    // and 30 start at 0, 100 and 150.
    const bool allZero = std::all_of(Info.Members.begin(), Info.Members.end(),
                                     [](const TRaidMember& m) { return m.LogicalStart == 0; });
    if (!allZero) return;
    int64_t start = 0;
    for (TRaidMember& m : Info.Members) {
        m.LogicalStart = start;
        // The builtin stores the wrapped sum on overflow, so it is replaced with the maximum to
        // keep later starts from turning negative.
        if (m.Size > 0 && __builtin_add_overflow(start, m.Size, &start)) start = INT64_MAX;
    }
}

bool TRaidStorage_Span::ReadRaw(void* buffer, int32_t count, int64_t first) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t current = first;
    int64_t rest = count;
    // One forward pass is enough only when members are in ascending logical order, as a request
    // continues from one into the next.
    for (size_t i = 0; i < Info.Members.size() && rest > 0; ++i) {
        const TRaidMember& m = Info.Members[i];
        if (m.Size <= 0 || current < m.LogicalStart || current - m.LogicalStart >= m.Size) continue;
        // With members at 0 (size 100) and 100 (size 50), reading 20 sectors at 90 takes 10 from
        // the first at 90, then 10 from the second at 0.
        const int64_t k = std::min(rest, m.LogicalStart + m.Size - current);
        if (!MemberPresent(i)) return false;
        if (!ReadMember(i, out, static_cast<int32_t>(k), current - m.LogicalStart)) {
            LogFormat("SPAN: not Read i=%lld count=%lld, disk=%zu", static_cast<long long>(current),
                      static_cast<long long>(rest), i);
            return false;
        }
        out += ByteCount(static_cast<int32_t>(k));
        current += k;
        rest -= k;
    }
    // Sectors left over lie in a gap or past the last member, so the read fails even if its first
    // part was filled.
    return rest == 0;
}

bool TRaidStorage_Stripe::ReadRaw(void* buffer, int32_t count, int64_t first) {
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t s = Info.StripeSize;
    const int64_t n = static_cast<int64_t>(Info.Members.size());
    int64_t current = first;
    int64_t rest = count;
    while (rest > 0) {
        // With a stripe of 128 on 3 members, sector 500 is chunk 3, offset 116: member 0, member
        // sector 1 * 128 + 116 = 244, and at most 12 sectors before the next chunk.
        const int64_t chunk = current / s;
        const int64_t offset = current % s;
        const size_t member = static_cast<size_t>(chunk % n);
        const int32_t length = static_cast<int32_t>(std::min(rest, s - offset));
        // A chunk whose member is gone is not data: reading it as zeros
        // would hand out a file with holes as if it were whole.
        if (!MemberPresent(member)) {
            LogFormat("STRIPE: missing disk=%zu, sector=%lld", member, static_cast<long long>(current));
            return false;
        }
        if (!ReadMember(member, out, length, (chunk / n) * s + offset)) return false;
        out += ByteCount(length);
        current += length;
        rest -= length;
    }
    return true;
}

// Copies fill the rows side by side. On 3 members chunk 0 is on members 0 and 1 in row 0, and
// chunk 1 on member 2 in row 0 and member 0 in row 1.
void TRaidStorage_Raid1E::CopyPlace(int64_t chunk, int copy, size_t& member, int64_t& row) const {
    const int64_t n = static_cast<int64_t>(Info.Members.size());
    const int64_t h = 2 * chunk + copy;
    member = static_cast<size_t>(h % n);
    row = h / n;
}

// Here rows go in pairs, the second repeating the first shifted by one member. On 3 members chunk
// 2 is on member 2 in row 0 and member 0 in row 1.
void TRaidStorage_Raid1E_Restart::CopyPlace(int64_t chunk, int copy, size_t& member, int64_t& row) const {
    const int64_t n = static_cast<int64_t>(Info.Members.size());
    member = static_cast<size_t>((chunk + copy) % n);
    row = (chunk / n) * 2 + copy;
}

bool TRaidStorage_Raid1E::ReadRaw(void* buffer, int32_t count, int64_t first) {
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t s = Info.StripeSize;
    int64_t current = first;
    int64_t rest = count;
    while (rest > 0) {
        const int64_t chunk = current / s;
        const int64_t offset = current % s;
        const int32_t length = static_cast<int32_t>(std::min(rest, s - offset));
        bool done = false;
        for (int copy = 0; copy < 2 && !done; ++copy) {
            size_t member = 0;
            int64_t row = 0;
            CopyPlace(chunk, copy, member, row);
            // The output pointer moves only after a success, so the second copy overwrites
            // whatever a failed first read left.
            done = ReadMember(member, out, length, row * s + offset);
        }
        if (!done) return false;
        out += ByteCount(length);
        current += length;
        rest -= length;
    }
    return true;
}

// Each attempt covers the whole request from the start of the buffer, so the result never mixes
// members; after a false return the buffer may hold partial data.
bool TRaidStorage_Mirror::ReadRaw(void* buffer, int32_t count, int64_t first) {
    for (size_t i = 0; i < Info.Members.size(); ++i)
        if (ReadMember(i, static_cast<uint8_t*>(buffer), count, first)) return true;
    return false;
}
