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
// record and bytes; hidden from the tree, it cannot be sized: qcli names the
// entry, the first as any other, and the save in place is refused with the
// image untouched until -rb drops the record. A hidden UEFI FAT image whose
// count reaches past the disc's end is sized by its FAT and kept in place.
TEST(QcliBootRecord, InPlaceSaveNeverDropsABootRecord) {
    for (const char* tool : {"xorriso", "mkfs.fat"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "d");
    ASSERT_EQ(RunCommand("mkfs.fat -C -n HDBARE " + ShellQuote((dir / "d/hd.img").string()) + " 4096 >/dev/null").status, 0);
    ASSERT_EQ(RunCommand("mkfs.fat -C " + ShellQuote((dir / "d/efi.img").string()) + " 1440 >/dev/null").status, 0);
    testsupport::WriteTextFile(dir / "d/r.txt", "x\n");
    testsupport::WriteTextFile(dir / "add.txt", "added\n");
    const auto disk = testsupport::ReadFileBytes(dir / "d/hd.img");
    const auto fat = testsupport::ReadFileBytes(dir / "d/efi.img");

    constexpr char kUefiHidden[] = "-eltorito-alt-boot -e efi.img -no-emul-boot -hide efi.img ";
    struct Case {
        const char* name;
        std::string args;
        bool countPastEnd;  // the UEFI entry's count made 65535
        int named;          // the entry qcli names as unsizable, 0 for none
    };
    const Case cases[] = {
        {"visible", "", false, 0},
        {"hidden", "-hide hd.img", false, 1},
        {"hidden-first-of-two", std::string(kUefiHidden) + "-hide hd.img", false, 1},
        {"uefi-count-past-end", kUefiHidden, true, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string iso = std::string(test.name) + ".iso";
        const fs::path image = dir / iso;
        ASSERT_TRUE(bootfixtures::MakeIso("xorriso", "-hard-disk-boot -b hd.img -c boot.cat " + test.args, dir / "d",
                                          image));
        auto before = bootfixtures::ReportElTorito(image);
        ASSERT_FALSE(before.images.empty());
        if (test.countPastEnd) {
            ASSERT_EQ(before.images.size(), 2u);
            // The section entry after its header, bytes 6-7.
            bootfixtures::WriteBytes(image, uint64_t(before.catalogSector) * kSector + 64 + 32 + 6, {0xFF, 0xFF});
            before = bootfixtures::ReportElTorito(image);
            ASSERT_EQ(before.images.at(1).loadSize, 65535u);
        }
        const auto original = testsupport::ReadFileBytes(image);

        const auto r = RunQcli(dir.path(), iso + " -a add.txt");
        const auto after = bootfixtures::ReportElTorito(image);
        ASSERT_EQ(after.images.size(), before.images.size()) << r.output;
        EXPECT_EQ(after.catalogSector, before.catalogSector);
        for (size_t i = 0; i < after.images.size(); ++i) EXPECT_EQ(after.images[i].lba, before.images[i].lba);
        EXPECT_EQ(after.images[0].emulation, "hd");
        EXPECT_EQ(bootfixtures::ReadBytes(image, before.images[0].lba * kSector, disk.size()), disk);
        if (after.images.size() > 1) {
            EXPECT_EQ(bootfixtures::ReadBytes(image, before.images[1].lba * kSector, fat.size()), fat);
        }
        if (test.named == 0) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(Contains(RunCommand("isoinfo -f -i " + ShellQuote(image.string())).output, "ADD.TXT"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "boot catalog entry " + std::to_string(test.named) +
                                           " (BIOS, hard disk emulation, sector " +
                                           std::to_string(before.images[0].lba) + ")"))
            << r.output;
        EXPECT_TRUE(Contains(r.output, "boot record")) << r.output;
        EXPECT_TRUE(testsupport::ReadFileBytes(image) == original) << "a refused save changed the image";

        // Asked to, the save drops the record.
        const auto dropped = RunQcli(dir.path(), iso + " -rb -a add.txt");
        EXPECT_EQ(dropped.status, 0) << dropped.output;
        EXPECT_TRUE(bootfixtures::ReportElTorito(image).images.empty());
    }
}
