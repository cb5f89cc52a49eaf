// Replays the Ext fuzz target's entry (tests/fuzz/) on volumes mke2fs makes
// now and on copies with bytes of their metadata overwritten, so the harness
// stays compiled and working under the ordinary build.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/ext2_entry.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMutatedCopies = 8;

TEST(Ext2FuzzReplay, RealAndMutatedVolumes) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    ext2test::MakeSourceTree(dir / "src", false);
    std::mt19937 random(3);
    for (const char* type : {"ext2", "ext3", "ext4"}) {
        SCOPED_TRACE(type);
        const fs::path image = dir / (std::string(type) + ".img");
        ASSERT_TRUE(ext2test::MakeVolume(image, type, "", dir / "src", "8M"));
        const auto bytes = testsupport::ReadFileBytes(image);
        // The untouched volume walks completely.
        memstore::MemoryStorage storage(bytes);
        auto reader = ext2test::Mount(storage, false);
        ASSERT_TRUE(reader);
        fuzzentry::WalkStats stats;
        ASSERT_TRUE(fuzzentry::Ext2WalkReader(*reader, stats));
        EXPECT_GE(stats.files, 10);
        EXPECT_GT(stats.bytes, 1 << 20);
        EXPECT_TRUE(fuzzentry::Ext2Entry(bytes));
        // Superblock, descriptors, inode tables and the first directories
        // live in the first 600 KiB.
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            auto mutated = bytes;
            const size_t span = std::min<size_t>(mutated.size(), 600 * 1024) - 1024;
            for (int i = 0; i < 48; ++i) mutated[1024 + random() % span] = static_cast<uint8_t>(random());
            EXPECT_TRUE(fuzzentry::Ext2Entry(mutated)) << copy;
        }
    }
    // Inputs too short for a superblock, or empty.
    EXPECT_TRUE(fuzzentry::Ext2Entry({}));
    EXPECT_TRUE(fuzzentry::Ext2Entry(std::vector<uint8_t>(3000, 0xEF)));
}

}  // namespace
