// Translating forms and menus by Tag and position, and back to the designed
// English texts when the language file goes away.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "marlow/app/language_forms.h"
#include "tests/marlow/app/language_fixture.h"

namespace {

// Builds forms and menus in memory, translates them from small language files written into the
// scratch folder, and reads the texts back. Each test first sets the current language file, then
// calls the translating function on the same object. The form and menu tests do this twice, the
// second time without a file, so they also show that the designed texts survive a translation.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST_F(LanguageFolder, FormByTag) {
    // Key 0 is the form's title, a plain number the widget with that tag, and h plus the number
    // its hint. The key 0x must not be taken for 0.
    SetCurrentLanguageFile(WriteLanguage("t.lng", "[fileinfo]\ntitle=T\n[fmTest]\n0=Titel\n0x=no\n1=Eins|x\nh1=Hinweis\n"
                                                  "2=Zwei\n").string());
    QDialog form;
    form.setObjectName("fmTest");
    form.setWindowTitle("Title");
    auto* untagged = new QLabel("Base", &form);
    // Tags are 10000 plus the key, so 10001 reads key 1. This one would land on key 0, the
    // title's, and has to keep its text.
    untagged->setProperty("tag", 10000);
    auto* one = new QPushButton("One", &form);
    one->setProperty("tag", 10001);
    one->setToolTip("designed hint");
    auto* two = new QLabel("Two", &form);
    two->setProperty("tag", 10002);
    two->setToolTip("dropped");
    auto* three = new QLabel("Three", &form);
    three->setProperty("tag", 10003);

    TranslateForm(&form);
    EXPECT_EQ(form.windowTitle(), "Titel");
    EXPECT_EQ(untagged->text(), "Base");
    // The '|' in the file's "Eins|x" arrives as a tab.
    EXPECT_EQ(one->text(), "Eins\tx");
    EXPECT_EQ(one->toolTip(), "Hinweis");
    EXPECT_EQ(two->text(), "Zwei");
    EXPECT_EQ(two->toolTip(), "");  // no h2: the file leaves no hint
    EXPECT_EQ(three->text(), "Three");

    // An empty name means no file. The hint that was blanked above has to return as well.
    SetCurrentLanguageFile("");
    TranslateForm(&form);
    EXPECT_EQ(form.windowTitle(), "Title");
    EXPECT_EQ(one->text(), "One");
    EXPECT_EQ(one->toolTip(), "designed hint");
    EXPECT_EQ(two->toolTip(), "dropped");
}

TEST_F(LanguageFolder, MenuByPosition) {
    SetCurrentLanguageFile(WriteLanguage("m.lng", "[fileinfo]\ntitle=M\n[MainMenu]\n0=Laufwerke\n0.0=Abbild\n0.1=\n"
                                                  "0.2=Tief\n0.2.0=Ganz tief\n1=Hilfe\n")
                               .string());
    QMenuBar bar;
    bar.setObjectName("MainMenu");
    QMenu drives("Drives");
    // The separator takes no number, so "Mount Image" is key 0.0 although it is the second action.
    drives.addSeparator();
    drives.addAction("Mount Image");
    QAction* skipped = drives.addAction("Skipped");
    // A tag of -1 takes the item out of the count too: "Keep" gets 0.1 and the submenu 0.2.
    skipped->setProperty("tag", -1);
    drives.addAction("Keep");  // key 0.1 is empty: the designed caption stays
    QMenu deep("Deep");
    deep.addAction("Deepest");
    QAction* hidden = deep.menuAction();
    drives.addMenu(&deep);
    bar.addMenu(&drives);
    bar.addAction("Help")->setVisible(false);  // hidden items count too

    TranslateMenu(&bar);
    // These indexes do count the separator and the skipped item, so items[3] is key 0.1.
    const QList<QAction*> items = drives.actions();
    EXPECT_EQ(bar.actions()[0]->text(), "Laufwerke");
    EXPECT_EQ(items[1]->text(), "Abbild");
    EXPECT_EQ(skipped->text(), "Skipped");
    EXPECT_EQ(items[3]->text(), "Keep");
    EXPECT_EQ(hidden->text(), "Tief");
    EXPECT_EQ(deep.actions()[0]->text(), "Ganz tief");
    EXPECT_EQ(bar.actions()[1]->text(), "Hilfe");

    SetCurrentLanguageFile("-1");
    TranslateMenu(&bar);
    EXPECT_EQ(items[1]->text(), "Mount Image");
    EXPECT_EQ(deep.actions()[0]->text(), "Deepest");
}

TEST_F(LanguageFolder, UiFontAndCharset) {
    QFont font("Nothing Such");
    SetCurrentLanguageFile("");
    ApplyUIFont(font);
    EXPECT_NE(font.family(), "Nothing Such");
    EXPECT_EQ(CurrentCharset(), kDefaultCharset);

    SetCurrentLanguageFile(WriteLanguage("f.lng", "[fileinfo]\nfont=DejaVu Serif\ncharset=204\n").string());
    ApplyUIFont(font);
    EXPECT_EQ(font.family(), "DejaVu Serif");
    EXPECT_EQ(CurrentCharset(), 204);
    // This file names no charset, so the current 204 set above decodes byte C4 as a Cyrillic
    // letter; 1252 would give a German one.
    EXPECT_EQ(Q("\xd0\x94"), QString::fromUtf8(TLanguageFile::FromBytes("[a]\nb=\xc4\n").Value("a", "b", "").c_str()));
}

}  // namespace
