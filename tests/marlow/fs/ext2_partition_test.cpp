// The way the program reaches a volume: a disk image opened by path, its
// partition table read, a reader made on the partition.
#include <gtest/gtest.h>

#include "marlow/fs/fs_text.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/storage/wide_text.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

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
    ASSERT_EQ(RunCommand("truncate -s 12M " + ShellQuote(disk.string()) + " && echo 'start=2048, type=83' | sfdisk -q " +
                         ShellQuote(disk.string()) + " >/dev/null && dd if=" + ShellQuote(volume.string()) + " of=" +
                         ShellQuote(disk.string()) + " bs=1M seek=1 conv=notrunc status=none").status, 0);
    THddManager manager;
    auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindByName(Utf8ToWide(disk.string())));
    ASSERT_NE(device, nullptr);
    TPartition* partition = nullptr;
    for (int32_t i = 0; i < device->PartitionCount(); ++i)
        if (device->Partition(i) && device->Partition(i)->Info.Start == 2048) partition = device->Partition(i);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->Info.Label, u"Archive2026");
    ASSERT_TRUE(partition->Open(true, false, false));
    auto reader = std::make_unique<TExt2_Reader>(partition);
    ASSERT_TRUE(reader->Mount());
    reader->SetProgressCallback([](int32_t, const std::string&) { return true; });
    ASSERT_TRUE(reader->Scan());
    EXPECT_EQ(ext2test::ReadWhole(*reader, "sub/note.txt"), "on a partition\n");
    // The partition owns its reader from here on and frees it when closed.
    partition->Reader = std::move(reader);
    partition->Close(true);
    EXPECT_EQ(partition->Reader, nullptr);
}

}  // namespace
