// Replays the partition fuzz target's entry (tests/fuzz/) on disks that sfdisk,
// mkfs.fat, mkfs.exfat and xorriso make now and on mutated copies of them, so
// the harness stays compiled and working under the ordinary build.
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

size_t Be32At(const Bytes& b, size_t at) {
    return (size_t{b[at]} << 24) | (size_t{b[at + 1]} << 16) | (size_t{b[at + 2]} << 8) | b[at + 3];
}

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

// The volume-label readers on exFAT, HFS+ and plain HFS volumes whose
// geometry fields, directory, catalog and volume name are damaged at random.
TEST(PartitionFuzzReplay, LabelReadersOnMutatedExfatAndHfsVolumes) {
    for (const char* tool : {"mkfs.exfat", "xorriso", "hformat"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path img = dir / "exfat.img", src = dir / "src", iso = dir / "x.iso";
    MakeSparse(img, 2 << 20);
    ASSERT_TRUE(Sh("mkfs.exfat -b 4096 -c 4096 -L FUZZ " + testsupport::ShellQuote(img.string()) + " >/dev/null"));
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "a.txt", "a\n");
    ASSERT_TRUE(Sh("xorriso -as mkisofs -hfsplus -V FUZZ -o " + testsupport::ShellQuote(iso.string()) + " " +
                   testsupport::ShellQuote(src.string()) + " 2>/dev/null"));
    // The HFS+ volume out of the ISO's Apple partition map.
    const Bytes whole = testsupport::ReadFileBytes(iso);
    Bytes hfs;
    ASSERT_GE(whole.size(), 64u * 512);
    const size_t block = (size_t{whole[2]} << 8) | whole[3];
    for (size_t at = 512; at + 512 <= 64 * 512 && whole[at] == 'P' && whole[at + 1] == 'M'; at += 512) {
        if (std::string(reinterpret_cast<const char*>(&whole[at + 48])) != "Apple_HFS") continue;
        const size_t first = Be32At(whole, at + 8) * block, count = Be32At(whole, at + 12) * block;
        ASSERT_LE(first + count, whole.size());
        hfs.assign(whole.begin() + static_cast<ptrdiff_t>(first), whole.begin() + static_cast<ptrdiff_t>(first + count));
    }
    ASSERT_FALSE(hfs.empty());
    const fs::path plain = dir / "plain.hfs";
    MakeSparse(plain, 1 << 20);
    ASSERT_TRUE(Sh("HOME=" + testsupport::ShellQuote(dir.path().string()) + " hformat -l 'Fuzz Disk' " +
                   testsupport::ShellQuote(plain.string()) + " >/dev/null"));
    // (where the geometry lies, its length, how far the metadata reaches)
    const struct {
        Bytes volume;
        size_t fields, fieldBytes, metadata;
    } cases[] = {{testsupport::ReadFileBytes(img), 0x40, 0x30, 256 * 1024},
                 {hfs, 1024 + 40, 312, hfs.size()},
                 {testsupport::ReadFileBytes(plain), 1024 + 36, 28, 4096}};
    std::mt19937 random(31);
    for (const auto& c : cases) {
        EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(0, c.volume)));
        for (int copy = 0; copy < 4 * kMutatedCopies; ++copy) {
            Bytes mutated = c.volume;
            for (int i = 0; i < 8; ++i) {
                const size_t at = i % 2 ? c.fields + random() % c.fieldBytes : random() % std::min(c.metadata, mutated.size());
                mutated[at] = static_cast<uint8_t>(random());
            }
            EXPECT_TRUE(fuzzentry::PartitionEntry(WithSettings(copy % 2 ? 2 : 0, mutated))) << "copy " << copy;
        }
    }
}

}  // namespace
