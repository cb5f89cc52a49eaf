// RAID layouts over in-memory members: where chunks land, how missing
// members are rebuilt or refused, and what the factory will not build.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "marlow/storage/raid/raid_layout.h"
#include "marlow/storage/raid/raid_manager.h"
#include "tests/fuzz/memory_storage.h"

using memstore::MemoryStorage;

namespace {

constexpr int32_t kSector = 512;

// Members whose every sector is tagged with (member, sector), so a read
// tells where it came from.
struct TaggedSet {
    // info.Members points at these storages without owning them, so a TaggedSet must outlive any
    // layout made from it. The unique_ptr keeps each address fixed while the vector grows.
    std::vector<std::unique_ptr<MemoryStorage>> disks;
    TRaidInfo info;

    TaggedSet(uint8_t type, uint8_t base, int n, int32_t stripe, int64_t memberSectors) {
        info.Name = u"set";
        info.Type = type;
        info.Base = base;
        info.DiskCount = n;
        info.StripeSize = stripe;
        // This is the size of one member; tests that check placement overwrite it with the
        // capacity of the set, such as 16 for three RAID 5 members of 8 sectors.
        info.SizeInSector = memberSectors;
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> bytes(static_cast<size_t>(memberSectors * kSector));
            for (int64_t s = 0; s < memberSectors; ++s) {
                bytes[static_cast<size_t>(s * kSector)] = static_cast<uint8_t>(i);
                // One byte holds the sector number, so tags repeat after 256 sectors. Longer
                // members would make a tag ambiguous; the longest used here has exactly 256.
                bytes[static_cast<size_t>(s * kSector + 1)] = static_cast<uint8_t>(s);
            }
            disks.push_back(std::make_unique<MemoryStorage>(std::move(bytes)));
            TRaidMember m;
            m.Storage = disks.back().get();
            m.Size = memberSectors;
            m.Order = static_cast<uint8_t>(i);
            info.Members.push_back(m);
        }
    }
};

struct Where {
    int member;
    int sector;
};

Where ReadTag(TStorage& layout, int64_t sector) {
    std::vector<uint8_t> b(kSector);
    EXPECT_TRUE(layout.ReadSectors(b.data(), 1, sector)) << sector;
    return {b[0], b[1]};
}

TEST(RaidLayouts, ParityPlacementFollowsTheWorkedExample) {
    struct Case {
        uint8_t type;
        uint8_t variant;
        // The member expected to hold each chunk; the one absent from a row's pair holds parity.
        // With kVariantRaid5, row 0 uses members 0 and 1 with parity on 2, and row 1 uses 0 and 2
        // with parity on 1. kVariantRestart moves parity the same way but starts each row's data
        // just after it, so chunk 2 lands on member 2. The RAID 4 cases keep parity on one member.
        int members[6];
    };
    // Three members, chunks 0..5 (two per row).
    const Case cases[] = {
        {kRaid5, kVariantRaid5, {0, 1, 0, 2, 1, 2}},
        {kRaid5, kVariantRestart, {0, 1, 2, 0, 1, 2}},
        {kRaid5, kVariantParity0, {1, 2, 0, 2, 0, 1}},
        {kRaid4, 0, {0, 1, 0, 1, 0, 1}},
        {kRaid4, kVariantRaid4Parity0, {1, 2, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        TaggedSet set(c.type, kBaseLinux, 3, 1, 8);
        set.info.Variant = c.variant;
        set.info.SizeInSector = 16;
        auto layout = CreateRaidLayout(set.info);
        ASSERT_TRUE(layout);
        ASSERT_TRUE(layout->Open(true, false, false));
        for (int chunk = 0; chunk < 6; ++chunk) {
            const Where w = ReadTag(*layout, chunk);
            EXPECT_EQ(w.member, c.members[chunk]) << int(c.type) << "/" << int(c.variant) << " chunk " << chunk;
            EXPECT_EQ(w.sector, chunk / 2);
        }
    }
    // Sector 300 of a 128-sector-chunk left-symmetric set: member 2, sector 172.
    TaggedSet set(kRaid5, kBaseLinux, 3, 128, 256);
    // 300 / 128 is chunk 2 at offset 44, the first data chunk of row 1, hence sector 128 + 44 =
    // 172. Parity of row 1 is on member 1 and data starts after it, on member 2; an order that
    // begins at the lowest member would give 0 instead.
    set.info.SizeInSector = 512;
    auto layout = CreateRaidLayout(set.info);
    ASSERT_TRUE(layout && layout->Open(true, false, false));
    const Where w = ReadTag(*layout, 300);
    EXPECT_EQ(w.member, 2);
    EXPECT_EQ(w.sector, 172);
}

TEST(RaidLayouts, StripeSpanMirrorAnd1EPlaceChunks) {
    {  // stripe of two, chunk 2: chunk c on member c%2, row c/2
        TaggedSet set(kRaidStripe, kBaseLinux, 2, 2, 8);
        set.info.SizeInSector = 16;
        auto l = CreateRaidLayout(set.info);
        ASSERT_TRUE(l && l->Open(true, false, false));
        const Where a = ReadTag(*l, 5);  // chunk 2, offset 1
        EXPECT_EQ(a.member, 0);
        EXPECT_EQ(a.sector, 3);
        const Where b = ReadTag(*l, 7);  // chunk 3, offset 1
        EXPECT_EQ(b.member, 1);
        EXPECT_EQ(b.sector, 3);
    }
    {  // span: logical starts from sizes; a read across the joint continues
        TaggedSet set(kRaidSpan, kBaseLinux, 2, 0, 4);
        set.info.SizeInSector = 8;
        auto l = CreateRaidLayout(set.info);
        ASSERT_TRUE(l && l->Open(true, false, false));
        std::vector<uint8_t> b(3 * kSector);
        // Logical sector 3 is the last on member 0, so the other two must come from the start of
        // member 1.
        ASSERT_TRUE(l->ReadSectors(b.data(), 3, 3));
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[1], 3);
        EXPECT_EQ(b[kSector], 1);
        EXPECT_EQ(b[kSector + 1], 0);
        EXPECT_FALSE(l->ReadSectors(b.data(), 1, 8));
    }
    {  // 1E with copies in consecutive chunks: chunk 1's first copy is member 2, row 0
        TaggedSet set(kRaid1E, kBaseLinux, 3, 1, 8);
        // Copies fill the rows in sequence, chunk c taking places 2c and 2c + 1. Chunk 1 has
        // places 2 and 3, which on three members are member 2 in row 0 and member 0 in row 1.
        set.info.Variant = kVariantRaid1E;
        set.info.SizeInSector = 8;
        set.info.Members[2].Storage = nullptr;  // forces the second copy: member 0, row 1
        auto l = CreateRaidLayout(set.info);
        ASSERT_TRUE(l && l->Open(true, false, false));
        const Where w = ReadTag(*l, 1);
        EXPECT_EQ(w.member, 0);
        EXPECT_EQ(w.sector, 1);
    }
    {  // 1E with copies in the next row: chunk 4 on member 1 row 2, copy on member 2 row 3
        TaggedSet set(kRaid1E, kBaseLinux, 3, 1, 8);
        set.info.SizeInSector = 8;
        auto l = CreateRaidLayout(set.info);
        ASSERT_TRUE(l && l->Open(true, false, false));
        // Rows come in pairs, the second repeating the first shifted by one member. Chunk 4 is in
        // pair 4 / 3 = 1 at member 4 % 3 = 1, so its copies are in rows 2 and 3.
        const Where w = ReadTag(*l, 4);
        EXPECT_EQ(w.member, 1);
        EXPECT_EQ(w.sector, 2);
        // Detached while the layout is open: the next read has to switch to the other copy without
        // reopening.
        l->Detach(set.disks[1].get());
        const Where c = ReadTag(*l, 4);
        EXPECT_EQ(c.member, 2);
        EXPECT_EQ(c.sector, 3);
    }
    {  // 1+0: a stripe over pairs (0,1) and (2,3); Intel's 0+1 mirrors the stripes of 0,2 and 1,3
        for (uint8_t type : {kRaid10, kRaid01}) {
            TaggedSet set(type, kBaseIntel, 4, 1, 8);
            set.info.SizeInSector = 16;
            // For both types chunk 0 is on members 0 and 1, and chunk 1 on 2 and 3. Taking out 0
            // and 3 breaks both stripes, (0,2) and (1,3), so the reads work only if the copy is
            // chosen chunk by chunk.
            set.info.Members[0].Storage = nullptr;
            set.info.Members[3].Storage = nullptr;
            auto l = CreateRaidLayout(set.info);
            ASSERT_TRUE(l && l->Open(true, false, false));
            const Where c0 = ReadTag(*l, 0);
            const Where c1 = ReadTag(*l, 1);
            EXPECT_EQ(c0.sector, 0);
            EXPECT_EQ(c1.sector, 0);
            // Each chunk comes from whichever copy survives.
            EXPECT_EQ(c0.member, 1);
            EXPECT_EQ(c1.member, 2);
        }
    }
}

// A left-asymmetric RAID 5 laid out by hand from random data: parity is the
// exclusive-or of each row's chunks, on member n-1-(row mod n).
struct Raid5Fixture {
    static constexpr int kN = 3;
    static constexpr int kChunk = 4;
    static constexpr int kRows = 16;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> members;

    Raid5Fixture() {
        std::mt19937 random(5);
        const size_t chunkBytes = kChunk * kSector;
        data.resize(static_cast<size_t>(kRows * (kN - 1)) * chunkBytes);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        members.assign(kN, std::vector<uint8_t>(static_cast<size_t>(kRows) * chunkBytes));
        for (int row = 0; row < kRows; ++row) {
            // Parity moves backwards: member 2 in row 0, 1 in row 1, 0 in row 2, then 2 again.
            const int parity = kN - 1 - row % kN;
            std::vector<uint8_t> xorred(chunkBytes, 0);
            int d = 0;
            for (int m = 0; m < kN; ++m) {
                if (m == parity) continue;
                // `d` counts data chunks only, so the parity member does not use one up: in row 1,
                // members 0 and 2 get data chunks 2 and 3.
                const uint8_t* src = data.data() + (static_cast<size_t>(row * (kN - 1) + d++)) * chunkBytes;
                std::copy(src, src + chunkBytes, members[m].begin() + static_cast<std::ptrdiff_t>(row * chunkBytes));
                // Each chunk of a row is thus the exclusive-or of the other two, which is what a
                // rebuild relies on.
                for (size_t k = 0; k < chunkBytes; ++k) xorred[k] ^= src[k];
            }
            std::copy(xorred.begin(), xorred.end(), members[parity].begin() + static_cast<std::ptrdiff_t>(row * chunkBytes));
        }
    }
};

TEST(RaidLayouts, MissingMembersAreRebuiltOrFail) {
    Raid5Fixture f;
    std::vector<std::unique_ptr<MemoryStorage>> disks;
    TRaidInfo info;
    info.Name = u"r5";
    info.Type = kRaid5;
    info.Base = kBaseIntel;  // parity backwards, data in member order
    info.DiskCount = Raid5Fixture::kN;
    info.StripeSize = Raid5Fixture::kChunk;
    info.SizeInSector = static_cast<int64_t>(f.data.size() / kSector);
    for (int i = 0; i < Raid5Fixture::kN; ++i) {
        disks.push_back(std::make_unique<MemoryStorage>(f.members[i]));
        TRaidMember m;
        m.Storage = disks.back().get();
        info.Members.push_back(m);
    }
    std::vector<uint8_t> out(f.data.size());
    const int32_t sectors = static_cast<int32_t>(info.SizeInSector);
    for (int missing = -1; missing < Raid5Fixture::kN; ++missing) {
        TRaidInfo degraded = info;
        if (missing >= 0) degraded.Members[missing].Storage = nullptr;
        EXPECT_EQ(ComputeRaidState(degraded), missing < 0 ? kRaidOk : kRaidRecoverable);
        auto l = CreateRaidLayout(degraded);
        ASSERT_TRUE(l && l->Open(true, false, false));
        // One read over all rows makes the missing member stand for data in some rows and for
        // parity in others.
        ASSERT_TRUE(l->ReadSectors(out.data(), sectors, 0)) << missing;
        EXPECT_EQ(out, f.data) << "missing " << missing;
    }
    // A failing sector on a present member is rebuilt too.
    disks[1]->Failing.insert(1);
    {
        // Sector 1 of member 1 lies in row 0 and belongs to chunk 1, so it is logical sector 4 + 1
        // = 5. The member is still attached, and the layout has to rebuild that sector from
        // members 0 and 2.
        auto l = CreateRaidLayout(info);
        ASSERT_TRUE(l && l->Open(true, false, false));
        ASSERT_TRUE(l->ReadSectors(out.data(), sectors, 0));
        EXPECT_EQ(out, f.data);
    }
    // The layout below uses the same storages, so the failing sector must go for its result to
    // depend on missing members alone.
    disks[1]->Failing.clear();
    // Two gone: the chunks of either fail; RAID 4 with one gone is broken yet readable.
    TRaidInfo two = info;
    two.Members[0].Storage = two.Members[2].Storage = nullptr;
    EXPECT_EQ(ComputeRaidState(two), kRaidBroken);
    auto l = CreateRaidLayout(two);
    // Even a broken set opens; the loss shows in the read. Row 0 has lost both chunk 0 and its
    // parity, so nothing is left to rebuild that chunk from.
    ASSERT_TRUE(l && l->Open(true, false, false));
    EXPECT_FALSE(l->ReadSectors(out.data(), sectors, 0));
    TRaidInfo raid4 = info;
    raid4.Type = kRaid4;
    raid4.Members[1].Storage = nullptr;
    // The same single loss that leaves RAID 5 recoverable counts as broken for RAID 4.
    EXPECT_EQ(ComputeRaidState(raid4), kRaidBroken);
}

TEST(RaidLayouts, StripeWithAMissingMemberFailsInsteadOfReadingZeros) {
    TaggedSet set(kRaidStripe, kBaseLinux, 2, 2, 8);
    set.info.SizeInSector = 16;
    set.info.Members[1].Storage = nullptr;
    auto l = CreateRaidLayout(set.info);
    ASSERT_TRUE(l && l->Open(true, false, false));
    std::vector<uint8_t> b(4 * kSector);
    EXPECT_TRUE(l->ReadSectors(b.data(), 2, 0));   // chunk 0 is on member 0
    EXPECT_FALSE(l->ReadSectors(b.data(), 4, 0));  // chunk 1 is gone
    EXPECT_EQ(ComputeRaidState(set.info), kRaidBroken);
}

TEST(RaidLayouts, FactoryRefusesWhatItCannotReadSafely) {
    struct Case {
        const char* what;
        uint8_t type;
        int n;
        int32_t stripe;
        int32_t memberSectorSize;
        // The member limit is tested from both sides: 16 are built and 17 are not. The 17-member
        // case is a span, which needs no chunk size, so the count alone is what stops it.
        bool built;
    };
    const Case cases[] = {
        {"stripe without chunk size", kRaidStripe, 2, 0, 512, false},
        {"raid5 without chunk size", kRaid5, 3, 0, 512, false},
        {"raid1E without chunk size", kRaid1E, 3, 0, 512, false},
        {"raid10 without chunk size", kRaid10, 4, 0, 512, false},
        {"17 members", kRaidSpan, 17, 0, 512, false},
        {"4096-byte member in a 512-byte set", kRaidMirror, 2, 0, 4096, false},
        {"raid 6", kRaid6, 4, 8, 512, false},
        {"unknown", kRaidUnknown, 2, 8, 512, false},
        {"raid5 of one", kRaid5, 1, 8, 512, false},
        {"mirror without chunk size", kRaidMirror, 2, 0, 512, true},
        {"16 members", kRaidStripe, 16, 8, 512, true},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<MemoryStorage>> disks;
        TRaidInfo info;
        info.Name = u"x";
        info.Type = c.type;
        info.Base = kBaseLinux;
        info.DiskCount = c.n;
        info.StripeSize = c.stripe;
        info.SizeInSector = 8;
        for (int i = 0; i < c.n; ++i) {
            disks.push_back(std::make_unique<MemoryStorage>(std::vector<uint8_t>(8 * 4096), c.memberSectorSize));
            TRaidMember m;
            m.Storage = disks.back().get();
            info.Members.push_back(m);
        }
        EXPECT_EQ(CreateRaidLayout(info) != nullptr, c.built) << c.what;
    }
    TRaidInfo unnamed;
    unnamed.Type = kRaidMirror;
    unnamed.DiskCount = 2;
    // Neither a name nor members are filled in, though DiskCount says 2; the factory has to answer
    // with null.
    EXPECT_EQ(CreateRaidLayout(unnamed), nullptr);
}

TEST(RaidLayouts, NamesAndStates) {
    // Plain numbers instead of the constants tie each value to its name; a number without a name
    // gives an empty string.
    EXPECT_EQ(RaidTypeName(130, true), "JBod (Span)");
    EXPECT_EQ(RaidTypeName(0, false), "");
    EXPECT_EQ(RaidTypeName(10, false), "Raid 1+0");
    EXPECT_EQ(RaidTypeName(11, true), "");
    EXPECT_EQ(RaidStateName(1), "Broken");
    EXPECT_EQ(RaidStateName(2), "Recoverable");
    EXPECT_EQ(RaidStateName(3), "Ok");
    EXPECT_EQ(RaidStateName(4), "");

    MemoryStorage disk(std::vector<uint8_t>(512));
    const auto state = [&](uint8_t type, uint8_t base, std::vector<int> present) {
        TRaidInfo info;
        info.Type = type;
        info.Base = base;
        info.Members.resize(4);
        // Every filled slot points at the same disk, so results differ only through type, base and
        // which of the four slots are filled.
        for (int i : present) info.Members[static_cast<size_t>(i)].Storage = &disk;
        return ComputeRaidState(info);
    };
    EXPECT_EQ(state(kRaid01, kBaseIntel, {2, 3}), kRaidBroken);       // pair (0,1) gone
    EXPECT_EQ(state(kRaid01, kBaseIntel, {1, 3}), kRaidRecoverable);  // one of each pair
    // The same two members are recoverable for Intel above, because the base decides which slots
    // mirror each other.
    EXPECT_EQ(state(kRaid01, kBaseNvidia, {1, 3}), kRaidBroken);      // pair (1,3) is whole but (0,2) gone
    // Copies sit on neighbouring members, so losing 1 and 3 leaves one copy of everything, while
    // losing 2 and 3 takes both copies of some chunks.
    EXPECT_EQ(state(kRaid1E, kBaseDdf, {0, 2}), kRaidRecoverable);
    EXPECT_EQ(state(kRaid1E, kBaseDdf, {0, 1}), kRaidBroken);
    EXPECT_EQ(state(kRaidMirror, kBaseDdf, {0, 1, 2}), kRaidRecoverable);
    EXPECT_EQ(state(kRaidStripe, kBaseDdf, {0, 1, 2, 3}), kRaidOk);
}

// A rescan that finds a set again through other member objects (a member
// image dropped and added back) must not keep the device that still points
// at the dropped ones; found through the same members, the device stays.
TEST(RaidDevices, ARescanNeverKeepsADeviceOverReplacedMembers) {
    TRaidManager manager(nullptr);
    // Each add uses this address and the same name, so a later find differs from an earlier one
    // only in its members.
    const int32_t address[4] = {0, 0, 2, 0};
    const auto add = [&](const TRaidInfo& info) {
        TDeviceRecord record;
        record.Name = u"set";
        record.Rescannable = true;
        for (int i = 0; i < 4; ++i) record.Address[i] = address[i];
        // release() passes the device on as a raw pointer in the record. The lambda keeps no
        // pointer to it, because on a rescan the manager may stay with the device it already has.
        record.Device = CreateRaidDevice(&manager, address, info).release();
        manager.AddDevice(record);
    };
    TaggedSet first(kRaidStripe, kBaseLinux, 2, 8, 64);
    add(first.info);
    TDevice* const kept = manager.Device(0);

    manager.BeginRescan();
    add(first.info);
    manager.EndRescan();
    ASSERT_EQ(manager.Count(), 1);
    EXPECT_EQ(manager.Device(0), kept);

    TaggedSet second(kRaidStripe, kBaseLinux, 2, 8, 64);
    manager.BeginRescan();
    add(second.info);
    manager.EndRescan();
    // The old storages are freed only after EndRescan, when no device should use them any more. A
    // device kept by mistake would now hold dangling pointers, so the check of Members[0] comes
    // before the first read.
    first.disks.clear();
    ASSERT_EQ(manager.Count(), 1);
    auto* device = dynamic_cast<TRaidDevice*>(manager.Device(0));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Info.Members[0].Storage, second.disks[0].get());
    std::vector<uint8_t> sector(kSector);
    ASSERT_TRUE(device->Open(true, false, false));
    EXPECT_TRUE(device->ReadSectors(sector.data(), 1, 0));
    device->Close(false);
}

}  // namespace
