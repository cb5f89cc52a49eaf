// The steps of the boot item wizard and the menu editor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "boot/boot_item_source.h"
#include "byteio/engine_error.h"
#include "document/boot_item_wizard.h"
#include "document/multi_boot_editor.h"
#include "tests/boot/multi_boot_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"

namespace fs = std::filesystem;
using mbitest::Add;

namespace {

// The wizard's pages are free functions that all work on one boot item: a type is chosen, a drive
// number or image source is filled in, and the description and hot key are checked last. A page
// that refuses its input returns the id of the text to show, and 0 means the page was accepted.
TEST(BootItemWizard, PagesBuildTheEntry) {
    _CORVIN_BOOT_ITEM item;
    EXPECT_EQ(ChooseBootType(item, BootTypeChoice::None), kTextChooseBootType);
    EXPECT_EQ(ChooseBootType(item, BootTypeChoice::HardDisk), 0);
    // Rows and drive numbers must convert both ways. Rows 0 and 1 are the floppies with the same
    // numbers; hard disks start at row 2 with 0x80, so row 5 gives 0x80 + (5 - 2) = 0x83, the 4th
    // hard disk.
    const std::pair<int, uint8_t> drives[] = {{0, 0}, {1, 1}, {2, 0x80}, {5, 0x83}};
    for (auto [row, drive] : drives) {
        EXPECT_EQ(DriveNumberForItem(row), drive);
        EXPECT_EQ(DriveItemForNumber(drive), row);
    }
    item.DriveNumber = DriveNumberForItem(1);
    EXPECT_EQ(item.GetCommandText(), "Boot from B: floppy driver");
    item.DriveNumber = DriveNumberForItem(5);
    EXPECT_EQ(item.GetCommandText(), "Boot from 4th hard disk");

    EXPECT_EQ(FinishBootItem(item, "", 'A'), kTextEmptyDescription);
    EXPECT_EQ(FinishBootItem(item, "disk", 0xBA), kTextInvalidHotKey);  // the key of ';'
    EXPECT_EQ(FinishBootItem(item, "disk", 'D'), 0);
    EXPECT_STREQ(item.Description.Text(), "disk");

    // A loaded image entry: "don't change" keeps its block; another source drops it.
    _CORVIN_BOOT_ITEM loaded;
    loaded.DataIndex = 2;
    EXPECT_TRUE(TakeImageSource(loaded, {ImageSourceChoice::NoChange, ""}, ".").Taken());
    EXPECT_EQ(loaded.DataIndex, 2);
    EXPECT_EQ(TakeImageSource(loaded, {ImageSourceChoice::HostFile, ""}, ".").textId, kTextChooseImageFile);
    ASSERT_TRUE(TakeImageSource(loaded, {ImageSourceChoice::HostFile, "/boot/x.img"}, ".").Taken());
    // -1 marks an entry with no stored block, whose bytes now have to come from the host path. The
    // refused empty path above returned a text id instead.
    EXPECT_EQ(loaded.DataIndex, -1);
    EXPECT_EQ(loaded.FromHostFile, 1);
    EXPECT_EQ(loaded.GetCommandText(), "Boot from /boot/x.img");
}

// The menu boots an image of a floppy's exact size as that floppy and loads
// any other whole below itself: an image it could not start is refused when
// the entry takes it, and the entry keeps its previous image.
TEST(BootItemWizard, RefusesAnImageTheMenuCannotStart) {
    testsupport::ScratchDir dir;
    struct Case {
        const char* name;
        uint64_t bytes;
        bool taken;
    };
    // The sizes sit on both sides of each limit. 491520 bytes is 480 KiB, the largest image taken
    // as a program, and one byte more is refused. 1474560 and 2949120 are far larger but pass as
    // exact floppy sizes, while 737280 is refused although it is a floppy size too.
    const Case cases[] = {
        {"600k", 600 * 1024, false},
        {"empty", 0, false},
        {"largest-program", 491520, true},
        {"one-byte-more", 491521, false},
        {"last-sector-of-the-old-limit", 492544, false},
        {"720k-floppy", 737280, false},
        {"144-floppy", 1474560, true},
        {"288-floppy", 2949120, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        testsupport::WriteTextFile(file, "");
        // Resizing gives the file its length without writing any content, so the cases differ in
        // size alone.
        fs::resize_file(file, c.bytes);
        _CORVIN_BOOT_ITEM item;
        // A path set beforehand shows whether a refused image has touched the entry.
        _CORVIN_BOOT_ITEM::SetText(item.ImagePath, "before.img");
        item.FromHostFile = 1;
        const WizardOutcome outcome = TakeImageSource(item, {ImageSourceChoice::HostFile, file.string()}, ".");
        EXPECT_EQ(outcome.Taken(), c.taken);
        EXPECT_EQ(outcome.code, c.taken ? 0 : kErrBootItemCannotStart);
        EXPECT_EQ(std::string(item.ImagePath.Text()), c.taken ? file.string() : "before.img");
    }
    // The refusal names the figure the menu can load.
    EXPECT_NE(std::string(EngineErrorText(kErrBootItemCannotStart).Text()).find("491,520 bytes"), std::string::npos);
}

// Both discs are built from the same tree and differ only in the boot options, so the refusal of
// the plain one can come only from its missing boot entry.
TEST(BootItemWizard, ExportsTheBootImageOfAnImageFile) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "tree");
    fs::create_directories(dir / "work");
    // 2048 bytes are the four 512-byte sectors named by -boot-load-size 4, so the exported image
    // must equal the whole file.
    const std::string boot = testsupport::PatternBytes(2048, 3);
    testsupport::WriteTextFile(dir / "tree" / "boot.img", boot);
    testsupport::WriteTextFile(dir / "tree" / "readme", "x");
    ASSERT_TRUE(bootfixtures::MakeIso("xorriso", "-b boot.img -no-emul-boot -boot-load-size 4", dir / "tree",
                                      dir / "linux.cd.iso"));
    ASSERT_TRUE(bootfixtures::MakeIso("xorriso", "", dir / "tree", dir / "plain.iso"));
    // Only the last extension is replaced, so "linux.cd" survives; a name without one just gets
    // .bif added.
    EXPECT_EQ(BootImageFileName("/a/b/linux.cd.iso"), "linux.cd.bif");
    EXPECT_EQ(BootImageFileName("noext"), "noext.bif");

    _CORVIN_BOOT_ITEM item;
    const auto work = (dir / "work").string();
    ImageSourceRequest request{ImageSourceChoice::ExportedFromImage, (dir / "plain.iso").string()};
    // A readable disc without a boot image is reported by text id, a file that cannot be opened by
    // an engine code. Neither turns the item into a host file entry.
    EXPECT_EQ(TakeImageSource(item, request, work.c_str()).textId, kTextImageNotBootable);
    request.path = (dir / "missing.iso").string();
    EXPECT_NE(TakeImageSource(item, request, work.c_str()).code, 0);
    EXPECT_EQ(item.FromHostFile, 0);
    request.path = (dir / "linux.cd.iso").string();
    ASSERT_TRUE(TakeImageSource(item, request, work.c_str()).Taken());
    const fs::path bif = dir / "work" / "linux.cd.bif";
    // After the export the item is an ordinary host file entry that points at the .bif in the work
    // directory.
    EXPECT_EQ(std::string(item.ImagePath.Text()), bif.string());
    EXPECT_EQ(item.FromHostFile, 1);
    const auto bytes = testsupport::ReadFileBytes(bif);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), boot);
}

class MultiBootEditing : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        testsupport::WriteTextFile(dir_ / "a.img", "image a");
    }
    // A caption starts with "* " for the default entry and two spaces for the others, so one
    // comparison checks both the order and the default.
    std::vector<std::string> Captions(const MultiBootEditor& editor) {
        std::vector<std::string> rows;
        for (size_t i = 0; i < editor.Model.Items.size(); ++i) rows.push_back(editor.RowCaption(int(i)));
        return rows;
    }
    // Must stay declared before work_, whose initializer uses it.
    testsupport::ScratchDir dir_;
    fs::path work_ = dir_ / "work";
};

TEST_F(MultiBootEditing, EntryEditsMovesAndDefaults) {
    MultiBootEditor editor(work_.string());
    EXPECT_EQ(editor.Caption(), "Multi-Boot Image Editor - new image file");
    _CORVIN_BOOT_ITEM item;
    for (const char* text : {"one", "two", "three"}) {
        _CORVIN_BOOT_ITEM::SetText(item.Description, text);
        // The key is the upper-case first letter, so "two" and "three" both get 'T': the editor
        // accepts entries that share a hot key.
        item.HotKey = uint16_t(text[0] - 'a' + 'A');
        editor.Add(item);
    }
    EXPECT_EQ(editor.Caption(), "Multi-Boot Image Editor - new image file*");
    // Each entry owns its texts: changing the wizard's copy changes none.
    std::strcpy(item.Description.Data(), "changed");
    EXPECT_EQ(Captions(editor), (std::vector<std::string>{"  one", "  two", "  three"}));

    EXPECT_FALSE(editor.MoveUp(0));
    EXPECT_FALSE(editor.MoveDown(2));
    // The default belongs to the entry, not to the row. "three" is marked at row 2, moves up to
    // row 1, then reaches row 0 when "one" moves down, and keeps its mark throughout.
    EXPECT_TRUE(editor.SetDefault(2));
    EXPECT_TRUE(editor.MoveUp(2));
    EXPECT_EQ(Captions(editor), (std::vector<std::string>{"  one", "* three", "  two"}));
    EXPECT_TRUE(editor.MoveDown(0));
    EXPECT_EQ(Captions(editor), (std::vector<std::string>{"* three", "  one", "  two"}));
    EXPECT_EQ(editor.RowKey(0), "t");
    // No image path was set, so the command text ends after its prefix.
    EXPECT_EQ(editor.RowCommand(0), "Boot from ");
    // Row 3 is one past the last entry and is refused.
    EXPECT_FALSE(editor.Edit(3, item));

    // Deleting the default leaves none: the script then waits for "esc".
    EXPECT_TRUE(editor.Delete(0));
    EXPECT_EQ(editor.Model.DefaultItem, nullptr);
    _bufferPtr<char> script;
    int length = 0;
    editor.Model.BuildLoaderScript(script, length, 1);
    EXPECT_NE(std::string(script.Text()).find("\r\ngetkey 20 esc\r\n"), std::string::npos);

    // Help off keeps the page out of the menu; the preview shows the header.
    editor.StoreEditorState({"Header"}, false, {"help"}, false, 99);
    EXPECT_TRUE(editor.Model.HelpLines.empty());
    EXPECT_EQ(editor.Model.TimeoutSeconds, 20);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(editor.PreviewText().rfind("Header\r\n\r\n\r\n\r\n", 0), 0u);
}

TEST_F(MultiBootEditing, SaveReplacesTheOpenedFileAndKeepsItsBlocks) {
    MultiBootEditor editor(work_.string());
    _CORVIN_BOOT_ITEM item;
    _CORVIN_BOOT_ITEM::SetText(item.Description, "a");
    _CORVIN_BOOT_ITEM::SetText(item.ImagePath, (dir_ / "a.img").string());
    item.FromHostFile = 1;
    item.HotKey = 'A';
    editor.Add(item);
    const fs::path file = dir_ / "Menu.mbi";
    ASSERT_EQ(editor.SaveAs(file.c_str()), 0);
    EXPECT_EQ(editor.Modified, 0);
    EXPECT_EQ(editor.CurrentFile, file.string());
    // Saving stores the image in the menu file and gives the entry its block number.
    EXPECT_EQ(editor.Model.Items[0]->DataIndex, 0);
    fs::remove(dir_ / "a.img");  // from now on the block lives only in Menu.mbi

    // Save As with the current name in another case is Save: the file is
    // replaced while its blocks are read from it.
    _CORVIN_BOOT_ITEM reboot;
    reboot.Kind = kBootItemReboot;
    _CORVIN_BOOT_ITEM::SetText(reboot.Description, "reboot");
    editor.Add(reboot);
    ASSERT_EQ(editor.SaveAs((dir_ / "MENU.MBI").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "MENU.MBI"));
    EXPECT_EQ(editor.Model.Items.size(), 2u);
    _bufferPtr<char> block;
    uint32_t length = 0;
    // The host image is gone, so these bytes can only have been carried over from the file that
    // the second save replaced.
    ASSERT_EQ(editor.Model.ReadDataBlock(0, block, length), 0);
    EXPECT_EQ(std::string(block.Data(), length), "image a");
    EXPECT_TRUE(fs::exists(work_ / "Menu.mbi"));

    // A failed open leaves the menu as it was.
    testsupport::WriteTextFile(dir_ / "bad.mbi", "not a menu");
    EXPECT_EQ(editor.Open((dir_ / "bad.mbi").c_str()), 34);
    EXPECT_EQ(editor.CurrentFile, file.string());
    EXPECT_EQ(editor.Model.Items.size(), 2u);
    // A copy that cannot replace the file reports 21.
    MultiBootEditor lost(work_.string());
    // The directory "gone" is never created, so the save has no place to put the file.
    lost.CurrentFile = (dir_ / "gone" / "x.mbi").string();
    EXPECT_EQ(lost.Save(), kErrMbiCreate);
}

}  // namespace
