// The window's boot commands over its image document: Load Boot Image from a
// nasm-made image and from a syslinux floppy, the multi-boot editor from the
// Tools menu applied onto an opened image, each saved by the window and read
// back by xorriso and isoinfo (and the floppy's image booted in qemu), and
// the refusal on a page that holds no data image.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "document/image_document.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/boot_form_driver.h"
#include "tests/ui/document_test_support.h"
#include "tests/volumefs/boot_fixtures.h"
#include "ui/dialogs/boot_option_form.h"
#include "ui/dialogs/boot_wizard_form.h"
#include "ui/dialogs/file_browser_form.h"
#include "ui/dialogs/multi_boot_form.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

namespace {

using namespace doctest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;

// Drives a main window through its boot actions and Save As, then checks the window, its document
// and, where one is saved, the ISO on disk. Answers to dialogs are registered before the action is
// triggered, because the checks that follow rely on the dialogs being over when the call returns.
// Handlers act on the dialog while it is open, so a failed ASSERT inside one leaves that handler
// and the test body goes on. The saving tests go through SaveAsIso or queue the same answers
// themselves, and then read the result back with outside tools.
constexpr const char* kFloppyMarker = "QUARNELL-FLOPPY-SYSLINUX-CONFIG";
constexpr int kBootSeconds = 25;

// The boot options dialog the command opens: its source chosen, then OK.
void AnswerBootOptions(std::function<void(QWidget&)> fill) {
    // fill is captured by value because the handler runs when the dialog opens, after this
    // function has returned and its parameter is gone.
    testsupport::HandleNextModal([fill](QWidget& modal) {
        ASSERT_NE(qobject_cast<TISOBootOptionForm*>(&modal), nullptr) << modal.metaObject()->className();
        fill(modal);
        testsupport::SaveScreenshot(modal, "boot-options");
        bootui::Click(modal, "OkBtn");
    });
}

// The state is a property set on the label; QObject returns an invalid QVariant for one that was
// not set, so false also covers a label not marked yet.
bool Bootable(TISOMakerForm& window) {
    return window.findChild<QLabel*>("BootImager")->property("bootable").toBool();
}

// The answers are queued first because SaveAs1Click needs them while it runs. The result is
// checked with EXPECT, as ASSERT cannot be used in a function that returns a value, so the path is
// returned even after a failure.
fs::path SaveAsIso(TISOMakerForm& window, const fs::path& target) {
    AnswerSaveAs(QString::fromStdString(target.string()));
    LetSaveRun();
    EXPECT_TRUE(window.SaveAs1Click());
    return target;
}

TEST(BootCommands, LoadBootImageFromANasmImage) {
    for (const char* tool : {"nasm", "xorriso"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    // 3,000 bytes that carry the loader's signature: four sectors, not six.
    testsupport::WriteTextFile(dir / "loader.asm", "bits 16\ndb 0xEA, 0x5E, 0x7D, 0, 0, 0, 0, 0\n"
                                                   "times 350 - ($ - $$) db 0x90\ndb 0x8B, 0xEC, 0x0F, 0xB4\n"
                                                   "times 3000 - ($ - $$) db 0xF4\n");
    // The bin format writes the bytes flat, so source offsets are file offsets: 8 bytes at 0, 0x90
    // filler up to 350, the four signature bytes at 350 to 353, then 0xF4 up to 3000. By length
    // alone this would be six 512-byte sectors (3000 / 512 = 5.86), so a load size of 4 has to
    // come from the signature.
    ASSERT_EQ(RunCommand("nasm -f bin -o " + Q(dir / "loader.img") + " " + Q(dir / "loader.asm")).status, 0);
    TISOMakerForm window;
    window.show();
    EXPECT_FALSE(Bootable(window));

    // The tree's tool button opens the dialog as the menu item does.
    AnswerBootOptions([&](QWidget& form) {
        bootui::Type(form, "ImageFileEdit", QString::fromStdString((dir / "loader.img").string()));
    });
    // Triggering a disabled action does nothing, so the enabled state is asserted first; otherwise
    // the failure would show up later as a dialog that did not open.
    QAction* button = window.findChild<QAction*>("ToolButton5");
    ASSERT_TRUE(button && button->isEnabled());
    button->trigger();
    EXPECT_TRUE(Bootable(window));
    EXPECT_TRUE(window.Document().IsModified());

    const fs::path iso = SaveAsIso(window, dir / "loader.iso");
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    EXPECT_EQ(report.images[0].loadSegment, 0u);
    EXPECT_EQ(report.images[0].loadSize, 4u);
    // The loader learns where it lies on the disc: its sector at offset 12.
    std::vector<uint8_t> expected = bootfixtures::ReadBytes(dir / "loader.img", 0, 3000);
    // Stores the block number at bytes 12 to 15, lowest byte first: block 0x0123 becomes 23 01 00
    // 00. These bytes were filler in loader.img, so the comparison fails if the save did not patch
    // them.
    for (int at = 0; at < 4; ++at) expected[12 + size_t(at)] = uint8_t(report.images[0].lba >> (8 * at));
    // Block numbers count 2048-byte blocks, and widening before the multiplication keeps offsets
    // past 4 GiB intact. Comparing the full 3000 bytes also proves that nothing else was changed.
    EXPECT_EQ(bootfixtures::ReadBytes(iso, uint64_t(report.images[0].lba) * 2048, 3000), expected);
}

TEST(BootCommands, FloppyReadIntoTheWorkFolderBootsInQemu) {
    for (const char* tool : {"xorriso", "mkfs.fat", "syslinux", "mcopy", "qemu-system-x86_64"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path floppy = dir / "floppy.img";
    testsupport::WriteTextFile(dir / "syslinux.cfg", "SAY " + std::string(kFloppyMarker) + "\nPROMPT 0\n");
    // The steps depend on each other: -C creates the 1440 KiB file with its file system, syslinux
    // installs into that, and mcopy puts the configuration in its root. The && chain makes the
    // status show a failure of any step.
    ASSERT_EQ(RunCommand("mkfs.fat -C " + Q(floppy) + " 1440 >/dev/null && syslinux --install " + Q(floppy) +
                         " && mcopy -i " + Q(floppy) + " " + Q(dir / "syslinux.cfg") + " ::syslinux.cfg")
                  .status,
              0);
    // The variable has to be set before the trigger, as it makes the image file serve as the
    // drive, and it is cleared afterwards so that later tests do not inherit it.
    ASSERT_EQ(setenv("QUARNELL_FLOPPY_DEVICE", floppy.c_str(), 1), 0);
    TISOMakerForm window;
    window.show();
    testsupport::LetModalsRun("TISOConvertProgressForm");
    AnswerBootOptions([](QWidget& form) { bootui::Click(form, "FromFloppyBtn"); });
    window.findChild<QAction*>("LoadBootImage1")->trigger();
    unsetenv("QUARNELL_FLOPPY_DEVICE");
    EXPECT_TRUE(Bootable(window));
    EXPECT_EQ(ReadFileBytes(fs::path(window.WorkFolder()) / "tmpboot.img"), ReadFileBytes(floppy));

    const fs::path iso = SaveAsIso(window, dir / "floppy.iso");
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "fd1.4");
    EXPECT_EQ(report.images[0].loadSegment, 0u);
    // With floppy emulation the entry loads just the boot sector, and the loader reads the rest
    // through the emulated drive.
    EXPECT_EQ(report.images[0].loadSize, 1u);
    std::string console;
    // The marker is printed from syslinux.cfg, so finding it shows that the loader could read the
    // emulated floppy's file system and not merely that its first sector ran.
    EXPECT_TRUE(bootfixtures::BootsInQemu({iso, {}, {}}, {true, {}, {}}, kFloppyMarker, kBootSeconds, console))
        << console;
}

TEST(BootCommands, MultiBootEditorAppliesOntoTheShownImage) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree" / "images");
    // 5000 bytes do not fill the third 2048-byte block (2 * 2048 + 904), so reading the file back
    // later also checks its recorded length.
    const std::string diskImage = testsupport::PatternBytes(5000, 7);
    testsupport::WriteTextFile(dir / "tree" / "images" / "disk.img", diskImage);
    testsupport::WriteTextFile(dir / "tree" / "readme.txt", "on the disc\n");
    const fs::path source = MakeIso(dir / "tree", dir / "source.iso");
    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(source.string())));

    // One entry whose image is a file of the opened image, picked in the
    // image's own browser; then Apply and Close.
    bool picked = false;
    testsupport::HandleNextModal([&](QWidget& modal) {
        auto* form = qobject_cast<TISOMultiBootForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        // It is the active modal again once the browser closes.
        testsupport::LetModalsRun("TISOMultiBootForm");
        // Takes the place of running the wizard as a dialog: it shows the wizard, clicks through
        // the pages and hands back the result. It is called after the surrounding handler has
        // returned, so what it captures by reference, here picked, must belong to the test body.
        form->RunWizard = [&](TISOBootWizardForm& wizard) {
            wizard.show();
            bootui::Click(wizard, "BBRadioBtn");
            bootui::Click(wizard, "NextBtn");
            bootui::Click(wizard, "FromFileRadioBtn");
            // Registered before ImageFileBrwBtn is clicked, because the browser opens and closes
            // within that click.
            testsupport::HandleNextModal([&](QWidget& browser) {
                auto* files = qobject_cast<TISOFileBrowserForm*>(&browser);
                ASSERT_NE(files, nullptr) << browser.metaObject()->className();
                ASSERT_TRUE(files->SelectFolder("\\images"));
                auto* list = files->findChild<QTreeView*>("ISOListView");
                list->setCurrentIndex(list->model()->index(0, 0));
                // An ASSERT that fails above leaves just this handler, so the flag is what tells
                // the test body that the selection was really reached.
                picked = files->ChosenFile().has_value();
                PostClick(files->findChild<QPushButton*>("OkBitBtn"));
            });
            bootui::Click(wizard, "ImageFileBrwBtn");
            EXPECT_EQ(wizard.findChild<QLineEdit*>("ImageFileEdit")->text(), "\\images\\disk.img");
            bootui::Click(wizard, "NextBtn");
            bootui::Type(wizard, "BootDescEdit", "from the disc");
            QTest::keyClick(wizard.findChild<QLineEdit*>("BootHotKey"), Qt::Key_D);
            bootui::Click(wizard, "FinishBtn");
            return wizard.result();
        };
        // Pressed from the editor's own loop, so the dialogs they open are
        // answered in turn.
        QTimer::singleShot(0, form, [form] {
            // This runs from the event loop after the handler has ended, which is why form is
            // captured as a copy of the pointer.
            bootui::Click(*form, "AddBitBtn");
            bootui::Click(*form, "ApplyBtn");
            testsupport::SaveScreenshot(*form, "multi-boot-applied");
            bootui::Click(*form, "BitBtn2");
        });
    });
    QAction* item = window.findChild<QAction*>("MakeMultiBootImage1");
    ASSERT_TRUE(item && item->isEnabled());
    item->trigger();
    EXPECT_TRUE(picked);

    // The page heard of every node Apply placed.
    IsoPage& page = window.IsoView();
    EXPECT_TRUE(Bootable(window));
    EXPECT_TRUE(page.TreeModel().IndexOf("\\mboot").isValid());
    page.ShowFolder("\\");
    page.SyncViews();
    std::vector<std::string> names;
    for (int row = 0; row < page.ListModel().rowCount(); ++row) names.push_back(page.ListModel().Entry(row)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"images", "mboot", "mboot.bin", "mboot.mbt", "readme.txt"}));
    testsupport::SaveScreenshot(window, "multi-boot-window");

    const fs::path iso = SaveAsIso(window, dir / "menu.iso");
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    // Here the segment is written out: 0x7C0 * 16 is address 0x7C00, the same place that El
    // Torito's default of 0 stands for in the tests above.
    EXPECT_EQ(report.images[0].loadSegment, 0x7C0u);
    EXPECT_EQ(report.images[0].loadSize, 4u);
    // The C locale fixes the order by byte value: '.' (0x2E) sorts before '/' (0x2F), so
    // /MBOOT.BIN precedes /MBOOT/0.BIN.
    EXPECT_EQ(RunCommand("isoinfo -f -i " + Q(iso) + " | LC_ALL=C sort").output,
              "/IMAGES\n/IMAGES/DISK.IMG;1\n/MBOOT\n/MBOOT.BIN;1\n/MBOOT.MBT;1\n/MBOOT/0.BIN;1\n/README.TXT;1\n");
    EXPECT_TRUE(RunCommand("isoinfo -i " + Q(iso) + " -x \"/MBOOT/0.BIN;1\"").output == diskImage);
}

TEST(BootCommands, PagesWithoutADataImageRefuse) {
    TISOMakerForm window;
    window.show();
    window.ShowPage(kAudioPage);
    for (const char* name : {"LoadBootImage1", "ToolButton5", "MakeMultiBootImage1"}) {
        SCOPED_TRACE(name);
        testsupport::AnswerNextModal("OK");
        window.findChild<QAction*>(name)->trigger();
        EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
        EXPECT_EQ(testsupport::LastModal().text, "Doesn't support the current opened image file!");
    }
    EXPECT_FALSE(window.Document().IsBootable());
}

// Save As of a disc one of whose boot entries cannot be sized asks first,
// naming the entry: No writes nothing, Yes writes the copy without it.
TEST(BootCommands, SaveAsAsksBeforeACopyLacksABootEntry) {
    ScratchDir dir;
    const fs::path source = dir / "unsizable.iso";
    ASSERT_TRUE(bootfixtures::MakeUnsizableEntryDisc(dir / "root", source));
    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(source.string())));
    testsupport::WriteTextFile(dir / "added.txt", "added\n");
    ASSERT_EQ(window.Document().AddHostFiles((dir / "added.txt").string(), {}).code, kErrSuccess);
    // No comes first, so the Yes round also shows that a declined save leaves the window able to
    // save the same document again.
    for (const char* answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        const fs::path target = dir / (std::string(answer) + ".iso");
        AnswerSaveAs(QString::fromStdString(target.string()));
        LetSaveRun();
        testsupport::AnswerNextModal(answer);
        const bool saved = window.SaveAs1Click();
        EXPECT_TRUE(testsupport::LastModal().text.contains("entry 2 (BIOS, hard disk emulation, sector"))
            << testsupport::LastModal().text.toStdString();
        EXPECT_EQ(saved, std::string(answer) == "Yes");
        // After No there must be no file at all, not even a partial one.
        EXPECT_EQ(fs::exists(target), saved);
        if (saved) {
            EXPECT_EQ(bootfixtures::ReportElTorito(target).images.size(), 1u);
        }
    }
}

}  // namespace
