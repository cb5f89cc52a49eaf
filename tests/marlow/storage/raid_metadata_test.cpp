// Metadata no Debian tool writes (nVidia, VIA, Silicon Image, VMFS), the
// Linux checksum tolerance and hostile records, written here from the
// formats' published layouts into in-memory disks.
#include <gtest/gtest.h>

#include <cstring>

#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/volume_labels.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/support/fixtures.h"

using memstore::MemoryStorage;
using Bytes = std::vector<uint8_t>;

namespace {

// Vendor RAID records are built here byte by byte, placed on in-memory disks, and the sets that
// detection makes of them are checked. A builder fills the fields first and the checksum last,
// DiskWith puts the record at a sector counted from the end, and ReadTailAndDetect adds its
// findings to an array shared by the disks of a test. Members fed one after another must therefore
// join into one entry, each in its own slot. The entries are compared with the storages by
// address, so the disks have to outlive those checks. VMFS extents go straight to
// DetectVmfsExtent.
constexpr size_t kDiskBytes = 256 << 10;

// Little-endian and unchecked: at + 3 must lie inside the buffer.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
void Put64(Bytes& b, size_t at, uint64_t v) { Put32(b, at, static_cast<uint32_t>(v)), Put32(b, at + 4, static_cast<uint32_t>(v >> 32)); }
// Highest byte first, as the DDF test needs: 0x22222200 would end in the zero byte, where Put32
// would begin with it.
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The terminating zero is not copied; a text ends where the zero-filled buffer goes on.
void PutText(Bytes& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

// A disk of kDiskBytes whose sector `back` sectors before the end is `record`.
std::unique_ptr<MemoryStorage> DiskWith(const Bytes& record, size_t back, size_t bytes = kDiskBytes) {
    Bytes disk(bytes, 0);
    // A record may span several sectors but must fit in back * 512 bytes. With 128 sectors back on
    // a 262144-byte disk it starts at 196608, with 2 back at 261120.
    std::memcpy(disk.data() + bytes - back * 512, record.data(), record.size());
    return std::make_unique<MemoryStorage>(std::move(disk));
}

// Log lines while alive.
struct LogLines {
    std::vector<std::string> lines;
    // The callback holds this object's address, so the object must stay where it is. The
    // destructor installs an empty callback, not the one before it, so an inner LogLines would end
    // the capture of an outer one.
    LogLines() { SetLogCallback([this](const std::string& l, uint8_t) { lines.push_back(l); }); }
    ~LogLines() { SetLogCallback({}); }
    bool Has(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// md's folded checksum of a 0.90 superblock, plus `skew`.
void Seal(Bytes& sb, int32_t skew = 0) {
    // The field is cleared before summing, so a superblock that was sealed once can be changed and
    // sealed again.
    Put32(sb, 152, 0);
    uint64_t sum = 0;
    // All 4096 bytes are added as little-endian words in 64 bits, which keeps the carries for the
    // fold below. The top byte is widened to unsigned first, since shifting it by 24 as an int
    // could reach the sign bit.
    for (size_t i = 0; i < 1024; ++i) sum += sb[4 * i] | sb[4 * i + 1] << 8 | sb[4 * i + 2] << 16 | uint32_t(sb[4 * i + 3]) << 24;
    // The carries are added back onto the low half: a sum of 0x100000005 becomes 6. The skew comes
    // after the fold, so it is exactly the distance from the right value.
    Put32(sb, 152, static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32)) + static_cast<uint32_t>(skew));
}

// A Linux 0.90 superblock of member `own` with md's folded checksum plus `skew`.
Bytes LinuxSuperblock(int32_t level, uint32_t disks, uint32_t own, int32_t skew) {
    Bytes sb(4096, 0);
    Put32(sb, 0, 0xA92B4EFC);
    Put32(sb, 8, 90);
    Put32(sb, 20, 0x11111111);
    Put32(sb, 52, 0x22222222);
    // A negative level is kept as its two's complement: -1 is stored as 0xFFFFFFFF.
    Put32(sb, 28, static_cast<uint32_t>(level));
    Put32(sb, 32, 64);  // KiB per member
    Put32(sb, 36, disks);
    Put32(sb, 40, disks);
    Put32(sb, 260, 65536);
    // One 128-byte descriptor per slot, from byte 512 on, with the slot's state 16 bytes in. Up to
    // 27 fit before the member's own copy at 3968.
    for (uint32_t i = 0; i < disks; ++i) {
        Put32(sb, 512 + 128 * i, i);
        Put32(sb, 512 + 128 * i + 12, i);
        Put32(sb, 512 + 128 * i + 16, 6);
    }
    // The last 128 bytes repeat the descriptor of the member this superblock sits on, which is
    // what tells the members of a set apart. The copy has to be made before sealing, because the
    // checksum covers it.
    std::memcpy(sb.data() + 3968, sb.data() + 512 + 128 * own, 128);
    Seal(sb, skew);
    return sb;
}

TEST(RaidMetadata, LinuxChecksumToleranceAndMirrorOfThree) {
    {
        // Off by 3 passes. The sums differ by the end-around carry, so the
        // failing case is taken well outside the tolerance of both.
        LogLines log;
        EXPECT_TRUE(CheckLinuxRaidSuperblock(LinuxSuperblock(1, 3, 0, 3).data(), 4096, true));
        EXPECT_TRUE(log.lines.empty());
        EXPECT_FALSE(CheckLinuxRaidSuperblock(LinuxSuperblock(1, 3, 0, 8).data(), 4096, true));
        EXPECT_TRUE(log.Has("Linux detect. CheckSum Error"));
        EXPECT_TRUE(log.Has("Linux.Detect.CheckSum linux: "));
        EXPECT_TRUE(log.Has("Linux.Detect.CheckSum default: "));
        // The checksum is exact here; the length, one byte short of a superblock, is the reason
        // for the refusal.
        EXPECT_FALSE(CheckLinuxRaidSuperblock(LinuxSuperblock(1, 3, 0, 0).data(), 4095, false));
    }
    // A level-1 set of three disks is a mirror of three: each disk is a copy.
    TRaidInfoArray infos;
    // Owns the disks beyond the loop, as the set's members are compared with their addresses
    // afterwards.
    std::vector<std::unique_ptr<MemoryStorage>> disks;
    for (uint32_t own = 0; own < 3; ++own) {
        // 0.90 lies in the last 64 KiB-aligned 64 KiB: here the disk's last 64 KiB.
        disks.push_back(DiskWith(LinuxSuperblock(1, 3, own, 0), 128));
        EXPECT_TRUE(ReadTailAndDetect(*disks.back(), infos));
    }
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Type, kRaidMirror);
    EXPECT_EQ(infos[0].DiskCount, 3);
    // 64 KiB per member are 128 sectors, and a mirror is no larger than one of its copies.
    EXPECT_EQ(infos[0].SizeInSector, 128);
    ASSERT_EQ(infos[0].Members.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(infos[0].Members[i].Storage, disks[i].get());
    EXPECT_TRUE(IsLinuxRaidVolume(*disks[2]));
    MemoryStorage plain(Bytes(kDiskBytes, 0));
    EXPECT_FALSE(IsLinuxRaidVolume(plain));

    // Layouts no class reads are listed as unknown, never misread.
    struct Case {
        int32_t level;
        uint32_t layout;
        uint32_t disks;
        uint8_t type;
        uint8_t variant;
    };
    // Level alone does not decide: level 10 with layout 0x102 is readable on four disks but
    // unknown on five, and unknown on four with layout 0x201. Level 5 is known for layouts 0 to 2
    // and unknown for 3.
    const Case cases[] = {
        {5, 0, 3, kRaid5, kVariantRaid5},   {5, 1, 3, kRaid5, kVariantParity0}, {5, 2, 3, kRaid5, 0},
        {5, 3, 3, kRaidUnknown, 0},         {10, 0x102, 4, kRaid10, 0},         {10, 0x201, 4, kRaidUnknown, 0},
        {10, 0x102, 5, kRaidUnknown, 0},    {6, 2, 4, kRaidUnknown, 0},         {-1, 0, 2, kRaidSpan, 0},
    };
    for (const Case& c : cases) {
        Bytes sb = LinuxSuperblock(c.level, c.disks, 0, 0);
        Put32(sb, 256, c.layout);
        // The layout was written after the builder had sealed the superblock, so without a new
        // checksum the record would be judged by a stale one.
        Seal(sb);
        auto disk = DiskWith(sb, 128);
        TRaidInfoArray found;
        // One member of the set is enough for an entry, and detection reports success for unknown
        // layouts too.
        ASSERT_TRUE(ReadTailAndDetect(*disk, found));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Type, c.type) << c.level << "/" << c.layout << "/" << c.disks;
        EXPECT_EQ(found[0].Variant, c.variant) << c.level << "/" << c.layout;
    }
}

// The two members of a mirror whose superblocks disagree: the one with more
// events describes the set in either order, a member one event behind it
// is current as md takes it, and a slot that any newest superblock marks
// failed, removed or out of sync is left out.
TEST(RaidMetadata, LinuxSetsAreDecidedByTheirNewestSuperblock) {
    // Of these states only 6 keeps slot 1 in the set; 2 lacks the in-sync bit.
    constexpr uint32_t kActiveSync = 6, kFaultyRemoved = 9, kActive = 2;
    struct Case {
        uint32_t events0, events1;
        uint32_t slot1In0;  // the state member 0's superblock gives slot 1
        bool in0, in1;
    };
    // Event counts 7 and 5 drop member 1, while 7 and 6 keep it. With 7 and 7 both superblocks are
    // newest: member 1 still calls itself in sync, yet member 0 marking it 9 or 2 is enough to
    // leave it out.
    const Case cases[] = {
        {7, 7, kActiveSync, true, true},     {7, 5, kActiveSync, true, false}, {5, 7, kActiveSync, false, true},
        {7, 7, kFaultyRemoved, true, false}, {7, 7, kActive, true, false},     {9, 7, kFaultyRemoved, true, false},
        {7, 6, kActiveSync, true, true},     {6, 7, kActiveSync, true, true},  {7, 6, kFaultyRemoved, true, false},
    };
    for (const Case& c : cases) {
        Bytes sb0 = LinuxSuperblock(1, 2, 0, 0);
        Bytes sb1 = LinuxSuperblock(1, 2, 1, 0);
        Put32(sb0, 156, c.events0);
        Put32(sb1, 156, c.events1);
        // This is the state field of the second descriptor. Member 0's own copy at 3968 describes
        // slot 0 and so needs no change.
        Put32(sb0, 512 + 128 + 16, c.slot1In0);
        Seal(sb0);
        Seal(sb1);
        for (const bool firstFirst : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.events0 << "/" << c.events1 << " state " << c.slot1In0
                                              << (firstFirst ? " member 0 first" : " member 1 first"));
            // Fresh disks and a fresh array for each order, so that nothing found in the first
            // round helps the second.
            auto disk0 = DiskWith(sb0, 128);
            auto disk1 = DiskWith(sb1, 128);
            TRaidInfoArray infos;
            for (MemoryStorage* disk : firstFirst ? std::vector{disk0.get(), disk1.get()} : std::vector{disk1.get(), disk0.get()})
                EXPECT_TRUE(ReadTailAndDetect(*disk, infos));
            ASSERT_EQ(infos.size(), 1u);
            ASSERT_EQ(infos[0].Members.size(), 2u);
            // A member left out keeps its slot with a null storage, so the set still has two
            // members.
            EXPECT_EQ(infos[0].Members[0].Storage, c.in0 ? disk0.get() : nullptr);
            EXPECT_EQ(infos[0].Members[1].Storage, c.in1 ? disk1.get() : nullptr);
        }
    }
}

Bytes NvidiaRecord(uint8_t member, uint16_t type, int32_t sumSkew = 0) {
    Bytes r(512, 0);
    PutText(r, 0, "NVIDIA  ");
    Put32(r, 8, 120);
    r[18] = member;
    Put32(r, 20, 4000);
    Put32(r, 24, 512);
    PutText(r, 28, "NV SET");
    Put32(r, 52, 0x00640044);
    PutText(r, 56, "0123456789abcdef");
    r[74] = 2;
    Put16(r, 76, type);
    Put32(r, 80, 64);
    uint32_t sum = 0;
    // The sum covers 30 words, the same 120 bytes that the field at 8 gives. Its own field at 12
    // is still zero and adds nothing, so every other field must be filled in before this loop.
    for (size_t i = 0; i < 30; ++i) sum += r[4 * i] | r[4 * i + 1] << 8 | r[4 * i + 2] << 16 | uint32_t(r[4 * i + 3]) << 24;
    Put32(r, 12, sum + static_cast<uint32_t>(sumSkew));
    return r;
}

TEST(RaidMetadata, NvidiaAndViaPairs) {
    TRaidInfoArray infos;
    // Member 1 is fed first, so the order checked below can only come from the member number in
    // the record, not from arrival.
    auto a = DiskWith(NvidiaRecord(1, 0x80), 2);
    auto b = DiskWith(NvidiaRecord(0, 0x80), 2);
    EXPECT_TRUE(ReadTailAndDetect(*a, infos));
    EXPECT_TRUE(ReadTailAndDetect(*b, infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Name, u"NV SET");
    EXPECT_EQ(infos[0].Type, kRaidStripe);
    EXPECT_EQ(infos[0].StripeSize, 64);
    EXPECT_EQ(infos[0].Members[0].Storage, b.get());
    EXPECT_EQ(infos[0].Members[1].Storage, a.get());
    {
        LogLines log;
        // A sum off by one is already refused; the tolerance of the Linux check does not apply
        // here.
        auto bad = DiskWith(NvidiaRecord(0, 0x80, 1), 2);
        TRaidInfoArray none;
        EXPECT_FALSE(ReadTailAndDetect(*bad, none));
        EXPECT_TRUE(none.empty());
        EXPECT_TRUE(log.Has("nVidia detect. CheckSum Error"));
    }

    // A record carries its own identifier at 14 and the list of both disks from 18 on. The slot is
    // the place of the own identifier in that list: 0xB2 is second, so its disk becomes member 1
    // although it is read first.
    const auto via = [](uint32_t own) {
        Bytes r(512, 0);
        Put16(r, 0, 0xAA55);
        r[3] = 0x0C;                 // mirror
        r[5] = 2 | (3 << 4);         // two disks, stripe 8 << 3
        Put64(r, 6, 300);
        Put32(r, 14, own);
        Put32(r, 18, 0xA1);
        Put32(r, 22, 0xB2);
        // The sum of bytes 0 to 49 goes into byte 50, so it has to be computed after all the
        // fields.
        r[50] = ByteSum8(r.data(), 50);
        return r;
    };
    TRaidInfoArray viaInfos;
    auto c = DiskWith(via(0xB2), 1);
    auto d = DiskWith(via(0xA1), 1);
    EXPECT_TRUE(ReadTailAndDetect(*c, viaInfos));
    EXPECT_TRUE(ReadTailAndDetect(*d, viaInfos));
    ASSERT_EQ(viaInfos.size(), 1u);
    // The record holds no name, so the set gets a numbered one.
    EXPECT_EQ(viaInfos[0].Name, u"Via device 1");
    EXPECT_EQ(viaInfos[0].Type, kRaidMirror);
    EXPECT_EQ(viaInfos[0].SizeInSector, 300);
    EXPECT_EQ(viaInfos[0].StripeSize, 64);
    EXPECT_EQ(viaInfos[0].Members[0].Storage, d.get());
    EXPECT_EQ(viaInfos[0].Members[1].Storage, c.get());
}

TEST(RaidMetadata, SiliconImageMembersShareTheDigestOfTheirCommonBytes) {
    testsupport::ScratchDir dir;
    const auto record = [](uint8_t index, uint8_t perDisk) {
        Bytes r(512, 0);
        r[30] = perDisk;  // per-disk bytes the key leaves out
        r[400] = perDisk;
        Put32(r, 96, 0x2F000000);
        Put64(r, 108, 5000);
        Put16(r, 274, 16);
        r[279] = 0;
        r[280] = 2;
        r[299] = index;
        PutText(r, 302, "SII SET");
        return r;
    };
    TRaidInfoArray infos;
    // The two records differ in bytes 30, 299 and 400 and must still meet in one set; byte 299
    // then gives the slot.
    auto a = DiskWith(record(1, 0x55), 1);
    auto b = DiskWith(record(0, 0x66), 1);
    EXPECT_TRUE(ReadTailAndDetect(*a, infos));
    EXPECT_TRUE(ReadTailAndDetect(*b, infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Type, kRaidStripe);
    EXPECT_EQ(infos[0].StripeSize, 16);
    EXPECT_EQ(infos[0].Members[0].Storage, b.get());
    EXPECT_EQ(infos[0].Members[1].Storage, a.get());
    // The key is md5sum's digest of the record with the per-disk bytes zeroed.
    Bytes masked = record(0, 0);
    masked[299] = 0;
    testsupport::WriteFileBytes(dir / "masked", masked);
    // md5sum prints 32 hex digits and then the input's name, hence the substr below. Empty output
    // would fail the comparison, not throw.
    const std::string digest = testsupport::RunCommand("md5sum < " + testsupport::ShellQuote((dir / "masked").string())).output;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        char two[3];
        // Two digits per byte keep leading zeros: 5 is written as 05. The third char of the buffer
        // is for the terminator.
        std::snprintf(two, sizeof two, "%02x", infos[0].ArrayId[i]);
        hex += two;
    }
    EXPECT_EQ(digest.substr(0, 32), hex);
}

Bytes VmfsDisk(uint32_t firstSegment, uint32_t extents, const uint8_t id = 7) {
    Bytes disk(20 << 20, 0);
    const size_t h = 1 << 20;
    Put32(disk, h, 0xC001D00D);
    Put32(disk, h + 4, 3);
    // The size claimed, 512 MiB, is far beyond the 20 MiB disk, and detection is still expected to
    // accept the extent.
    Put64(disk, h + 512, uint64_t{512} << 20);
    disk[h + 596] = id;
    Put32(disk, h + 628, 2);
    Put32(disk, h + 632, firstSegment);
    Put32(disk, h + 640, firstSegment);
    Put32(disk, h + 656, extents);
    // The record with the name lies at 19 MiB, 2 MiB after the 17 MiB at which the test expects
    // the extent's data to start.
    const size_t f = 19 << 20;
    Put32(disk, f, 0x2FABF15E);
    PutText(disk, f + 29, "datastore1");
    return disk;
}

TEST(RaidMetadata, VmfsExtentsTakeTheirLogicalOrderAndSurplusIsDropped) {
    MemoryStorage second(VmfsDisk(1, 2));
    MemoryStorage first(VmfsDisk(0, 2));
    // Same bytes as `second`: it claims a place that is taken in a set whose two extents are
    // already there.
    MemoryStorage surplus(VmfsDisk(1, 2));
    TRaidInfoArray infos;
    LogLines log;
    EXPECT_TRUE(DetectVmfsExtent(second, infos));
    EXPECT_TRUE(DetectVmfsExtent(first, infos));
    // A surplus extent is still recognised, so the call returns true; the log line and the
    // unchanged member count show that it was dropped.
    EXPECT_TRUE(DetectVmfsExtent(surplus, infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Name, u"datastore1");
    EXPECT_EQ(infos[0].Type, kRaidSpan);
    ASSERT_EQ(infos[0].Members.size(), 2u);
    EXPECT_EQ(infos[0].Members[0].Storage, &first);
    EXPECT_EQ(infos[0].Members[1].Storage, &second);
    // First segment 1 gives a logical start of 256 MiB, or 524288 sectors of 512 bytes.
    EXPECT_EQ(infos[0].Members[1].LogicalStart, 256 * 2048);
    EXPECT_EQ(infos[0].Members[0].Start, 17 * 2048);
    EXPECT_TRUE(log.Has("surplus extent"));
}

TEST(RaidMetadata, HostileRecordsEndCleanly) {
    {  // Intel: 16 disks and 4 volumes claimed inside two sectors
        Bytes r(1024, 0);
        PutText(r, 0, "Intel Raid ISM Cfg Sig. ");
        // The record gives its length as 1024 bytes while both count bytes below are 255, so
        // following the counts would lead past its end.
        Put32(r, 36, 1024);
        r[56] = 255;
        r[57] = 255;
        uint32_t sum = 0;
        for (size_t i = 0; i < 256; ++i) sum += r[4 * i] | r[4 * i + 1] << 8 | r[4 * i + 2] << 16 | uint32_t(r[4 * i + 3]) << 24;
        // The checksum is made right over the whole record, so that a bad sum is not what gets it
        // turned away.
        Put32(r, 32, sum);
        Bytes disk(kDiskBytes, 0);
        // first sector 2 before the end, second 3 before the end
        std::memcpy(disk.data() + kDiskBytes - 1024, r.data(), 512);
        std::memcpy(disk.data() + kDiskBytes - 1536, r.data() + 512, 512);
        MemoryStorage s(std::move(disk));
        TRaidInfoArray infos;
        EXPECT_FALSE(ReadTailAndDetect(s, infos));
        EXPECT_TRUE(infos.empty());
    }
    {  // DDF: a strip shift of 200, a RAID 6 set, counts past their sections
        Bytes disk(kDiskBytes, 0);
        const size_t anchor = kDiskBytes - 512;
        PutBe32(disk, anchor, 0xDE11DE11);
        // sections: base 0; pd at 10, vd at 11, config at 12 (7 sectors), own at 20
        const auto section = [&](size_t field, uint32_t at, uint32_t len, uint32_t sig) {
            PutBe32(disk, anchor + field, at);
            PutBe32(disk, anchor + field + 4, len);
            PutBe32(disk, at * 512, sig);
        };
        section(200, 10, 1, 0x22222222);
        section(208, 11, 1, 0xDDDDDDDD);
        section(216, 12, 7, 0xEEEEEEEE);
        section(224, 20, 1, 0x33333333);
        // The high byte of a big-endian 16-bit field: 0x0100 is 256.
        disk[anchor + 136] = 1;  // 256 list entries
        disk[10 * 512 + 8] = 0xFF;  // thousands of disk entries in one sector
        disk[10 * 512 + 9] = 0xFF;
        for (uint8_t level : {0x00, 0x06}) {
            // Each level works on its own copy, because the storage below takes the bytes over.
            Bytes copy = disk;
            const size_t rec = 12 * 512;
            copy[rec + 8] = level + 1;  // the set's identifier
            copy[rec + 65] = 2;
            // Shifting by 200 is beyond any integer width used here, so the stripe size expected
            // below, 4096, is a bounded value and not the result of the shift.
            copy[rec + 66] = 200;
            copy[rec + 67] = level;
            MemoryStorage s(std::move(copy));
            TRaidInfoArray infos;
            // Called directly on the tail, which points into the storage's own bytes. The return
            // value is not looked at; the array shows the outcome.
            DetectRaidMetadata(TTail(s.Bytes.data() + kDiskBytes - kRaidTailBytes, kRaidTailBytes), &s, infos);
            // Unlike a Linux level 6 set, which is listed as unknown, this one must leave no entry
            // at all.
            if (level == 0x06) {
                EXPECT_TRUE(infos.empty());
            } else {
                ASSERT_EQ(infos.size(), 1u);
                EXPECT_EQ(infos[0].StripeSize, 4096);
                EXPECT_EQ(infos[0].DiskCount, 2);
            }
        }
    }
    {  // a storage too small for a tail, one that cannot be read
        MemoryStorage small(Bytes(1024, 0));
        TRaidInfoArray infos;
        EXPECT_FALSE(ReadTailAndDetect(small, infos));
        MemoryStorage failing(Bytes(kDiskBytes, 0));
        // Sector 511, the last of the disk, which a read of the tail cannot avoid.
        failing.Failing.insert(static_cast<int64_t>(kDiskBytes / 512 - 1));
        EXPECT_FALSE(ReadTailAndDetect(failing, infos));
    }
}

}  // namespace
