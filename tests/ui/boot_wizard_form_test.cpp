// The boot item wizard driven page by page as a user does.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/boot_form_driver.h"
#include "tests/ui/window_job_wait.h"
#include "tests/volumefs/boot_fixtures.h"
#include "ui/dialogs/boot_wizard_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;
using bootui::Click;
using bootui::Page;
using bootui::Type;

namespace {

// Clicks through the boot wizard from the choice of kind, over the image or disk page where there
// is one, to the description page, and checks the boot item that WorkItem() then holds. The wizard
// is shown and not run as a modal dialog, so a test can look at the current page between clicks.
// Message boxes are modal, and their answers are registered before the click that brings them up.
// The work folder exists before a wizard is built, since SetUp creates it and the test bodies
// build the wizards.
class BootWizard : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(work_); }
    testsupport::ScratchDir dir_;
    fs::path work_ = dir_ / "work";
    CorvinMultiLanguage language_;
};

TEST_F(BootWizard, EveryKindAndBackToThePageThatLedThere) {
    testsupport::WriteTextFile(dir_ / "boot.img", "image");
    struct Case {
        const char* kind;
        std::function<void(QWidget&)> fill;  // on the page after the kind's
        const char* pageBeforeDescription;
        uint32_t entryKind;
        // Null stands for the image entry, whose text contains the scratch path and is put
        // together in the check below.
        const char* command;
    };
    const std::string host = (dir_ / "boot.img").string();
    const Case cases[] = {
        {"BBRadioBtn",
         [&](QWidget& w) {
             Click(w, "FromCompRadioBtn");
             Type(w, "FromCompEdit", QString::fromStdString(host));
             Click(w, "NextBtn");
         },
         "BITabSheet", kBootItemImage, nullptr},
        {"BFRadioBtn", nullptr, "BootTypeTabSheet", kBootItemDrive, "Boot from A: floppy driver"},
        {"BHRadioBtn",
         [](QWidget& w) {
             // The list starts with the floppy drives A: and B: at 0 and 1, so hard disks begin at
             // 2 and index 5 is the fourth; the row below uses index 1 for B:.
             w.findChild<QComboBox*>("BootFromComboBox")->setCurrentIndex(5);
             Click(w, "NextBtn");
         },
         "BootDiskTabSheet", kBootItemDrive, "Boot from 4th hard disk"},
        {"BHRadioBtn",
         [](QWidget& w) {
             w.findChild<QComboBox*>("BootFromComboBox")->setCurrentIndex(1);
             Click(w, "NextBtn");
         },
         "BootDiskTabSheet", kBootItemDrive, "Boot from B: floppy driver"},
        {"RebootRadioBtn", nullptr, "BootTypeTabSheet", kBootItemReboot, "Reboot"},
    };
    for (const Case& c : cases) {
        TISOBootWizardForm wizard(language_, work_.string(), nullptr);
        wizard.show();
        EXPECT_FALSE(wizard.findChild<QPushButton*>("BackBtn")->isEnabled());
        Click(wizard, c.kind);
        Click(wizard, "NextBtn");
        // Kinds without a fill step go from the first page straight to the description, so one
        // Next is enough for them.
        if (c.fill) c.fill(wizard);
        ASSERT_EQ(Page(wizard), "DescTabSheet") << c.kind;
        EXPECT_FALSE(wizard.findChild<QPushButton*>("NextBtn")->isEnabled());
        EXPECT_FALSE(wizard.findChild<QPushButton*>("FinishBtn")->isEnabled());
        Click(wizard, "BackBtn");
        EXPECT_EQ(Page(wizard), c.pageBeforeDescription) << c.kind;
        // Back has returned to the page on which fill begins, so the same steps can be replayed
        // from there. Kinds without fill are back on the first page and need just Next. Either way
        // the wizard must reach the description a second time.
        if (c.fill) c.fill(wizard);
        else Click(wizard, "NextBtn");
        Type(wizard, "BootDescEdit", "entry");
        QTest::keyClick(wizard.findChild<QLineEdit*>("BootHotKey"), Qt::Key_F5);
        Click(wizard, "FinishBtn");
        ASSERT_EQ(wizard.result(), QDialog::Accepted) << c.kind;
        EXPECT_EQ(wizard.WorkItem().Kind, c.entryKind);
        // 0x74 is the Windows virtual-key code of F5; letters are stored as their upper-case
        // character, as the 'X' in the next test shows.
        EXPECT_EQ(wizard.WorkItem().HotKey, 0x74);
        EXPECT_EQ(wizard.WorkItem().GetCommandText(), c.command ? c.command : "Boot from " + host);
    }
}

TEST_F(BootWizard, RefusalsKeepThePage) {
    TISOBootWizardForm wizard(language_, work_.string(), nullptr);
    wizard.show();
    // A new entry starts as an image entry.
    EXPECT_TRUE(wizard.findChild<QRadioButton*>("BBRadioBtn")->isChecked());
    Click(wizard, "NextBtn");
    testsupport::AnswerNextModal("OK");
    Click(wizard, "NextBtn");  // the open image's file left empty
    EXPECT_EQ(testsupport::LastModal().text, "Please choose bootable image file!");
    EXPECT_EQ(Page(wizard), "BITabSheet");
    testsupport::SaveScreenshot(wizard, "image-page");

    Type(wizard, "ImageFileEdit", "\\BOOT\\BOOT.IMG");
    Click(wizard, "NextBtn");
    Type(wizard, "BootDescEdit", "entry");
    // The field takes the semicolon without complaint; it is Finish that refuses it and keeps the
    // wizard open.
    QTest::keyClick(wizard.findChild<QLineEdit*>("BootHotKey"), Qt::Key_Semicolon);
    testsupport::AnswerNextModal("OK");
    Click(wizard, "FinishBtn");
    EXPECT_EQ(testsupport::LastModal().text, "The hot key is not valid, Please choose other hot key!");
    EXPECT_TRUE(wizard.isVisible());
    // Modifiers record the plain key.
    QTest::keyClick(wizard.findChild<QLineEdit*>("BootHotKey"), Qt::Key_X, Qt::ControlModifier);
    Click(wizard, "FinishBtn");
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(wizard.WorkItem().HotKey, 'X');
    // 0 because the path names a file inside the disc image; the floppy test below expects 1 for a
    // file on the host.
    EXPECT_EQ(wizard.WorkItem().FromHostFile, 0);
    EXPECT_STREQ(wizard.WorkItem().ImagePath.Text(), "\\BOOT\\BOOT.IMG");
}

TEST_F(BootWizard, LoadedEntryOffersNoChangeUntilAnotherSourceIsTaken) {
    _CORVIN_BOOT_ITEM loaded;
    loaded.DataIndex = 0;
    loaded.HotKey = 'L';
    _CORVIN_BOOT_ITEM::SetText(loaded.Description, "linux");
    // The wizard is given the address of loaded, so loaded has to outlive it. Changes are made to
    // the wizard's own item, which is why the entry can be compared with its old values after
    // Cancel.
    TISOBootWizardForm wizard(language_, work_.string(), &loaded);
    wizard.show();
    EXPECT_TRUE(wizard.findChild<QRadioButton*>("BBRadioBtn")->isChecked());
    Click(wizard, "NextBtn");
    QRadioButton* noChange = wizard.findChild<QRadioButton*>("NoChangeRadioBtn");
    EXPECT_TRUE(noChange->isEnabled());
    EXPECT_TRUE(noChange->isChecked());
    testsupport::SaveScreenshot(wizard, "loaded-entry");
    Click(wizard, "FromCompRadioBtn");
    Type(wizard, "FromCompEdit", "/boot/x.img");
    Click(wizard, "NextBtn");
    // Passing Next is what commits the new source, so the test goes forward and back before it
    // looks at the button again.
    Click(wizard, "BackBtn");
    EXPECT_FALSE(noChange->isEnabled());
    EXPECT_EQ(wizard.findChild<QLineEdit*>("BootDescEdit")->text(), "linux");
    EXPECT_EQ(wizard.findChild<QLineEdit*>("BootHotKey")->text(), "L");
    // Cancel leaves the edited entry as it was.
    Click(wizard, "Cancel");
    EXPECT_EQ(loaded.DataIndex, 0);
    EXPECT_STREQ(loaded.ImagePath.Text(), "");
}

TEST_F(BootWizard, ExportsTheBootImageOfAnImageFile) {
    REQUIRE_TOOL("xorriso");
    fs::create_directories(dir_ / "tree");
    const std::string boot = testsupport::PatternBytes(2048, 7);
    testsupport::WriteTextFile(dir_ / "tree" / "boot.img", boot);
    // A load size of 4 means 4 * 512 = 2048 bytes, exactly the length of boot.img, so the exported
    // image must equal the whole file.
    ASSERT_TRUE(bootfixtures::MakeIso("xorriso", "-b boot.img -no-emul-boot -boot-load-size 4", dir_ / "tree",
                                      dir_ / "linux.cd.iso"));
    ASSERT_TRUE(bootfixtures::MakeIso("xorriso", "", dir_ / "tree", dir_ / "plain.iso"));
    TISOBootWizardForm wizard(language_, work_.string(), nullptr);
    wizard.show();
    Click(wizard, "BBRadioBtn");
    Click(wizard, "NextBtn");
    Click(wizard, "FromImageRadioBtn");
    EXPECT_FALSE(wizard.findChild<QLineEdit*>("ImageFileEdit")->isEnabled());
    Type(wizard, "FromImageEdit", QString::fromStdString((dir_ / "plain.iso").string()));
    testsupport::AnswerNextModal("OK");
    Click(wizard, "NextBtn");
    EXPECT_EQ(testsupport::LastModal().text, "The CD/DVD Image file isn't bootable!");
    Type(wizard, "FromImageEdit", QString::fromStdString((dir_ / "linux.cd.iso").string()));
    Click(wizard, "NextBtn");
    ASSERT_EQ(Page(wizard), "DescTabSheet");
    // Only the last extension is replaced, so linux.cd.iso gives linux.cd.bif, and the file goes
    // to the work folder and not next to the ISO.
    const fs::path bif = work_ / "linux.cd.bif";
    EXPECT_EQ(std::string(wizard.WorkItem().ImagePath.Text()), bif.string());
    const auto bytes = testsupport::ReadFileBytes(bif);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), boot);
}

TEST_F(BootWizard, FloppyIsReadIntoTheChosenFile) {
    const fs::path floppy = dir_ / "floppy.img";
    testsupport::WriteTextFile(floppy, testsupport::PatternBytes(1474560, 5));
    // The replies of the file chooser in order: an empty string for a cancelled dialog, then a
    // real target. Each call removes one, so the chooser may be asked exactly twice, once for each
    // Next on the floppy source.
    std::deque<QString> targets = {QString(), QString::fromStdString((dir_ / "disk.bif").string())};
    auto choose = [&](QWidget*, bool save, const QString&, const QString& suffix) {
        EXPECT_TRUE(save);
        EXPECT_EQ(suffix, "bif");
        const QString target = targets.front();
        targets.pop_front();
        return target;
    };
    TISOBootWizardForm wizard(language_, work_.string(), nullptr, nullptr, {}, choose);
    wizard.show();
    Click(wizard, "NextBtn");
    Click(wizard, "FromFloppyRadioBtn");
    ASSERT_EQ(setenv("QUARNELL_FLOPPY_DEVICE", floppy.c_str(), 1), 0);
    Click(wizard, "NextBtn");  // the save dialog cancelled: nothing read
    EXPECT_EQ(Page(wizard), "BITabSheet");
    Click(wizard, "NextBtn");
    // The read goes on after the click has returned, and the wizard changes page when it is done,
    // so the page and the file are checked after the wait.
    ASSERT_TRUE(testsupport::WaitForWindowJobs(wizard));
    unsetenv("QUARNELL_FLOPPY_DEVICE");
    ASSERT_EQ(Page(wizard), "DescTabSheet");
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "disk.bif"), testsupport::ReadFileBytes(floppy));
    EXPECT_EQ(wizard.WorkItem().FromHostFile, 1);
    EXPECT_EQ(std::string(wizard.WorkItem().ImagePath.Text()), (dir_ / "disk.bif").string());
}

}  // namespace
