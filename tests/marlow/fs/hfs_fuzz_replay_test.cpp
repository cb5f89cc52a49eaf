// Replays the HFS fuzz targets' entries (tests/fuzz/) on volumes hformat and
// xorriso make now and on copies with bytes of their headers and B-trees
// overwritten, so the harnesses stay compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/marlow_hfs_entry.h"
#include "tests/marlow/fs/hfs_fixtures.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

constexpr int kMutatedCopies = 12;

TEST(HfsFuzzReplay, RealAndMutatedVolumes) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    for (int i = 0; i < 30; ++i) testsupport::WriteTextFile(src / "sub" / ("f" + std::to_string(i)), std::string(700 * i, 'x'));
    const std::string img = ShellQuote((dir / "hfs.img").string());
    ASSERT_EQ(hfstest::Hfs(dir.path(), "cd " + ShellQuote((src / "sub").string()) + " && dd if=/dev/zero of=" + img +
                                           " bs=1k count=1600 status=none && hformat " + img +
                                           " >/dev/null && hmkdir :d && hcopy -r $(seq -f 'f%g' 0 29) :d: && humount")
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand("xorriso -as mkisofs -hfsplus -o " + ShellQuote((dir / "x.iso").string()) + " " +
                                      ShellQuote(src.string()) + " 2>/dev/null")
                  .status,
              0);
    ASSERT_TRUE(hfstest::CarveApplePartition(dir / "x.iso", "Apple_HFS", dir / "x.hfs"));
    std::mt19937 random(46);
    for (const fs::path& image : {dir / "hfs.img", dir / "x.hfs"}) {
        SCOPED_TRACE(image.filename().string());
        const auto bytes = testsupport::ReadFileBytes(image);
        memstore::MemoryStorage storage(bytes);
        auto reader = hfstest::MountHfs(storage, false);
        ASSERT_TRUE(reader);
        fuzzentry::WalkStats stats;
        ASSERT_TRUE(fuzzentry::WalkReader(*reader, u"\\/", [](auto&&...) { return true; }, stats));
        EXPECT_GE(stats.files, 30);
        EXPECT_TRUE(fuzzentry::MarlowHfsEntry(bytes));
        // Header, special files and the B-trees lie in the first 200 KiB.
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            auto mutated = bytes;
            const size_t span = std::min<size_t>(mutated.size(), 200 * 1024) - 1024;
            for (int i = 0; i < 40; ++i) mutated[1024 + random() % span] = static_cast<uint8_t>(random());
            EXPECT_TRUE(fuzzentry::MarlowHfsEntry(mutated)) << copy;
            // The same bytes from the first B-tree node on, as a tree file.
            EXPECT_TRUE(fuzzentry::HfsBTreeEntry(std::span(mutated).subspan(4096))) << copy;
        }
    }
    EXPECT_TRUE(fuzzentry::MarlowHfsEntry({}));
    EXPECT_TRUE(fuzzentry::HfsBTreeEntry({}));
    EXPECT_TRUE(fuzzentry::HfsBTreeEntry(std::vector<uint8_t>(9000, 0xFF)));
}

}  // namespace
