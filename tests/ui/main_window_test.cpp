// The main window: its menu bar, the Language menu, and the language that is
// remembered across starts.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <map>

#include "platform/registry.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/ui_texts.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/language/text_source.h"
#include "ui/main/main_window.h"

namespace {

// Both helpers search all descendants by object name and return null when there is none. A submenu
// is found as a QMenu and a plain entry as a QAction, which is why the tests pick the helper by
// the kind of entry.
QAction* Item(TISOMakerForm& window, const char* name) { return window.findChild<QAction*>(name); }
QMenu* Menu(TISOMakerForm& window, const char* name) { return window.findChild<QMenu*>(name); }

// Picks a language as a user does: View, Language, then the item, by mouse.
void ClickLanguage(TISOMakerForm& window, const char* item) {
    QMenu* language = Menu(window, "Language1");
    ASSERT_NE(language, nullptr);
    // popup returns at once, whereas exec would wait for a choice and the click below would never
    // come. The menu must be on screen before the mouse can hit an item.
    language->popup(window.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(language));
    QAction* action = window.findChild<QAction*>(item);
    ASSERT_TRUE(action && action->isEnabled());
    // The item's rectangle is in the menu's own coordinates, so the click is sent to the menu and
    // not to the window. A click that misses would leave the menu open, which the next check
    // notices.
    QTest::mouseClick(language, Qt::LeftButton, {}, language->actionGeometry(action).center());
    EXPECT_FALSE(language->isVisible());
}

// Every caption of the menu bar by the item's name.
std::map<QString, QString> Captions(TISOMakerForm& window) {
    // Entries without an object name are left out, since they would all fall on the same empty
    // key. The result serves to compare all named captions before and after a change of language
    // in one step.
    std::map<QString, QString> captions;
    for (QMenu* menu : window.findChildren<QMenu*>())
        if (!menu->objectName().isEmpty()) captions[menu->objectName()] = menu->title();
    for (QAction* action : window.findChildren<QAction*>())
        if (!action->objectName().isEmpty()) captions[action->objectName()] = action->text();
    return captions;
}

// Tells a missing key from a missing value by two different texts, so a test can check that the
// window made the key without storing a language in it.
std::string StoredLanguage() {
    platform::RegKey key;
    if (platform::OpenRegistryKey("SOFTWARE\\Quarnell", key) != platform::kRegSuccess) return "<no key>";
    char buffer[64] = {};
    const long result = platform::QueryRegistryString(key, "Language", buffer, sizeof buffer);
    return result == platform::kRegSuccess ? buffer : "<no value>";
}

// Has to run before the window is built, which picks up the stored language as it starts. The name
// is written as given, in whatever case, even if no such language exists.
void StoreLanguage(const char* name) {
    platform::RegKey key;
    ASSERT_EQ(platform::CreateRegistryKey("SOFTWARE\\Quarnell", key), platform::kRegSuccess);
    ASSERT_EQ(platform::SetRegistryString(key, "Language", name), platform::kRegSuccess);
}

TEST(MainWindow, OpensWithTheMenuTable) {
    TISOMakerForm window;
    window.show();
    EXPECT_EQ(window.objectName(), "ISOMakerForm");
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file");

    // The bar's menus in order, with View starting with the Language menu.
    QStringList bar;
    // The order of the actions is the order on the bar, so comparing the list checks both which
    // menus there are and how they are arranged.
    for (QAction* action : window.menuBar()->actions()) bar << action->menu()->objectName();
    EXPECT_EQ(bar, QStringList({"File1", "Tools1", "View1", "About1"}));
    ASSERT_NE(Menu(window, "View1"), nullptr);
    EXPECT_EQ(Menu(window, "View1")->actions().value(0)->menu(), Menu(window, "Language1"));
    EXPECT_EQ(Menu(window, "Language1")->title(), "Language");

    // One row per entry: its own name, the menu it must sit in, its English caption and whether it
    // is shown. Hidden entries must still exist and have their place.
    struct Row {
        const char* name;
        const char* parent;
        const char* caption;
        bool visible;
    };
    const Row rows[] = {
        {"New2", "New1", "Data CD/DVD image", true},          {"PSP1", "New1", "PSP UMD DVD image", false},
        {"N31", "DiskImage1", "360 KB", true},                {"Reopen1", "File1", "Reopen", true},
        {"ISOtoBIN1", "Tools1", "ISO to BIN ...", false},     {"Toolbar1", "View1", "Toolbar", true},
        {"LeftrightMode1", "View1", "Left-right Mode", false}, {"About2", "About1", "About", true},
        {"Tutorials1", "About1", "How to ...", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMenu* submenu = Menu(window, row.name);
        // A submenu appears in its parent through its menu action, so that action is the one
        // checked for visibility and place; an ordinary entry is its own action.
        QAction* action = submenu ? submenu->menuAction() : Item(window, row.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(submenu ? submenu->title() : action->text(), row.caption);
        EXPECT_EQ(action->isVisible(), row.visible);
        EXPECT_TRUE(Menu(window, row.parent)->actions().contains(action));
    }
    EXPECT_TRUE(Item(window, "Explorer1")->isChecked());
    // The document, conversion, floppy, disc and settings commands work (the
    // hidden converters are hidden, so never enabled).
    for (const char* name : {"CDDVDImageConversion1", "MakeBootImageFromDisk1", "MakeFloppyDiskImage1",
                             "WriteFloppyDiskImage1", "MakeBootToolButton", "New2", "Open1", "Save1", "SaveAs1",
                             "Configuration1", "MakeISOfromCDROM1", "BurnCDDVDwithISO1", "BurnToolButton",
                             "MakeISOToolButton", "NewToolButton", "OpenToolButton", "SaveToolButton", "SaveAsToolButton"})
        EXPECT_TRUE(Item(window, name)->isEnabled()) << name;
    EXPECT_TRUE(Item(window, "About2")->isEnabled());
    testsupport::SaveScreenshot(window, "main");
    ASSERT_TRUE(Item(window, "Exit1")->isEnabled());
    // Nothing was modified, so leaving by the menu asks no question and the window is gone when
    // the call returns.
    Item(window, "Exit1")->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, GermanAtRunTimeAndBackRestoresEveryCaption) {
    TISOMakerForm window;
    // Taken before the first switch, as the reference for the way back. Comparing the whole map
    // finds any named caption that stays German or comes back altered.
    const auto english = Captions(window);
    QDialog search;
    // The object name is what ties the dialog to a translation: it matches the section
    // ":+ISOMakerSearch" in the text applied below, and the label's name matches the key FindLabel
    // in it.
    search.setObjectName("ISOMakerSearch");
    auto* label = new QLabel("Search", &search);
    label->setObjectName("FindLabel");
    window.AddSearchWindow(&search);

    window.show();
    ClickLanguage(window, "LanguageGerman");
    EXPECT_EQ(Menu(window, "File1")->title(), "&Datei");
    EXPECT_EQ(Item(window, "Exit1")->text(), "Beenden");
    EXPECT_TRUE(Item(window, "LanguageGerman")->isChecked());
    EXPECT_FALSE(Item(window, "LanguageEnglish")->isChecked());
    EXPECT_EQ(StoredLanguage(), "German");
    // The second argument is the English text that serves when no translation is loaded; with
    // German active the entry's own text comes back.
    EXPECT_EQ(window.String("2", "ERROR"), "FEHLER");
    testsupport::SaveScreenshot(window, "german");

    ClickLanguage(window, "LanguageEnglish");
    EXPECT_EQ(Captions(window), english);
    EXPECT_EQ(StoredLanguage(), "English");

    // Open search windows are translated with the main window, in order.
    ASSERT_TRUE(window.ApplyLanguageText(":+ISOMakerSearch\nFindLabel.Caption = 'Suche'\n:-"));
    EXPECT_EQ(label->text(), "Suche");
}

// A switch to German reaches at once what the window builds or composes
// itself: the add buttons, the list's column titles, the Language menu, the
// status texts, and the longer size limit keeps its place on the tool bar.
TEST(MainWindow, GermanSwitchReachesEveryTextWithoutARestart) {
    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* list = window.findChild<QAbstractItemView*>("ISOListView");
    ASSERT_NE(list, nullptr);
    // Column titles belong to the list's model and not to a widget with a name, so they are read
    // from there and not through Captions.
    auto header = [&](int column) { return list->model()->headerData(column, Qt::Horizontal).toString(); };
    auto* explorer = window.findChild<QAbstractItemView*>("ExploreShellListDetails");
    ASSERT_NE(explorer, nullptr);
    auto explorerHeader = [&](int column) { return explorer->model()->headerData(column, Qt::Horizontal).toString(); };
    auto panel = [&](int n) { return window.findChild<QLabel*>(QString("StatusPanel%1").arg(n))->text(); };
    // Kept for the way back: the status line is composed while the program runs, and after the
    // return to English it must match this text exactly.
    const QString englishStatus = panel(2);
    ASSERT_FALSE(englishStatus.isEmpty());

    ClickLanguage(window, "LanguageGerman");
    const struct {
        const char* item;
        const char* text;
    } german[] = {{"ToolButton4", "Dateien hinzufügen"}, {"ToolButton28", "Ordner hinzufügen"},
                  {"AddFiles1", "Dateien hinzufügen ..."}, {"LanguageGerman", "Deutsch"},
                  {"TranslateHelp1", "Helfen Sie, Quarnell zu übersetzen"}};
    for (const auto& g : german) {
        SCOPED_TRACE(g.item);
        ASSERT_NE(Item(window, g.item), nullptr);
        EXPECT_EQ(Item(window, g.item)->text(), QString::fromUtf8(g.text));
    }
    EXPECT_EQ(Menu(window, "Language1")->title(), "Sprache");
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - Neue Abbilddatei");
    EXPECT_EQ(header(0), "Name");
    EXPECT_EQ(header(1), QString::fromUtf8("Größe"));
    EXPECT_EQ(explorerHeader(1), QString::fromUtf8("Größe"));
    EXPECT_EQ(explorerHeader(3), QString::fromUtf8("Änderungsdatum"));
    EXPECT_EQ(panel(2), "0 Dateien  0 Bytes");
    auto* limit = window.findChild<QLabel*>("fcLabel1");
    EXPECT_EQ(limit->text(), QString::fromUtf8("Max. 700M (10G für DVD)"));
    // The German limit is longer, and the tool bar places it anew only when its events are
    // handled. An item that no longer fits is hidden by the bar, hence the two checks on
    // visibility and right edge.
    QApplication::processEvents();
    EXPECT_TRUE(limit->isVisible()) << "not in the tool bar's overflow";
    auto* bar = window.findChild<QToolBar*>("ISOToolBar");
    EXPECT_LE(limit->geometry().right(), bar->contentsRect().right());
    testsupport::SaveScreenshot(window, "german-texts");

    // The texts the window composes itself must follow in the other direction too, so the same
    // kinds of text are checked again in English.
    ClickLanguage(window, "LanguageEnglish");
    EXPECT_EQ(Item(window, "ToolButton4")->text(), "Add Files");
    EXPECT_EQ(Item(window, "LanguageGerman")->text(), "German");
    EXPECT_EQ(header(1), "Size");
    EXPECT_EQ(explorerHeader(3), "Date Modified");
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file");
    EXPECT_EQ(panel(2), englishStatus);
    EXPECT_EQ(limit->text(), "Max. 700M (10G for DVD)");
}

// Two windows stand for two starts of the program. The first ends with its block before the second
// is built, so the language can pass between them just through the stored setting.
TEST(MainWindow, RemembersTheLanguageAcrossStarts) {
    {
        TISOMakerForm first;
        // Without a stored choice: English, checked, and the key is made.
        EXPECT_EQ(Menu(first, "File1")->title(), "&File");
        EXPECT_TRUE(Item(first, "LanguageEnglish")->isChecked());
        // The answer "<no value>" and not "<no key>" shows that starting makes the key but does
        // not record a language nobody chose.
        EXPECT_EQ(StoredLanguage(), "<no value>");
        Item(first, "LanguageGerman")->trigger();
    }
    TISOMakerForm second;
    EXPECT_EQ(Menu(second, "File1")->title(), "&Datei");
    EXPECT_TRUE(Item(second, "LanguageGerman")->isChecked());
    EXPECT_EQ(second.windowTitle(), "Quarnell Maker - Neue Abbilddatei");
}

// Stored names match whatever their case: "german" gives German and "ENGLISH" English. A name that
// is not a known language falls back to English, and the English item is then checked.
TEST(MainWindow, StoredNamesInAnyCase) {
    struct Case {
        const char* stored;
        const char* fileCaption;
        const char* checked;
    };
    for (const Case& c : {Case{"german", "&Datei", "LanguageGerman"}, Case{"ENGLISH", "&File", "LanguageEnglish"},
                          Case{"Klingon", "&File", "LanguageEnglish"}}) {
        SCOPED_TRACE(c.stored);
        StoreLanguage(c.stored);
        TISOMakerForm window;
        EXPECT_EQ(Menu(window, "File1")->title(), c.fileCaption);
        EXPECT_TRUE(Item(window, c.checked)->isChecked());
    }
}

TEST(MainWindow, ATextThatDoesNotLoadKeepsTheForms) {
    StoreLanguage("German");
    TISOMakerForm window;
    testsupport::AnswerNextModal("OK");
    // The load is all or nothing: the caption line comes before the negative width, yet File1 must
    // keep its German title because the text as a whole is refused.
    EXPECT_FALSE(window.ApplyLanguageText(":+ISOMakerForm\nFile1.Caption = 'x'\nWidth = -5\n:-"));
    // The title of the box is already the English word although the window started in German, in
    // line with the check on String at the end.
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_EQ(testsupport::LastModal().text, "Failed to change language!");
    EXPECT_EQ(Menu(window, "File1")->title(), "&Datei");
    // Texts made from now on are English until a text loads.
    EXPECT_EQ(window.String("2", "ERROR"), "ERROR");
}

TEST(MainWindow, TranslationLinkComesFromTheSettings) {
    {
        TISOMakerForm window;
        // Without a stored link the item is disabled but keeps its caption. The window with the
        // link is a new one, built after the value is stored.
        EXPECT_FALSE(Item(window, "TranslateHelp1")->isEnabled());
        EXPECT_EQ(Item(window, "TranslateHelp1")->text(), "Help us translate Quarnell");
    }
    platform::RegKey key;
    ASSERT_EQ(platform::CreateRegistryKey("SOFTWARE\\Quarnell\\Links", key), platform::kRegSuccess);
    ASSERT_EQ(platform::SetRegistryString(key, "TranslateHelp1", "https://example.org/translate"),
              platform::kRegSuccess);
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    DesktopLauncher* previous = SetDesktopLauncher(&recorder);
    TISOMakerForm window;
    ASSERT_TRUE(Item(window, "TranslateHelp1")->isEnabled());
    Item(window, "TranslateHelp1")->trigger();
    // Put back before the checks, since the first ASSERT that fails would leave the test and the
    // program would keep a pointer to a recorder that no longer exists.
    SetDesktopLauncher(previous);
    ASSERT_EQ(recorder.launches().size(), 1u);
    EXPECT_EQ(recorder.launches()[0].kind, testsupport::Launch::Kind::kUrl);
    EXPECT_EQ(recorder.launches()[0].target, "https://example.org/translate");
}

// The tree a text loads to, written out for comparison.
void Dump(const CorvinMultiObj& section, std::string& out, int depth) {
    // Children are written in their order, one per line, indented by one space per level. A
    // section A holding b with the value 1 comes out as "A:" and, on the next line, " b=1", so two
    // trees give the same text only if order, nesting, names and values agree.
    for (const auto& child : section.Children()) {
        out += std::string(static_cast<size_t>(depth), ' ') + child->Name();
        if (child->IsSection()) {
            out += ":\n";
            // The cast holds because IsSection was just asked; the recursion ends at entries that
            // carry a value.
            Dump(static_cast<const CorvinMultiObj&>(*child), out, depth + 1);
        } else {
            out += "=" + child->ValueText() + "\n";
        }
    }
}

TEST(MainWindow, Utf16TextLoadsToTheSameTree) {
    REQUIRE_TOOL("iconv");
    testsupport::ScratchDir dir;
    const std::string german = uitest::ResourceText("german");
    testsupport::WriteTextFile(dir / "german.lng", german);
    // iconv writes no byte order mark when the order is named as UTF-16LE, so printf puts the
    // bytes FF FE, octal 377 and 376, in front. The && carries a failure of either step into the
    // status.
    const auto converted = testsupport::RunCommand("printf '\\377\\376' && iconv -f UTF-8 -t UTF-16LE " +
                                                   testsupport::ShellQuote((dir / "german.lng").string()));
    ASSERT_EQ(converted.status, 0);
    ASSERT_EQ(converted.output.substr(0, 2), "\xff\xfe");

    CorvinMultiLanguage plain;
    CorvinMultiLanguage wide;
    ASSERT_TRUE(plain.Load(TranslationTextFromBytes(german)));
    // Both texts go through the same conversion function, which has to recognise the encoding from
    // the bytes, as nothing else tells it.
    ASSERT_TRUE(wide.Load(TranslationTextFromBytes(converted.output)));
    std::string a;
    std::string b;
    Dump(plain.Root(), a, 0);
    Dump(wide.Root(), b, 0);
    EXPECT_EQ(a, b);
    // Two empty trees would also be equal. Finding a word with an umlaut and a sharp s shows that
    // the text was loaded and its special characters survived.
    EXPECT_NE(a.find("Größe"), std::string::npos);

    TISOMakerForm window;
    // The window takes the raw bytes as well, so a UTF-16 translation works through the same call
    // that the other tests use with plain text.
    ASSERT_TRUE(window.ApplyLanguageText(converted.output));
    EXPECT_EQ(Item(window, "Open1")->text(), QString::fromUtf8("Öffnen ..."));
}

}  // namespace
