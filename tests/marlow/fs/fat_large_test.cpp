// FAT32 volumes whose data lie past cluster 65,535 and past 4 GiB: the low
// clusters are marked bad in both FATs before mcopy, so it has to place the
// files high.
#include <gtest/gtest.h>

#include <fstream>

#include "marlow/base/fs_text.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/base/messages.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// An entry with this value counts as in use, so an allocator that looks for zero entries passes
// over the cluster.
constexpr uint32_t kBadCluster = 0x0FFFFFF7;

// Marks clusters [first, last] bad in every FAT of the FAT32 volume at `base`.
void MarkBad(const fs::path& image, uint64_t base, uint32_t first, uint32_t last) {
    // Opening for both reading and writing keeps the existing image; an output-only stream would
    // truncate it.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t boot[512];
    f.seekg(static_cast<std::streamoff>(base));
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    const uint32_t bps = boot[11] | boot[12] << 8;
    const uint32_t reserved = boot[14] | boot[15] << 8;
    const uint32_t fats = boot[16];
    // The FAT size comes from the 32-bit field at offset 36, which exists in a FAT32 boot sector
    // but not in a FAT12 or FAT16 one. The fields are little-endian.
    const uint32_t fatSectors = boot[36] | boot[37] << 8 | boot[38] << 16 | static_cast<uint32_t>(boot[39]) << 24;
    // The range includes both ends, so `last` must not be below `first`, or the unsigned count
    // wraps.
    std::vector<uint32_t> bad(last - first + 1, kBadCluster);
    for (uint32_t copy = 0; copy < fats; ++copy) {
        // Each entry takes 4 bytes, so cluster 3 is 12 bytes into its FAT. The 64-bit arithmetic
        // keeps offsets past 4 GiB from wrapping.
        f.seekp(static_cast<std::streamoff>(base + (uint64_t{reserved} + uint64_t{copy} * fatSectors) * bps + first * 4ull));
        f.write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size() * 4));
    }
    ASSERT_TRUE(f.good());
}

// The shift adds one for every 512 bytes, so neighbouring sectors differ and a misplaced one shows
// up. Byte 0 is 0, while byte 512 is 6656 + 1, which is 1 after the cut to 8 bits. The sequence
// repeats after 128 KiB.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + (i >> 9));
    return s;
}

TEST(FatLarge, FileBeyondFourGibInAPartitionBeyondFourGib) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("sfdisk");
    testsupport::ScratchDir dir;
    const fs::path disk = dir / "disk.img";
    // A 4.5 GiB volume in a partition that starts at 4.25 GiB.
    constexpr uint64_t kStartSector = 8912896;
    constexpr uint64_t kVolumeKib = 4718592;
    // The partition ends at 8.75 GiB, so 9 GiB leaves room behind it. The start and size given to
    // sfdisk are in sectors, hence two per KiB.
    ASSERT_EQ(RunCommand("truncate -s 9G " + ShellQuote(disk.string()) + " && echo 'start=" +
                         std::to_string(kStartSector) + ", size=" + std::to_string(kVolumeKib * 2) +
                         ", type=c' | sfdisk -q " + ShellQuote(disk.string()) + " >/dev/null")
                  .status,
              0);
    ASSERT_EQ(RunCommand("mkfs.fat -F 32 -s 8 --offset " + std::to_string(kStartSector) + " " +
                         ShellQuote(disk.string()) + " " + std::to_string(kVolumeKib) + " >/dev/null 2>&1")
                  .status,
              0);
    // Clusters of 4 KiB: the first 4 GiB of the volume are bad.
    MarkBad(disk, kStartSector * 512, 3, static_cast<uint32_t>((uint64_t{4} << 30) / 4096 + 16));
    const std::string data = Pattern(300000);
    testsupport::WriteTextFile(dir / "high.bin", data);
    // mtools takes the partition's offset after the @@ in bytes, whereas mkfs.fat above took it in
    // sectors.
    const std::string target = ShellQuote(disk.string() + "@@" + std::to_string(kStartSector * 512));
    const auto copied = RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + target + " " + ShellQuote((dir / "high.bin").string()) +
                                   " ::/high.bin 2>&1");
    ASSERT_EQ(copied.status, 0) << copied.output;

    THddManager manager;
    auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindByName(Utf8ToWide(disk.string())));
    ASSERT_NE(device, nullptr);
    TPartition* partition = nullptr;
    // The partition is picked by its start sector, so its index in the list doesn't matter, and
    // empty slots are skipped.
    for (int32_t i = 0; i < device->PartitionCount(); ++i)
        if (device->Partition(i) && device->Partition(i)->Info.Start == static_cast<int64_t>(kStartSector))
            partition = device->Partition(i);
    ASSERT_NE(partition, nullptr);
    ASSERT_TRUE(partition->Open(true, false, false));
    auto reader = fattest::MountFat(*partition, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Geometry().Type, 32);
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\high.bin", rec, nullptr, true));
    EXPECT_GT(uint64_t(reader->GetFileFirstSector(rec)) * 512, uint64_t{4} << 30);
    EXPECT_EQ(ext2test::ReadWhole(*reader, "high.bin"), data);
    partition->Reader = std::move(reader);
    partition->Close(true);
}

TEST(FatLarge, DeletedFolderWhoseHighHalfWasClearedIsFoundWhenSearchIsOn) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mdeltree");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "fat.img";
    ASSERT_TRUE(fattest::MakeFat(image, 32, "-s 1", 48 * 1024, {}));
    // The first cluster left free is 65,601, or 0x10041, so the high half of the folder's first
    // cluster is 1.
    MarkBad(image, 0, 3, 65600);
    fs::create_directories(dir / "src" / "old");
    testsupport::WriteTextFile(dir / "src" / "old" / "letter.txt", "dear reader\n");
    fattest::Mtools(image, "mcopy", "-s " + ShellQuote((dir / "src" / "old").string()) + " ::/");
    fattest::Mtools(image, "mdeltree", "::/old");
    // Clear the high half of the erased folder's first cluster.
    auto bytes = fattest::ReadImage(image);
    ext2test::FileStorage probe(image);
    uint64_t entry = 0;
    {
        // This reader serves to find the root folder's offset; the inner scope ends it before the
        // image is patched.
        auto reader = fattest::MountFat(probe, true);
        ASSERT_TRUE(reader);
        const fat::Volume& v = reader->Geometry();
        const uint64_t root = v.ClusterOffset(v.RootCluster);
        // Entries are 32 bytes long. Deletion overwrote the first name byte with 0xE5, so of "OLD"
        // the letters "LD" remain to search for.
        for (uint64_t at = root; at < root + v.ClusterBytes; at += 32)
            if (bytes[at] == 0xE5 && std::string(reinterpret_cast<char*>(&bytes[at + 1]), 2) == "LD") entry = at;
    }
    ASSERT_NE(entry, 0u);
    ASSERT_EQ(bytes[entry + 20] | bytes[entry + 21] << 8, 1);
    // With the high half gone, a first cluster of 65,601 would read as 65, which lies in the range
    // marked bad.
    ext2test::Patch(image, entry + 20, {0, 0});

    const bool before = FatAdvSearch();
    // The setting is changed before each mount, and a new storage and reader keep results of one
    // round out of the next.
    for (bool search : {true, false}) {
        SCOPED_TRACE(search);
        SetFatAdvSearch(search);
        ext2test::FileStorage storage(image);
        auto reader = fattest::MountFat(storage, true);
        ASSERT_TRUE(reader);
        const auto all = ext2test::ListAll(*reader);
        ASSERT_EQ(all.count("xld"), 1u);
        // The folder's own entry is in the intact root and is listed either way; its contents need
        // the search, as the stored cluster number is wrong.
        EXPECT_EQ(all.count("xld/xetter.txt"), search ? 1u : 0u);
        if (search) {
            TFileRecord rec;
            ASSERT_TRUE(reader->FindPath(u"\\xld\\xetter.txt", rec, nullptr, true));
            EXPECT_TRUE(rec.Attributes & kAttrDeleted);
        }
        EXPECT_EQ(FatAdvSearch(), search);
    }
    SetFatAdvSearch(before);
}

}  // namespace
