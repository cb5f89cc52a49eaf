// Replays the FAT and exFAT fuzz targets' entries (tests/fuzz/) on volumes the
// real tools make now and on copies with bytes of their metadata overwritten,
// so the harnesses stay compiled and working under the ordinary build.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/fat_entry.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMutatedCopies = 8;

// Overwrites up to 48 bytes within the first span bytes; fewer change when positions repeat or a
// byte gets its old value. The vector must not be empty, since the remainder would then be taken
// by zero. The caller's generator moves on, so each copy is damaged differently.
void Mutate(std::vector<uint8_t>& bytes, size_t span, std::mt19937& random) {
    span = std::min(span, bytes.size());
    for (int i = 0; i < 48; ++i) bytes[random() % span] = static_cast<uint8_t>(random());
}

TEST(FatFuzzReplay, RealAndMutatedVolumes) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    fattest::MakeSourceTree(dir / "src", false);
    // The fixed seed gives the same series of damage on each run.
    std::mt19937 random(5);
    for (int type : {12, 16, 32}) {
        SCOPED_TRACE(type);
        const fs::path image = dir / ("fat" + std::to_string(type) + ".img");
        // The sizes suit the types at 512 bytes per cluster: 2,000 KiB is 4,000 sectors, under the
        // 4,085 clusters where FAT16 begins; 3,000 KiB is 6,000; 34 MiB is 69,632, enough for
        // FAT32's 65,525 clusters after the tables.
        ASSERT_TRUE(fattest::MakeFat(image, type, "-s 1", type == 32 ? 34 * 1024 : type == 16 ? 3000 : 2000, dir / "src"));
        const auto bytes = fattest::ReadImage(image);
        memstore::MemoryStorage storage(bytes);
        auto reader = fattest::MountFat(storage, false);
        ASSERT_TRUE(reader);
        fuzzentry::WalkStats stats;
        ASSERT_TRUE(fuzzentry::Ext2WalkReader(*reader, stats));
        // MakeSourceTree writes exactly eight files when the large folder is left out, so the walk
        // must reach each of them.
        EXPECT_GE(stats.files, 8);
        EXPECT_TRUE(fuzzentry::FatEntry(bytes));
        // Boot sector, tables, root and first folders lie in the first 160 KiB.
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            auto mutated = bytes;
            Mutate(mutated, 160 * 1024, random);
            EXPECT_TRUE(fuzzentry::FatEntry(mutated)) << copy;
        }
    }
    EXPECT_TRUE(fuzzentry::FatEntry({}));
    // 3,000 bytes is no whole number of 512-byte sectors, so the input ends inside one.
    EXPECT_TRUE(fuzzentry::FatEntry(std::vector<uint8_t>(3000, 0xF6)));
}

TEST(ExFatFuzzReplay, RealAndMutatedVolumes) {
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    fattest::MakeSourceTree(dir / "src", false);
    const fs::path image = dir / "exfat.img";
    ASSERT_TRUE(fattest::MakeExFat(image, "-c 512", 4 * 1024, dir / "src", ""));
    const auto bytes = fattest::ReadImage(image);
    memstore::MemoryStorage storage(bytes);
    auto reader = fattest::MountExFat(storage, false);
    ASSERT_TRUE(reader);
    fuzzentry::WalkStats stats;
    ASSERT_TRUE(fuzzentry::Ext2WalkReader(*reader, stats));
    EXPECT_GE(stats.files, 8);
    EXPECT_TRUE(fuzzentry::ExFatEntry(bytes));
    std::mt19937 random(7);
    for (int copy = 0; copy < kMutatedCopies; ++copy) {
        auto mutated = bytes;
        // The damage is spread over the first 1 MiB of the 4 MiB image.
        Mutate(mutated, 1 << 20, random);
        EXPECT_TRUE(fuzzentry::ExFatEntry(mutated)) << copy;
    }
    // Empty input has to be handled as well, without a volume to mount.
    EXPECT_TRUE(fuzzentry::ExFatEntry({}));
}

}  // namespace
