// Tool-made FAT volumes (mkfs.fat, filled by mcopy -s) opened, listed and
// extracted: our tree equals what mdir lists, extraction equals mcopy's.
#include <gtest/gtest.h>

#include "boot/fat_control.h"
#include "boot/open_disk_image.h"
#include "tests/boot/fat_image_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Opens volumes made by outside tools and compares what the document reads with what the tools
// read. Each row of the table becomes one run of the parameterized test: a row with a cluster
// count gets a volume patched to that count and filled afterwards, a row with 0 gets one made and
// filled in a single step. The single tests after it pin down extraction: the write time, a file
// already in the way, and a stop asked for from inside the progress callback.
struct VolumeCase {
    const char* name;
    int type;
    int sectorsPerCluster;
    uint32_t clusters;  // 0: mkfs.fat's own size below
    uint64_t kib;  // the size mkfs.fat makes before the cluster count is set
    uint32_t expectType;
};

// The type boundaries, 512-byte and 4 KiB clusters, and a FAT32 volume.
const VolumeCase kVolumes[] = {
    {"fat12_at_4084", 12, 1, 4084, 2040, 12},
    {"fat16_at_4085", 16, 1, 4085, 2100, 16},
    {"fat16_at_65524", 16, 1, 65524, 33000, 16},
    {"fat32_at_65525", 32, 1, 65525, 34000, 32},
    {"fat16_4k_clusters", 16, 8, 0, 64 * 1024, 16},
    {"fat32_volume", 32, 1, 0, 80 * 1024, 32},
};

class FatOpen : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FatOpen, TreeEqualsMdirAndExtractionEqualsMcopy) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    const VolumeCase& c = GetParam();
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src", image = dir / "volume.img";
    fattest::MakeSourceTree(src, false);
    if (c.clusters) {
        ASSERT_TRUE(fatimage::MakeFatWithClusters(image, c.type, c.sectorsPerCluster, c.clusters, c.kib));
        std::string entries;
        // The children of src are named one by one, so that they land in the root of the volume
        // and not in a folder src.
        for (const auto& e : fs::directory_iterator(src)) entries += " " + ShellQuote(e.path().string());
        fattest::Mtools(image, "mcopy", "-s -Q" + entries + " ::/");
        // The free count mtools keeps was made for the volume before its size was set.
        RunCommand("fsck.fat -a " + ShellQuote(image.string()) + " >/dev/null 2>&1");
        // fsck.fat also exits non-zero when it has repaired something, so the status of the repair
        // is not looked at; this check decides.
        ASSERT_TRUE(fattest::FsckFat(image));
    } else {
        ASSERT_TRUE(fattest::MakeFat(image, c.type, "-s " + std::to_string(c.sectorsPerCluster), c.kib, src));
    }

    int code = -1;
    auto doc = OpenDiskImage(image.string(), &code);
    ASSERT_TRUE(doc) << std::hex << code;
    EXPECT_EQ(doc->FatType, c.expectType);
    if (c.clusters) {
        EXPECT_EQ(doc->ClusterCount, c.clusters);
    }
    EXPECT_EQ(fatimage::TreePaths(doc->Root), fatimage::MdirPaths(image));

    const fs::path ours = dir / "ours", theirs = dir / "theirs";
    // Extracting the root puts its children straight into ours, the same level that mcopy fills in
    // theirs, so diff -r can compare the two. It also reports a name found on one side only.
    ASSERT_EQ(doc->Root->Extract(ours.c_str(), 0, nullptr, nullptr), 0);
    fs::create_directories(theirs);
    fattest::Mtools(image, "mcopy", "-s -n ::/ " + ShellQuote(theirs.string()));
    const auto diff = RunCommand("diff -r " + ShellQuote(ours.string()) + " " + ShellQuote(theirs.string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatOpen, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatOpen, ExtractedFileCarriesTheEntryWriteTime) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "v.img", src = dir / "src";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "a.txt", "a");
    // The seconds are even because FAT keeps write times in steps of two: 05:06:09 could not come
    // back.
    ASSERT_EQ(RunCommand("touch -d '2011-03-04 05:06:08 UTC' " + ShellQuote((src / "a.txt").string())).status, 0);
    ASSERT_TRUE(fattest::MakeFat(image, 12, "", 1440, {}));
    // Without -m mcopy would stamp the time of the copy.
    fattest::Mtools(image, "mcopy", "-m " + ShellQuote((src / "a.txt").string()) + " ::/");
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Root->Extract((dir / "out").c_str(), 0, nullptr, nullptr), 0);
    // mtools stores local time; the test runs in UTC (no TZ), as the entry is read.
    const auto stat = RunCommand("TZ=UTC date -r " + ShellQuote((dir / "out" / "a.txt").string()) + " '+%F %T'");
    EXPECT_EQ(stat.output, "2011-03-04 05:06:08\n");
}

TEST(FatOpen, ExtractingOverAnExistingFileWithoutOverwriteKeepsItAndGoesOn) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "v.img", src = dir / "src", out = dir / "out";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "a.txt", "new a");
    testsupport::WriteTextFile(src / "b.txt", "new b");
    ASSERT_TRUE(fattest::MakeFat(image, 12, "", 1440, src));
    fs::create_directories(out);
    testsupport::WriteTextFile(out / "a.txt", "mine");
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    // A file left as it was is no error: the call still returns 0.
    ASSERT_EQ(doc->Root->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(out / "a.txt"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(fs::exists(out / "b.txt"));
}

}  // namespace

namespace {

struct ExtractWatch {
    CorvinFATControl* doc;
    int files = 0;
};

void StopAfterFirstFile(void* user, CorvinDIObject* node, uint64_t bytes) {
    auto* watch = static_cast<ExtractWatch*>(user);
    // Folders and calls with a byte count are passed over, so a file reported more than once
    // counts only at 0 bytes.
    if (node->IsFolder() || bytes != 0) return;
    // The callback returns nothing; the flag on the document is what stops the extraction.
    if (++watch->files == 1) watch->doc->Cancel = 1;
}

TEST(FatOpen, CancelStopsExtractionBetweenNodes) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "v.img", src = dir / "src";
    fs::create_directories(src);
    for (int i = 0; i < 5; ++i) testsupport::WriteTextFile(src / ("F" + std::to_string(i)), "x");
    ASSERT_TRUE(fattest::MakeFat(image, 12, "", 1440, src));
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    ExtractWatch watch{doc.get()};
    // A cancelled extraction returns 0 too, so the counts below are what show that it stopped: one
    // file of five.
    ASSERT_EQ(doc->Root->Extract((dir / "out").c_str(), 0, StopAfterFirstFile, &watch), 0);
    EXPECT_EQ(watch.files, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 1);
}

}  // namespace
