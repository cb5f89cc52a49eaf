// Writing bootable images: a host file as the new boot image (it must boot in
// qemu and carry the same boot information table genisoimage writes), and
// bootable images of other tools written anew with every boot image whole.
#include <gtest/gtest.h>

#include <cstring>

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"
#include "volumefs/byte_fields.h"
#include "volumefs/el_torito.h"

namespace fs = std::filesystem;
using namespace volumefs;
using bootfixtures::ReadBytes;
using testsupport::ReadFileBytes;

namespace {

constexpr uint64_t kSector = 2048;
// qemu without KVM boots isolinux in about a second; sanitizer builds and
// busy CI machines are given far more.
constexpr int kQemuSeconds = 60;
// UEFI firmware takes several seconds to start a disc without KVM, and far
// longer on a busy machine.
constexpr int kUefiSeconds = 240;

class ElToritoWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bootfixtures::MakeBootTree(root_));
        REQUIRE_TOOL("isoinfo");
    }

    fs::path Make(const char* name, const char* tool, const char* args) {
        const fs::path iso = scratch_ / name;
        EXPECT_TRUE(bootfixtures::MakeIso(tool, args, root_, iso));
        return iso;
    }

    // Opens an image and writes it anew (not the quick whole-file copy).
    fs::path Rewrite(const fs::path& from, const char* name) {
        QuarnellControl control;
        EXPECT_EQ(control.OpenImage(from.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(control.IsBootable());
        control.SetModified(true);
        const fs::path to = scratch_ / name;
        EXPECT_EQ(control.WriteImage(to.c_str(), nullptr, nullptr), 0);
        return to;
    }

    void ExpectBoots(const fs::path& iso) {
        std::string console;
        EXPECT_TRUE(bootfixtures::BootsInQemu(iso, bootfixtures::kBootMarker, kQemuSeconds, console))
            << "console of " << iso << ":\n" << console;
        EXPECT_NE(console.find("ISOLINUX"), std::string::npos);
    }

    testsupport::ScratchDir scratch_;
    fs::path root_ = scratch_ / "root";
};

constexpr char kIsolinuxArgs[] =
    "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table";
constexpr char kIsolinuxEfiArgs[] =
    "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "
    "-eltorito-alt-boot -e efi.img -no-emul-boot";

std::vector<uint8_t> Catalog(const fs::path& iso) {
    uint32_t catalogSector = 0;
    EXPECT_EQ(ParseBootRecord(ReadBytes(iso, 17 * kSector, kSector), catalogSector), 0);
    return ReadBytes(iso, catalogSector * kSector, kSector);
}

}  // namespace

TEST_F(ElToritoWrite, NewImageWithIsolinuxBoots) {
    QuarnellControl control;
    ASSERT_EQ(control.NewImage(), 0);
    ASSERT_EQ(control.root->AddHostPath((root_ / "isolinux").c_str(), nullptr), 0);
    const fs::path loader = root_ / "isolinux" / "isolinux.bin";
    ASSERT_EQ(control.SetBootImage(loader.c_str(), kBootNoEmulation, 0, 4), 0);
    control.bootSystemType = 0;
    const fs::path ours = scratch_ / "ours.iso";
    ASSERT_EQ(control.WriteImage(ours.c_str(), nullptr, nullptr), 0);

    // The boot record follows the primary descriptor at 17.
    const auto record = ReadBytes(ours, 17 * kSector, kSector);
    EXPECT_EQ(std::memcmp(record.data(), "\0CD001\1EL TORITO SPECIFICATION", 31), 0);
    const auto report = bootfixtures::ReportElTorito(ours);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    EXPECT_EQ(report.images[0].loadSize, 4u);
    EXPECT_EQ(report.images[0].loadSegment, 0u);
    uint32_t loadSector = 0, sectorCount = 0, mediaType = 99;
    ASSERT_TRUE(bootfixtures::IsoinfoDefaultEntry(ours, loadSector, sectorCount, mediaType));
    EXPECT_EQ(loadSector, report.images[0].lba);
    EXPECT_EQ(sectorCount, 4u);
    EXPECT_EQ(mediaType, 0u);
    const auto catalog = Catalog(ours);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(catalog.data() + 4), 20), "Quarnell Boot Record");
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum = uint16_t(sum + ReadLe16(catalog.data() + i));
    EXPECT_EQ(sum, 0);

    // The loader as genisoimage writes it with -boot-info-table, but for the
    // sector it lies at.
    const fs::path theirs = Make("theirs.iso", "genisoimage", kIsolinuxArgs);
    const uint32_t theirSector = bootfixtures::ReportElTorito(theirs).images.at(0).lba;
    const uint64_t size = fs::file_size(loader);
    auto expected = ReadBytes(theirs, theirSector * kSector, size);
    const auto written = ReadBytes(ours, loadSector * kSector, size);
    ASSERT_EQ(expected.size(), size);
    for (int i = 0; i < 4; ++i) expected[12 + i] = uint8_t(loadSector >> (8 * i));
    EXPECT_EQ(written, expected);

    ExpectBoots(ours);
}

// An opened image written anew keeps every boot image whole: the isolinux
// loader is told its new place, and an EFI image whose entry loads only 4
// sectors is still copied to its end, its entry counting it whole.
TEST_F(ElToritoWrite, OpenedImageWrittenAnewStaysBootable) {
    for (const char* tool : {"genisoimage", "xorriso"}) {
        SCOPED_TRACE(tool);
        const fs::path source = Make((std::string(tool) + ".iso").c_str(), tool, kIsolinuxEfiArgs);
        const auto before = bootfixtures::ReportElTorito(source);
        ASSERT_EQ(before.images.size(), 2u);
        {
            // The EFI entry's sector count (bytes 6-7 of the entry after the section header).
            QuarnellControl probe;
            ASSERT_EQ(probe.OpenImage(source.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_EQ(probe.bootEntryExtra.Count(), 1);
            bootfixtures::WriteBytes(source, probe.bootCatalogSector * kSector + probe.bootEntryExtra[0] - 2, {4, 0});
        }
        const fs::path rewritten = Rewrite(source, (std::string(tool) + "-anew.iso").c_str());
        const auto after = bootfixtures::ReportElTorito(rewritten);
        ASSERT_EQ(after.images.size(), 2u);
        EXPECT_EQ(after.images[0].emulation, "none");
        EXPECT_EQ(after.images[0].loadSize, 4u);
        EXPECT_EQ(after.images[1].platform, "UEFI");
        // A count short of the FAT counts the whole FAT in the copy.
        EXPECT_EQ(after.images[1].loadSize, fs::file_size(root_ / "efi.img") / 512);

        const auto efi = ReadFileBytes(root_ / "efi.img");
        EXPECT_EQ(ReadBytes(rewritten, after.images[1].lba * kSector, efi.size()), efi);
        const uint64_t size = fs::file_size(bootfixtures::kIsolinuxBin);
        auto loader = ReadBytes(source, before.images[0].lba * kSector, size);
        for (int i = 0; i < 4; ++i) loader[12 + i] = uint8_t(after.images[0].lba >> (8 * i));
        EXPECT_EQ(ReadBytes(rewritten, after.images[0].lba * kSector, size), loader);

        // Saving the boot image of the new image gives the moved loader.
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(rewritten.c_str(), 0, nullptr, nullptr), 0);
        const fs::path saved = scratch_ / (std::string(tool) + ".saved");
        ASSERT_EQ(reopened.SaveBootImage(saved.c_str(), 0), 0);
        EXPECT_EQ(ReadFileBytes(saved), loader);

        ExpectBoots(rewritten);
    }
}

// A UEFI system partition image the trees do not show is copied whole (by
// its FAT's own size) and boots under UEFI firmware whatever count its entry
// gives: 0 and 1 read "to the end" and stay, a count short of the volume
// becomes the volume's.
TEST_F(ElToritoWrite, HiddenUefiImageCopiedWholeBootsByUefi) {
    const char* marker = "QUARNELL-UEFI-GRUB-REACHED";
    fs::create_directories(root_ / "uefi");
    ASSERT_TRUE(bootfixtures::MakeUefiFatImage(root_ / "uefi" / "grub.img", marker));
    const fs::path source = Make("hidden-uefi.iso", "xorriso",
                                 "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 "
                                 "-boot-info-table -eltorito-alt-boot -e uefi/grub.img -no-emul-boot "
                                 "-hide uefi/grub.img -hide-joliet uefi/grub.img");
    const auto fat = ReadFileBytes(root_ / "uefi" / "grub.img");
    testsupport::WriteTextFile(scratch_ / "added.txt", "added\n");
    struct Case {
        uint8_t count;
        uint32_t written;
    };
    for (const Case test : {Case{0, 0}, Case{1, 1}, Case{4, uint32_t(fat.size() / 512)}}) {
        SCOPED_TRACE(int(test.count));
        const std::string name = "count" + std::to_string(test.count);
        const fs::path iso = scratch_ / (name + ".iso");
        fs::copy_file(source, iso, fs::copy_options::overwrite_existing);
        BootCatalog catalog;
        ASSERT_EQ(ParseBootCatalog(Catalog(iso), catalog), 0);
        ASSERT_EQ(catalog.sections.size(), 1u);
        const uint32_t catalogSector = bootfixtures::ReportElTorito(iso).catalogSector;
        bootfixtures::WriteBytes(iso, catalogSector * kSector + catalog.sections[0].loadSectorField - 2,
                                 {test.count, 0});

        const fs::path copy = scratch_ / (name + "-copy.iso");
        {
            QuarnellControl control;
            ASSERT_EQ(control.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_EQ(control.root->AddHostPath((scratch_ / "added.txt").c_str(), nullptr), 0);
            ASSERT_EQ(control.WriteImage(copy.c_str(), nullptr, nullptr), 0);
        }
        const auto report = bootfixtures::ReportElTorito(copy);
        ASSERT_EQ(report.images.size(), 2u);
        EXPECT_EQ(report.images[0].platform, "BIOS");
        EXPECT_EQ(report.images[1].platform, "UEFI");
        EXPECT_EQ(report.images[1].loadSize, test.written);
        EXPECT_EQ(ReadBytes(copy, report.images[1].lba * kSector, fat.size()), fat);
        std::string console;
        EXPECT_TRUE(bootfixtures::BootsInQemu(bootfixtures::BootMedia{copy, {}, {}}, bootfixtures::BootConsole{}, marker,
                                              kUefiSeconds, console, bootfixtures::kOvmfFirmware))
            << console;
    }
}

// A disc that boots only by UEFI stays so: the copy's validation entry keeps
// the platform, and a BIOS skips the disc instead of running the FAT image.
TEST_F(ElToritoWrite, UefiOnlyDiscStaysUefi) {
    const fs::path source = Make("uefi-only.iso", "xorriso", "-r -J -e efi.img -no-emul-boot");
    ASSERT_EQ(bootfixtures::ReportElTorito(source).images.at(0).platform, "UEFI");
    const fs::path copy = Rewrite(source, "uefi-only-copy.iso");
    const auto report = bootfixtures::ReportElTorito(copy);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].platform, "UEFI");
    const auto fat = ReadFileBytes(root_ / "efi.img");
    EXPECT_EQ(ReadBytes(copy, report.images[0].lba * kSector, fat.size()), fat);
    const auto catalog = Catalog(copy);
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum = uint16_t(sum + ReadLe16(catalog.data() + i));
    EXPECT_EQ(sum, 0);

    std::string console;
    bootfixtures::BootConsole screen;
    screen.cdScreenOnSerial = true;
    EXPECT_TRUE(bootfixtures::BootsInQemu(bootfixtures::BootMedia{copy, {}, {}}, screen, "No bootable device",
                                          kQemuSeconds, console))
        << console;
}

// A later entry whose image cannot be sized (a hard disk image with no
// partition table, hidden from the trees) is left out of a copy; the
// entries before it are kept and boot. In place, the record is refused.
TEST_F(ElToritoWrite, UnsizableEntryLeftOutOfTheCopy) {
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -C " + testsupport::ShellQuote((root_ / "bare.img").string()) +
                                      " 2048 >/dev/null")
                  .status,
              0);
    const fs::path source =
        Make("unsizable.iso", "xorriso",
             "-r -J -b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "
             "-eltorito-alt-boot -hard-disk-boot -b bare.img -hide bare.img -hide-joliet bare.img");
    ASSERT_EQ(bootfixtures::ReportElTorito(source).images.size(), 2u);
    const auto before = ReadFileBytes(source);
    {
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(source.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(control.IsBootable());
        EXPECT_TRUE(control.HasUnkeptBootRecord());
        ASSERT_EQ(control.bootEntriesUnsized.size(), 1u);
        EXPECT_EQ(control.bootEntriesUnsized[0].number, 2u);
        EXPECT_EQ(control.bootEntriesUnsized[0].mediaType, kBootHardDisk);
        control.SetModified(true);
        EXPECT_EQ(control.UpdateImage(nullptr, nullptr), kErrBootRecordNotKept);
    }
    EXPECT_TRUE(ReadFileBytes(source) == before);

    const fs::path copy = Rewrite(source, "unsizable-copy.iso");
    const auto report = bootfixtures::ReportElTorito(copy);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    ExpectBoots(copy);
}

TEST_F(ElToritoWrite, EmulatedDisksWrittenWhole) {
    struct Case {
        const char* name;
        const char* args;
        const char* file;
        const char* emulation;
    };
    const Case cases[] = {
        {"floppy", "-b floppy.img -c boot.cat", "floppy.img", "fd1.4"},
        {"hard_disk", "-b hd.img -c boot.cat -hard-disk-boot", "hd.img", "hd"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path source = Make((std::string(test.name) + ".iso").c_str(), "xorriso", test.args);
        const fs::path rewritten = Rewrite(source, (std::string(test.name) + "-anew.iso").c_str());
        const auto report = bootfixtures::ReportElTorito(rewritten);
        ASSERT_EQ(report.images.size(), 1u);
        EXPECT_EQ(report.images[0].emulation, test.emulation);
        const auto disk = ReadFileBytes(root_ / test.file);
        EXPECT_EQ(ReadBytes(rewritten, report.images[0].lba * kSector, disk.size()), disk);
        if (std::string(test.emulation) == "hd") {
            EXPECT_EQ(report.images[0].hdSectors, disk.size() / 512);
        }
    }
}

// A floppy-sized boot file is copied as it is, even when it begins like a
// loader with a boot information table; a boot file that is gone fails the write.
TEST_F(ElToritoWrite, HostFloppyCopiedUnchanged) {
    auto floppy = ReadFileBytes(root_ / "floppy.img");
    ASSERT_EQ(floppy.size(), size_t(kFloppy144Bytes));
    const uint8_t head[] = {0xFA, 0xEA, 0x40, 0x7C, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x16, 0x00};
    std::memcpy(floppy.data(), head, sizeof(head));
    const fs::path file = scratch_ / "loaderlike.img";
    testsupport::WriteFileBytes(file, floppy);

    QuarnellControl control;
    ASSERT_EQ(control.NewImage(), 0);
    ASSERT_EQ(control.SetBootImage(file.c_str(), kBootFloppy144, 0, 1), 0);
    const fs::path out = scratch_ / "floppy-boot.iso";
    ASSERT_EQ(control.WriteImage(out.c_str(), nullptr, nullptr), 0);
    const auto report = bootfixtures::ReportElTorito(out);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "fd1.4");
    EXPECT_EQ(ReadBytes(out, report.images[0].lba * kSector, floppy.size()), floppy);

    fs::remove(file);
    EXPECT_EQ(control.WriteImage((scratch_ / "gone.iso").c_str(), nullptr, nullptr), kErrNotImageFile);
}

// Updating an opened image in place: a boot file set on a plain image makes
// it boot; removing the boot image takes the boot record away again.
TEST_F(ElToritoWrite, InPlaceUpdateSetsAndRemovesTheBootImage) {
    const fs::path image = Make("plain.iso", "genisoimage", "-R -J");
    ASSERT_TRUE(bootfixtures::ReportElTorito(image).images.empty());
    {
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_FALSE(control.IsBootable());
        const fs::path loader = root_ / "isolinux" / "isolinux.bin";
        ASSERT_EQ(control.SetBootImage(loader.c_str(), kBootNoEmulation, 0, 4), 0);
        ASSERT_EQ(control.UpdateImage(nullptr, nullptr), 0);
    }
    const auto report = bootfixtures::ReportElTorito(image);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].loadSize, 4u);
    ExpectBoots(image);
    {
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_TRUE(control.IsBootable());
        control.RemoveBootImage();
        ASSERT_EQ(control.UpdateImage(nullptr, nullptr), 0);
    }
    EXPECT_TRUE(bootfixtures::ReportElTorito(image).images.empty());
    QuarnellControl reopened;
    ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_FALSE(reopened.IsBootable());
    EXPECT_TRUE(reopened.root->FindChild("isolinux"));
}

// GRUB's CD loader finds the rest of itself through its boot information
// table: an edited copy saved as a new image moves the loader, and the
// table must name its new sector, or the machine stops after loading the
// first sectors.
TEST(GrubRescueCd, EditedCopyStillReachesTheMenu) {
    ASSERT_TRUE(bootfixtures::RequireGrubRescueCd());
    testsupport::ScratchDir scratch;
    const fs::path source = bootfixtures::kGrubRescueCd;
    const auto before = bootfixtures::ReportElTorito(source);
    ASSERT_EQ(before.images.size(), 1u);
    testsupport::WriteTextFile(scratch / "added.txt", "added to the rescue disc\n");
    const fs::path copy = scratch / "new.iso";
    uint32_t loaderBytes = 0;
    {
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(source.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_TRUE(control.IsBootable());
        loaderBytes = control.bootImageBytes;
        ASSERT_EQ(control.root->AddHostPath((scratch / "added.txt").c_str(), nullptr), 0);
        ASSERT_EQ(control.WriteImage(copy.c_str(), nullptr, nullptr), 0);
    }
    const auto after = bootfixtures::ReportElTorito(copy);
    ASSERT_EQ(after.images.size(), 1u);
    EXPECT_NE(after.images[0].lba, before.images[0].lba) << "the loader did not move: nothing was tried";
    const uint32_t length = ReadLe32(ReadBytes(source, before.images[0].lba * kSector + 16, 4).data());
    EXPECT_GE(loaderBytes, length);
    bootfixtures::ExpectTrueBootInfoTable(copy, length);

    std::string console;
    bootfixtures::BootConsole screen;
    screen.cdScreenOnSerial = true;
    EXPECT_TRUE(bootfixtures::BootsInQemu(bootfixtures::BootMedia{copy, {}, {}}, screen, bootfixtures::kGrubMenuMarker,
                                          kQemuSeconds, console))
        << console;
}
