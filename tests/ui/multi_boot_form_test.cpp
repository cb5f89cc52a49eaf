// The multi-boot menu editor driven as a user does: entries through the
// wizard, the list's rules, Save, Save As and reopen, the preview, and Apply
// onto an image that xorriso and isoinfo then read.
#include <QCheckBox>
#include <QMenu>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "boot/multi_boot_image.h"
#include "document/boot_editing.h"
#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/boot_form_driver.h"
#include "tests/volumefs/boot_fixtures.h"
#include "ui/dialogs/multi_boot_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;
using bootui::Click;
using bootui::Type;

namespace {

// Drives a real editor form by clicking its named widgets, with the modal parts replaced by
// queues. A test first queues file names in files_ and wizard scripts in steps_, then clicks a
// button; the form calls ChooseFile or RunWizard, which takes the oldest queued item. Results are
// read back from the list's rows, the window title, the editor's model and the files written. The
// order of the fields matters: dir_ gives work_ its path, boot_ refers to document_, and form_
// refers to language_ and boot_, so each must be declared after what it uses.
class MultiBootForm : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        ASSERT_EQ(document_.New(), kErrSuccess);
        testsupport::WriteTextFile(dir_ / "a.img", "image a");
        // With an empty queue this records a failure and returns an empty name, as a cancelled
        // dialog would, so the test goes on to its other checks instead of reading the front of an
        // empty deque.
        form_.ChooseFile = [this](QWidget*, bool save, const QString&, const QString&) {
            EXPECT_FALSE(files_.empty()) << (save ? "save" : "open") << " dialog not expected";
            if (files_.empty()) return QString();
            const QString file = files_.front();
            files_.pop_front();
            return file;
        };
        // The wizard is shown, not executed, so no nested event loop runs: the queued script
        // clicks through it synchronously and the form gets whatever result the last click, Finish
        // or Cancel, left behind.
        form_.RunWizard = [this](TISOBootWizardForm& wizard) {
            wizard.show();
            EXPECT_FALSE(steps_.empty()) << "wizard not expected";
            if (!steps_.empty()) {
                steps_.front()(wizard);
                // Popped only after the call returns, because popping destroys the function object
                // and its captures while they would still be in use.
                steps_.pop_front();
            }
            return wizard.result();
        };
        form_.show();
    }

    // Queues a wizard run that makes an entry of that kind's radio button,
    // the host file (image entries) and the description and key.
    void Entry(const char* kind, const std::string& description, Qt::Key key, const fs::path& host = {}) {
        // Nothing is clicked yet; this runs when a later AddBitBtn click opens the wizard. The
        // captures are copies because the arguments are gone by then, except kind, which stays a
        // bare pointer and so has to be a string literal.
        steps_.push_back([=](QWidget& w) {
            Click(w, kind);
            Click(w, "NextBtn");
            // The number of pages depends on the kind. An image entry has a page for its source
            // file, a hard disk entry has a drive page that is left at its preset, and a reboot
            // entry goes straight to the description.
            if (!host.empty()) {
                Click(w, "FromCompRadioBtn");
                Type(w, "FromCompEdit", QString::fromStdString(host.string()));
                Click(w, "NextBtn");
            } else if (std::string(kind) == "BHRadioBtn") {
                Click(w, "NextBtn");
            }
            Type(w, "BootDescEdit", QString::fromStdString(description));
            QTest::keyClick(w.findChild<QLineEdit*>("BootHotKey"), key);
            Click(w, "FinishBtn");
        });
    }
    // Each row becomes its three columns joined by bars: description, key and boot source. The
    // description starts with "* " for the default entry and with two spaces for the others, so "*
    // disk|d|Boot from 1st hard disk" is a default entry with key d.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        auto* list = form_.findChild<QTreeWidget*>("BootListView");
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
        }
        return rows;
    }
    // The old selection is cleared first so that exactly one row is selected when a button acts on
    // it. The row must exist, since topLevelItem returns null outside the list.
    void Select(int row) {
        auto* list = form_.findChild<QTreeWidget*>("BootListView");
        list->clearSelection();
        list->topLevelItem(row)->setSelected(true);
    }
    void AddDefaultMenu() {
        Entry("BBRadioBtn", "image a", Qt::Key_A, dir_ / "a.img");
        Entry("BHRadioBtn", "disk", Qt::Key_D);
        Entry("RebootRadioBtn", "reboot", Qt::Key_R);
        // The scripts are taken in the order they were queued, so rows 0, 1 and 2 are the image,
        // the hard disk and the reboot entry. Tests rely on these positions.
        for (int i = 0; i < 3; ++i) Click(form_, "AddBitBtn");
    }

    testsupport::ScratchDir dir_;
    fs::path work_ = dir_ / "work";
    CorvinMultiLanguage language_;
    ImageDocument document_;
    BootEditing boot_{document_, work_.string()};
    TISOMultiBootForm form_{language_, boot_};
    std::deque<QString> files_;
    std::deque<std::function<void(QWidget&)>> steps_;
};

TEST_F(MultiBootForm, ListRulesMovesDefaultsAndDeletes) {
    EXPECT_EQ(form_.windowTitle(), "Multi-Boot Image Editor - new image file");
    EXPECT_FALSE(form_.findChild<QPushButton*>("DeleteBtn")->isEnabled());
    AddDefaultMenu();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"  image a|a|Boot from " + (dir_ / "a.img").string(),
                                                "  disk|d|Boot from 1st hard disk", "  reboot|r|Reboot"}));
    EXPECT_EQ(form_.windowTitle(), "Multi-Boot Image Editor - new image file*");

    // Trace of the moves: up from row 0 and down from row 2 change nothing, then up from row 2
    // swaps reboot and disk, giving image a, reboot, disk.
    Select(0);
    Click(form_, "MoveUpBtn");  // the first row stays
    Select(2);
    Click(form_, "MoveDownBtn");  // and so does the last
    Click(form_, "MoveUpBtn");
    EXPECT_EQ(Rows()[1], "  reboot|r|Reboot");
    // The selection stays at row 2 rather than following the moved entry, so it is now on disk,
    // and the Default, Modify and Delete clicks below all act on that entry.
    EXPECT_EQ(form_.findChild<QTreeWidget*>("BootListView")->selectedItems().front()->text(0), "  disk");
    Click(form_, "DefaultBtn");
    EXPECT_EQ(Rows()[2], "* disk|d|Boot from 1st hard disk");

    // Editing through the wizard, and a cancelled edit that changes nothing.
    steps_.push_back([](QWidget& w) {
        Click(w, "NextBtn");
        w.findChild<QComboBox*>("BootFromComboBox")->setCurrentIndex(5);
        Click(w, "NextBtn");
        Type(w, "BootDescEdit", "fourth");
        Click(w, "FinishBtn");
    });
    // This second script types a new description before cancelling, so a form that wrote edits
    // straight into the entry would show "changed" in the row.
    steps_.push_back([](QWidget& w) {
        Click(w, "NextBtn");
        Click(w, "NextBtn");
        Type(w, "BootDescEdit", "changed");
        Click(w, "Cancel");
    });
    Click(form_, "ModifyBtn");
    Click(form_, "ModifyBtn");
    EXPECT_EQ(Rows()[2], "* fourth|d|Boot from 4th hard disk");
    // BIOS drive numbers for hard disks start at 0x80, so the fourth disk is 0x80 + 3 = 0x83. The
    // key d and the default mark come through the edit untouched.
    EXPECT_EQ(form_.Editor().Model.Items[2]->DriveNumber, 0x83);

    // Deleting the default leaves none: the script then waits for esc.
    Click(form_, "DeleteBtn");
    EXPECT_EQ(form_.Editor().Model.DefaultItem, nullptr);
    EXPECT_EQ(Rows().size(), 2u);
}

// A new entry is offered a key no entry has yet, so a menu made without
// touching the key box still reaches every entry by its own key.
TEST_F(MultiBootForm, NewEntriesAreOfferedKeysOfTheirOwn) {
    std::vector<QString> offered;
    for (const char* description : {"first", "second", "third"})
        steps_.push_back([&offered, description](QWidget& w) {
            Click(w, "BHRadioBtn");
            Click(w, "NextBtn");
            Click(w, "NextBtn");
            // Read before the script types anything into the page, so it is the wizard's own
            // offer. The key box is never touched, and the offer for each entry depends on the
            // previous one having been finished and added.
            offered.push_back(w.findChild<QLineEdit*>("BootHotKey")->text());
            Type(w, "BootDescEdit", description);
            Click(w, "FinishBtn");
        });
    for (int i = 0; i < 3; ++i) Click(form_, "AddBitBtn");
    EXPECT_EQ(offered, (std::vector<QString>{"A", "B", "C"}));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Only the start of the row is compared, up to the bar after the key: "  first|a|" is 2 + 5 +
    // 3 = 10 characters. The box offers the key in upper case and the list shows it in lower case.
    EXPECT_EQ(rows[0].substr(0, 10), "  first|a|");
    EXPECT_EQ(rows[1].substr(0, 11), "  second|b|");
    EXPECT_EQ(rows[2].substr(0, 10), "  third|c|");
}

TEST_F(MultiBootForm, PreviewShowsTheControlsState) {
    AddDefaultMenu();
    form_.findChild<QPlainTextEdit*>("InfoMemo")->setPlainText("My menu\n=======\n");
    form_.findChild<QPlainTextEdit*>("HelpMemo")->setPlainText("help text");  // help stays off
    QString shown;
    // Stands in for running the preview dialog: the text is copied out while the dialog exists,
    // and shown is filled by the time the click below returns.
    form_.RunPreview = [&](QDialog& preview) {
        shown = preview.findChild<QPlainTextEdit*>("PreviewMemo")->toPlainText();
        testsupport::SaveScreenshot(preview, "preview");
    };
    Click(form_, "PrevBtn");
    _bufferPtr<char> text;
    int length = 0;
    ASSERT_EQ(form_.Editor().Model.BuildMenuText(text, length), 0);
    EXPECT_EQ(shown, QString::fromStdString(text.Text()).remove(QChar('\r')));  // the memo shows lines
    EXPECT_TRUE(shown.startsWith("My menu\n=======\n\n"));  // no "F1=Help" line
    EXPECT_TRUE(form_.Editor().Model.HelpLines.empty());
    // The line break that ends the header text does not produce a third, empty header line.
    EXPECT_EQ(form_.Editor().Model.HeaderLines, (std::vector<std::string>{"My menu", "======="}));
    testsupport::SaveScreenshot(form_, "entries");
}

TEST_F(MultiBootForm, SaveSaveAsAndReopen) {
    AddDefaultMenu();
    const fs::path first = dir_ / "Menu.mbi";
    files_.push_back(QString::fromStdString(first.string()));
    Click(form_, "SaveBtn");  // no file yet: Save As
    EXPECT_EQ(form_.windowTitle(), QString::fromStdString("Multi-Boot Image Editor - " + first.string()));
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(form_.Editor().Model.Items[0]->DataIndex, 0);  // read back: the image is in the file now

    // The image entry now comes from the file being replaced.
    fs::remove(dir_ / "a.img");
    form_.findChild<QCheckBox*>("WaitForCheckBox")->setChecked(false);
    Select(2);
    Click(form_, "DefaultBtn");
    files_.push_back(QString::fromStdString((dir_ / "MENU.MBI").string()));  // another case: Save
    Click(form_, "SaveAsBtn");
    // This check and the unchanged title show that the name was matched without regard to case. It
    // needs a file system that tells the two spellings apart, where a plain Save As would have
    // created a second file.
    EXPECT_FALSE(fs::exists(dir_ / "MENU.MBI"));
    EXPECT_EQ(form_.windowTitle(), QString::fromStdString("Multi-Boot Image Editor - " + first.string()));

    const fs::path second = dir_ / "second.mbi";
    files_.push_back(QString::fromStdString(second.string()));
    Click(form_, "SaveAsBtn");
    // No answer is queued here, so a question about unsaved changes would fail the test: the Save
    // As just before has left nothing unsaved.
    Click(form_, "NewBtn");
    EXPECT_TRUE(Rows().empty());
    testsupport::WriteTextFile(dir_ / "bad.mbi", "not a menu");
    files_.push_back(QString::fromStdString((dir_ / "bad.mbi").string()));
    // Has to be set before the click, because the click does not return until the error box is
    // closed.
    testsupport::AnswerNextModal("OK");
    Click(form_, "OpenBtn");
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_TRUE(Rows().empty());
    // The pop-up menu's "Open from local computer" is the Open button's
    // command; its first item only names it.
    auto* popup = form_.findChild<QMenu*>("PopupMenu1");
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->actions().size(), 2);
    EXPECT_EQ(popup->actions()[0]->text(), "Open exist Multi-Boot Image");
    EXPECT_FALSE(popup->actions()[0]->isEnabled());
    EXPECT_EQ(popup->actions()[1]->objectName(), "Openfromlocalcomputer1");
    files_.push_back(QString::fromStdString(second.string()));
    popup->actions()[1]->trigger();
    // Everything changed since the first save is expected back from second.mbi: the default mark
    // on reboot and the cleared check box. The image entry names the menu file as its source, no
    // longer the host path.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"  image a|a|Boot from image file",
                                                "  disk|d|Boot from 1st hard disk", "* reboot|r|Reboot"}));
    EXPECT_FALSE(form_.findChild<QCheckBox*>("WaitForCheckBox")->isChecked());
    _bufferPtr<char> block;
    uint32_t length = 0;
    ASSERT_EQ(form_.Editor().Model.ReadDataBlock(0, block, length), 0);
    EXPECT_EQ(std::string(block.Data(), length), "image a");
}

TEST_F(MultiBootForm, ApplyThenSave) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    AddDefaultMenu();
    Select(0);
    Click(form_, "DefaultBtn");
    Click(form_, "ApplyBtn");
    EXPECT_TRUE(document_.IsBootable());
    const fs::path iso = dir_ / "menu.iso";
    // Apply changes only the document; the disc file comes into being when this job runs, and the
    // outside tools can read it only after that.
    SaveJob save(document_, SaveTarget::Iso, iso.string());
    ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    // Segment 0x7C0 is linear address 0x7C00, the usual place for a boot sector. The load size
    // counts 512-byte sectors, so 4 means 2048 bytes, one CD sector.
    EXPECT_EQ(report.images[0].loadSegment, 0x7C0u);
    EXPECT_EQ(report.images[0].loadSize, 4u);
    const std::string quoted = testsupport::ShellQuote(iso.string());
    EXPECT_EQ(testsupport::RunCommand("isoinfo -f -i " + quoted).output,
              "/MBOOT\n/MBOOT.BIN\n/MBOOT.MBT\n/MBOOT/0.BIN\n");
    EXPECT_EQ(testsupport::RunCommand("isoinfo -i " + quoted + " -x /MBOOT/0.BIN").output, "image a");
    _bufferPtr<char> script;
    int length = 0;
    // The script is built afresh from the model and compared with the file on the disc over its
    // full length, so the disc must hold exactly what the model gives now, including the default
    // set before Apply.
    ASSERT_EQ(form_.Editor().Model.BuildLoaderScript(script, length, 1), 0);
    EXPECT_EQ(testsupport::RunCommand("isoinfo -i " + quoted + " -x /MBOOT.MBT").output,
              std::string(script.Text(), size_t(length)));
}

}  // namespace
