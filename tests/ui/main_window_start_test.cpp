// The main window's life: start-up with its work folder, the size gauge, the
// pages, closing with unsaved work, the view toggles and the About items.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/disk_image_document.h"
#include "document/image_document.h"
#include "imagemodel/preferences.h"
#include "platform/registry.h"
#include "platform/user_page.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/menu_tool_tip.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/stand_in_opener.h"
#include "ui/dialogs/about_form.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/fatal_error.h"
#include "ui/main/main_window.h"
#include "ui/main/user_page_url.h"

namespace fs = std::filesystem;

namespace {

// The lookup goes by Qt object name. A missing label yields a text such as "<no fcLabel1>" and not
// a null pointer, so a renamed label fails the comparison with its name in the message.
QString LabelText(TISOMakerForm& window, const char* name) {
    auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

// Puts one link under the registry key that holds the addresses of the menu items, creating the
// key if need be. The tests call it before they build the window, or before the error box that
// needs the address. A failed ASSERT here returns from this helper alone; the calling test runs on
// with the failure recorded.
void StoreLink(const char* item, const char* link) {
    platform::RegKey key;
    ASSERT_EQ(platform::CreateRegistryKey("SOFTWARE\\Quarnell\\Links", key), platform::kRegSuccess);
    ASSERT_EQ(platform::SetRegistryString(key, item, link), platform::kRegSuccess);
    platform::CloseRegistryKey(key);
}

// Folders directly inside base.
std::vector<fs::path> FoldersIn(const fs::path& base) {
    // Plain files are passed over and the search does not descend, so an empty result means no
    // folder is left at this level, whatever files lie there.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.is_directory()) folders.push_back(entry.path());
    return folders;
}

// Start-up and shutdown are checked in one pass: the preferences name the folder first, the window
// then makes its work folder below it, and the destructor has to take that folder and the
// registered clean-up folder away again.
TEST(MainWindowStart, OpensOnTheDataPageAndTakesItsFoldersAlong) {
    testsupport::ScratchDir temp;
    Preferences prefs;
    SetDefaultPreferences(prefs);
    std::strncpy(prefs.TempLocation, temp.path().c_str(), sizeof prefs.TempLocation - 1);
    // The preferences have to be stored before the window is built, because the constructor is
    // given nothing and the choice of location can reach it through the stored settings alone.
    ASSERT_EQ(SavePreferences(prefs), 0);
    const fs::path cleanup = temp / "extracted";
    // The clean-up folder gets a subfolder with a file in it, so a removal that copes with empty
    // folders alone would leave it behind and fail the last check.
    fs::create_directories(cleanup / "inner");
    testsupport::WriteTextFile(cleanup / "inner" / "file.txt", "x");
    {
        TISOMakerForm window;
        window.show();
        EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file");
        EXPECT_EQ(window.CurrentPageKind(), kDataPage);
        EXPECT_TRUE(window.PageGroup(kDataPage)->isVisible());
        EXPECT_EQ(LabelText(window, "CapabilityLabel"), "Total Size: 0M");
        EXPECT_EQ(LabelText(window, "fcLabel1"), "Max. 700M (10G for DVD)");
        EXPECT_FALSE(window.Document().IsModified());
        // The work folder lies under the chosen location.
        ASSERT_FALSE(window.WorkFolder().empty());
        EXPECT_EQ(fs::path(window.WorkFolder()).parent_path(), temp.path());
        EXPECT_TRUE(fs::is_directory(window.WorkFolder()));
        window.AddExitCleanupFolder(cleanup.string());
        // "My Computer" is the home folder.
        EXPECT_EQ(window.Explorer()->CurrentFolder(), QString::fromStdString(testsupport::ScratchHome().string()));
        testsupport::SaveScreenshot(window, "data-page");
    }
    // This stands after the inner block because the folders go when the window is destroyed. The
    // clean-up folder lies in the same place as the work folder, so one listing covers both.
    EXPECT_TRUE(FoldersIn(temp.path()).empty()) << "work folder or clean-up folder left behind";
}

TEST(MainWindowStart, WorkFolderFallsBackToTheSystemTemporaryFolder) {
    testsupport::ScratchDir temp;
    // The variable must be set before the window is built, since the work folder already exists
    // once the constructor is done. It is cleared again afterwards, as the environment belongs to
    // the whole test process and later tests would otherwise inherit a folder that is gone.
    setenv("TMPDIR", temp.path().c_str(), 1);
    std::string work;
    {
        TISOMakerForm window;
        // The path is copied out because it is needed after the window's end, when the folder must
        // no longer exist.
        work = window.WorkFolder();
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(fs::path(work).parent_path(), temp.path());
    EXPECT_FALSE(fs::exists(work));
}

// The document takes as many sectors as sparse host files of that size add
// to a new image; their data is never read. No piece reaches 4 GiB, the
// largest file the image's default level takes.
void FillDocumentTo(ImageDocument& document, const fs::path& folder, uint64_t sectors) {
    // One piece is 1,000,000 * 2048 = 2,048,000,000 bytes, well below the 4 GiB limit. A target of
    // 6,000,000 sectors therefore takes six pieces, the last one shorter by what the new image
    // already uses.
    constexpr uint64_t kPieceSectors = 1000000;
    // Starting from a new image drops the files of the case before, so the count of used sectors
    // begins afresh and the same filler names can be used again.
    ASSERT_EQ(document.New(), kErrSuccess);
    ASSERT_GE(sectors, document.UsedSectors());
    for (int piece = 0; document.UsedSectors() < sectors; ++piece) {
        const fs::path file = folder / ("filler" + std::to_string(piece) + ".bin");
        // The stream only creates the file, because resize_file needs one that exists. Growing it
        // afterwards writes no data, which keeps even the 12 GB case quick and small on disk.
        std::ofstream(file).close();
        // The size is worked out anew in each round from what the document reports, so sectors the
        // image needs for itself are counted in and not overshot.
        fs::resize_file(file, std::min(sectors - document.UsedSectors(), kPieceSectors) * 2048);
        ASSERT_EQ(document.AddHostFiles(file.string(), {}).code, kErrSuccess);
    }
    // The loop alone guarantees no less than the target. This check makes it exact, which the
    // cases on either side of 360000 depend on.
    ASSERT_EQ(document.UsedSectors(), sectors);
}

// The cases sit on the boundary where the gauge changes its scale: 359999 sectors still count
// against the CD limit, 360000 already against the DVD limit. Sizes are cut to whole megabytes at
// 512 sectors each: 360000 / 512 = 703.125 gives 703M, and 6000000 / 512 = 11718.75 gives 11718M.
TEST(MainWindowStart, SizeGaugeFollowsTheUsedSectors) {
    struct Case {
        uint64_t used;  // 0: a new image as it starts
        const char* size;
        const char* limit;
        int maximum;
    };
    const Case cases[] = {
        {0, "Total Size: 0M", "Max. 700M (10G for DVD)", 360000},
        {359999, "Total Size: 703M", "Max. 700M (10G for DVD)", 360000},
        {360000, "Total Size: 703M", "Max. 10G (DVD image)", 5247000},
        {5247000, "Total Size: 10248M", "Max. 10G (DVD image)", 5247000},
        // Past the DVD's end the gauge stands full.
        {6000000, "Total Size: 11718M", "Max. 10G (DVD image)", 5247000},
    };
    testsupport::ScratchDir folder;
    TISOMakerForm window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        ImageDocument& document = window.Document();
        if (c.used) FillDocumentTo(document, folder.path(), c.used);
        else ASSERT_EQ(document.New(), kErrSuccess);
        // The number is read back because a new image need not start at zero sectors; the first
        // case then compares the gauge with whatever the empty image takes.
        const uint64_t used = document.UsedSectors();
        EXPECT_EQ(document.SectorSize(), 2048u);
        window.UpdateCapacityDisplay();
        EXPECT_EQ(LabelText(window, "CapabilityLabel"), c.size);
        EXPECT_EQ(LabelText(window, "fcLabel1"), c.limit);
        auto* gauge = window.findChild<QProgressBar*>("CapabilityProgressBar");
        EXPECT_EQ(gauge->maximum(), c.maximum);
        // The expected value is capped at the maximum: 6000000 used sectors must show as 5247000,
        // while 359999 stays as it is. The minimum is taken in 64 bits before the cast to int.
        EXPECT_EQ(gauge->value(), static_cast<int>(std::min<uint64_t>(used, c.maximum)));
    }
}

TEST(MainWindowStart, TheTimerMarksAModifiedImageOnce) {
    TISOMakerForm window;
    // Marking the document does not touch the window, so at this point the caption is still the
    // old one and just the timer can change it.
    window.Document().MarkModified();
    // The 500 ms refresh picks the change up without being asked.
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), QString("Quarnell Maker - New image file*"), testsupport::kHungTestMs);
    // A second refresh on an image already marked must leave the caption as it is; appending the
    // asterisk on each refresh would give two of them here.
    window.UpdateCapacityDisplay();
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - New image file*");
}

// All kinds are shown one after another in the same window, so each case also proves that the
// groups of the page before are hidden again. Both Video CD kinds report the data page as current
// and differ from it by the extra group and the missing burn button.
TEST(MainWindowStart, PagesShowTheirGroups) {
    struct Case {
        int kind;
        int current;
        bool data, videoCd, disk, audio, burnButton;
    };
    const Case cases[] = {
        {kDiskPage, kDiskPage, false, false, true, false, false},
        {kVideoCdPage, kDataPage, true, true, false, false, false},
        {kSuperVideoCdPage, kDataPage, true, true, false, false, false},
        {kAudioPage, kAudioPage, false, false, false, true, false},
        {kDvdVideoPage, kDataPage, true, false, false, false, true},
        {kDataPage, kDataPage, true, false, false, false, true},
    };
    TISOMakerForm window;
    // Child widgets of a window that is not shown report themselves as invisible, so without this
    // call the visibility checks could not tell the pages apart.
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        window.ShowPage(c.kind);
        EXPECT_EQ(window.CurrentPageKind(), c.current);
        EXPECT_EQ(window.PageGroup(kDataPage)->isVisible(), c.data);
        EXPECT_EQ(window.VideoCdGroup()->isVisible(), c.videoCd);
        EXPECT_EQ(window.PageGroup(kDiskPage)->isVisible(), c.disk);
        EXPECT_EQ(window.PageGroup(kAudioPage)->isVisible(), c.audio);
        // The test is for existence, not visibility: on pages without the button no child of that
        // name may be found at all.
        EXPECT_EQ(window.findChild<QToolButton*>("BurnCompilationButton") != nullptr, c.burnButton);
        testsupport::SaveScreenshot(window, "page-" + std::to_string(c.kind));
    }
}

// On the disk page the labels count in kilobytes, and the limit comes from the volume itself. The
// test reads both numbers back from the label texts and then checks that adding a file moves them.
TEST(MainWindowStart, TheDiskPageGaugeShowsTheVolumeInKilobytes) {
    testsupport::ScratchDir folder;
    TISOMakerForm window;
    window.NewDiskImage(0);
    ASSERT_NE(window.DiskDocument(), nullptr);
    // "Total Size: 1,234K" -> 1234
    auto kilobytes = [&](const char* label, const char* prefix) {
        // The prefix is cut by its length, then the K and the thousands separators go: "Total
        // Size: 1,234K" loses 12 characters, leaving "1,234K", then "1,234", then "1234". A text
        // that is not a number gives 0, which the range checks below catch for the limit.
        QString text = LabelText(window, label);
        EXPECT_TRUE(text.startsWith(prefix) && text.endsWith("K")) << text.toStdString();
        return text.mid(int(strlen(prefix))).chopped(1).remove(',').toULongLong();
    };
    window.UpdateCapacityDisplay();
    const uint64_t before = kilobytes("CapabilityLabel", "Total Size: ");
    const uint64_t room = kilobytes("fcLabel1", "Max. ");
    // A 1.44 MB floppy's data area, less what its tables take.
    EXPECT_GT(room, 1380u);
    EXPECT_LE(room, 1440u);
    testsupport::WriteTextFile(folder / "big.bin", std::string(300 * 1024, 'd'));
    // The file goes straight into the document, at the volume's root, so the labels follow only
    // with the refresh on the next line.
    ASSERT_EQ(window.DiskDocument()->AddHostPath("\\", (folder / "big.bin").string()), 0);
    window.UpdateCapacityDisplay();
    // The file holds exactly 300 KB, but a volume hands out space in whole units and may need room
    // for the entry, hence at least and not exactly 300 more.
    EXPECT_GE(kilobytes("CapabilityLabel", "Total Size: "), before + 300);
    EXPECT_GT(window.findChild<QProgressBar*>("CapabilityProgressBar")->value(), 0);
}

// Each row gives the state before closing, the answer to the question, and what must come of it.
// The window may close only if nothing was modified, the answer was No, or a save succeeded; a
// failed or cancelled save must keep it open, or the work would be lost.
TEST(MainWindowStart, ClosingAsksAboutUnsavedWork) {
    struct Case {
        const char* name;
        bool modified;
        const char* answer;  // null: no question expected
        int saveResult;      // -1: no save command, else its answer
        bool closes;
        int saves;
    };
    const Case cases[] = {
        {"unmodified", false, nullptr, -1, true, 0},
        {"cancel", true, "Cancel", 1, false, 0},
        {"no", true, "No", 1, true, 0},
        {"yes, saved", true, "Yes", 1, true, 1},
        {"yes, save failed", true, "Yes", 0, false, 1},
        {"yes, Save As cancelled", true, "Yes", -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TISOMakerForm window;
        window.show();
        int saves = 0;
        // The replacement save command counts its calls and reports success for 1 alone. With -1
        // none is set, so the window's own save runs and saves stays 0.
        if (c.saveResult >= 0) window.SetSaveCommand([&saves, &c] { ++saves; return c.saveResult == 1; });
        if (c.modified) window.Document().MarkModified();
        // The counter runs on through the whole program, so the test compares the difference and
        // not the value itself.
        const int before = testsupport::ModalsSeen();
        if (c.answer) testsupport::AnswerNextModal(c.answer);
        // The window's own Save asks a new image's name; Cancel there keeps it.
        const bool ownSave = c.saveResult < 0 && c.answer && std::string(c.answer) == "Yes";
        // Answers are used up in the order they were queued: "Yes" goes to the question, and this
        // one to the dialog that asks for the file name.
        if (ownSave) testsupport::AnswerNextModal("CancelBtn");
        EXPECT_EQ(window.close(), c.closes);
        EXPECT_EQ(window.isVisible(), !c.closes);
        EXPECT_EQ(saves, c.saves);
        // No question gives 0, an ordinary question 1, and "Yes" with the window's own save 2, the
        // question and the name dialog. An unexpected extra box fails here.
        EXPECT_EQ(testsupport::ModalsSeen() - before, c.answer ? (ownSave ? 2 : 1) : 0);
        // With the window's own save the last box seen is the name dialog, so the wording of the
        // question can be checked just in the other cases.
        if (c.answer && !ownSave) {
            EXPECT_EQ(testsupport::LastModal().caption, "Query");
            EXPECT_EQ(testsupport::LastModal().text, "Do you want to save new image file?");
        }
    }
}

TEST(MainWindowStart, CaptionAndClosingNameTheImageAndAskEveryDocument) {
    ASSERT_TRUE(testsupport::RequireTool("xorriso"));
    testsupport::ScratchDir folder;
    fs::create_directories(folder / "tree");
    testsupport::WriteTextFile(folder / "tree" / "a.txt", "a\n");
    const fs::path image = folder / "disc.iso";
    // Paths are quoted for the shell, and the error stream is joined to the output so that a
    // failing tool explains itself in the assertion message.
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -quiet -o " + testsupport::ShellQuote(image.string()) +
                                              " " + testsupport::ShellQuote((folder / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    TISOMakerForm window;
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    // The image was opened through the document and not through a window command, so the caption
    // has to be brought up to date by hand.
    window.ShowDocumentCaption();
    EXPECT_EQ(window.windowTitle(), QString::fromStdString("Quarnell Maker - " + image.string()));
    window.Document().MarkModified();
    window.UpdateCapacityDisplay();
    EXPECT_TRUE(window.windowTitle().endsWith('*'));
    bool pageModified = true;
    // Adds a second party to the save question beside the image. The first function says whether
    // it has unsaved work; it reads pageModified by reference, so the test can switch that
    // question off later.
    window.AddCloseQuestion({[&] { return pageModified; }, [] { return QString(); }, [] { return false; }});
    // The two answers fit the order of asking: the image first, which gets "No", then the added
    // page, which gets "Cancel". The cancel decides the result although the image was already
    // answered, and the last text seen is the page's.
    testsupport::AnswerNextModal("No");
    testsupport::AnswerNextModal("Cancel");
    EXPECT_EQ(window.AskToSave(), TISOMakerForm::kAnswerCancel);
    EXPECT_EQ(testsupport::LastModal().text, "Do you want to save new image file?");
    testsupport::AnswerNextModal("No");
    // With the page out of the way, just the image asks. It asks again because the earlier "No"
    // did not clear its modified mark, and now the question names the file's path.
    pageModified = false;
    EXPECT_EQ(window.AskToSave(), TISOMakerForm::kAnswerNo);
    EXPECT_EQ(testsupport::LastModal().text, QString::fromStdString("Do you want to save " + image.string() + "?"));
}

TEST(MainWindowStart, ViewTogglesAndResizeRules) {
    TISOMakerForm window;
    window.show();
    auto* explorer = window.Explorer();
    auto* button = window.findChild<QToolButton*>("ExploreToolButton");
    auto* item = window.findChild<QAction*>("Explorer1");
    // The starting state is asserted since the clicks below toggle: from another start they would
    // check the opposite of what they say.
    ASSERT_TRUE(explorer->isVisible() && button->isChecked() && item->isChecked());
    // The button and the menu item are two controls for one state. The test switches off by the
    // button and on by the item, checking the other control after each, so both directions of the
    // link are covered.
    button->click();
    EXPECT_FALSE(explorer->isVisible());
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(explorer->isVisible());
    EXPECT_TRUE(button->isChecked());

    auto* toolBar = window.findChild<QToolBar*>("ISOToolBar");
    window.findChild<QAction*>("Toolbar1")->trigger();
    EXPECT_FALSE(toolBar->isVisible());
    EXPECT_FALSE(window.findChild<QAction*>("Toolbar1")->isChecked());
    // The tool bar is brought back because the measurements below read its width and the places of
    // the gauge and label on it.
    window.findChild<QAction*>("Toolbar1")->trigger();

    auto* status = window.findChild<QStatusBar*>("ISOStatusBar");
    auto* gauge = window.findChild<QProgressBar*>("CapabilityProgressBar");
    auto* limit = window.findChild<QLabel*>("fcLabel1");
    // The gauge is at most 472 narrower than the bar, and gives way so the
    // limit label stays on the bar.
    for (int width : {2400, 1200, 800, 640}) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        // Layouts settle through posted events, so the geometry is read only after they have been
        // handled.
        QApplication::processEvents();
        EXPECT_EQ(window.findChild<QLabel*>("StatusPanel0")->width(), status->width() - 329);
        // For a tool bar 800 wide the gauge may take up to 328. Below a width of 472 the
        // difference would be negative, so the bound stops at 0.
        EXPECT_LE(gauge->width(), std::max(0, toolBar->width() - 472));
        EXPECT_TRUE(limit->isVisible());
        EXPECT_LE(limit->geometry().right(), toolBar->width());
    }
    // The loop ends at width 640, so this checks the narrowest case: the gauge gives way but does
    // not vanish.
    EXPECT_GT(gauge->width(), 0);
    testsupport::SaveScreenshot(window, "narrow");
}

TEST(MainWindowStart, WebItemsFollowTheirLinks) {
    StoreLink("OnlineHelp1", "https://example.org/help");
    StoreLink("HowTo18", "https://example.org/more");
    StoreLink("ProductSupport1", "help@example.org");
    StoreLink("QuarnellHomePage1", "www.example.org/home");
    // Only web and mail addresses open: a setting naming a local file, a
    // program or another handler leaves its item disabled.
    StoreLink("MP3CDMaker1", "file:///etc/passwd");
    StoreLink("TranslateHelp1", "/usr/bin/xterm");
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    // The launcher is shared by the whole program and recorder is a local object, so the previous
    // one must be put back before the test ends. The window lives in the inner block and is gone
    // by then.
    DesktopLauncher* previous = SetDesktopLauncher(&recorder);
    {
        TISOMakerForm window;
        for (const char* name : {"MP3CDMaker1", "TranslateHelp1"}) {
            EXPECT_FALSE(window.findChild<QAction*>(name)->isEnabled()) << name;
            // Triggering a disabled action does nothing. These two calls prove it through the
            // total below: four launches, none of them from this loop.
            window.findChild<QAction*>(name)->trigger();
        }
        for (const char* name : {"OnlineHelp1", "HowTo18", "ProductSupport1", "QuarnellHomePage1"}) {
            ASSERT_TRUE(window.findChild<QAction*>(name)->isEnabled()) << name;
            window.findChild<QAction*>(name)->trigger();
        }
    }
    SetDesktopLauncher(previous);
    ASSERT_EQ(recorder.launches().size(), 4u);
    EXPECT_EQ(recorder.launches()[0].target, "https://example.org/help");
    EXPECT_EQ(recorder.launches()[1].target, "https://example.org/more");
    EXPECT_TRUE(recorder.launches()[2].target.startsWith("mailto:help@example.org?subject=")) << recorder.launches()[2].target.toStdString();
    EXPECT_EQ(recorder.launches()[3].target, "http://www.example.org/home");
}

// A web item greyed for want of a usable address says why when the pointer
// rests on it in its menu.
TEST(MainWindowStart, GreyedWebItemsSayWhy) {
    StoreLink("MP3CDMaker1", "file:///etc/passwd");
    StoreLink("TranslateHelp1", "/usr/bin/xterm");
    const QString unset = "No address is set for this item (the value \"%1\" under \"SOFTWARE\\Quarnell\\Links\" "
                          "in the settings).";
    const struct {
        const char* item;
        QString reason;
    } cases[] = {
        {"MP3CDMaker1", "\"file:///etc/passwd\" is not a web or mail address."},
        {"TranslateHelp1", "\"/usr/bin/xterm\" is not a web or mail address."},
        {"OnlineHelp1", unset.arg("OnlineHelp1")},
        {"ProductSupport1", unset.arg("ProductSupport1")},
        {"HowTo18", unset.arg("HowTo18")},
    };
    TISOMakerForm window;
    for (const auto& c : cases) {
        QAction* item = window.findChild<QAction*>(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_FALSE(item->isEnabled()) << c.item;
        QMenu* menu = nullptr;
        // An action can sit in several places, such as a menu and a tool bar. The cast gives null
        // for whatever is not a menu, so the first menu is taken.
        for (QObject* shown : item->associatedObjects())
            if (!menu) menu = qobject_cast<QMenu*>(shown);
        ASSERT_NE(menu, nullptr) << c.item;
        EXPECT_EQ(testsupport::MenuToolTipAt(*menu, item), c.reason) << c.item;
    }
}

// Help opens the user page that ships beside the program, and each "How to
// ..." item the heading of that page that tells how; without the page they
// are disabled and say why.
TEST(MainWindowStart, HelpAndHowToOpenTheShippedPage) {
    const fs::path page = platform::UserPagePath("quarnell");
    ASSERT_FALSE(page.empty()) << platform::UserPageFolder();
    const std::string html = testsupport::ReadTextFile(page);
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    DesktopLauncher* previous = SetDesktopLauncher(&recorder);
    // Help1 stands first and the numbered items follow, so an index in this list is also the index
    // of the launch. HowTo18 is left out as it follows a web link from the settings.
    std::vector<std::string> items = {"Help1"};
    for (int i = 1; i <= 17; ++i) items.push_back("HowTo" + std::to_string(i));
    {
        TISOMakerForm window;
        for (const std::string& name : items) {
            QAction* item = window.findChild<QAction*>(QString::fromStdString(name));
            ASSERT_NE(item, nullptr) << name;
            EXPECT_TRUE(item->isEnabled()) << name;
            item->trigger();
        }
    }
    // The sizes must agree before the loop pairs launches with items; one missing launch would
    // shift the rest.
    ASSERT_EQ(recorder.launches().size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const QUrl url(recorder.launches()[i].target);
        SCOPED_TRACE(items[i] + " " + url.toString().toStdString());
        EXPECT_EQ(url.toLocalFile().toStdString(), page.string());
        // Index 0 is Help1, which opens the page at its top; the others must carry an anchor, and
        // the page must hold a heading with that name.
        EXPECT_EQ(url.hasFragment(), i > 0);
        if (i > 0) {
            EXPECT_NE(html.find("<a name=\"" + url.fragment().toStdString() + "\">"), std::string::npos);
        }
    }

    testsupport::ScratchDir empty;
    // The page folder is a setting of the whole process, so it is pointed at an empty folder
    // before the second window is built and reset below for the tests that follow.
    platform::SetUserPageFolder(empty.path());
    testsupport::LaunchRecorder<DesktopLauncher> missing;
    // The returned launcher is the first recorder and is ignored on purpose; previous still holds
    // the one from before the test, and that is restored at the end.
    SetDesktopLauncher(&missing);
    {
        TISOMakerForm window;
        for (const auto& [name, menu] : {std::pair{"Help1", "About1"}, std::pair{"HowTo6", "Tutorials1"}}) {
            QAction* item = window.findChild<QAction*>(name);
            EXPECT_FALSE(item->isEnabled()) << name;
            // A greyed item never shows its status tip: the menu shows the
            // reason when the pointer rests on it.
            const QString shown = testsupport::MenuToolTipAt(*window.findChild<QMenu*>(menu), item);
            EXPECT_EQ(shown, MissingUserPageHint("quarnell")) << name;
            EXPECT_TRUE(shown.contains((empty.path() / "quarnell.html").c_str())) << shown.toStdString();
            item->trigger();
        }
    }
    platform::SetUserPageFolder({});
    SetDesktopLauncher(previous);
    EXPECT_TRUE(missing.launches().empty());
}

// Whether an opener the window watches still runs or its end is still to be
// taken: the window keeps it as a process of the application until then.
bool OpenerWatched() {
    // Just the direct children of the application count; a process owned by some other object is
    // not one the window watches.
    const QList<QProcess*> processes = qApp->findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(processes.begin(), processes.end(),
                       [](const QProcess* process) { return process->program() == "xdg-open"; });
}

// Help goes through the desktop's opener, which is handed the page at its
// heading; where no program opens it (a desktop without a browser), a box
// says so and where the page lies.
TEST(MainWindowStart, HelpSaysWhereThePageLiesWhenNoProgramOpensIt) {
    const fs::path page = platform::UserPagePath("quarnell");
    ASSERT_FALSE(page.empty()) << platform::UserPageFolder();
    testsupport::ScratchDir dir;
    TISOMakerForm window;
    {
        testsupport::StandInOpener opener(dir / "records", testsupport::StandInOpener::Kind::kRecords);
        const int seen = testsupport::ModalsSeen();
        window.findChild<QAction*>("HowTo6")->trigger();
        // The opener is a process of its own, so its record appears some time after the trigger.
        // Waiting for a whole line avoids reading half an address.
        ASSERT_TRUE(QTest::qWaitFor([&] { return opener.WholeLines() > 0; }, testsupport::kHungTestMs));
        const QUrl handed(QString::fromStdString(testsupport::ReadTextFile(opener.Record())).trimmed());
        EXPECT_EQ(handed.toLocalFile().toStdString(), page.string());
        EXPECT_EQ(handed.fragment(), "how-to-burn-iso-file-to-cd-and-dvd");
        // The opener that found its program says nothing once its end was
        // taken (its process object goes then).
        ASSERT_TRUE(QTest::qWaitFor([] { return !OpenerWatched(); }, testsupport::kHungTestMs));
        EXPECT_EQ(testsupport::ModalsSeen(), seen);
    }
    testsupport::StandInOpener failing(dir / "fails", testsupport::StandInOpener::Kind::kFindsNothing);
    for (const char* name : {"Help1", "HowTo6"}) {
        SCOPED_TRACE(name);
        const int seen = testsupport::ModalsSeen();
        testsupport::AnswerNextModal("OK");
        window.findChild<QAction*>(name)->trigger();
        // The failure is known only when the opener has ended, so the box comes after trigger has
        // returned. The answer is queued beforehand because the box blocks until someone closes
        // it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::ModalsSeen() > seen; }, 20000));
        EXPECT_EQ(testsupport::LastModal().text.toStdString(),
                  "No program could open the help page. It is \"" + page.string() + "\".");
    }
}

// A link between the user pages leads to a page that ships and, with an
// anchor, to a heading of it; its words name no source page (NAME.md), which
// a reader of the shipped pages does not have.
TEST(UserPages, LinksLeadToShippedPagesAndHeadings) {
    // The pattern leaves out targets with a colon, so addresses with a scheme such as "https:" or
    // "mailto:" are skipped and just links between the pages remain.
    const std::regex link("href=\"([^\":]*)\"");
    int links = 0;
    for (const char* name : {"quarnell", "qcli", "marlow"}) {
        const fs::path page = platform::UserPagePath(name);
        ASSERT_FALSE(page.empty()) << name;
        const std::string html = testsupport::ReadTextFile(page);
        EXPECT_EQ(html.find(".md</span></a>"), std::string::npos) << name;
        for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it, ++links) {
            const std::string href = (*it)[1];
            SCOPED_TRACE(std::string(name) + ": " + href);
            const size_t hash = href.find('#');
            // "#top" stays on the same page, "qcli.html#top" leads to the file beside it with the
            // anchor "top", and "qcli.html" has no anchor: find then gives npos, and substr takes
            // the whole text.
            const fs::path target = hash == 0 ? page : page.parent_path() / href.substr(0, hash);
            ASSERT_TRUE(fs::is_regular_file(target));
            if (hash != std::string::npos) {
                EXPECT_NE(testsupport::ReadTextFile(target).find("<a name=\"" + href.substr(hash + 1) + "\">"),
                          std::string::npos);
            }
        }
    }
    // Without a single match the loop would check nothing and still pass, for instance if the
    // pages came to write their links differently.
    EXPECT_GT(links, 0);
}

TEST(MainWindowStart, AboutShowsTheBuildsVersion) {
    TISOMakerForm window;
    QString version;
    // The menu item does not return until the dialog is closed, so its label has to be read from
    // inside the dialog's event loop. The timer fires there; if another dialog were up, version
    // would stay empty and the last check fail.
    QTimer::singleShot(0, [&] {
        if (auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget())) {
            version = about->findChild<QLabel*>("VersionLabel")->text();
            testsupport::SaveScreenshot(*about, "about");
        }
    });
    testsupport::AnswerNextModal("Close");
    window.findChild<QAction*>("About2")->trigger();
    EXPECT_EQ(testsupport::LastModal().caption, "About Quarnell Maker");
    EXPECT_EQ(version, QString("Version %1 (Build %2)").arg(QUARNELL_VERSION, QUARNELL_BUILD));
}

// Without a support address the box just reports and is closed with OK; with one it offers a mail,
// and "Yes" hands a mailto link to the launcher. AppException returns whether it showed the box.
TEST(MainWindowStart, FatalErrorOffersMailOnlyWithASupportAddress) {
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    DesktopLauncher* previous = SetDesktopLauncher(&recorder);
    testsupport::AnswerNextModal("OK");
    EXPECT_TRUE(AppException("disk full"));
    EXPECT_EQ(testsupport::LastModal().caption, "Quarnell has encountered a fetal error!");
    EXPECT_TRUE(testsupport::LastModal().text.contains("-------------\ndisk full\n-------------"));
    EXPECT_FALSE(testsupport::LastModal().text.contains("email"));
    EXPECT_TRUE(recorder.launches().empty());

    StoreLink("ProductSupport1", "help@example.org");
    // A second error while the box is up is dropped.
    bool nested = true;
    // The timer fires while the second box is open, so the call is made from within the first.
    // nested starts as true, so the false seen later proves that the call was made and refused.
    QTimer::singleShot(0, [&] { nested = AppException("again"); });
    testsupport::AnswerNextModal("Yes");
    // 5000 characters are far more than the box takes; the whole text, frame included, must come
    // out at 1024 or less.
    EXPECT_TRUE(AppException(QString(5000, 'x')));
    EXPECT_FALSE(nested);
    EXPECT_LE(testsupport::LastModal().text.size(), 1024);
    SetDesktopLauncher(previous);
    ASSERT_EQ(recorder.launches().size(), 1u);
    // The link carries its subject and body percent-encoded, so it is decoded before the readable
    // words are looked for.
    const QString mail = QUrl::fromPercentEncoding(recorder.launches()[0].target.toUtf8());
    EXPECT_TRUE(mail.startsWith("mailto:help@example.org?")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("OS Version: Linux")) << mail.toStdString();
}

TEST(MainWindowStart, AnExceptionFromAHandlerEndsInTheFatalErrorBox) {
    int ends = 0;
    const auto end = [&ends] { ++ends; };
    testsupport::AnswerNextModal("OK");
    // A throwing handler leads to the box with the exception's text, to a call of the end function
    // and to a result of false, so the exception does not travel further up.
    EXPECT_FALSE(DeliverGuarded([]() -> bool { throw std::runtime_error("handler failed"); }, end));
    EXPECT_TRUE(testsupport::LastModal().text.contains("\nhandler failed\n"));
    testsupport::AnswerNextModal("OK");
    // A thrown int has no message to show, yet it must be caught in the same way and also lead to
    // a box.
    EXPECT_FALSE(DeliverGuarded([]() -> bool { throw 42; }, end));
    EXPECT_TRUE(DeliverGuarded([] { return true; }, end));
    // Two handlers threw and one returned normally. The normal one passes its own result through
    // and must not call the end function.
    EXPECT_EQ(ends, 2);
}

}  // namespace
