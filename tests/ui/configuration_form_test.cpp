// The settings dialog, offscreen, with the settings and the XDG folders in
// the test's scratch home: the checks of OK (message, page, dialog kept
// open), what OK stores as LoadPreferences reads it, and the associations
// and shell integration as xdg-mime and the desktop folders see them.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "imagemodel/preferences.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/configuration_associations.h"
#include "ui/dialogs/configuration_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

const CorvinMultiLanguage kEnglish;

// Finds the list row whose text is exactly the extension, dot included, and gives nullptr when
// there is none. Most uses below dereference the result directly, so the extension has to be
// listed.
QListWidgetItem* Extension(TCorvinConfigurationForm& form, const char* extension) {
    const auto found = form.ExtCheckListBox->findItems(extension, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Asks xdg-mime which desktop file opens the type, and strips the trailing newline so that the
// answer compares equal to a bare file name. The type goes into the shell command as it stands, so
// pass a plain MIME type.
std::string QueryDefault(const char* type) {
    const auto run = testsupport::RunCommand(std::string("xdg-mime query default ") + type + " 2>/dev/null");
    std::string answer = run.output;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
    return answer;
}

// XDG_DATA_HOME must be set, since a path cannot be built from a null pointer.
fs::path DataHome() { return std::getenv("XDG_DATA_HOME"); }

}  // namespace

TEST(ConfigurationForm, OkRefusesWhatCannotBeStored) {
    // One refusal: spoil breaks a single setting of a fresh form, message is the text OK must
    // show, and page is the index of the tab that must be in front afterwards.
    struct Row {
        std::function<void(TCorvinConfigurationForm&)> spoil;
        QString message;
        int page;
    };
    const Row rows[] = {
        {[](TCorvinConfigurationForm& f) {
             // A zero size is refused while the cache is on. OkStoresWhatLoadPreferencesReads
             // turns the cache off and stores the same zero.
             f.EnableCacheCheckBox->setChecked(true);
             f.EnableCacheCheckBoxClick();
             f.CacheSizeSpinEdit->setValue(0);
         },
         "Buffer size for burning process can't be zero!", 0},
        {[](TCorvinConfigurationForm& f) { f.TempLocateEdit->setText("/nonexistent/folder"); },
         "You must choose a valid directory for saving temporary files!", 0},
        {[](TCorvinConfigurationForm& f) { f.DefaultViewerEdit->clear(); }, "You must choose default viewer !", 0},
        {[](TCorvinConfigurationForm& f) { f.BitrateComboBox->setCurrentIndex(-1); },
         "You must choose MP3 bitrate !", 2},
        {[](TCorvinConfigurationForm& f) { f.PresetComboBox->setCurrentIndex(-1); },
         "You must choose MP3 preset!", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        // A new form for each row, so that a setting spoiled by one row cannot cause the refusal
        // expected of the next.
        TCorvinConfigurationForm form(nullptr, kEnglish, VirtualDriveState{});
        row.spoil(form);
        testsupport::AnswerNextModal("OK");
        form.OkBtnClick();
        EXPECT_EQ(testsupport::LastModal().text, row.message);
        EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
        EXPECT_EQ(form.ConfigPageControl->currentIndex(), row.page);
        // Accepted would give 1, so 0 shows that OK did not close the dialog as accepted.
        EXPECT_EQ(form.result(), 0);
    }
}

TEST(ConfigurationForm, OkStoresWhatLoadPreferencesReads) {
    TCorvinConfigurationForm form(nullptr, kEnglish, VirtualDriveState{});
    testsupport::SaveScreenshot(form, "general");
    // Every tab shows whole at the dialog's first size.
    form.show();
    const QTabBar* tabs = form.ConfigPageControl->tabBar();
    // The tabs run from left to right, so if the last one ends inside the bar the ones before it
    // do too. The form is shown first to have its layout done.
    EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width()) << tabs->width();
    EXPECT_TRUE(form.TmpCheckBox->isChecked());
    // A default VirtualDriveState leaves the drive list disabled.
    EXPECT_FALSE(form.DriveComboBox->isEnabled());
    form.UIFDefaultCheckBox->setChecked(true);
    form.EnableCacheCheckBox->setChecked(false);
    form.EnableCacheCheckBoxClick();
    form.CacheSizeSpinEdit->setValue(0);
    form.PuaseSpinEdit->setValue(2);
    // findText() gives -1 for a text that is not in the list, and OK refuses index -1, so a
    // renamed entry makes this test fail at the result check.
    form.BitrateComboBox->setCurrentIndex(form.BitrateComboBox->findText("320Kbps"));
    form.ModeComboBox->setCurrentIndex(2);
    form.PresetComboBox->setCurrentIndex(form.PresetComboBox->findText("No Preset"));
    const fs::path temp = testsupport::ScratchHome() / "work";
    // OK refuses a temporary folder that does not exist, so it is made before its path is entered.
    fs::create_directories(temp);
    form.TmpCheckBox->setChecked(false);
    form.TempLocateEdit->setText(QString::fromStdString(temp.string()));
    form.OkBtnClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);

    Preferences stored;
    LoadPreferences(stored);
    EXPECT_TRUE(stored.UIFDefault);
    EXPECT_FALSE(stored.EnableCache);
    EXPECT_EQ(stored.CacheSize, 0u);
    // The pause is entered in seconds and stored in CD sectors, 75 to the second: 2 * 75 = 150.
    EXPECT_EQ(stored.audio_pause, 150u);
    EXPECT_EQ(stored.mp3_bitrate, 320u);
    // The stored mode is not the list index: index 2, chosen above, comes back as 3.
    EXPECT_EQ(stored.mp3_mode, 3u);
    // "No Preset" is a real choice with a stored value of its own, unlike the empty selection
    // (index -1) that OK refuses.
    EXPECT_EQ(stored.mp3_preset, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(ChosenTempLocation(stored)), temp.string());

    // A second form has to show what the first one stored. Ticking the box again and pressing OK
    // must then clear the chosen folder.
    TCorvinConfigurationForm again(nullptr, kEnglish, VirtualDriveState{});
    EXPECT_FALSE(again.TmpCheckBox->isChecked());
    EXPECT_EQ(again.TempLocateEdit->text().toStdString(), temp.string());
    again.TmpCheckBox->setChecked(true);
    again.TmpCheckBoxClick();
    again.OkBtnClick();
    // Loads into the same object, which still holds the old folder, so loading has to replace that
    // value and not merely leave it alone.
    LoadPreferences(stored);
    EXPECT_TRUE(ChosenTempLocation(stored).empty());
}

TEST(ConfigurationForm, AssociationsAreOursOnlyWhereTheUserChoseUs) {
    REQUIRE_TOOL("xdg-mime");
    // Another program holds .iso first, and .nrg for good.
    fs::create_directories(DataHome() / "applications");
    // Written before xdg-mime is told to use it, so the default names a desktop file that exists.
    testsupport::WriteTextFile(DataHome() / "applications" / "other.desktop",
                               "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n");
    ASSERT_EQ(testsupport::RunCommand("xdg-mime default other.desktop application/x-cd-image").status, 0);
    const std::string nrgType = AssociationMimeType(".nrg").toStdString();
    ASSERT_EQ(testsupport::RunCommand("xdg-mime default other.desktop " + nrgType).status, 0);
    {
        // Opened after the defaults are set, so the form's check marks must come from the system's
        // associations. The block ends the form before the results are queried, and the later form
        // starts anew.
        TCorvinConfigurationForm form(nullptr, kEnglish, VirtualDriveState{});
        testsupport::SaveScreenshot(form, "associations");
        ASSERT_NE(Extension(form, ".iso"), nullptr);
        EXPECT_EQ(Extension(form, ".iso")->checkState(), Qt::Unchecked);
        EXPECT_EQ(Extension(form, ".nrg")->checkState(), Qt::Unchecked);
        // .iso is taken over from the other program, .uif is claimed with no holder set up here,
        // and .nrg stays unchecked and so must remain with other.desktop.
        Extension(form, ".iso")->setCheckState(Qt::Checked);
        Extension(form, ".uif")->setCheckState(Qt::Checked);
        form.EnableShellExtCheckBox->setChecked(true);
        form.OkBtnClick();
    }
    EXPECT_EQ(QueryDefault("application/x-cd-image"), kDesktopFileName);
    EXPECT_EQ(QueryDefault(nrgType.c_str()), "other.desktop");
    EXPECT_TRUE(IsFileAssociated(".uif"));
    EXPECT_TRUE(fs::exists(DataHome() / "mime" / "packages" / "quarnell.xml"));
    EXPECT_TRUE(fs::exists(DataHome() / "applications" / kShellDesktopFileName));
    const std::string desktop = testsupport::RunCommand(
        "cat " + testsupport::ShellQuote((DataHome() / "applications" / kDesktopFileName).string())).output;
    // The form runs inside this test's process, so the command it writes must name the test
    // binary, which /proc/self/exe resolves to.
    EXPECT_NE(desktop.find("Exec=" + fs::canonical("/proc/self/exe").string() + " %f"), std::string::npos)
        << desktop;
    {
        TCorvinConfigurationForm form(nullptr, kEnglish, VirtualDriveState{});
        EXPECT_EQ(Extension(form, ".iso")->checkState(), Qt::Checked);
        EXPECT_TRUE(form.EnableShellExtCheckBox->isChecked());
        form.BitBtn4->click();  // Clear All
        form.EnableShellExtCheckBox->setChecked(false);
        form.OkBtnClick();
    }
    // Giving up .iso hands it back to the program that held it before, not to nobody; .uif, which
    // had no earlier holder here, ends unassociated.
    EXPECT_EQ(QueryDefault("application/x-cd-image"), "other.desktop");
    EXPECT_EQ(QueryDefault(nrgType.c_str()), "other.desktop");
    EXPECT_FALSE(IsFileAssociated(".uif"));
    EXPECT_FALSE(fs::exists(DataHome() / "applications" / kShellDesktopFileName));
}
