// The main window's keys of the settings file: loaded values from files of
// known content, and the file written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "marlow/app/settings_tables.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "tests/support/fixtures.h"

namespace {

// Each test gets a new fixture object and with it a scratch folder of its own. The environment
// variable must point there before anything is loaded or saved, and it is removed afterwards so
// that it does not reach later tests.
class SettingsTables : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("MARLOW_CONFIG_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("MARLOW_CONFIG_DIR"); }
    void WriteIni(const std::string& text) { testsupport::WriteTextFile(dir_ / "tlv.ini", text); }
    testsupport::ScratchDir dir_;
};

TEST_F(SettingsTables, EmptyFileGivesTheDefaults) {
    WriteIni("");
    const TMainSettings s = LoadSettings();
    const TLayoutSettings l = LoadLayout();
    // With no saved placement the window takes the work area and opens maximised.
    EXPECT_TRUE(l.OnWorkArea);
    EXPECT_EQ(l.State, kWindowMaximized);
    EXPECT_EQ(l.ViewStyle, 5);
    EXPECT_EQ(s.ViewModeInDiskMode, 5);
    EXPECT_EQ(s.ViewModeInFileMode, 5);
    EXPECT_TRUE(l.LeftVisible);
    EXPECT_TRUE(l.AddressBar);
    EXPECT_FALSE(l.FileTree);
    EXPECT_TRUE(l.PreviewPanel);
    EXPECT_EQ(l.LeftWidth, 305);
    EXPECT_EQ(l.ColumnWidths[0], 250);
    // Name, type, size, created and modified.
    const std::array<bool, 8> columns = {true, true, true, true, true, false, false, false};
    EXPECT_EQ(s.ColumnVisible, columns);
    EXPECT_TRUE(s.KnownPaths.empty());
    EXPECT_FALSE(s.ShowDeleted);
    EXPECT_TRUE(s.ShowExisting);
    EXPECT_TRUE(s.ShowPhysicalDrives);
}

TEST_F(SettingsTables, FileValuesLoaded) {
    struct Case {
        const char* name;
        const char* ini;
        // A plain function pointer, so the lambdas below cannot capture anything and work just
        // from the two loaded objects.
        void (*check)(const TMainSettings&, const TLayoutSettings&);
    } cases[] = {
        {"column 5 stays hidden", "[main]\nshow_col_5=1\nshow_col_7=1\n",
         [](const TMainSettings& s, const TLayoutSettings&) {
             // Column 0 is shown without a key and column 5 stays hidden in spite of its key.
             // Columns 1 to 4 have no key here and come out hidden, although an empty file shows
             // them.
             const std::array<bool, 8> columns = {true, false, false, false, false, false, false, true};
             EXPECT_EQ(s.ColumnVisible, columns);
         }},
        {"-99 ignores the other window keys",
         "[main]\nfmMain.top=-99\nfmMain.left=7\nfmMain.width=300\nfmMain.wsMaximized=0\n",
         [](const TMainSettings&, const TLayoutSettings& l) {
             // A top of -99 stands for "no placement": the left of 7 gives way to the default 50,
             // and wsMaximized=0 does not stop the window from opening maximised.
             EXPECT_TRUE(l.OnWorkArea);
             EXPECT_EQ(l.Left, 50);
             EXPECT_EQ(l.State, kWindowMaximized);
         }},
        {"a placement, missing keys defaulted", "[main]\nfmMain.top=10\nfmMain.width=640\n",
         [](const TMainSettings&, const TLayoutSettings& l) {
             // A usable top is what makes the placement count. Left and height then fall back to
             // 50 and 600, and without a wsMaximized key the state is normal and not maximised.
             EXPECT_FALSE(l.OnWorkArea);
             EXPECT_EQ(l.Top, 10);
             EXPECT_EQ(l.Left, 50);
             EXPECT_EQ(l.Height, 600);
             EXPECT_EQ(l.Width, 640);
             EXPECT_EQ(l.State, kWindowNormal);
         }},
        {"saved minimised opens maximised", "[main]\nfmMain.top=1\nfmMain.wsMaximized=1\n",
         [](const TMainSettings&, const TLayoutSettings& l) { EXPECT_EQ(l.State, kWindowMaximized); }},
        {"Main and main are one section; not a number keeps the default",
         "[Main]\nviewmodeindiskmode=3\nfmMain.top=x\ncol_0=9\nCOL_4=77\n",
         [](const TMainSettings& s, const TLayoutSettings& l) {
             // Key names ignore case as the section name does. The top of "x" counts as missing,
             // which leaves the window on the work area. The width 9 for column 0 is not taken,
             // while 77 for column 4 is.
             EXPECT_EQ(s.ViewModeInDiskMode, 3);
             EXPECT_TRUE(l.OnWorkArea);
             EXPECT_EQ(l.ColumnWidths[0], 250);
             EXPECT_EQ(l.ColumnWidths[4], 77);
         }},
        {"start overrides", "[main]\nShowDeleted=1\nShowExisting=0\nShowPhysicalDrives=0\n",
         [](const TMainSettings& s, const TLayoutSettings&) {
             // These three values do not follow the file at load: each key holds the opposite of
             // what is expected here.
             EXPECT_FALSE(s.ShowDeleted);
             EXPECT_TRUE(s.ShowExisting);
             EXPECT_TRUE(s.ShowPhysicalDrives);
         }},
        {"leftvisible read only without the folder tree", "[main]\nfiletree=1\nleftvisible=0\n",
         [](const TMainSettings&, const TLayoutSettings& l) { EXPECT_TRUE(l.LeftVisible); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        // Both loaders run again for every case, so the values must come from the file just
        // written and not from an earlier load.
        c.check(LoadSettings(), LoadLayout());
    }
}

TEST_F(SettingsTables, AddressHistoryReads21AndWrites20) {
    std::string ini = "[KnowPath]\n";
    // Writes keys 0 to 22 as "/p0" to "/p22", except key 3, which gets an empty value.
    for (int i = 0; i <= 22; ++i) ini += std::to_string(i) + (i == 3 ? "=" : "=/p" + std::to_string(i)) + "\n";
    WriteIni(ini);
    std::vector<std::string> paths = LoadSettings().KnownPaths;
    ASSERT_EQ(paths.size(), 20u);  // keys 0..20 less the empty 3; 21 and 22 are never read
    EXPECT_EQ(paths.front(), "/p0");
    EXPECT_EQ(paths.back(), "/p20");

    // The list now has 21 paths, one more than is written. As "/p3" was missing, the later paths
    // moved up by one: "/p4" goes to key 3 and "/p20" to key 19, and "/extra" at index 20 is
    // dropped.
    paths.push_back("/extra");
    ASSERT_TRUE(SaveKnownPaths(paths));
    EXPECT_EQ(SettingsReadString("KnowPath", "3", "?"), "/p4");
    EXPECT_EQ(SettingsReadString("KnowPath", "19", "?"), "/p20");
    EXPECT_EQ(SettingsReadString("KnowPath", "20", "?"), "/p20");  // left as it stood
    ASSERT_TRUE(SaveKnownPaths({"/only"}));
    EXPECT_EQ(SettingsReadString("KnowPath", "0", "?"), "/only");
    // A shorter list must blank the old keys behind it, or "/p1" would come back at the next load.
    // An empty answer instead of the fallback "?" shows that the key is still there.
    EXPECT_EQ(SettingsReadString("KnowPath", "1", "?"), "");
}

TEST_F(SettingsTables, SaveWritesWhatLoadReadsBack) {
    WriteIni("[main]\nShowPhysicalDrives=0\nFirst=1\nLostFilesHint=0\n");
    // The 0 stored for ShowPhysicalDrives is overridden at load, which is why the save below
    // writes 1 for it.
    TMainSettings s = LoadSettings();
    s.ShowDeleted = true;  // as it was when closing
    s.BeepOnErrors = true;
    s.ViewModeInFileMode = 2;
    s.ColumnVisible = {true, false, true, false, false, true, true, false};
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(SettingsReadString("main", "ShowDeleted", ""), "1");
    EXPECT_EQ(SettingsReadString("main", "ShowPhysicalDrives", ""), "1");
    EXPECT_EQ(SettingsReadString("main", "First", ""), "0");
    EXPECT_EQ(SettingsReadString("main", "LostFilesHint", ""), "0");  // never written
    // Column 5 is written as it was set. Keeping it hidden is the loader's work, as the case
    // "column 5 stays hidden" shows.
    EXPECT_EQ(SettingsReadString("main", "show_col_5", ""), "1");
    EXPECT_EQ(SettingsReadString("main", "show_col_4", ""), "0");
    const TMainSettings again = LoadSettings();
    EXPECT_TRUE(again.BeepOnErrors);
    EXPECT_EQ(again.ViewModeInFileMode, 2);
    EXPECT_FALSE(again.ColumnVisible[kPrognosisColumn]);
    EXPECT_TRUE(again.ColumnVisible[6]);
    ASSERT_TRUE(SettingsWriteString("Main", "ShowDebugMsg", "1"));  // the same section as "main"
    ASSERT_TRUE(SettingsWriteString("main", "FatAdvSearch", "0"));
    // Loading also sets two switches kept outside the settings object, which the next two lines
    // read through their own functions.
    EXPECT_TRUE(LoadSettings().ShowDebugMsg);
    EXPECT_TRUE(LogShowCategories());
    EXPECT_FALSE(FatAdvSearch());
    // Both switches belong to the process and not to the fixture, so they are set back by hand;
    // otherwise they would carry over into later tests.
    SetLogShowCategories(false);
    SetFatAdvSearch(true);

    TLayoutSettings l;
    l.OnWorkArea = false;
    l.Top = 20;
    l.Width = 1024;
    // A minimised window is written as wsMaximized=1, so it comes back maximised and not
    // minimised.
    l.State = kWindowMinimized;
    l.ColumnWidths[3] = 90;
    l.LeftVisible = LeftVisibleFlag(false, 300, true, 21);
    ASSERT_TRUE(SaveLayout(l));
    EXPECT_EQ(SettingsReadString("main", "fmMain.wsMaximized", ""), "1");
    const TLayoutSettings back = LoadLayout();
    EXPECT_FALSE(back.OnWorkArea);
    EXPECT_EQ(back.Width, 1024);
    EXPECT_EQ(back.State, kWindowMaximized);
    EXPECT_EQ(back.ColumnWidths[3], 90);
    EXPECT_TRUE(back.LeftVisible);
}

// The arguments are two pairs of a visible flag and a width, and one good pair is enough. A pair
// counts when its flag is set and its width is above 20: 20 fails and 21 passes, and a width of
// 500 does not help when the flag is off.
TEST_F(SettingsTables, LeftVisibleNeedsAStripWiderThan20) {
    EXPECT_FALSE(LeftVisibleFlag(true, 20, true, 20));
    EXPECT_TRUE(LeftVisibleFlag(true, 21, false, 0));
    EXPECT_TRUE(LeftVisibleFlag(false, 500, true, 21));
    EXPECT_FALSE(LeftVisibleFlag(false, 500, false, 500));
}

TEST_F(SettingsTables, ResetWarningsDeletesTheSection) {
    WriteIni("[MessageBox]\nx=1\n[main]\nleftw=10\n");
    EXPECT_TRUE(HasWarningsToReset());
    ASSERT_TRUE(ResetWarnings());
    EXPECT_FALSE(HasWarningsToReset());
    // The other section must survive the reset, so its width of 10 is still read instead of the
    // default 305.
    EXPECT_EQ(LoadLayout().LeftWidth, 10);
}

TEST_F(SettingsTables, UnwritableFolderLosesNothingInMemory) {
    // A regular file where the folder should be: no user, root included, can
    // create the settings file below it.
    testsupport::WriteTextFile(dir_ / "blocker", "x");
    ::setenv("MARLOW_CONFIG_DIR", (dir_ / "blocker" / "marlow").c_str(), 1);
    // Loading from a folder that cannot exist gives the defaults and does not fail.
    TMainSettings s = LoadSettings();
    s.ViewModeInDiskMode = 1;
    s.KnownPaths = {"/a"};
    // Both saves must report the failure through their result and leave the caller's values
    // untouched, as the checks after them show.
    EXPECT_FALSE(SaveSettings(s));
    EXPECT_FALSE(SaveKnownPaths(s.KnownPaths));
    EXPECT_EQ(s.ViewModeInDiskMode, 1);
    EXPECT_EQ(s.KnownPaths.size(), 1u);
    // A new load gives the default 5 again, so the failed save left nothing behind that could be
    // read as a setting.
    EXPECT_EQ(LoadSettings().ViewModeInDiskMode, 5);
}

}  // namespace
