// Replays the partition fuzz target's entry (tests/fuzz/) on disks that sfdisk
// and mkfs.fat make now and on mutated copies of them, so the harness stays
// compiled and working under the ordinary build.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/partition_entry.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace storagetest;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kMutatedCopies = 8;

Bytes WithSettings(uint64_t settings, const Bytes& disk) {
    Bytes input(8);
    std::memcpy(input.data(), &settings, 8);
    input.insert(input.end(), disk.begin(), disk.end());
    return input;
}

TEST(PartitionFuzzReplay, ToolMadeDisksAndMutations) {
    testsupport::ScratchDir dir;
    const fs::path img = dir / "disk.img";
    const std::string q = testsupport::ShellQuote(img.string());
    std::vector<Bytes> disks;
    auto take = [&] {
        disks.push_back(testsupport::ReadFileBytes(img));
        fs::remove(img);
    };
    MakeSparse(img, 3 << 20);
    ASSERT_TRUE(Sh("printf 'label: dos\\n,256KiB,83\\n,256KiB,7\\n,,E\\n,256KiB,83\\n,256KiB,c\\n,256KiB,83\\n' | sfdisk -q "
                   "--no-reread -W never " + q));
    take();
    MakeSparse(img, 3 << 20);
    ASSERT_TRUE(Sh("printf 'label: gpt\\nsize=512KiB, type=L, name=root\\n"
                   "size=1MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q " + q));
    ASSERT_TRUE(Sh("mkfs.fat -F 12 --offset 3072 " + q + " 1024"));
    take();
    MakeSparse(img, 2 << 20);
    ASSERT_TRUE(Sh("mkfs.fat -F 12 -h 63 --offset 63 " + q + " 1024"));
    take();

    std::mt19937 random(29);
    for (const Bytes& disk : disks) {
        EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(0, disk)));
        EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(2 | (uint64_t{1} << 50), disk)));  // claims a huge disk
        EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(1, disk)));                       // 4096-byte sectors
        // Mutations in the tables: the MBR, the GPT header and entries, the first EBRs.
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            Bytes mutated = disk;
            for (int i = 0; i < 48; ++i) {
                const size_t region = random() % 3;
                const size_t base = region == 0 ? 446 : region == 1 ? 512 : (2048 * 2 + 512 * (random() % 4096)) % disk.size();
                mutated[(base + random() % 1536) % mutated.size()] = static_cast<uint8_t>(random());
            }
            EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(copy % 2 ? 2 : 0, mutated))) << "copy " << copy;
        }
    }
    // Inputs shorter than a sector and empty disks.
    EXPECT_TRUE(fuzzentry::PartitionEntry(Bytes(3)));
    EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(0, Bytes(100, 0xFF))));
    EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(~uint64_t{0}, Bytes(1024, 0))));
}

}  // namespace
