// Partition tables made by sfdisk, sgdisk and parted, and volumes without a
// table, listed against sfdisk -J, sgdisk -p, mmls and blkid -p.
#include <gtest/gtest.h>

#include "marlow/storage/fs_detect.h"
#include "marlow/base/log.h"
#include "marlow/storage/partition_types.h"
#include "marlow/base/wide_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace storagetest;
using testsupport::ShellQuote;

namespace {

constexpr uint64_t kMiB = 1 << 20;

class PartitionTables : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogCallback([this](const std::string& line, uint8_t) { log_ += line + "\n"; });
    }
    void TearDown() override { SetLogCallback({}); }

    THardDrive* Open(const fs::path& image) {
        auto* d = dynamic_cast<THardDrive*>(manager_.FindByName(Utf8ToWide(image.string())));
        EXPECT_NE(d, nullptr) << image;
        return d;
    }
    std::string Q(const fs::path& p) const { return ShellQuote(p.string()); }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) ++n;
        return n;
    }

    // A GPT disk with a Linux data partition, a basic-data partition holding
    // FAT16, a reserved partition and a basic-data partition with nothing in it.
    fs::path MakeGptDisk(const std::string& name) {
        const fs::path img = dir_ / name;
        MakeSparse(img, 40 * kMiB);
        Sh("printf 'label: gpt\\nsize=8MiB, type=L, name=root\\n"
           "size=8MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=data\\n"
           "size=2MiB, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, name=reserved\\n"
           "size=4MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q " + Q(img));
        Sh("mke2fs -q -F -t ext4 -E offset=" + std::to_string(2048 * 512) + " " + Q(img) + " 8M");
        Sh("mkfs.fat -F 16 -s 1 --offset 18432 -n GPTFAT " + Q(img) + " 8192");
        return img;
    }

    testsupport::ScratchDir dir_;
    THddManager manager_;
    std::string log_;
};

TEST_F(PartitionTables, MbrWithFortyLogicalPartitionsStopsAtThirtyTwo) {
    REQUIRE_TOOL("sfdisk");
    const fs::path img = dir_ / "many.img";
    MakeSparse(img, 100 * kMiB);
    std::string script = "label: dos\\n,1MiB,83\\n,1MiB,7\\n,1MiB,c\\n,,E\\n";
    for (int i = 0; i < 40; ++i) script += ",1MiB,83\\n";
    ASSERT_TRUE(Sh("printf '" + script + "' | sfdisk -q " + Q(img)));
    THardDrive* d = Open(img);
    ASSERT_NE(d, nullptr);
    const auto expected = SfdiskExtents(img);
    ASSERT_EQ(expected.size(), 43u);
    const auto listed = Listed(*d);
    ASSERT_EQ(listed.size(), 35u);
    EXPECT_EQ(Extents(listed), std::vector<Extent>(expected.begin(), expected.begin() + 35));
    EXPECT_EQ(Count("Too many partitions"), 1u);
    EXPECT_EQ(MmlsExtents(img), expected);
    // Numbers count table entries in walk order.
    EXPECT_EQ(listed[0].Number, 1);
    EXPECT_EQ(listed[4].Number, 6);
}

TEST_F(PartitionTables, GptListsLikeSgdiskAndLabelsByType) {
    REQUIRE_TOOL("sgdisk");
    const fs::path img = MakeGptDisk("gpt.img");
    THardDrive* d = Open(img);
    ASSERT_NE(d, nullptr);
    const auto listed = Listed(*d);
    EXPECT_EQ(Extents(listed), SgdiskExtents(img));
    EXPECT_EQ(Extents(listed), MmlsExtents(img));
    ASSERT_EQ(listed.size(), 4u);
    for (const auto& p : listed) {
        EXPECT_EQ(p.Kind, kPartGpt);
        const uint64_t offset = static_cast<uint64_t>(p.Start) * 512;
        EXPECT_EQ(p.Type, TypeByteOfBlkid(BlkidType(img, offset), BlkidVersion(img, offset))) << p.Start;
    }
    EXPECT_EQ(listed[0].Label, u"root{0FC63DAF-8483-4772-8E79-3D69D8477DE4}");  // a type the table lacks
    EXPECT_EQ(listed[1].Label, u"GPTFAT");                  // detected: named by its volume
    EXPECT_TRUE(listed[2].Hidden);
    EXPECT_EQ(listed[2].Label, u"reserved{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}");
    EXPECT_EQ(listed[3].Label, u"(Linux Data partition)");  // nothing detected: the later row's names win

    // Free areas against mmls: before the first and after the last partition.
    EXPECT_EQ(Extents(FreeAreas(*d)), MmlsUnallocated(img));
    const auto free = FreeAreas(*d);
    ASSERT_EQ(free.size(), 2u);
    EXPECT_TRUE(free[0].Hidden);  // 2048 sectors: below the size that is shown
    EXPECT_EQ(free[1].Label, u"Unallocated space (" + d->StorageName() + u" at end)");
}

TEST_F(PartitionTables, HybridMbrAndBackupGptListEachPartitionOnce) {
    REQUIRE_TOOL("sgdisk");
    const fs::path hybrid = MakeGptDisk("hybrid.img");
    ASSERT_TRUE(Sh("sgdisk -h 1:2 " + Q(hybrid)));
    THardDrive* d = Open(hybrid);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Extents(Listed(*d)), SgdiskExtents(hybrid));

    const fs::path backup = MakeGptDisk("backup.img");
    const auto expected = SgdiskExtents(backup);
    Patch(backup, 512, std::vector<uint8_t>(33 * 512, 0));  // primary header and entries gone
    d = Open(backup);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Extents(Listed(*d)), expected);
}

TEST_F(PartitionTables, PartedMbrAgainstMmls) {
    REQUIRE_TOOL("parted");
    const fs::path img = dir_ / "parted.img";
    MakeSparse(img, 40 * kMiB);
    ASSERT_TRUE(Sh("parted -s " + Q(img) +
                   " mklabel msdos mkpart primary ext2 1MiB 5MiB mkpart primary fat32 5MiB 10MiB"
                   " mkpart extended 10MiB 30MiB mkpart logical 11MiB 15MiB mkpart logical 16MiB 20MiB"));
    THardDrive* d = Open(img);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Extents(Listed(*d)), MmlsExtents(img));
    EXPECT_EQ(Extents(Listed(*d)), SfdiskExtents(img));
}

TEST_F(PartitionTables, SuperfloppyIsOneWholeDeviceVolume) {
    REQUIRE_TOOL("mkfs.fat");
    const fs::path img = dir_ / "floppy.img";
    ASSERT_TRUE(Sh("mkfs.fat -C -F 32 -n STICK " + Q(img) + " 40000"));
    THardDrive* d = Open(img);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Partitions.size(), 1u);
    const auto& p = d->Partitions[0];
    EXPECT_EQ(p.Kind, kPartWholeDevice);
    EXPECT_EQ(p.Start, 0);
    EXPECT_EQ(p.Size, d->SectorCount);
    EXPECT_EQ(p.Type, TypeByteOfBlkid(BlkidType(img, 0), BlkidVersion(img, 0)));
    EXPECT_EQ(p.Label, u"STICK");
    EXPECT_EQ(d->StorageType, stEmptyHardDriveForPartition);
    std::u16string name;
    p.Partition->GetName(false, name);
    EXPECT_EQ(name, u"STICK (FAT 32 Volume 1)");
}

TEST_F(PartitionTables, HostileTablesFailCleanly) {
    REQUIRE_TOOL("sfdisk");
    // An EBR whose link points back at itself: the walk ends at the table cap.
    const fs::path loop = dir_ / "loop.img";
    MakeSparse(loop, 20 * kMiB);
    ASSERT_TRUE(Sh("printf 'label: dos\\n,2MiB,83\\n,,E\\n,2MiB,83\\n,2MiB,83\\n' | sfdisk -q " + Q(loop)));
    // The first EBR sits one alignment step before its logical partition.
    const auto mbr = ReadAtOffset(loop, 446 + 16, 16);
    const uint32_t ebr = mbr[8] | mbr[9] << 8 | mbr[10] << 16 | static_cast<uint32_t>(mbr[11]) << 24;
    const uint64_t linkEntry = uint64_t{ebr} * 512 + 446 + 16;
    Patch(loop, linkEntry + 8, {0, 0, 0, 0});  // link relative start 0: the same EBR again
    THardDrive* d = Open(loop);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Count("Too many partitions"), 1u);
    EXPECT_EQ(Listed(*d).size(), 2u);  // repeats merge into one

    // Huge GPT counts and entry sizes are capped; entries outside the disk are
    // dropped, one running past the end is kept.
    const fs::path gpt = MakeGptDisk("hostile.img");
    for (uint64_t header : {uint64_t{512}, uint64_t{40 * kMiB - 512}}) {
        Patch(gpt, header + 80, {0xFF, 0xFF, 0xFF, 0xFF});
        Patch(gpt, header + 84, {0xFF, 0xFF, 0xFF, 0xFF});
    }
    auto setRange = [&](int entry, uint64_t first, uint64_t last) {
        std::vector<uint8_t> bytes(16);
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<uint8_t>(first >> (8 * i));
            bytes[8 + i] = static_cast<uint8_t>(last >> (8 * i));
        }
        Patch(gpt, 1024 + 128 * entry + 32, bytes);
    };
    setRange(0, 5000, 4000);                      // ends before it starts
    setRange(2, 1ull << 40, (1ull << 40) + 10);   // starts past the end
    setRange(3, 79000, UINT64_MAX);               // runs past the end
    Patch(gpt, 40 * kMiB - 33 * 512, std::vector<uint8_t>(32 * 512, 0));  // backup entries gone
    log_.clear();
    d = Open(gpt);
    ASSERT_NE(d, nullptr);
    const auto listed = Listed(*d);
    // The Ext volume of the dropped first entry is found again as a lost one.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].Start, 2048);
    EXPECT_EQ(listed[0].Size, 16384);
    EXPECT_EQ(listed[1].Start, 18432);
    EXPECT_EQ(listed[2].Start, 79000);
    EXPECT_EQ(Count("lies outside the disk, dropped"), 2u);
    EXPECT_NE(log_.find("PartitionEntry_Count 128"), std::string::npos);
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(listed[2].Partition->Open(true, false, false));
    EXPECT_TRUE(listed[2].Partition->ReadSectors(sector.data(), 1, 0));
    EXPECT_FALSE(listed[2].Partition->ReadSectors(sector.data(), 1, 3000));  // past the image
    listed[2].Partition->Close(false);
}

TEST(FsDetection, MadeUpSectors) {
    std::vector<uint8_t> bytes(4096 * 512, 0);
    // BitLocker by its signature and by its GUID at 160.
    memcpy(bytes.data() + 3, "-FVE-FS-", 8);
    const uint8_t guid[16] = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                              0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};
    memcpy(bytes.data() + 512 * 8 + 160, guid, 16);
    std::vector<uint8_t> a(bytes.begin(), bytes.begin() + 512), b(bytes.begin() + 4096, bytes.begin() + 4608);
    EXPECT_TRUE(IsBitLockerBootSector(a.data(), 512));
    EXPECT_TRUE(IsBitLockerBootSector(b.data(), 512));
    EXPECT_FALSE(IsBitLockerBootSector(a.data(), 256));
    memstore::MemoryStorage volume(bytes);
    EXPECT_EQ(DetectFsCode(volume, b.data()), fsBitLocker);
    EXPECT_EQ(FsCodeToPartitionType(DetectFsCode(volume, b.data())), 0xF9);
    EXPECT_EQ(PartitionTypeName(0x05), "Unknown file system: 5");
    EXPECT_EQ(PartitionTypeName(0x83), "Linux native");
    EXPECT_EQ(FsCodeToPartitionType(fsBitLocker | 0x80), 0xF9);
    EXPECT_EQ(PartitionTypeToFsCode(0x0C), fsFat);

    // Entries that follow each other are a valid table; a gap is not.
    std::vector<uint8_t> mbr(512, 0);
    auto entry = [&](int i, uint32_t start, uint32_t count, uint8_t sector) {
        uint8_t* e = mbr.data() + 446 + 16 * i;
        e[2] = sector;
        memcpy(e + 8, &start, 4);
        memcpy(e + 12, &count, 4);
    };
    bool empty = false;
    EXPECT_FALSE(IsValidMbr(mbr.data(), empty));
    EXPECT_TRUE(empty);
    entry(0, 63, 1000, 1);
    entry(1, 1063, 1000, 1);
    EXPECT_TRUE(IsValidMbr(mbr.data(), empty));
    entry(1, 2000, 1000, 1);
    EXPECT_FALSE(IsValidMbr(mbr.data(), empty));
    EXPECT_EQ(ReplaceColonBackslash("C:\\mnt\\x"), "C_mnt_x");
}

}  // namespace

namespace {

// A first entry with boot indicator 0x12 makes the table count as missing; with
// no file system in sector 0 the entries are still walked.
TEST(MbrWalk, OddBootIndicatorStillWalksTheTable) {
    std::vector<uint8_t> bytes(2000 * 512, 0);
    uint8_t* e = bytes.data() + 446;
    e[0] = 0x12;
    e[4] = 0x83;
    const uint32_t start = 100, count = 500;
    memcpy(e + 8, &start, 4);
    memcpy(e + 12, &count, 4);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    memstore::MemoryDisk disk(bytes, 512, true);
    ASSERT_TRUE(disk.ReadPartitionTable());
    const auto listed = Listed(disk);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Start, 100);
    EXPECT_EQ(listed[0].Size, 500);
    EXPECT_EQ(listed[0].Kind, kPartMbr);
}

}  // namespace
