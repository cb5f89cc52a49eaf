// The window's settings and recent files as they go to the settings store
// and come back at the next start.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include "document/image_document.h"
#include "platform/registry.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/main_window.h"

namespace {

// Seeds the store before a window is started, since a window restores what it finds there. The
// ASSERT lines need a void function and leave only this helper when they fail; the calling test
// carries on.
void StoreDwords(const std::map<std::string, uint32_t>& values) {
    platform::RegKey key;
    ASSERT_EQ(platform::CreateRegistryKey("SOFTWARE\\Quarnell", key), platform::kRegSuccess);
    for (const auto& [name, value] : values) ASSERT_EQ(platform::SetRegistryDword(key, name, value), platform::kRegSuccess);
    platform::CloseRegistryKey(key);
}

// Starts from 0xDEADBEEF, a value no test here expects, so a key that cannot be opened shows up as
// a failed comparison instead of passing as 0.
uint32_t StoredDword(const char* name) {
    platform::RegKey key;
    uint32_t value = 0xDEADBEEF;
    if (platform::OpenRegistryKey("SOFTWARE\\Quarnell", key) != platform::kRegSuccess) return value;
    (void)platform::QueryRegistryDword(key, name, value);
    platform::CloseRegistryKey(key);
    return value;
}

// Value names are decimal positions counted from "0", oldest path first, which is the order
// Recent().Paths() gives back.
void StoreReopen(const std::map<std::string, std::string>& values) {
    platform::RegKey key;
    ASSERT_EQ(platform::CreateRegistryKey("SOFTWARE\\Quarnell\\Reopen", key), platform::kRegSuccess);
    for (const auto& [name, value] : values) ASSERT_EQ(platform::SetRegistryString(key, name, value), platform::kRegSuccess);
    platform::CloseRegistryKey(key);
}

// The window once its queued restore has run.
std::unique_ptr<TISOMakerForm> StartWindow() {
    auto window = std::make_unique<TISOMakerForm>();
    window->show();
    // Both show() and the restore need the event loop; without this turn the tests would read
    // sizes and visibility before the stored values are applied.
    QApplication::processEvents();
    return window;
}

// The splitter must exist under that object name. value(0) gives 0 when the splitter holds no
// pane, so an empty one fails the comparison rather than reading past the list.
int FirstPane(TISOMakerForm& window, const char* splitter) { return window.findChild<QSplitter*>(splitter)->sizes().value(0); }

// Texts in menu order, newest first, so the reverse of Recent().Paths().
QStringList ReopenItems(TISOMakerForm& window) {
    QStringList items;
    for (QAction* item : window.findChild<QMenu*>("Reopen1")->actions()) items << item->text();
    return items;
}

// The braces pick the vector's range constructor, because pointers to const char* cannot become
// strings themselves; each path turns into one std::string.
std::vector<std::string> Paths(std::initializer_list<const char*> paths) { return {paths.begin(), paths.end()}; }

// Sizes below the minimum are raised while the position is taken as stored: 50 x 20 comes back as
// 100 x 100, still at (40, 30).
TEST(WindowSettings, StoredValuesComeBackWithTheirMinimums) {
    StoreDwords({{"Main_Left", 40}, {"Main_Top", 30}, {"Main_Width", 50}, {"Main_Height", 20}, {"toolbar_visible", 0}});
    {
        // This window has to end before the next StoreDwords, because a window writes its own
        // settings as it goes and would overwrite the new values.
        auto window = StartWindow();
        EXPECT_EQ(window->size(), QSize(100, 100));
        EXPECT_EQ(window->geometry().topLeft(), QPoint(40, 30));
        EXPECT_FALSE(window->findChild<QToolBar*>("ISOToolBar")->isVisible());
        EXPECT_FALSE(window->findChild<QAction*>("Toolbar1")->isChecked());
    }
    // The panes in a window wide enough to hold them.
    StoreDwords({{"Main_Width", 800}, {"Main_Height", 600}, {"WEViewerGroup", 0}, {"PTGroup5", 20},
                 {"PTGroup3", 0}, {"PTGroup9", 12}, {"we_visible", 1}, {"toolbar_visible", 1}});
    // The stored 0, 20, 0 and 12 all lie under the pane minimum, so every pane checked below comes
    // up at 30.
    auto window = StartWindow();
    EXPECT_EQ(window->Explorer()->height(), 30);
    EXPECT_EQ(FirstPane(*window, "ISOPageSplitter"), 30);
    EXPECT_EQ(FirstPane(*window, "ExploreSplitter"), 30);
    EXPECT_TRUE(window->findChild<QToolBar*>("ISOToolBar")->isVisible());
    EXPECT_TRUE(window->Explorer()->isVisible());
    // The disk page's splitter has no usable sizes until its page is shown and laid out, so this
    // check comes last.
    window->ShowPage(kDiskPage);
    QApplication::processEvents();
    EXPECT_EQ(FirstPane(*window, "DIPageSplitter"), 30);
}

TEST(WindowSettings, AHiddenPaneSetsItsCheckAndButton) {
    StoreDwords({{"we_visible", 0}});
    auto window = StartWindow();
    EXPECT_FALSE(window->Explorer()->isVisible());
    EXPECT_FALSE(window->findChild<QAction*>("Explorer1")->isChecked());
    EXPECT_FALSE(window->findChild<QToolButton*>("ExploreToolButton")->isChecked());
    // Destroying the window runs its save, so the value read next is what a session with a hidden
    // pane leaves behind.
    window.reset();
    EXPECT_EQ(StoredDword("we_visible"), 0u);
}

// A maximized session must store the normal geometry, 640 x 480 at left 20, with the maximized
// state kept apart in its own flag.
TEST(WindowSettings, PlacementSurvivesARestartButNotAMaximize) {
    StoreDwords({{"Main_Left", 20}, {"Main_Top", 10}, {"Main_Width", 640}, {"Main_Height", 480}});
    {
        auto window = StartWindow();
        window->showMaximized();
        QApplication::processEvents();
        auto* splitter = window->findChild<QSplitter*>("ExploreSplitter");
        // The second pane gets the rest of the old total, so the sum is unchanged and the splitter
        // has no reason to rescale the 90: 200 and 400 would become 90 and 510.
        splitter->setSizes({90, splitter->sizes().value(0) + splitter->sizes().value(1) - 90});
    }
    EXPECT_EQ(StoredDword("Main_Width"), 640u);
    EXPECT_EQ(StoredDword("Main_Height"), 480u);
    EXPECT_EQ(StoredDword("Main_Left"), 20u);
    EXPECT_EQ(StoredDword("Main_Maximized"), 1u);
    EXPECT_EQ(StoredDword("PTGroup3"), 90u);
    {
        auto window = StartWindow();
        EXPECT_TRUE(window->isMaximized());
        // Leaving the maximized state first makes the resize count as the normal size, which the
        // save then stores with the flag back at 0.
        window->showNormal();
        window->resize(700, 500);
        QApplication::processEvents();
    }
    EXPECT_EQ(StoredDword("Main_Width"), 700u);
    EXPECT_EQ(StoredDword("Main_Height"), 500u);
    EXPECT_EQ(StoredDword("Main_Maximized"), 0u);
}

// The disk-image page's tree keeps the width it had when a session never
// showed that page (its splitter was never laid out), and takes the new one
// when it was shown.
TEST(WindowSettings, DiskTreeWidthOnlyFromAShownPage) {
    StoreDwords({{"Main_Width", 800}, {"Main_Height", 600}, {"PTGroup9", 150}});
    // A whole session that never calls ShowPage: the window starts, restores, and is destroyed at
    // once, which saves.
    StartWindow().reset();
    EXPECT_EQ(StoredDword("PTGroup9"), 150u);
    {
        auto window = StartWindow();
        window->ShowPage(kDiskPage);
        QApplication::processEvents();
        auto* splitter = window->findChild<QSplitter*>("DIPageSplitter");
        splitter->setSizes({170, splitter->sizes().value(0) + splitter->sizes().value(1) - 170});
    }
    EXPECT_EQ(StoredDword("PTGroup9"), 170u);
}

// The section header is never closed, so no setting can be taken from the file; the window must
// still start, with its default size, a visible explorer and no recent files.
TEST(WindowSettings, AGarbledStoreStartsWithTheDefaults) {
    testsupport::WriteTextFile(platform::SettingsFolder() / "registry.txt",
                               std::string("\x01\xff garbage [SOFTWARE\\Quarnell\nMain_Width=dword:zz\n\0\0", 44));
    auto window = StartWindow();
    EXPECT_EQ(window->size(), QSize(800, 600));
    EXPECT_TRUE(window->Explorer()->isVisible());
    EXPECT_TRUE(window->Recent().Paths().empty());
}

TEST(RecentFiles, KeepsTheTenNewestByteForByte) {
    struct Case {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    };
    // In the first case the list runs a; a, b; b, a; a, b; and adding the newest entry again
    // changes nothing. Paths differing only in case are separate entries, and those starting with
    // "?*\" are not kept.
    const Case cases[] = {
        {"duplicate moves last", Paths({"/a.iso", "/b.iso", "/a.iso", "/b.iso", "/b.iso"}), Paths({"/a.iso", "/b.iso"})},
        {"case differs", Paths({"/disc.iso", "/DISC.iso"}), Paths({"/disc.iso", "/DISC.iso"})},
        {"drive path", Paths({"/a.iso", "?*\\sr0", "?*\\E:"}), Paths({"/a.iso"})},
        {"eleventh drops oldest",
         Paths({"/0", "/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"}),
         Paths({"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case, so entries from one cannot push out or reorder those of the
        // next.
        RecentFiles recent;
        for (const std::string& path : c.added) recent.Add(path);
        EXPECT_EQ(recent.Paths(), c.expected);
    }
}

TEST(RecentFiles, ListStopsAtTheFirstMissingValue) {
    // Position 2 is left out on purpose: reading counts up from 0 and ends at the gap, so
    // "/lost.iso" at 3 is not reached.
    StoreReopen({{"0", "/old.iso"}, {"1", "/new.iso"}, {"3", "/lost.iso"}});
    auto window = StartWindow();
    EXPECT_EQ(window->Recent().Paths(), Paths({"/old.iso", "/new.iso"}));
    EXPECT_EQ(ReopenItems(*window), QStringList({"/new.iso", "/old.iso"}));
}

TEST(RecentFiles, LongPathsSurviveARestart) {
    // 611 bytes in all: the slash, 600 letters and the 10 of "/image.iso". It is added between two
    // short paths, so the check also shows that its neighbours and the order survive.
    const std::string deep = "/" + std::string(600, 'd') + "/image.iso";
    {
        auto window = StartWindow();
        window->AddRecentFile("/first.iso");
        window->AddRecentFile(deep);
        window->AddRecentFile("/last.iso");
    }
    auto window = StartWindow();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(window->Recent().Paths(), (std::vector<std::string>{"/first.iso", deep, "/last.iso"}));
}

TEST(RecentFiles, ReopenAsksFirstAndMakesTheEntryNewest) {
    StoreReopen({{"0", "/gone.iso"}, {"1", "/other.iso"}});
    auto window = StartWindow();
    QStringList requested;
    QObject::connect(window.get(), &TISOMakerForm::openImageRequested, [&](const QString& path) { requested << path; });
    // A modified document is what makes reopening ask first; the two answers below rely on that
    // question.
    window->Document().MarkModified();
    testsupport::AnswerNextModal("Cancel");
    // The menu is newest first, so index 1 is "/gone.iso", the older entry. Cancel must stop
    // before the open is requested and leave the order alone, so the same index is right again
    // below.
    window->findChild<QMenu*>("Reopen1")->actions().value(1)->trigger();
    EXPECT_TRUE(requested.isEmpty());
    // Both answers are queued before the trigger, in the order the boxes appear: No to the
    // question, then OK to the error.
    testsupport::AnswerNextModal("No");
    testsupport::AnswerNextModal("OK");  // the open's error box: nothing is there
    window->findChild<QMenu*>("Reopen1")->actions().value(1)->trigger();
    EXPECT_EQ(requested, QStringList({"/gone.iso"}));
    // The entry becomes the newest even though its open failed, and the menu is rebuilt to match.
    EXPECT_EQ(window->Recent().Paths(), Paths({"/other.iso", "/gone.iso"}));
    EXPECT_EQ(ReopenItems(*window), QStringList({"/gone.iso", "/other.iso"}));
}

}  // namespace
