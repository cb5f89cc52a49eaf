// The way the program reaches a volume: a disk image opened by path, its
// partition table read, a reader made on the partition.
#include <gtest/gtest.h>

#include "marlow/base/fs_text.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(ExtOnAPartition, LabelAndFilesThroughTheDisk) {
    REQUIRE_TOOL("mke2fs");
    REQUIRE_TOOL("sfdisk");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "sub");
    testsupport::WriteTextFile(dir / "src" / "sub" / "note.txt", "on a partition\n");
    const fs::path volume = dir / "volume.img";
    ASSERT_TRUE(ext2test::MakeVolume(volume, "ext4", "-L Archive2026", dir / "src", "8M"));
    // A disk with one Linux partition at 1 MiB holding that volume.
    const fs::path disk = dir / "disk.img";
    ASSERT_TRUE(ext2test::MakeOnePartitionDisk(disk, "12M", "83", volume));
    THddManager manager;
    TPartition* partition = ext2test::PartitionAt(manager, disk, 2048);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->Info.Label, u"Archive2026");
    ASSERT_TRUE(partition->Open(true, false, false));
    auto reader = ext2test::Mount(*partition, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ext2test::ReadWhole(*reader, "sub/note.txt"), "on a partition\n");
    // The partition owns its reader from here on and frees it when closed.
    partition->Reader = std::move(reader);
    partition->Close(true);
    EXPECT_EQ(partition->Reader, nullptr);
}

}  // namespace
