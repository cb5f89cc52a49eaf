// The boot options dialog driven as a user does; the saved image's boot
// record is read back with xorriso and isoinfo.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "boot/multi_boot_image.h"
#include "document/boot_editing.h"
#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/boot_form_driver.h"
#include "tests/ui/window_job_wait.h"
#include "tests/volumefs/boot_fixtures.h"
#include "ui/dialogs/boot_option_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

// Runs the boot options dialog over a fresh document and checks what its OK button leaves behind
// in the document, in the work folder and in a saved ISO. The dialog reaches the document through
// BootEditing, views_ records what the document tells its observers, and Save turns the current
// state into an ISO for the outside tools to read. The order of the members matters: dir_ comes
// first because work_ is derived from it, and document_ comes before boot_, views_ and form_,
// which build on it and so are destroyed earlier.
class BootOptionForm : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        ASSERT_EQ(document_.New(), kErrSuccess);
        // Registered after New(), so views_ hears the changes the dialog causes and not those of
        // creating the document.
        document_.AddObserver(&views_);
        form_.show();
    }
    // views_ is declared after document_ and therefore destroyed first; unregistering here keeps
    // the document from being left with a dead observer.
    void TearDown() override { document_.RemoveObserver(&views_); }

    template <class T>
    T* Get(const char* name) {
        T* control = form_.findChild<T*>(name);
        // ASSERT cannot be used in a function that returns a value, so a missing control is
        // reported by name and null is still returned.
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void Click(const char* name) { bootui::Click(form_, name); }
    void Type(const char* name, const QString& text) { bootui::Type(form_, name, text); }
    fs::path Save(const char* name) {
        const fs::path iso = dir_ / name;
        SaveJob save(document_, SaveTarget::Iso, iso.string());
        EXPECT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        return iso;
    }

    testsupport::ScratchDir dir_;
    fs::path work_ = dir_ / "work";
    CorvinMultiLanguage language_;
    ImageDocument document_;
    BootEditing boot_{document_, work_.string()};
    // What the document's observers hear: the boot state at each change of
    // the properties, and the nodes added.
    struct BootState : DocumentObserver {
        explicit BootState(ImageDocument& document) : document(document) {}
        void PropertiesChanged() override { bootable = document.IsBootable(); }
        void NodeAdded(const std::string& path) override { added.push_back(path); }
        ImageDocument& document;
        // -1 means that no property change has been heard, which differs from 0 (heard, not
        // bootable) and 1 (heard, bootable).
        int bootable = -1;
        std::vector<std::string> added;
    } views_{document_};
    TISOBootOptionForm form_{language_, boot_};
};

TEST_F(BootOptionForm, SourcesEnableTheirControls) {
    QPushButton* ok = Get<QPushButton>("OkBtn");
    QCheckBox* expert = Get<QCheckBox>("ExpertCheckBox");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(Get<QWidget>("ExpertGroupBox")->isVisible());
    Type("ImageFileEdit", "x");
    EXPECT_TRUE(ok->isEnabled());

    Click("ExpertCheckBox");
    EXPECT_TRUE(Get<QWidget>("ExpertGroupBox")->isVisible());
    // Index 0 is set first so that the 2 checked below can only come from choosing the floppy
    // source.
    Get<QComboBox>("EnumComboBox")->setCurrentIndex(0);
    Click("FromFloppyBtn");
    EXPECT_EQ(Get<QComboBox>("EnumComboBox")->currentIndex(), 2);
    EXPECT_TRUE(expert->isChecked());
    EXPECT_FALSE(Get<QLineEdit>("ImageFileEdit")->isEnabled());
    EXPECT_TRUE(ok->isEnabled());

    Click("FromMBIFileBtn");
    EXPECT_FALSE(expert->isChecked());
    EXPECT_FALSE(expert->isEnabled());
    EXPECT_FALSE(Get<QWidget>("ExpertGroupBox")->isVisible());
    EXPECT_TRUE(Get<QLineEdit>("MBIFileEdit")->isEnabled());
    // The image path still holds "x", yet OK is off again: it depends on the field of the chosen
    // source, and the project path is empty.
    EXPECT_FALSE(ok->isEnabled());
    Type("MBIFileEdit", "menu.mbi");
    EXPECT_TRUE(ok->isEnabled());
    testsupport::SaveScreenshot(form_, "mbi-source");
}

TEST_F(BootOptionForm, RefusedFieldsKeepTheDialogOpen) {
    const fs::path file = dir_ / "boot.img";
    testsupport::WriteTextFile(file, std::string(2048, 'b'));
    struct Case {
        const char* file;
        const char* segment;
        const char* count;
        const char* text;
    };
    // Each row breaks one thing and keeps the others valid, so the message shows which check
    // refused: five digits, a non-hex letter, one past the upper limit of 128, and an empty count.
    // The last row has valid numbers and fails on opening the file.
    const Case cases[] = {
        {"boot.img", "12345", "1", "Please enter the load segment as a 4 digit (0-9,A-F) hex number."},
        {"boot.img", "7G0", "1", "Please enter the load segment as a 4 digit (0-9,A-F) hex number."},
        {"boot.img", "7C0", "129", "Please enter the sect count as an integer between 1 and 128."},
        {"boot.img", "7C0", "", "Please enter the sect count as an integer between 1 and 128."},
        {"missing.img", "7C0", "4", "Can't open bootable image file."},
    };
    Click("ExpertCheckBox");
    for (const Case& c : cases) {
        Type("ImageFileEdit", QString::fromStdString((dir_ / c.file).string()));
        Type("LSEdit", c.segment);
        Type("SectorCountEdit", c.count);
        testsupport::AnswerNextModal("OK");
        Click("OkBtn");
        EXPECT_EQ(testsupport::LastModal().caption, "ERROR") << c.segment << c.count;
        EXPECT_EQ(testsupport::LastModal().text, c.text) << c.segment << " " << c.count;
        EXPECT_TRUE(form_.isVisible());
        EXPECT_FALSE(document_.IsBootable());
    }
    // Still the initial value, so none of the refusals announced a property change, not even one
    // that left the document not bootable.
    EXPECT_EQ(views_.bootable, -1);
    testsupport::SaveScreenshot(form_, "expert");
}

TEST_F(BootOptionForm, FileSettingsReachTheSavedImage) {
    REQUIRE_TOOL("xorriso");
    // A loader image carrying the signature that asks for four sectors.
    std::string loader(3000, '\0');
    // The length of 8 is given explicitly because the text contains zero bytes; built as a plain C
    // string it would end after the first three.
    loader.replace(0, 8, std::string("\xEA\x5E\x7D\0\0\0\0\0", 8));
    loader.replace(350, 4, "\x8B\xEC\x0F\xB4");
    testsupport::WriteTextFile(dir_ / "loader.img", loader);
    Type("ImageFileEdit", QString::fromStdString((dir_ / "loader.img").string()));
    Click("OkBtn");
    ASSERT_EQ(form_.result(), QDialog::Accepted);
    EXPECT_EQ(views_.bootable, 1);
    auto report = bootfixtures::ReportElTorito(Save("file.iso"));
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    EXPECT_EQ(report.images[0].loadSize, 4u);

    // Expert settings win over what the file implies.
    TISOBootOptionForm expert(language_, boot_);
    // A second dialog is needed since the first has ended with Accepted. It works on the same
    // document, so its settings replace the earlier entry and the report still holds one image.
    // The values differ from those of the first save: 6 sectors instead of 4, and an explicit
    // segment typed in lower case.
    expert.show();
    bootui::Click(expert, "ExpertCheckBox");
    expert.findChild<QComboBox*>("EnumComboBox")->setCurrentIndex(0);
    expert.findChild<QLineEdit*>("ImageFileEdit")->setText(QString::fromStdString((dir_ / "loader.img").string()));
    expert.findChild<QLineEdit*>("LSEdit")->setText("7c0");
    expert.findChild<QLineEdit*>("SectorCountEdit")->setText("6");
    bootui::Click(expert, "OkBtn");
    ASSERT_EQ(expert.result(), QDialog::Accepted);
    report = bootfixtures::ReportElTorito(Save("expert.iso"));
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    EXPECT_EQ(report.images[0].loadSegment, 0x7C0u);
    EXPECT_EQ(report.images[0].loadSize, 6u);
}

TEST_F(BootOptionForm, FloppyIsReadIntoTheWorkFolder) {
    for (const char* tool : {"xorriso", "mkfs.fat", "syslinux", "mcopy", "isoinfo"}) REQUIRE_TOOL(tool);
    const fs::path floppy = dir_ / "floppy.img";
    testsupport::WriteTextFile(dir_ / "syslinux.cfg", "SAY floppy marker\nPROMPT 0\n");
    const std::string f = testsupport::ShellQuote(floppy.string());
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -C " + f + " 1440 >/dev/null && syslinux --install " + f +
                                      " && mcopy -i " + f + " " +
                                      testsupport::ShellQuote((dir_ / "syslinux.cfg").string()) + " ::syslinux.cfg")
                  .status,
              0);
    ASSERT_EQ(setenv("QUARNELL_FLOPPY_DEVICE", (dir_ / "none").c_str(), 1), 0);
    Click("FromFloppyBtn");
    testsupport::AnswerNextModal("OK");
    Click("OkBtn");  // no such drive: the reader's code is shown
    // The floppy is read by a job that can outlast the click, so the message and the dialog's
    // state are checked after the wait.
    ASSERT_TRUE(testsupport::WaitForWindowJobs(form_));
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_TRUE(form_.isVisible());

    // The same dialog is used again with a readable image, which shows that a failed read leaves
    // it usable.
    ASSERT_EQ(setenv("QUARNELL_FLOPPY_DEVICE", floppy.c_str(), 1), 0);
    Click("OkBtn");
    ASSERT_TRUE(testsupport::WaitForWindowJobs(form_));
    unsetenv("QUARNELL_FLOPPY_DEVICE");
    ASSERT_EQ(form_.result(), QDialog::Accepted);
    EXPECT_EQ(testsupport::ReadFileBytes(work_ / "tmpboot.img"), testsupport::ReadFileBytes(floppy));
    const fs::path iso = Save("floppy.iso");
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "fd1.4");
    EXPECT_EQ(report.images[0].loadSize, 1u);
    // The block number times 2048 is where the stored floppy begins; its first 512 bytes are the
    // boot sector that the entry loads.
    EXPECT_EQ(bootfixtures::ReadBytes(iso, uint64_t(report.images[0].lba) * 2048, 512),
              bootfixtures::ReadBytes(floppy, 0, 512));
}

TEST_F(BootOptionForm, ProjectFileIsAppliedAndItsErrorsShown) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    testsupport::WriteTextFile(dir_ / "bad.mbi", "not a project");
    Click("FromMBIFileBtn");
    Type("MBIFileEdit", QString::fromStdString((dir_ / "bad.mbi").string()));
    testsupport::AnswerNextModal("OK");
    Click("OkBtn");
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_EQ(form_.result(), QDialog::Accepted);  // the dialog ends whatever the outcome
    EXPECT_FALSE(document_.IsBootable());

    testsupport::WriteTextFile(dir_ / "one.img", "first image");
    CorvinMultiBootImage model;
    model.ResetToDefault();
    auto item = std::make_unique<_CORVIN_BOOT_ITEM>();
    // Marks ImagePath as a file on the host, which is why a full path to one.img is stored below.
    item->FromHostFile = 1;
    item->HotKey = 'L';
    _CORVIN_BOOT_ITEM::SetText(item->Description, "linux");
    _CORVIN_BOOT_ITEM::SetText(item->ImagePath, (dir_ / "one.img").string());
    model.Items.push_back(std::move(item));
    // The project is written by the model's own SaveToFile, so the dialog reads a well-formed
    // file, in contrast to bad.mbi above.
    ASSERT_EQ(model.SaveToFile((dir_ / "menu.mbi").c_str()), 0);
    TISOBootOptionForm again(language_, boot_);
    again.show();
    bootui::Click(again, "FromMBIFileBtn");
    again.findChild<QLineEdit*>("MBIFileEdit")->setText(QString::fromStdString((dir_ / "menu.mbi").string()));
    bootui::Click(again, "OkBtn");
    ASSERT_EQ(again.result(), QDialog::Accepted);
    const fs::path iso = Save("menu.iso");
    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].loadSegment, 0x7C0u);
    const std::string listing = testsupport::RunCommand("isoinfo -f -i " + testsupport::ShellQuote(iso.string())).output;
    // The listing is compared unsorted, so the directory order counts too. 0.BIN is the image of
    // the single entry, stored under a new name instead of one.img.
    EXPECT_EQ(listing, "/MBOOT\n/MBOOT.BIN\n/MBOOT.MBT\n/MBOOT/0.BIN\n");
}

}  // namespace
