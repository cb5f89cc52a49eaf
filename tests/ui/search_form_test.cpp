// The search window over the search image (tests/document/search_fixture.sh):
// a search through its controls, the refusals of rename, system rows left
// alone, Stop and close while a walk runs, removals told by the main window
// to every window, drops of results onto folders, and a folder deleted in
// the middle of a walk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QTableView>
#include <QTreeWidget>

#include "document/image_document.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/dir_select_form.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/extract_notify_form.h"
#include "ui/dialogs/search_form.h"
#include "ui/dialogs/search_results_model.h"
#include "ui/main/main_window.h"
#include "tests/document/search_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/shown_dialogs.h"

namespace fs = std::filesystem;

namespace {

// Runs searches in real search windows and checks their rows, status text and effects. A test sets
// the controls and clicks Start, the walk goes on while this helper keeps handling events, and the
// rows are read once IsSearching turns false. SearchFormTest gives its windows hooks that only
// record rename, remove and copy calls, while SearchMainWindowTest uses the main window's own
// hooks on an opened image. The condition is tested once more after the loop, so one met just at
// the time limit still counts as success, and a false result means the wait ran out.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Both edits are set each time, so a text left from an earlier search cannot narrow the next one.
// The ASSERT leaves only this helper: after a timeout the calling test carries on with whatever
// rows are there.
void RunSearch(TISOMakerSearch& window, const QString& pattern, const QString& text = {}) {
    window.findChild<QLineEdit*>("NameEdit")->setText(pattern);
    window.findChild<QLineEdit*>("TextEdit")->setText(text);
    window.findChild<QPushButton*>("StartBtn")->click();
    ASSERT_TRUE(WaitUntil([&] { return !window.IsSearching(); }));
}

// The path is compared exactly, case included, and -1 means no such row. The number is good only
// until the list is sorted, searched again or loses a row.
int RowOf(const TISOMakerSearch& window, const std::string& path) {
    for (int row = 0; row < window.Results().rowCount(); ++row)
        if (window.Results().Item(row)->view.path == path) return row;
    return -1;
}

// Replaces the selection with the rows of these paths. Each is looked up just before it is
// selected, and a path not in the list ends the helper with a failure, leaving the earlier ones
// selected.
void Select(TISOMakerSearch& window, const std::vector<std::string>& paths) {
    QItemSelectionModel* selection = window.ResultList()->selectionModel();
    selection->clearSelection();
    for (const std::string& path : paths) {
        const int row = RowOf(window, path);
        ASSERT_GE(row, 0) << path;
        selection->select(window.Results().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Adds one for each row whose path PathIsInside accepts, so zero after a removal means that no row
// from that folder is left in the window.
size_t RowsUnder(const TISOMakerSearch& window, const std::string& folder) {
    size_t count = 0;
    for (int row = 0; row < window.Results().rowCount(); ++row)
        count += PathIsInside(window.Results().Item(row)->view.path, folder);
    return count;
}

// The hooks report success without touching the document. A window therefore carries on as if the
// work had been done, and a test can tell from the three lists exactly what was asked for and in
// which order. Each test builds its window after SetUp has filled the hooks.
class SearchFormTest : public searchtest::SearchImageTest {
protected:
    void SetUp() override {
        SearchImageTest::SetUp();
        hooks_.rename = [this](const std::string& path, const std::string& name) {
            renamed_.push_back(path + " -> " + name);
            return kErrSuccess;
        };
        hooks_.remove = [this](const std::string& path) {
            removed_.push_back(path);
            return kErrSuccess;
        };
        hooks_.copyInto = [this](const std::string& path, const std::string& target) {
            copied_.push_back(path + " -> " + target);
            return kErrSuccess;
        };
    }
    CorvinMultiLanguage language_;
    SearchWindowHooks hooks_;
    std::vector<std::string> renamed_, removed_, copied_;
};

TEST_F(SearchFormTest, SearchThroughTheControlsListsAndCountsTheHits) {
    TISOMakerSearch window(document_, language_, hooks_, "\\");
    window.show();
    RunSearch(window, "*7*");
    // xorriso -find / -name '*7*' finds 48 nodes in this image.
    EXPECT_EQ(window.Results().rowCount(), 48);
    EXPECT_EQ(window.StatusText(), "Found 48 files or directories");
    EXPECT_GE(RowOf(window, "\\seven7"), 0);
    testsupport::SaveScreenshot(window, "results");
    // Folders come first, and last when the order is reversed.
    window.Results().sort(SearchResultsModel::kName, Qt::AscendingOrder);
    EXPECT_EQ(window.Results().Item(0)->view.path, "\\seven7");
    EXPECT_EQ(window.Results().Item(1)->view.name, "f107.txt");
    window.Results().sort(SearchResultsModel::kName, Qt::DescendingOrder);
    // With 48 rows the last index is 47. The one folder among the hits moves from the first place
    // to the last.
    EXPECT_EQ(window.Results().Item(47)->view.path, "\\seven7");

    RunSearch(window, "", "needle");
    EXPECT_EQ(window.Results().rowCount(), 10);
    window.findChild<QCheckBox*>("SubFoldCheckBox")->setChecked(false);
    // The same text is searched twice: 10 hits in the whole image, then only those lying directly
    // in \docs, since the subfolder box is now off.
    window.SetStartFolder("\\docs");
    RunSearch(window, "", "needle");
    EXPECT_EQ(window.Results().rowCount(), 3);  // exact.txt, edge.bin, the non-ASCII name
}

TEST_F(SearchFormTest, RenameRefusesEmptyAndTakenNamesInAnyCase) {
    TISOMakerSearch window(document_, language_, hooks_, "\\many");
    RunSearch(window, "f1?.txt");
    const int row = RowOf(window, "\\many\\f10.txt");
    ASSERT_GE(row, 0);
    struct Case {
        QString name;
        QString box;
    };
    // The three refusals are an empty name, the name of a neighbour in other letters, and the
    // row's own name in other letters. The box repeats the name as typed, not as stored.
    for (const Case& c : {Case{"", "Name can not be empty!"}, Case{"F11.TXT", "F11.TXT has already been existed!"},
                          Case{"F10.TXT", "F10.TXT has already been existed!"}}) {
        testsupport::AnswerNextModal("OK");
        EXPECT_FALSE(window.RenameRow(row, c.name));
        EXPECT_EQ(testsupport::LastModal().text, c.box);
    }
    // An empty list shows that the refusals happen before the hook is called, so nothing has to be
    // undone.
    EXPECT_TRUE(renamed_.empty());
    EXPECT_TRUE(window.RenameRow(row, "renamed.txt"));
    EXPECT_EQ(renamed_, std::vector<std::string>{"\\many\\f10.txt -> renamed.txt"});
    EXPECT_GE(RowOf(window, "\\many\\renamed.txt"), 0);
}

TEST_F(SearchFormTest, SystemRowsAreNeitherRenamedNorDeleted) {
    TISOMakerSearch window(document_, language_, hooks_, "\\");
    SearchItem system;
    system.view.name = "boot.cat";
    system.view.path = "\\boot.cat";
    system.location = "\\";
    system.system = true;
    // Copied from the system item so that the two differ only in name, path and the system flag;
    // any difference in treatment then comes from these.
    SearchItem plain = system;
    plain.view.name = "plain";
    plain.view.path = "\\plain";
    plain.system = false;
    window.Results().Append({system, plain});
    Select(window, {"\\boot.cat", "\\plain"});
    window.UpdatePopupMenu();
    EXPECT_FALSE(window.PopupMenu()->findChild<QAction*>("Rename1")->isEnabled());
    window.RenameClick();
    EXPECT_EQ(window.StatusText(), "'boot.cat' is system object so that it can't be renamed");
    // Calling RenameRow directly goes past the menu and RenameClick, so the row itself has to be
    // refused too. Row 0 is boot.cat, the first item appended.
    EXPECT_FALSE(window.RenameRow(0, "other"));
    window.DeleteClick();
    // Deleting a mixed selection skips the system row and still removes the other one, first
    // through the hook and then from the list.
    EXPECT_EQ(removed_, std::vector<std::string>{"\\plain"});
    EXPECT_GE(RowOf(window, "\\boot.cat"), 0);
    EXPECT_EQ(RowOf(window, "\\plain"), -1);
}

TEST_F(SearchFormTest, StopShowsTheCountAndCloseWaitsForTheWalk) {
    TISOMakerSearch window(document_, language_, hooks_, "\\");
    window.show();
    // Searching by content makes the walk open files, which keeps it busy. No events are handled
    // between the Start click and the close below, so the window is still searching when close is
    // refused.
    window.findChild<QLineEdit*>("TextEdit")->setText("e");
    window.findChild<QPushButton*>("StartBtn")->click();
    EXPECT_TRUE(window.IsSearching());
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    window.findChild<QPushButton*>("StopBtn")->click();
    ASSERT_TRUE(WaitUntil([&] { return !window.IsSearching(); }));
    // How many hits were found before Stop differs from run to run, so the status is compared with
    // the rows actually listed and not with a fixed number.
    EXPECT_EQ(window.StatusText(),
              QString("Found %1 files or directories").arg(window.Results().rowCount()));
    EXPECT_TRUE(window.findChild<QPushButton*>("StartBtn")->isEnabled());
    // The window is a local variable. With this attribute left on, an accepted close would make Qt
    // delete an object that was not allocated with new.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(window.close());
}

TEST_F(SearchFormTest, DropsCopyOnlyWhatIsNotThereAndAMoveKeepsRowsLeftOut) {
    TISOMakerSearch window(document_, language_, hooks_, "\\");
    RunSearch(window, "f2?.txt");
    RunSearch(window, "");
    // Onto the folder that holds them: nothing to copy, nothing to delete.
    Select(window, {"\\many\\f20.txt", "\\many\\f21.txt"});
    window.CopySelectedInto("\\many", true);
    EXPECT_TRUE(copied_.empty());
    EXPECT_TRUE(removed_.empty());
    // A folder into itself, a folder holding the target, rows already there.
    Select(window, {"\\docs\\deep", "\\docs", "\\many\\f20.txt", "\\docs\\exact.txt"});
    window.CopySelectedInto("\\docs\\deep", true);
    EXPECT_EQ(copied_, (std::vector<std::string>{"\\docs\\exact.txt -> \\docs\\deep", "\\many\\f20.txt -> \\docs\\deep"}));
    EXPECT_EQ(removed_, (std::vector<std::string>{"\\docs\\exact.txt", "\\many\\f20.txt"}));
    // A row that was not copied must not be deleted by the move, or the folder would be lost; both
    // left-out rows are still listed.
    EXPECT_GE(RowOf(window, "\\docs"), 0);
    EXPECT_GE(RowOf(window, "\\docs\\deep"), 0);
    // A name the target holds in other letters stops the copy with a box.
    testsupport::ScratchDir scratch;
    testsupport::WriteTextFile(scratch / "D1.TXT", "clash");
    // The hooks copy nothing, so the clash has to be set up in the document itself: D1.TXT goes
    // into the root, which is the target of the next move.
    ASSERT_TRUE(document_.SelectFolder("\\"));
    ASSERT_EQ(document_.AddHostFiles((scratch / "D1.TXT").string(), {}).code, kErrSuccess);
    copied_.clear();
    Select(window, {"\\docs\\deep\\d1.txt", "\\docs\\deep\\deeper\\d2.txt"});
    testsupport::AnswerNextModal("OK");
    window.CopySelectedInto("\\", true);
    EXPECT_EQ(testsupport::LastModal().text, "d1.txt has already been existed!");
    // d2.txt has no clash, yet it is not copied either: the names are checked before the first
    // copy, so a refused move leaves nothing half done.
    EXPECT_TRUE(copied_.empty());
}

TEST_F(SearchFormTest, FolderChooserListsTheImagesFoldersOnly) {
    TISODirSelectForm chooser(document_, language_);
    QTreeWidget* tree = chooser.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QStringList names;
    for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
    // Sorted here because only the set of folders is checked, not the order in which the tree
    // shows them.
    names.sort();
    EXPECT_EQ(names, (QStringList{"docs", "many", "seven7", "zip"}));
    EXPECT_EQ(chooser.Folder(), "\\");
    QTreeWidgetItem* docs = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == "docs") docs = root->child(i);
    ASSERT_NE(docs, nullptr);
    // Choosing a node must give the full path built from its parents, not just its label: deep
    // under docs becomes \docs\deep, and the label under the tree follows. Before any choice the
    // folder is the root.
    tree->setCurrentItem(docs->child(0));
    EXPECT_EQ(chooser.Folder(), "\\docs\\deep");
    EXPECT_EQ(chooser.findChild<QLabel*>("DirLabel")->text(), "\\docs\\deep");
    chooser.show();
    testsupport::SaveScreenshot(chooser, "chooser");
}

// Here removals go through the main window's own hooks and change the opened image. The main
// window also closes the search windows, so pointers from OpenSearchWindow must not be used after
// CloseSearchWindows. dir_ is kept so that a test can open the same image again or hand it to
// another tool.
class SearchMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        dir_ = searchtest::SearchImageDir();
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(main_.ShellHooks().openImage((dir_ / "image.iso").string()), kErrSuccess);
    }
    fs::path dir_;
    TISOMakerForm main_;
};

TEST_F(SearchMainWindowTest, AFolderDeletedInTheMainWindowLeavesEveryWindow) {
    TISOMakerSearch* first = main_.OpenSearchWindow("\\");
    // The second window starts at \docs, so the removed folder is listed in two windows with
    // different starting points, and both have to drop their rows.
    TISOMakerSearch* second = main_.OpenSearchWindow("\\docs");
    RunSearch(*first, "");
    RunSearch(*second, "*");
    ASSERT_GT(RowsUnder(*first, "\\docs\\deep"), 0u);
    ASSERT_GT(RowsUnder(*second, "\\docs\\deep"), 0u);
    // Taken before the removal, so that the exact difference shows that no row outside the folder
    // disappeared with it.
    const int before = first->Results().rowCount();
    ASSERT_EQ(main_.SearchHooks().remove("\\docs\\deep"), kErrSuccess);
    EXPECT_EQ(RowsUnder(*first, "\\docs\\deep"), 0u);
    EXPECT_EQ(RowsUnder(*second, "\\docs\\deep"), 0u);
    EXPECT_EQ(first->Results().rowCount(), before - 4);  // deep, d1.txt, deeper, d2.txt
    main_.CloseSearchWindows();
    EXPECT_TRUE(main_.SearchWindows().empty());
}

TEST_F(SearchMainWindowTest, DeletingTheSearchedFolderMidWalkStaysClean) {
    TISOMakerSearch* window = main_.OpenSearchWindow("\\");
    window->findChild<QLineEdit*>("TextEdit")->setText("e");
    window->findChild<QPushButton*>("StartBtn")->click();
    // Called straight after Start without waiting, so the folder goes while the walk is under way.
    // Rows found before the removal and hits that arrive after it must both be missing once the
    // walk ends.
    ASSERT_EQ(main_.SearchHooks().remove("\\many"), kErrSuccess);
    ASSERT_TRUE(WaitUntil([&] { return !window->IsSearching(); }));
    EXPECT_EQ(RowsUnder(*window, "\\many"), 0u);
    // A walk still running when the windows close is stopped and joined.
    window->findChild<QPushButton*>("StartBtn")->click();
    // Unlike a user's close, which is refused during a search, this one does not wait for the test
    // to stop the walk first.
    main_.CloseSearchWindows();
    EXPECT_TRUE(main_.SearchWindows().empty());
}

// A search window lists nodes of the image it searched: once File > New puts
// another disc in that image's place (a changed one asked about first), the
// window goes with it, so no row names a file of a disc that is gone.
TEST_F(SearchMainWindowTest, ANewDiscInThePlaceOfTheSearchedImageClosesItsSearchWindows) {
    struct Row {
        const char* searched;  // the New item that made the searched disc, or nullptr: the opened image
        const char* next;
    };
    for (const Row& row : {Row{nullptr, "AudioCDImage1"}, Row{nullptr, "VideoCDimagefilebin1"},
                           Row{"VideoCDimagefilebin1", "AudioCDImage1"}}) {
        SCOPED_TRACE(std::string(row.searched ? row.searched : "image.iso") + " -> " + row.next);
        // Each case gets a main window of its own, as the one before has already replaced its
        // disc.
        TISOMakerForm main;
        ASSERT_EQ(main.ShellHooks().openImage((dir_ / "image.iso").string()), kErrSuccess);
        if (row.searched) main.findChild<QAction*>(row.searched)->trigger();
        // QPointer turns null when the window is destroyed, so the check below can ask about the
        // window without touching a dangling pointer.
        QPointer<TISOMakerSearch> window = main.OpenSearchWindow("\\");
        RunSearch(*window, "*");
        if (!row.searched) {
            ASSERT_GT(window->Results().rowCount(), 0);
            // The removal marks the opened image as changed, so New asks before replacing it, and
            // "No" lets it go on. The case with a fresh disc changes nothing, so it queues no
            // answer, and a question there would fail the test.
            ASSERT_EQ(main.SearchHooks().remove("\\many"), kErrSuccess);
            testsupport::AnswerNextModal("No");
        }
        main.findChild<QAction*>(row.next)->trigger();
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(main.SearchWindows().empty());
    }
}

}  // namespace

// The search window's Extract runs behind the progress box (off the window's
// thread, with Cancel), and what it writes is what 7z takes out of the same
// xorriso-made image.
TEST_F(SearchMainWindowTest, ExtractRunsBehindTheProgressBoxAndEqualsSevenZip) {
    REQUIRE_TOOL("7z");
    testsupport::ScratchDir out;
    const fs::path theirs = out / "theirs", ours = out / "ours";
    fs::create_directories(ours);
    ASSERT_EQ(testsupport::RunCommand("7z x -o" + testsupport::ShellQuote(theirs.string()) + " " +
                                      testsupport::ShellQuote((dir_ / "image.iso").string()) + " >/dev/null 2>&1")
                  .status,
              0);
    TISOMakerSearch* window = main_.OpenSearchWindow("\\docs");
    RunSearch(*window, "*");
    Select(*window, {"\\docs\\edge.bin", "\\docs\\Ünïcödé_7.txt", "\\docs\\deep"});
    testsupport::LaunchRecorder<DesktopLauncher> launcher;
    // The recorder takes the desktop launcher's place during the extraction. It is a local object,
    // so the old launcher has to be put back before the test returns; no ASSERT may stand between
    // the two calls, since it would leave early.
    DesktopLauncher* old = SetDesktopLauncher(&launcher);
    // Registered before the action is triggered, because the form is modal and the click that
    // opens it returns only after the form is closed.
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(ours.string()));
        form.SelRadioButton->setChecked(true);
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    // A quick copy may close its progress box before a poll could see it:
    // the box is counted as it shows and left to end by itself.
    testsupport::LetModalsRun("TISOExtractNotifyForm");
    const testsupport::ShownDialogs progress("TISOExtractNotifyForm");
    window->findChild<QAction*>("Extract1")->trigger();
    SetDesktopLauncher(old);
    EXPECT_EQ(progress.Count(), 1);
    // The chosen items land directly in the target folder, while 7z keeps the image's layout, so
    // ours/edge.bin is compared with theirs/docs/edge.bin. The non-ASCII file is found only if its
    // name was written just as 7z writes it.
    for (const char* file : {"edge.bin", "Ünïcödé_7.txt"}) {
        EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote((theirs / "docs" / file).string()) + " " +
                                          testsupport::ShellQuote((ours / file).string()))
                      .status,
                  0)
            << file;
    }
    // The recursive diff also reports files present on one side only, so a missing or extra file
    // below deep fails as surely as different bytes do.
    EXPECT_EQ(testsupport::RunCommand("diff -r " + testsupport::ShellQuote((theirs / "docs" / "deep").string()) + " " +
                                      testsupport::ShellQuote((ours / "deep").string()))
                  .status,
              0);
}
