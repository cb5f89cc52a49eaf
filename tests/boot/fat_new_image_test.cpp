// The five new floppies: their layout figures, what fsck.fat, mdir and fls
// make of them, and the boot sector's fixed parts.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/fat_control.h"
#include "boot/floppy_templates.h"
#include "tests/boot/fat_image_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Makes blank floppies of the built-in kinds and holds them to exact figures. A table row gives
// one kind's cluster count, cluster size and the byte offsets of its root directory and data area;
// the first test makes an image for each row, then lets outside tools read the same file. The
// second test looks at the raw bytes of kind 0, and the last asks for the numbers just past both
// ends of the range. The images go into a scratch folder of the test's own.
struct FloppyFigures {
    int kind;
    uint32_t clusters;
    uint32_t clusterBytes;
    uint64_t rootStart;
    uint64_t dataStart;
};

// A row adds up to the file size: for kind 0, 16896 + 2847 * 512 = 1474560 bytes.
const FloppyFigures kFigures[] = {
    {0, 2847, 512, 9728, 16896},  {1, 2863, 1024, 9728, 17408}, {2, 2371, 512, 7680, 14848},
    {3, 713, 1024, 3584, 7168},   {4, 354, 1024, 2560, 6144},
};

TEST(FatNewImage, FiveKindsHaveTheirLayoutAndPassTheCheckers) {
    REQUIRE_TOOL("fsck.fat");
    REQUIRE_TOOL("mdir");
    REQUIRE_TOOL("fls");
    testsupport::ScratchDir dir;
    for (const FloppyFigures& f : kFigures) {
        SCOPED_TRACE("kind " + std::to_string(f.kind));
        auto doc = fatimage::NewFloppy(dir.path(), f.kind);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->IsNewImage());
        EXPECT_EQ(fs::file_size(doc->TempPath), FindFloppyKind(f.kind)->imageBytes);
        EXPECT_EQ(fs::path(doc->TempPath).parent_path(), dir.path());
        EXPECT_EQ(doc->FatType, 12u);
        EXPECT_EQ(doc->ClusterCount, f.clusters);
        EXPECT_EQ(doc->ClusterBytes, f.clusterBytes);
        EXPECT_EQ(doc->RootStart, f.rootStart);
        EXPECT_EQ(doc->DataStart, f.dataStart);
        // Starts at 1 so that the 0 expected below must come from GetUsage.
        uint64_t used = 1, total = 0;
        ASSERT_EQ(doc->GetUsage(&used, &total), 0);
        // The total is the data area alone, without boot sector, FATs and root.
        EXPECT_EQ(total, uint64_t(f.clusters) * f.clusterBytes);
        EXPECT_EQ(used, 0u);
        EXPECT_TRUE(doc->Root->Children.empty());
        EXPECT_TRUE(fatimage::FsckClean(doc->TempPath));
        EXPECT_TRUE(fatimage::MdirPaths(doc->TempPath).empty());
        EXPECT_TRUE(fatimage::FlsPaths(doc->TempPath).empty());
    }
}

TEST(FatNewImage, BootSectorCarriesTheFixedFieldsAndBothMessages) {
    testsupport::ScratchDir dir;
    auto first = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(first);
    const std::vector<uint8_t> image = testsupport::ReadFileBytes(first->TempPath);
    const std::string sector(image.begin(), image.begin() + 512);
    // The jump goes 3Ch bytes on from offset 2, to 62, the first byte after the type text at 54.
    EXPECT_EQ(sector.substr(0, 3), std::string("\xEB\x3C\x90", 3));
    EXPECT_EQ(sector.substr(3, 8), "Quarnell");
    EXPECT_EQ(sector.substr(54, 8), "FAT12   ");
    EXPECT_EQ(sector.substr(510, 2), "\x55\xAA");
    EXPECT_NE(sector.find("No Systemdisk. Booting from harddisk"), std::string::npos);
    EXPECT_EQ(sector.substr(441, 66), "Cannot load from harddisk.\n\rInsert Systemdisk and press any key.\n\r");
    // Data clusters hold F6h; both FATs begin with the media byte.
    EXPECT_EQ(image[16896], 0xF6);
    EXPECT_EQ(image.back(), 0xF6);
    // The length is given because the last byte is 00h, where a plain literal would end. The
    // second FAT starts nine sectors after the first: 512 + 9 * 512 = 5120.
    EXPECT_EQ(std::string(image.begin() + 512, image.begin() + 516), std::string("\xF0\xFF\xFF\x00", 4));
    EXPECT_EQ(std::string(image.begin() + 5120, image.begin() + 5124), std::string("\xF0\xFF\xFF\x00", 4));

    // Every image of a kind carries the same serial.
    auto second = fatimage::NewFloppy(dir.path(), 0);
    ASSERT_TRUE(second);
    EXPECT_NE(first->TempPath, second->TempPath);
    const std::vector<uint8_t> again = testsupport::ReadFileBytes(second->TempPath);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, again.begin()));
}

TEST(FatNewImage, KindOutsideTheFiveFails) {
    testsupport::ScratchDir dir;
    SetFatImageTempFolder(dir.path().string());
    CorvinFATControl doc;
    EXPECT_EQ(doc.NewImage(5), 1);
    EXPECT_EQ(doc.NewImage(-1), 1);
    EXPECT_FALSE(doc.IsOpen());
}

}  // namespace
