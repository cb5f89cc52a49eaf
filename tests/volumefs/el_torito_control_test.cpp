// The boot side of the image control over images made by xorriso and
// genisoimage: loading the catalog, choosing and removing a boot file, and
// saving the boot image.
#include <gtest/gtest.h>

#include <cstring>

#include "containers/corvin_file.h"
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

// 64 bits wide, so that a 32-bit sector number times this gives a byte offset that does not wrap
// at 4 GiB.
constexpr uint64_t kSector = 2048;

// A control holding the image file as an opener leaves it before the boot
// catalog is read (no tree walk: tests claim file runs themselves).
void Attach(QuarnellControl& control, const fs::path& iso) {
    // NewImage comes first to give the control a fresh state; the file, path and boot record
    // sector are then set on top of it.
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    control.imageFile = new CorvinFile;
    ASSERT_TRUE(control.imageFile->Open(iso.c_str(), "rb"));
    control.imagePath.SetText(iso.c_str());
    // No descriptor scan runs here, so the boot record's place is set by hand. With 0 left in it
    // LoadBootCatalog answers kErrNoBootVolume.
    control.bootRecordSector = kBootRecordSectorNumber;
}

// GoogleTest builds a new fixture for each test, so each gets its own scratch folder and boot
// tree, and changing or deleting files there does not reach other tests. A fatal failure in SetUp
// keeps the test body from running.
class ElToritoControl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bootfixtures::MakeBootTree(scratch_ / "root")); }

    fs::path Make(const char* name, const char* tool, const char* args) {
        const fs::path iso = scratch_ / name;
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The path
        // comes back even when the tool failed.
        EXPECT_TRUE(bootfixtures::MakeIso(tool, args, scratch_ / "root", iso));
        return iso;
    }

    testsupport::ScratchDir scratch_;
};

// Two entries: the initial one loads 4 sectors of 512 bytes of isolinux.bin, and behind
// -eltorito-alt-boot comes a further entry for efi.img. The boot information table makes the
// loader carry its own length, which the size checks rely on.
constexpr char kIsolinuxEfi[] =
    "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "
    "-eltorito-alt-boot -e efi.img -no-emul-boot";

}  // namespace

TEST_F(ElToritoControl, LoadsInitialAndFurtherImages) {
    for (const char* tool : {"xorriso", "genisoimage"}) {
        SCOPED_TRACE(tool);
        const fs::path iso = Make((std::string(tool) + ".iso").c_str(), tool, kIsolinuxEfi);
        const auto report = bootfixtures::ReportElTorito(iso);
        ASSERT_EQ(report.images.size(), 2u);

        QuarnellControl control;
        Attach(control, iso);
        EXPECT_FALSE(control.IsBootable());
        const uint32_t before = control.imageSectors;
        ASSERT_EQ(control.LoadBootCatalog(), 0);
        EXPECT_TRUE(control.IsBootable());
        EXPECT_EQ(control.bootCatalogSector, report.catalogSector);
        EXPECT_EQ(control.bootImageSector, report.images[0].lba);
        // isolinux records its own length: the whole loader, not the 4 sectors loaded.
        EXPECT_EQ(control.bootImageBytes, fs::file_size(bootfixtures::kIsolinuxBin));
        // These lists hold the further entries without the initial one, so index 0 here is the
        // report's second image.
        ASSERT_EQ(control.bootEntrySectors.Count(), 1);
        EXPECT_EQ(control.bootEntrySectors[0], report.images[1].lba);
        EXPECT_EQ(control.bootEntryBytes[0], fs::file_size(scratch_ / "root" / "efi.img"));
        const auto catalog = ReadBytes(iso, control.bootCatalogSector * kSector, kSector);
        // bootEntryExtra is the byte offset, within the catalog, of the entry's load sector field.
        // Other tests count back from it to reach the fields before it.
        EXPECT_EQ(ReadLe32(catalog.data() + control.bootEntryExtra[0]), report.images[1].lba);
        // One sector for the catalog, 19 for isolinux.bin and 4,096,000 / 2048 = 2000 for efi.img.
        // The 19 holds for a loader of 36,865 to 38,912 bytes, so another isolinux.bin may need
        // other numbers here and in the run checks below.
        EXPECT_EQ(control.imageSectors, before + 1 + 19 + 2000);
        // The runs hold the catalog and both images.
        for (uint32_t sector : {control.bootCatalogSector, control.bootImageSector + 18,
                                control.bootEntrySectors[0] + 1999}) {
            EXPECT_NE(control.memMgr.FindUsedRun(sector), nullptr) << sector;
        }

        // Copied before the release, so the lookup afterwards does not depend on what the release
        // leaves in the control.
        const uint32_t imageSector = control.bootImageSector;
        ASSERT_EQ(control.ReleaseBootCatalog(), 0);
        EXPECT_FALSE(control.IsBootable());
        // Releasing has to take back exactly what loading added to the size estimate, or repeated
        // loads would make it drift.
        EXPECT_EQ(control.imageSectors, before);
        EXPECT_EQ(control.memMgr.FindUsedRun(imageSector), nullptr);
        EXPECT_EQ(control.bootEntryRuns.Count(), 0);
    }
}

TEST_F(ElToritoControl, ImageSizesByMediaType) {
    struct Case {
        const char* name;
        const char* args;
        uint64_t bytes;
    };
    // The floppy's size follows from its format: 2880 sectors of 512 bytes are 1,474,560. hd.img
    // carries a partition table, without which a hard disk image cannot be sized, as
    // UnsizableEntryIsLeftOutAndNamed shows.
    const Case cases[] = {
        {"floppy", "-b floppy.img -c boot.cat", 1474560},
        {"hard_disk", "-b hd.img -c boot.cat -hard-disk-boot", 4096 * 512},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path iso = Make((std::string(test.name) + ".iso").c_str(), "xorriso", test.args);
        QuarnellControl control;
        Attach(control, iso);
        ASSERT_EQ(control.LoadBootCatalog(), 0);
        EXPECT_EQ(control.bootImageBytes, test.bytes);
        EXPECT_EQ(control.bootImageSector, bootfixtures::ReportElTorito(iso).images.at(0).lba);
    }
}

// An EFI entry whose sector count is smaller than its image keeps the size of
// the file of the tree that starts where it does, or of the FAT it begins
// with; so does one whose count reaches past the image's end (65535).
TEST_F(ElToritoControl, NoEmulationImageGrowsToItsFile) {
    const fs::path iso = Make("efi.iso", "xorriso", kIsolinuxEfi);
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 2u);
    // Found with a control of its own, whose block ends before the image is rewritten. With the
    // further entry at catalog byte 96, its load sector field is at 104 and its count at 102,
    // hence the 2 taken off.
    uint64_t countAt = 0;
    {
        QuarnellControl control;
        Attach(control, iso);
        ASSERT_EQ(control.LoadBootCatalog(), 0);
        // Entry bytes 6-7 hold the sector count.
        countAt = control.bootCatalogSector * kSector + control.bootEntryExtra[0] - 2;
    }
    // Both counts are little-endian and wrong for a 4,096,000-byte image: 4 sectors of 512 bytes
    // are 2048 bytes, and 65535 are 33,553,920.
    for (const std::vector<uint8_t>& count : {std::vector<uint8_t>{4, 0}, std::vector<uint8_t>{0xFF, 0xFF}}) {
        SCOPED_TRACE(int(count[1]));
        bootfixtures::WriteBytes(iso, countAt, count);
        // No tree claims it here: the FAT's own size, up to the next sector
        // another boot image or the catalog holds.
        QuarnellControl bare;
        Attach(bare, iso);
        ASSERT_EQ(bare.LoadBootCatalog(), 0);
        EXPECT_TRUE(bare.bootEntriesUnsized.empty());
        ASSERT_EQ(bare.bootEntryBytes.Count(), 1);
        EXPECT_EQ(bare.bootEntryBytes[0], 4096000u);

        QuarnellControl withTree;
        Attach(withTree, iso);
        // What the tree loader claims for efi.img.
        ASSERT_EQ(withTree.memMgr.ClaimBytesAt(nullptr, report.images[1].lba, 4096000), 0);
        // The claim has to be in place before the load, which looks for a run starting at the
        // entry's sector. That the sectors are already taken must not make the load fail.
        ASSERT_EQ(withTree.LoadBootCatalog(), 0);
        EXPECT_EQ(withTree.bootEntryBytes[0], 4096000u);
    }
}

TEST_F(ElToritoControl, RefusesWhatItCannotUse) {
    const fs::path good = Make("good.iso", "genisoimage", kIsolinuxEfi);
    QuarnellControl control;
    // Nothing is attached yet, so the missing file is reported before the boot record is looked
    // at.
    EXPECT_EQ(control.LoadBootCatalog(), kErrNoFileOpened);
    Attach(control, good);
    control.bootRecordSector = 0;
    EXPECT_EQ(control.LoadBootCatalog(), kErrNoBootVolume);
    control.bootRecordSector = 18;
    EXPECT_EQ(control.LoadBootCatalog(), kErrBootRecordNotAt17);
    ASSERT_TRUE(control.CloseImage() == 0);

    BootCatalog catalog;
    uint32_t catalogSector = 0;
    ASSERT_EQ(ParseBootRecord(ReadBytes(good, 17 * kSector, kSector), catalogSector), 0);
    ASSERT_EQ(ParseBootCatalog(ReadBytes(good, catalogSector * kSector, kSector), catalog), 0);
    // The count is also the number of the first sector past the end, which makes it the smallest
    // catalog address that must be refused.
    const uint64_t imageSectors = fs::file_size(good) / kSector;

    struct Case {
        const char* name;
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    auto le32 = [](uint64_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    const uint64_t catalogAt = catalogSector * kSector;
    // Byte 7 of the boot record starts the El Torito identifier and byte 71 the catalog's sector
    // number. Byte 64 of the catalog starts the first section header, whose entry count is at 66:
    // 255 entries of 32 bytes need 8,160 bytes, but only 1,952 are left in the sector behind that
    // header.
    const Case cases[] = {
        {"not El Torito", 17 * kSector + 7, {'X'}},
        {"catalog past the image", 17 * kSector + 71, le32(imageSectors)},
        {"sections that never end", catalogAt + 64 + 2, {0xFF, 0x00}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path bad = scratch_ / "bad.iso";
        fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
        bootfixtures::WriteBytes(bad, test.offset, test.bytes);
        QuarnellControl broken;
        Attach(broken, bad);
        // Taken before the load, to show that a refused catalog leaves neither claimed sectors nor
        // a changed size estimate behind.
        const uint32_t used = broken.memMgr.UsedSectors();
        const uint32_t estimate = broken.imageSectors;
        EXPECT_EQ(broken.LoadBootCatalog(), kErrBootCatalogUnusable);
        EXPECT_FALSE(broken.IsBootable());
        EXPECT_EQ(broken.memMgr.UsedSectors(), used);
        EXPECT_EQ(broken.imageSectors, estimate);
    }
}

// An entry that cannot be sized, the initial one as any other, is left out
// and named; the other images are still loaded and claimed.
TEST_F(ElToritoControl, UnsizableEntryIsLeftOutAndNamed) {
    const fs::path good = Make("good.iso", "genisoimage", kIsolinuxEfi);
    uint32_t catalogSector = 0;
    ASSERT_EQ(ParseBootRecord(ReadBytes(good, 17 * kSector, kSector), catalogSector), 0);
    BootCatalog catalog;
    ASSERT_EQ(ParseBootCatalog(ReadBytes(good, catalogSector * kSector, kSector), catalog), 0);
    const uint64_t catalogAt = catalogSector * kSector;
    // The offset of the further entry's load sector within the catalog, at byte 8 of the entry.
    // Taking 7 off reaches byte 1, the media type.
    const uint32_t field = catalog.sections.at(0).loadSectorField;
    const uint64_t imageSectors = fs::file_size(good) / kSector;
    struct Case {
        const char* name;
        uint64_t offset;
        std::vector<uint8_t> bytes;
        // Entries are numbered from 1 with the initial entry first, so the EFI entry is 2.
        uint32_t number;
        uint8_t platform;
        uint8_t media;
    };
    const auto le32 = [](uint64_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // The initial entry starts at catalog byte 32, so 33 is its media type and 40 its load sector.
    // The first case starts inside the image but has three sectors left for 2000, while the third
    // starts past the end. Neither efi.img nor isolinux.bin has a partition table to size it as a
    // hard disk.
    const Case cases[] = {
        {"further image past the image's end", catalogAt + field, le32(imageSectors - 3), 2, 0xEF, kBootNoEmulation},
        {"further hard disk without a partition table", catalogAt + field - 7, {kBootHardDisk}, 2, 0xEF,
         kBootHardDisk},
        {"initial image past the image's end", catalogAt + 40, le32(imageSectors + 5), 1, 0, kBootNoEmulation},
        {"initial hard disk without a partition table", catalogAt + 33, {kBootHardDisk}, 1, 0, kBootHardDisk},
        {"initial unknown media type", catalogAt + 33, {7}, 1, 0, 7},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path bad = scratch_ / "bad.iso";
        fs::copy_file(good, bad, fs::copy_options::overwrite_existing);
        bootfixtures::WriteBytes(bad, test.offset, test.bytes);
        QuarnellControl control;
        Attach(control, bad);
        // Leaving an entry out is not an error: the load still returns 0 and the disc still counts
        // as bootable. The list of unsized entries is what tells the caller.
        ASSERT_EQ(control.LoadBootCatalog(), 0);
        EXPECT_TRUE(control.IsBootable());
        const bool initialKept = test.number != 1;
        EXPECT_EQ(control.bootImageRun != nullptr, initialKept);
        if (initialKept) {
            EXPECT_EQ(control.bootImageSector, catalog.initial.loadSector);
        }
        // One of the two entries is dropped in each case. If it was the initial one, the EFI entry
        // is still listed; otherwise the list of further entries is empty.
        EXPECT_EQ(control.bootEntrySectors.Count(), initialKept ? 0 : 1);
        ASSERT_EQ(control.bootEntriesUnsized.size(), 1u);
        EXPECT_EQ(control.bootEntriesUnsized[0].number, test.number);
        EXPECT_EQ(control.bootEntriesUnsized[0].platformId, test.platform);
        EXPECT_EQ(control.bootEntriesUnsized[0].mediaType, test.media);
        ASSERT_EQ(control.ReleaseBootCatalog(), 0);
        EXPECT_TRUE(control.bootEntriesUnsized.empty());
    }
}

TEST_F(ElToritoControl, SavesTheBootImageItFound) {
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"floppy", "-b floppy.img -c boot.cat"},
        {"isolinux", kIsolinuxEfi},
        {"hard_disk", "-b hd.img -c boot.cat -hard-disk-boot"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path iso = Make((std::string(test.name) + ".iso").c_str(), "xorriso", test.args);
        QuarnellControl control;
        Attach(control, iso);
        const fs::path saved = scratch_ / (std::string(test.name) + ".saved");
        // The boot record's sector is known by now, but until the catalog is loaded there is no
        // boot image to save.
        EXPECT_EQ(control.SaveBootImage(saved.c_str(), 0), kErrNoBootVolume);
        ASSERT_EQ(control.LoadBootCatalog(), 0);
        ASSERT_EQ(control.SaveBootImage(saved.c_str(), 0), 0);
        // What xorriso put into the image, boot information table included.
        const auto expected = ReadBytes(iso, control.bootImageSector * kSector, control.bootImageBytes);
        EXPECT_EQ(ReadFileBytes(saved), expected);
        // A floppy gets no boot information table, so it must also equal its source file. For
        // isolinux.bin that comparison would fail, because the table was written into the copy on
        // the disc.
        if (std::string(test.name) == "floppy") {
            EXPECT_EQ(expected, ReadFileBytes(scratch_ / "root" / "floppy.img"));
        }

        EXPECT_EQ(control.SaveBootImage((scratch_ / "no" / "such" / "dir").c_str(), 0), kErrBootTargetCreate);
    }
}

TEST_F(ElToritoControl, ChoosingAndRemovingABootFile) {
    const fs::path floppy = scratch_ / "root" / "floppy.img";
    const fs::path loader = scratch_ / "root" / "isolinux" / "isolinux.bin";
    const fs::path iso = Make("opened.iso", "xorriso", kIsolinuxEfi);
    QuarnellControl control;
    Attach(control, iso);
    // Both numbers are taken before the catalog is loaded, so they are the state the control must
    // return to once the found boot images are let go.
    const uint32_t base = control.imageSectors;
    const uint32_t used = control.memMgr.UsedSectors();
    ASSERT_EQ(control.LoadBootCatalog(), 0);
    EXPECT_GT(control.imageSectors, base);

    // A missing file and a folder are refused alike, and the catalog loaded above must survive
    // both.
    EXPECT_EQ(control.SetBootImage((scratch_ / "missing.img").c_str(), 2, 0, 1), kErrLoadFile);
    EXPECT_EQ(control.SetBootImage((scratch_ / "root").c_str(), 2, 0, 1), kErrLoadFile);
    EXPECT_TRUE(control.bootCatalogRun);  // a refused file changes nothing

    ASSERT_EQ(control.SetBootImage(loader.c_str(), 0, 0x7C0, 4), 0);
    EXPECT_TRUE(control.modified);
    EXPECT_TRUE(control.IsBootable());
    EXPECT_EQ(control.bootCatalogRun, nullptr);  // the found catalog is let go
    // The found catalog and images give their sectors back, and the chosen file claims none yet.
    // It shows in the size estimate alone, with 19 sectors for the loader and 2 besides.
    EXPECT_EQ(control.memMgr.UsedSectors(), used);
    EXPECT_EQ(control.imageSectors, base + 2 + 19);
    EXPECT_EQ(control.bootMediaType, 0u);
    EXPECT_EQ(control.bootLoadSegment, 0x7C0u);
    EXPECT_EQ(control.bootSectorCount, 4u);
    EXPECT_EQ(control.bootSystemType, 6u);

    // A second file replaces the first in the size estimate.
    ASSERT_EQ(control.SetBootImage(floppy.c_str(), 2, 0, 1), 0);
    // 1,474,560 / 2048 = 720. The loader's 19 sectors must be gone, or the estimate would grow
    // with each choice.
    EXPECT_EQ(control.imageSectors, base + 2 + 720);
    EXPECT_STREQ(control.bootImagePath.Text(), floppy.c_str());

    // Saving a chosen file copies it; a copy that cannot be made fails.
    const fs::path saved = scratch_ / "chosen.saved";
    ASSERT_EQ(control.SaveBootImage(saved.c_str(), 0), 0);
    EXPECT_EQ(ReadFileBytes(saved), ReadFileBytes(floppy));
    // Source and target are the same file here. The save must refuse before it opens the target
    // for writing, since that would empty the floppy; the comparison that follows would show it.
    EXPECT_EQ(control.SaveBootImage(floppy.c_str(), 0), kErrBootTargetCreate);
    EXPECT_EQ(ReadFileBytes(saved), ReadFileBytes(floppy));
    EXPECT_NE(control.SaveBootImage((scratch_ / "no" / "dir" / "x").c_str(), 0), 0);

    // Cleared so that the check below proves that RemoveBootImage sets the flag itself.
    control.SetModified(false);
    control.RemoveBootImage();
    EXPECT_FALSE(control.IsBootable());
    EXPECT_TRUE(control.modified);
    EXPECT_EQ(control.imageSectors, base);
    EXPECT_EQ(control.bootImagePath.TextLength(), 0);
    fs::remove(floppy);
    EXPECT_NE(control.SaveBootImage(saved.c_str(), 0), 0);
}

// Opening reads the catalog; an EFI entry that loads fewer sectors than its
// image is kept at the size of its file in the tree.
TEST_F(ElToritoControl, OpeningReadsTheCatalog) {
    const fs::path iso = Make("opened.iso", "xorriso", kIsolinuxEfi);
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 2u);
    {
        // This control supplies the catalog's place for the patch and is gone at the end of the
        // block, so the next one reads the changed count from the file.
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_TRUE(control.IsBootable());
        EXPECT_EQ(control.bootCatalogSector, report.catalogSector);
        EXPECT_EQ(control.bootImageSector, report.images[0].lba);
        EXPECT_EQ(control.bootImageBytes, fs::file_size(bootfixtures::kIsolinuxBin));
        ASSERT_EQ(control.bootEntrySectors.Count(), 1);
        // Entry bytes 6-7 hold the sector count: make it 4.
        bootfixtures::WriteBytes(iso, control.bootCatalogSector * kSector + control.bootEntryExtra[0] - 2, {4, 0});
    }
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_EQ(control.bootEntryBytes.Count(), 1);
    // The count now covers 4 × 512 = 2048 bytes, so the full 4,096,000 must come from efi.img
    // itself.
    EXPECT_EQ(control.bootEntryBytes[0], fs::file_size(scratch_ / "root" / "efi.img"));
    // Working out a larger size while opening is not an edit, so the image must not ask to be
    // saved.
    EXPECT_FALSE(control.modified);

    // A broken catalog leaves the image readable, only not bootable.
    const fs::path broken = scratch_ / "broken.iso";
    fs::copy_file(iso, broken);
    // The catalog's first byte must be 1, the header ID of its validation entry, so 9 spoils the
    // whole catalog.
    bootfixtures::WriteBytes(broken, control.bootCatalogSector * kSector, {9});
    QuarnellControl other;
    ASSERT_EQ(other.OpenImage(broken.c_str(), 0, nullptr, nullptr), 0);
    // The boot record is still found at 17. Only its catalog is unusable, so a maintainer must not
    // take a set bootRecordSector as proof that the image is bootable.
    EXPECT_EQ(other.bootRecordSector, 17u);
    EXPECT_FALSE(other.IsBootable());
}
