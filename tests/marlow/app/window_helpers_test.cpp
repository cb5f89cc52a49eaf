// Window helpers, web links, and a form switched between English and German
// at run time.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>

#include "marlow/app/connect_image.h"
#include "marlow/app/create_image.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/links.h"
#include "marlow/app/product.h"
#include "marlow/app/progress_form.h"
#include "marlow/app/search_power.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "platform/user_page.h"
#include "tests/marlow/app/language_fixture.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/stand_in_opener.h"

// Takes the addresses Qt would hand to the desktop.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // Qt calls this through the meta-object by the name "open" given to setUrlHandler. It has to
    // stay a slot, and a new name must be changed there too. The class is defined in a .cpp file,
    // which is why the .moc is included at the end.
    void open(const QUrl& url) { opened << url.toString(); }
};

namespace {

TEST(WindowHelpers, LabelHintOnlyWhenCut) {
    QWidget parent;
    parent.resize(200, 50);
    QLabel label("a long text that runs past the edge", &parent);
    // What decides is the label's right edge against the parent's width of 200. At x 150 a width
    // of 49 ends at 199 and gives no hint; a width of 51 ends at 201 and gives the whole text as
    // the hint.
    label.setGeometry(150, 0, 49, 20);
    UpdateLabelHint(&label);
    EXPECT_EQ(label.toolTip(), "");
    label.setGeometry(150, 0, 51, 20);
    UpdateLabelHint(&label);
    EXPECT_EQ(label.toolTip(), label.text());
}

TEST(WindowHelpers, ButtonImageDisablesAndPaintPanelDraws) {
    QPushButton button;
    SetPngButtonImage(&button, {"document-open", "edit-find"}, 1);
    EXPECT_FALSE(button.isEnabled());
    // Index 5 lies past a list of one name, and the button must then end up without an icon.
    SetPngButtonImage(&button, {"document-open"}, 5);
    EXPECT_TRUE(button.icon().isNull());

    TPaintPanel panel;
    panel.resize(40, 40);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    panel.SetIcon(QIcon(red), 16, 16);
    int painted = 0;
    // The comparison adds 1 only when the sender is this very panel, so a count of 1 means one
    // paint with the right sender.
    panel.OnPaint = [&](TPaintPanel& sender, QPainter&) { painted += &sender == &panel; };
    const QImage shot = panel.grab().toImage();
    EXPECT_EQ(painted, 1);
    // The 16 by 16 icon covers the point (8, 8), while (30, 30) lies outside it and shows the
    // panel's background.
    EXPECT_EQ(shot.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(30, 30), panel.palette().color(QPalette::Button));
}

class Links : public LanguageFolder {
protected:
    void SetUp() override {
        LanguageFolder::SetUp();
        SelectProduct(kMarlowProductCode);
        QDesktopServices::setUrlHandler("https", &sink_, "open");
        QDesktopServices::setUrlHandler("mailto", &sink_, "open");
    }
    // URL handlers belong to the whole process. They are removed here, before sink_ is destroyed,
    // so that Qt keeps no pointer to a dead object.
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("mailto");
        LanguageFolder::TearDown();
    }
    UrlSink sink_;
};

TEST_F(Links, OnlyWebAndMailAddressesOpen) {
    EXPECT_FALSE(OpenHomePage());  // empty setting: the link is off
    // The file is written after the first call, so the calls below also show that new settings
    // take effect without a restart.
    testsupport::WriteTextFile(dir_ / "config" / "tlv.ini",
                               "[Links]\nHomePage=https://example.org/\nSupportMail=help@example.org\n");
    EXPECT_EQ(LoadLinks().HomePage, "https://example.org/?product=HM");
    BoxAnswerer ok(QMessageBox::Ok);
    EXPECT_TRUE(OpenHomePage());
    EXPECT_TRUE(OpenSupportMail());
    EXPECT_TRUE(ok.texts.empty());
    EXPECT_EQ(sink_.opened, QStringList({"https://example.org/?product=HM", "mailto:help@example.org"}));
    // The sink is registered for https and mailto only, so the refusal of a file address is read
    // from the return value and from the box that names it.
    EXPECT_FALSE(OpenURL("file:///etc/passwd"));
    ASSERT_EQ(ok.texts.size(), 1u);
    EXPECT_EQ(ok.texts[0], "file:///etc/passwd");
    EXPECT_EQ(ok.captions[0], "Error. Internet browser don't installed in your system");
}

// The dialogs' Help buttons do what Help Topics does: they hand the user
// page that ships beside the program to the desktop's opener, and are off,
// saying why, without it.
TEST_F(Links, DialogHelpButtonsOpenTheUserPageOrAreOff) {
    testsupport::StandInOpener opener(dir_.path(), testsupport::StandInOpener::Kind::kRecords);
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    using Make = std::function<std::unique_ptr<QDialog>()>;
    // These are factories, not finished dialogs, because each dialog has to be built anew after
    // the page folder has been switched. The export form's button has another object name than the
    // rest.
    const std::vector<std::pair<const char*, Make>> dialogs = {
        {"btHelp", [] { return std::make_unique<TfmConnectImage>(nullptr); }},
        {"btHelp", [] { return std::make_unique<TfmCreateImage>(nullptr); }},
        {"btHelp", [] { return std::make_unique<TfmPowerSeachParams>(nullptr); }},
        {"btnHelp", [&] { return std::make_unique<TfmExport>(nullptr, manager, 0, std::vector<TChosenItem>{}); }},
    };
    // Taken before the loop redirects the page folder, since the expected address is that of the
    // shipped page.
    const std::filesystem::path shipped = platform::UserPagePath("marlow");
    ASSERT_FALSE(shipped.empty()) << platform::UserPageFolder();
    for (const bool installed : {true, false}) {
        // An empty path selects the default folder again. The test's own folder holds no user page
        // and so plays the part of a missing installation.
        platform::SetUserPageFolder(installed ? std::filesystem::path() : dir_.path());
        for (const auto& [name, make] : dialogs) {
            const auto dialog = make();
            SCOPED_TRACE(dialog->objectName().toStdString());
            auto* help = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
            ASSERT_NE(help, nullptr);
            EXPECT_EQ(help->isEnabled(), installed);
            EXPECT_EQ(help->toolTip().contains("not installed"), !installed) << help->toolTip().toStdString();
            // Drops the record of the previous dialog, so that whatever is found below comes from
            // this click.
            std::filesystem::remove(opener.Record());
            help->click();
            if (installed) {
                // The opener writes its record on its own time, so the test waits for a finished
                // line before it compares the text.
                ASSERT_TRUE(QTest::qWaitFor([&] { return opener.WholeLines() > 0; }, testsupport::kHungTestMs));
                EXPECT_EQ(testsupport::ReadTextFile(opener.Record()),
                          QUrl::fromLocalFile(QString::fromStdString(shipped.string())).toString().toStdString() + "\n");
            } else {
                // A disabled button ignores click(). The pause gives an opener started by mistake
                // time to leave a record.
                QTest::qWait(100);
                EXPECT_FALSE(std::filesystem::exists(opener.Record()));
            }
        }
    }
    // The folder setting is shared by the whole process, so later tests need the default back.
    platform::SetUserPageFolder({});
}

TEST_F(LanguageFolder, FormAndMenuSwitchBetweenEnglishAndGerman) {
    // The German file has to be in place before the languages are listed, or "Deutsch" could not
    // be selected by its title.
    const auto german = InstallGerman();
    ListLanguageFiles();
    QMainWindow main;
    main.setWindowTitle("Marlow");
    TfmProgress form(&main);

    SelectLanguageByTitle("Deutsch");
    LoadLanguageTexts();
    // The form was built before the switch, so the texts of existing widgets have to be replaced.
    TranslateForm(&form);
    EXPECT_EQ(form.lbText->text(), "Wiederherstellbare Dateien werden gesucht");
    EXPECT_EQ(form.Button1->text(), "Abbrechen");
    EXPECT_EQ(form.Button1->toolTip(), "Den laufenden Vorgang abbrechen");
    EXPECT_EQ(GetMessageText(72), "Laufenden Vorgang abbrechen?");
    EXPECT_FALSE(SaveScreenshot(form, "progress_form_de").empty());

    SelectLanguageByTitle("English");
    LoadLanguageTexts();
    TranslateForm(&form);
    EXPECT_EQ(form.lbText->text(), "Searching for recoverable files");
    EXPECT_EQ(form.Button1->text(), "Cancel");
    // English has no hint for this button. Switching back must clear the German one, not leave it
    // standing.
    EXPECT_EQ(form.Button1->toolTip(), "");
    EXPECT_EQ(GetMessageText(72), "Abort current operation?");
    EXPECT_FALSE(SaveScreenshot(form, "progress_form_en").empty());
}

}  // namespace

#include "window_helpers_test.moc"
