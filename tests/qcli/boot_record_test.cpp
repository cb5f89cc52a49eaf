// Boot records through qcli: a loader set with -ab that reads itself through
// its boot information table boots from its new place, and a save in place
// never drops a boot record it cannot keep. Judged by xorriso and a boot in
// qemu.
#include <gtest/gtest.h>

#include "tests/qcli/qcli_run.h"
#include "tests/volumefs/boot_fixtures.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

constexpr uint64_t kSector = 2048;
// qemu without KVM reaches GRUB's menu in a few seconds; sanitizer builds
// and busy machines are given far more.
constexpr int kQemuSeconds = 90;

void ExpectGrubMenu(const fs::path& iso) {
    std::string console;
    bootfixtures::BootConsole screen;
    screen.cdScreenOnSerial = true;
    EXPECT_TRUE(bootfixtures::BootsInQemu(bootfixtures::BootMedia{iso, {}, {}}, screen, bootfixtures::kGrubMenuMarker,
                                          kQemuSeconds, console))
        << "console of " << iso << ":\n" << console;
}

}  // namespace

// GRUB's eltorito.img as a disc of grub-mkrescue holds it (its table names
// the sector it had there) and as grub-mkrescue makes it (the table's place
// left empty): either way -ab fills the table in for where the loader lies.
TEST(QcliBootRecord, GrubLoaderSetWithAbReachesItsMenu) {
    REQUIRE_TOOL("xorriso");
    ASSERT_TRUE(bootfixtures::RequireGrubRescueCd());
    ScratchDir dir;
    const auto extract = RunCommand("xorriso -osirrox on -indev " + ShellQuote(bootfixtures::kGrubRescueCd) +
                                    " -extract / " + ShellQuote((dir / "t").string()) + " 2>&1");
    ASSERT_EQ(extract.status, 0) << extract.output;
    RunCommand("chmod -R u+w " + ShellQuote((dir / "t").string()));
    const fs::path loader = dir / "t" / bootfixtures::kGrubLoaderPath;
    const uint32_t length = uint32_t(fs::file_size(loader));
    ASSERT_EQ(bootfixtures::ReadBytes(loader, 8, 1), std::vector<uint8_t>{16}) << "the disc's loader has no table";

    struct Case {
        const char* name;
        bool emptyTable;
    };
    for (const Case& test : {Case{"table-from-disc", false}, Case{"empty-table", true}}) {
        SCOPED_TRACE(test.name);
        if (test.emptyTable) bootfixtures::WriteBytes(loader, 8, std::vector<uint8_t>(56, 0));
        const std::string iso = std::string(test.name) + ".iso";
        const auto r = RunQcli(dir.path(), iso + " -ar -a t/boot -ab t/" + bootfixtures::kGrubLoaderPath);
        ASSERT_EQ(r.status, 0) << r.output;
        bootfixtures::ExpectTrueBootInfoTable(dir / iso, length);
        ExpectGrubMenu(dir / iso);
    }
}

// A hard-disk emulation image without a partition table (a bare FAT volume,
// as xorriso takes it) is as long as its file, so a save in place keeps its
// record and bytes; hidden from the tree, it cannot be sized, and the save
// in place is refused with the image untouched until -rb drops the record.
TEST(QcliBootRecord, InPlaceSaveNeverDropsABootRecord) {
    for (const char* tool : {"xorriso", "mkfs.fat"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "d");
    ASSERT_EQ(RunCommand("mkfs.fat -C -n HDBARE " + ShellQuote((dir / "d/hd.img").string()) + " 4096 >/dev/null").status, 0);
    testsupport::WriteTextFile(dir / "d/r.txt", "x\n");
    testsupport::WriteTextFile(dir / "add.txt", "added\n");
    const auto disk = testsupport::ReadFileBytes(dir / "d/hd.img");

    struct Case {
        const char* name;
        const char* hide;
        bool kept;
    };
    for (const Case& test : {Case{"visible", "", true}, Case{"hidden", "-hide hd.img", false}}) {
        SCOPED_TRACE(test.name);
        const std::string iso = std::string(test.name) + ".iso";
        const fs::path image = dir / iso;
        ASSERT_TRUE(bootfixtures::MakeIso("xorriso", std::string("-hard-disk-boot -b hd.img -c boot.cat ") + test.hide,
                                          dir / "d", image));
        const auto before = bootfixtures::ReportElTorito(image);
        ASSERT_EQ(before.images.size(), 1u);
        const auto original = testsupport::ReadFileBytes(image);

        const auto r = RunQcli(dir.path(), iso + " -a add.txt");
        const auto after = bootfixtures::ReportElTorito(image);
        ASSERT_EQ(after.images.size(), 1u) << r.output;
        EXPECT_EQ(after.catalogSector, before.catalogSector);
        EXPECT_EQ(after.images[0].lba, before.images[0].lba);
        EXPECT_EQ(after.images[0].emulation, "hd");
        EXPECT_EQ(bootfixtures::ReadBytes(image, before.images[0].lba * kSector, disk.size()), disk);
        if (test.kept) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(Contains(RunCommand("isoinfo -f -i " + ShellQuote(image.string())).output, "ADD.TXT"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "boot record")) << r.output;
        EXPECT_TRUE(testsupport::ReadFileBytes(image) == original) << "a refused save changed the image";

        // Asked to, the save drops the record.
        const auto dropped = RunQcli(dir.path(), iso + " -rb -a add.txt");
        EXPECT_EQ(dropped.status, 0) << dropped.output;
        EXPECT_TRUE(bootfixtures::ReportElTorito(image).images.empty());
    }
}
