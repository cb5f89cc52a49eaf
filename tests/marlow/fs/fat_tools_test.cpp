// FAT12, FAT16 and FAT32 volumes made by mkfs.fat and filled by mcopy: what
// the reader lists and exports against fls, mdir and mcopy.
#include <gtest/gtest.h>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Gives the paths of entries without the deleted attribute. They are cut by the same function as
// the paths from fls, so both sides of the comparison have one form.
std::set<std::string> LivePaths(const std::map<std::string, ext2test::Entry>& all) {
    std::set<std::string> out;
    for (const auto& [path, e] : all)
        if (!(e.attributes & kAttrDeleted)) out.insert(path);
    return fattest::CutAsFls(out);
}

// One volume to build: the FAT width the reader must report, the options passed to mkfs.fat, and
// the size in KiB.
struct FatCase {
    int type;
    const char* options;
    uint64_t kib;
};

class FatTools : public ::testing::TestWithParam<FatCase> {};

TEST_P(FatTools, ListsAndExportsAsMtoolsAndSleuthkit) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("fls");
    const FatCase c = GetParam();
    testsupport::ScratchDir dir;
    fattest::MakeSourceTree(dir / "src", false);
    const fs::path image = dir / "fat.img";
    ASSERT_TRUE(fattest::MakeFat(image, c.type, std::string(c.options) + " -n VOLNAME", c.kib, dir / "src"));
    // A fragmented file: x takes one cluster, y the next ones, then x is
    // written again, larger, around y.
    testsupport::WriteTextFile(dir / "x.bin", "x");
    std::string large(20000, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7, so blocks read in the wrong order
    // don't compare equal.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    testsupport::WriteTextFile(dir / "y.bin", large);
    fattest::Mtools(image, "mcopy", ShellQuote((dir / "x.bin").string()) + " ::/x.bin");
    fattest::Mtools(image, "mcopy", ShellQuote((dir / "y.bin").string()) + " ::/y.bin");
    // The new content is 40,000 bytes, more than the single cluster x held before y was written
    // behind it. The reader therefore has to follow the chain across a gap.
    testsupport::WriteTextFile(dir / "x.bin", large + large);
    fattest::Mtools(image, "mcopy", "-o " + ShellQuote((dir / "x.bin").string()) + " ::/x.bin");
    // The image is checked before it is mounted, so that a later mismatch points at the reader and
    // not at a damaged fixture.
    ASSERT_TRUE(fattest::FsckFat(image));

    ext2test::FileStorage storage(image);
    auto reader = fattest::MountFat(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Geometry().Type, c.type);
    const auto all = ext2test::ListAll(*reader);
    EXPECT_EQ(LivePaths(all), fattest::CutAsFls(fattest::FlsPaths(image, false)));
    EXPECT_EQ(all.count("VOLNAME"), 0u);  // the label is no file

    // Our export against mcopy's, byte for byte.
    ASSERT_TRUE(ext2test::ExportAll(*reader, dir / "ours"));
    fs::create_directories(dir / "theirs");
    fattest::Mtools(image, "mcopy", "-s -n ::/* " + ShellQuote((dir / "theirs").string()));
    const auto diff = RunCommand("diff -r " + ShellQuote((dir / "ours").string()) + " " +
                                 ShellQuote((dir / "theirs").string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_EQ(ext2test::ReadWhole(*reader, "x.bin", 1000), large + large);
}

// The sizes give cluster counts that fit each type: under 4,000 clusters for FAT12, which ends at
// 4,084; about 8,000 of 2 KiB for FAT16; and about 80,000 for FAT32, which starts at 65,525.
INSTANTIATE_TEST_SUITE_P(Types, FatTools,
                         ::testing::Values(FatCase{12, "-s 1", 2000}, FatCase{16, "-s 4", 16384},
                                           FatCase{32, "-s 1", 40 * 1024}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.type); });

}  // namespace
