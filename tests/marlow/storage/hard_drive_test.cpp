// Disks and image files opened through the disk manager.
#include <gtest/gtest.h>

#include "marlow/storage/hard_drive.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/base/wide_text.h"
#include "tests/support/fixtures.h"

using Bytes = std::vector<uint8_t>;

namespace {

TEST(ImageFile, ShortLastSectorIsCompletedWithZeros) {
    testsupport::ScratchDir dir;
    Bytes data(1000);
    // Values run from 1 to 251 and never hit zero, so a zero in the result can only be padding.
    // Because 251 does not divide 512, sector 1 also differs from sector 0.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 + 1);
    testsupport::WriteFileBytes(dir / "thousand.bin", data);
    THddManager manager;
    auto* drive = dynamic_cast<THardDrive*>(manager.FindByName(Utf8ToWide((dir / "thousand.bin").string())));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->SectorCount, 2);
    EXPECT_EQ(drive->SectorSize, 512);
    EXPECT_EQ(drive->StorageKind, ssImageFile);
    EXPECT_TRUE(drive->Flags & kStorageAddedByUser);
    EXPECT_EQ(manager.Count(), 1);

    ASSERT_TRUE(drive->Open(true, false, false));
    // The 0xEE fill shows that the trailing zeros were written by the read: 1000 bytes are 512 +
    // 488, so the last 24 bytes of sector 1 have no data in the file.
    Bytes sector(512, 0xEE);
    ASSERT_TRUE(drive->ReadSectors(sector.data(), 1, 1));
    EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 488, data.begin() + 512));
    EXPECT_TRUE(std::all_of(sector.begin() + 488, sector.end(), [](uint8_t b) { return b == 0; }));
    drive->Close(false);

    // Opens nest: one descriptor for three opens, gone after the third close.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(drive->Open(true, true, true));
    const int fd = drive->Handle;
    EXPECT_GE(fd, 0);
    drive->Close(false);
    drive->Close(false);
    EXPECT_EQ(drive->Handle, fd);
    drive->Close(false);
    EXPECT_EQ(drive->Handle, -1);
    // One close more than there were opens must not push the count below zero.
    drive->Close(false);
    EXPECT_EQ(drive->OpenCount, 0);

    // Missing and empty files are not devices.
    EXPECT_EQ(manager.FindByName(u"/nonexistent/disk.img"), nullptr);
    testsupport::WriteFileBytes(dir / "empty.img", {});
    EXPECT_EQ(manager.FindByName(Utf8ToWide((dir / "empty.img").string())), nullptr);
    // Both failed lookups leave the list as it was, with just the first image in it.
    EXPECT_EQ(manager.Count(), 1);
}

}  // namespace
