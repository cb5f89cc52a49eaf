// Lost NTFS and FAT volumes found by their boot sectors, against what
// testdisk's search finds, and the free areas around partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "marlow/base/log.h"
#include "marlow/storage/partition_recovery.h"
#include "marlow/storage/segments.h"
#include "marlow/base/wide_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace storagetest;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int64_t kNtfsSectors = 16384;
constexpr int64_t kFatSectors = 81920;
constexpr int64_t kFatStart = 63 + kNtfsSectors;
constexpr int64_t kLastNtfsSectors = 8192;
constexpr int64_t kDiskSectors = 131072;  // 64 MiB

class Recovery : public ::testing::Test {
protected:
    std::string Q(const fs::path& p) const { return ShellQuote(p.string()); }

    // NTFS at 63, FAT32 right after it, a gap, and a second NTFS volume that
    // ends at the last sector of the disk; the partition table is zeroed.
    fs::path MakeDisk() {
        const fs::path img = dir_ / "lost.img";
        MakeSparse(img, kDiskSectors * 512);
        const fs::path ntfs = dir_ / "ntfs.img", fat = dir_ / "fat.img", last = dir_ / "last.img";
        MakeSparse(ntfs, kNtfsSectors * 512);
        MakeSparse(last, kLastNtfsSectors * 512);
        EXPECT_TRUE(Sh("mkntfs -F -Q -q -s 512 -p 63 -H 255 -S 63 -L FIRST " + Q(ntfs)));
        EXPECT_TRUE(Sh("mkntfs -F -Q -q -s 512 -p " + std::to_string(kDiskSectors - kLastNtfsSectors) +
                       " -H 255 -S 63 -L LAST " + Q(last)));
        MakeSparse(fat, kFatSectors * 512);
        EXPECT_TRUE(Sh("mkfs.fat -F 32 -s 1 -h " + std::to_string(kFatStart) + " -n LOSTFAT " + Q(fat)));
        const auto place = [&](const fs::path& part, int64_t at) {
            EXPECT_TRUE(Sh("dd if=" + Q(part) + " of=" + Q(img) + " bs=512 seek=" + std::to_string(at) +
                           " conv=notrunc,sparse"));
        };
        place(ntfs, 63);
        place(fat, kFatStart);
        place(last, kDiskSectors - kLastNtfsSectors);
        return img;
    }

    testsupport::ScratchDir dir_;
    THddManager manager_;
};

TEST_F(Recovery, FindsWhatTestdiskFinds) {
    REQUIRE_TOOL("testdisk");
    REQUIRE_TOOL("mkntfs");
    const fs::path img = MakeDisk();
    const auto expected = TestdiskFound(img, dir_.path());
    ASSERT_EQ(expected, (std::vector<Extent>{{63, kNtfsSectors},
                                              {kFatStart, kFatSectors},
                                              {kDiskSectors - kLastNtfsSectors, kLastNtfsSectors}}));
    auto* d = dynamic_cast<THardDrive*>(manager_.FindByName(Utf8ToWide(img.string())));
    ASSERT_NE(d, nullptr);
    const auto listed = Listed(*d);
    EXPECT_EQ(Extents(listed), expected);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].Type, 0x07);
    EXPECT_EQ(listed[1].Type, 0x0B);
    EXPECT_EQ(listed[1].Label, u"LOSTFAT");
    EXPECT_EQ(listed[2].Type, 0x07);
    // Free areas: before the first volume and in the gap.
    const auto free = Extents(FreeAreas(*d));
    EXPECT_EQ(free, (std::vector<Extent>{{0, 63}, {kFatStart + kFatSectors,
                                                   kDiskSectors - kLastNtfsSectors - kFatStart - kFatSectors}}));
}

TEST_F(Recovery, FoundVolumesMergeWithTheirTableEntries) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkntfs");
    const fs::path img = MakeDisk();
    // The NTFS boot sector counts one sector less than its volume holds; the
    // found volume is one sector longer and so equals its entry.
    ASSERT_TRUE(Sh("printf 'label: dos\\nstart=63, size=" + std::to_string(kNtfsSectors) + ", type=7\\nstart=" +
                   std::to_string(kFatStart) + ", size=" + std::to_string(kFatSectors) + ", type=c\\n' | sfdisk -q " +
                   Q(img)));
    auto* d = dynamic_cast<THardDrive*>(manager_.FindByName(Utf8ToWide(img.string())));
    ASSERT_NE(d, nullptr);
    const auto listed = Listed(*d);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].Size, kNtfsSectors);
    EXPECT_EQ(listed[0].Number, 1);           // the table's entry, not a second record
}

// A FAT32 volume whose boot sector is gone is found by its backup six sectors in.
TEST_F(Recovery, Fat32ByItsBackupBootSector) {
    REQUIRE_TOOL("mkfs.fat");
    const fs::path fat = dir_ / "fat.img";
    MakeSparse(fat, kFatSectors * 512);
    ASSERT_TRUE(Sh("mkfs.fat -F 32 -s 1 " + Q(fat)));
    Bytes bytes(100 * 512, 0);
    Bytes volume = ReadAtOffset(fat, 0, 4 << 20);  // boot area and both FATs
    std::fill(volume.begin(), volume.begin() + 512, 0);
    bytes.insert(bytes.end(), volume.begin(), volume.end());
    bytes.resize(static_cast<size_t>(100 + kFatSectors) * 512, 0);  // the disk holds the whole volume
    memstore::MemoryStorage storage(bytes);
    TPartitionRecovery recovery(storage);
    recovery.SectorBuffer.assign(512, 0);
    TRecoveredVolume c;
    EXPECT_FALSE(recovery.ProbeSector(c, 100));
    ASSERT_TRUE(recovery.ProbeSector(c, 106));
    EXPECT_EQ(c.Start, 100);
    EXPECT_EQ(c.BackupAt, 106);
    EXPECT_EQ(c.BootAt, -1);
    EXPECT_EQ(c.Size, kFatSectors);
    EXPECT_EQ(c.Type, 0x0B);
}

struct Volume {
    const char* fs;  // "fat32", "ntfs" or "ext4"
    int64_t start;
    int64_t size;
};

struct WipedCase {
    const char* name;
    std::vector<Volume> volumes;  // in table order
    std::vector<int> wiped;       // table entries zeroed
};

// Volumes where today's tools put them, on 1 MiB boundaries, whose table
// entries are zeroed; the search finds what testdisk finds.
TEST_F(Recovery, AlignedVolumesWithWipedEntries) {
    REQUIRE_TOOL("testdisk");
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mke2fs");
    const std::vector<Volume> three = {{"fat32", 2048, 81920}, {"ntfs", 83968, 65536}, {"ext4", 149504, 32768}};
    const WipedCase cases[] = {
        {"ntfs entry", three, {1}},
        {"fat32 and ntfs entries", three, {0, 1}},
        {"all entries", three, {0, 1, 2}},
        {"ext4 at 2048", {{"ext4", 2048, 65536}}, {0}},
    };
    constexpr int64_t kSectors = 204800;  // 100 MiB
    for (const WipedCase& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path img = dir_ / "aligned.img";
        fs::remove(img);
        MakeSparse(img, kSectors * 512);
        std::string table = "label: dos\\n";
        for (const Volume& v : k.volumes) {
            const fs::path part = dir_ / "part.img";
            fs::remove(part);
            MakeSparse(part, static_cast<uint64_t>(v.size) * 512);
            const std::string at = std::to_string(v.start);
            const std::string fsType = v.fs;
            if (fsType == "fat32") {
                ASSERT_TRUE(Sh("mkfs.fat -F 32 -s 1 -h " + at + " " + Q(part)));
            }
            if (fsType == "ntfs") {
                ASSERT_TRUE(Sh("mkntfs -F -Q -q -s 512 -p " + at + " -H 255 -S 63 " + Q(part)));
            }
            if (fsType == "ext4") {
                ASSERT_TRUE(Sh("mke2fs -q -F -t ext4 " + Q(part)));
            }
            ASSERT_TRUE(Sh("dd if=" + Q(part) + " of=" + Q(img) + " bs=512 seek=" + at + " conv=notrunc,sparse status=none"));
            const char* type = fsType == "fat32" ? "c" : fsType == "ntfs" ? "7" : "83";
            table += "start=" + at + ", size=" + std::to_string(v.size) + ", type=" + type + "\\n";
        }
        ASSERT_TRUE(Sh("printf '" + table + "' | sfdisk -q " + Q(img)));
        for (int entry : k.wiped) Patch(img, 446 + 16 * static_cast<uint64_t>(entry), Bytes(16, 0));

        std::vector<Extent> all;
        for (const Volume& v : k.volumes) all.push_back({v.start, v.size});
        EXPECT_EQ(TestdiskFound(img, dir_.path()), all);
        THddManager manager;
        auto* d = dynamic_cast<THardDrive*>(manager.FindByName(Utf8ToWide(img.string())));
        ASSERT_NE(d, nullptr);
        const auto listed = Listed(*d);
        EXPECT_EQ(Extents(listed), all);
        for (size_t i = 0; i < listed.size() && i < k.volumes.size(); ++i)
            EXPECT_EQ(listed[i].Type, std::string(k.volumes[i].fs) == "fat32"  ? 0x0B
                                      : std::string(k.volumes[i].fs) == "ntfs" ? 0x07
                                                                                : 0x83);
    }
}

// Zeros everywhere, as a huge blank disk reads; reads are counted.
class BlankDisk : public TStorage {
public:
    explicit BlankDisk(int64_t sectors) : TStorage(nullptr) {
        SectorSize = 512;
        SectorCount = sectors;
        ByteSize = static_cast<uint64_t>(sectors) * 512;
    }
    bool ReadRaw(void* buffer, int32_t n, int64_t) override {
        ++Reads;
        std::memset(buffer, 0, static_cast<size_t>(n) * 512);
        return true;
    }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text = u"blank"; }
    int64_t Reads = 0;
};

// The aligned pass stops when the progress callback says so, and after a run
// of failed reads on a disk that claims more than it holds.
TEST(RecoveryProbe, AlignedPassStopsOnRequestAndOnFailingReads) {
    BlankDisk blank(int64_t{2048} * 100000);  // 100,000 boundaries
    int reports = 0;
    blank.Progress = [&](int32_t, const std::string&) { return ++reports < 2; };
    TPartitionRecovery stopped(blank);
    stopped.Run();
    EXPECT_EQ(reports, 2);
    EXPECT_LT(blank.Reads, 100000);

    memstore::MemoryStorage truncated(Bytes(4 << 20, 0));
    truncated.SectorCount = int64_t{1} << 40;
    TPartitionRecovery recovery(truncated);
    recovery.Run();
    EXPECT_LT(truncated.Reads, 1000);
}

// A blank disk but for one volume, whose holes it reports as an image file's
// are; reads are counted.
class HoleyDisk : public TStorage {
public:
    HoleyDisk(int64_t sectors, int64_t at, Bytes volume) : TStorage(nullptr), at_(at), volume_(std::move(volume)) {
        SectorSize = 512;
        SectorCount = sectors;
        ByteSize = static_cast<uint64_t>(sectors) * 512;
        for (size_t s = 0; s < volume_.size() / 512; ++s)
            if (std::any_of(volume_.begin() + long(s * 512), volume_.begin() + long(s * 512 + 512), [](uint8_t b) { return b != 0; }))
                data_.push_back(at_ + int64_t(s));
    }
    bool ReadRaw(void* buffer, int32_t n, int64_t first) override {
        ++Reads;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, static_cast<size_t>(n) * 512);
        for (int64_t s = std::max(first, at_); s < first + n && (s - at_) * 512 < int64_t(volume_.size()); ++s)
            std::memcpy(out + (s - first) * 512, volume_.data() + (s - at_) * 512, 512);
        return true;
    }
    int64_t NextDataSector(int64_t sector) const override {
        const auto it = std::lower_bound(data_.begin(), data_.end(), sector);
        return it == data_.end() ? SectorCount : *it;
    }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text = u"holey"; }
    int64_t Reads = 0;

private:
    int64_t at_;
    Bytes volume_;
    std::vector<int64_t> data_;
};

// On a terabyte image that is holes but for one Ext volume, the aligned pass
// reads only around the volume's data, yet still finds the volume whose
// first sectors (before its superblock) are a hole.
TEST(RecoveryProbe, AlignedPassSkipsHolesButNotAVolumeStartingInOne) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    const fs::path part = dir / "ext.img";
    MakeSparse(part, 32768 * 512);
    ASSERT_TRUE(Sh("mke2fs -q -F -t ext4 -b 1024 " + ShellQuote(part.string())));
    Bytes volume = testsupport::ReadFileBytes(part);
    ASSERT_TRUE(std::all_of(volume.begin(), volume.begin() + 1024, [](uint8_t b) { return b == 0; }));
    const int64_t at = int64_t{2048} * 300000;
    HoleyDisk disk(int64_t{1} << 31, at, std::move(volume));
    TPartitionRecovery recovery(disk);
    std::vector<std::pair<int64_t, int64_t>> found;
    recovery.OnFound = [&](uint8_t, int32_t, uint16_t, int64_t size, int64_t start) { found.push_back({start, size}); };
    recovery.Run();
    EXPECT_EQ(found, (std::vector<std::pair<int64_t, int64_t>>{{at, 32768}}));
    EXPECT_LT(disk.Reads, 1000);
}

// Made-up NTFS boot sectors at sector 63 of a 2048-sector disk: sizes of 0
// or of more bytes than 64 bits count are no volumes; one past the disk's
// end is a volume cut short, offered under its own size.
TEST(RecoveryProbe, ImplausibleSizesAreIgnored) {
    struct Case {
        uint64_t total;
        bool found;
    } cases[] = {{1023, true},           {1984, true},  {1985, true}, {UINT64_MAX, false}, {uint64_t{1} << 63, false},
                 {(uint64_t{1} << 54) - 2, true}, {(uint64_t{1} << 54) - 1, false}};
    for (const Case& k : cases) {
        Bytes disk(2048 * 512, 0);
        uint8_t* bs = disk.data() + 63 * 512;
        memcpy(bs + 3, "NTFS    ", 8);
        bs[13] = 1;  // one sector a cluster
        const uint32_t marker = 0x00800080;
        memcpy(bs + 36, &marker, 4);
        memcpy(bs + 40, &k.total, 8);
        const uint64_t mft = 16, mirror = 32;
        memcpy(bs + 48, &mft, 8);
        memcpy(bs + 56, &mirror, 8);
        bs[510] = 0x55;
        bs[511] = 0xAA;
        memcpy(disk.data() + (63 + 16) * 512, "FILE", 4);
        memcpy(disk.data() + (63 + 32) * 512, "FILE", 4);
        memstore::MemoryStorage storage(disk);
        TPartitionRecovery recovery(storage);
        std::vector<std::pair<int64_t, int64_t>> found;
        recovery.OnFound = [&](uint8_t, int32_t, uint16_t, int64_t size, int64_t start) { found.push_back({start, size}); };
        recovery.Run();
        EXPECT_EQ(!found.empty(), k.found) << k.total;
        if (k.found) {
            EXPECT_EQ(found[0].first, 63);
            EXPECT_EQ(static_cast<uint64_t>(found[0].second), k.total + 1);
        }
    }
}

TEST(FreeSpace, AreasAroundPartitions) {
    Bytes disk(1000 * 512, 0);
    uint8_t* e = disk.data() + 446;
    e[4] = 0x83;
    const uint32_t start = 63, count = 100;
    memcpy(e + 8, &start, 4);
    memcpy(e + 12, &count, 4);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    memstore::MemoryDisk d(disk);
    ASSERT_TRUE(d.ReadPartitionTable());
    const auto free = FreeAreas(d);
    ASSERT_EQ(free.size(), 2u);
    EXPECT_EQ(Extents(free), (std::vector<Extent>{{0, 63}, {163, 837}}));
    EXPECT_EQ(free[0].Label, u"Unallocated space (memory disk at start)");
    EXPECT_EQ(free[1].Label, u"Unallocated space (memory disk at end)");

    TSegments full(0, 99);
    EXPECT_TRUE(full.AddUsed(0, 49));
    EXPECT_TRUE(full.AddUsed(50, 99));
    EXPECT_FALSE(full.AddUsed(90, 100));
    TarrRange none;
    full.GetFree(none);
    EXPECT_TRUE(none.empty());

    TSegments middle(0, 99);
    middle.AddUsed(0, 9);
    middle.AddUsed(20, 29);
    middle.AddUsed(40, 99);
    TarrRange ranges;
    middle.GetFree(ranges);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].Start, 10);
    EXPECT_EQ(ranges[0].Position, 0);
    EXPECT_EQ(ranges[1].Position, 2);
    EXPECT_EQ(PositionText(1), u"in the middle");
}

}  // namespace
