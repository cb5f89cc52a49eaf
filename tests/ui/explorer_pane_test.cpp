// The Explorer pane over a scratch folder tree: views, tool bar, the Trash,
// the clipboard, paste, drops and the properties request.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/shell_views.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own scratch tree and a pane already shown. src holds what is
// copied, cut or trashed, dest takes pastes and drops, and outside lies beyond both. The helpers
// build on each other: Select calls ShowAndWait, which leaves the folder shown, and PasteAndWait
// pastes into whichever folder was shown last.
class ExplorerPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "src" / "folder" / "inner");
        fs::create_directories(dir_ / "dest");
        fs::create_directories(dir_ / "outside");
        testsupport::WriteTextFile(dir_ / "src" / "a.txt", "alpha");
        testsupport::WriteTextFile(dir_ / "src" / "folder" / "inner" / "b.bin", testsupport::PatternBytes(70000, 3));
        testsupport::WriteTextFile(dir_ / "outside" / "secret", "not to be copied through a link");
        // folder/link leads out of src, so a copy or a delete that followed links would reach
        // outside/secret. The copy and Trash tests rely on this entry.
        fs::create_directory_symlink(dir_ / "outside", dir_ / "src" / "folder" / "link");
        pane_.resize(800, 400);
        pane_.show();
    }

    // The model is asked from the current view at each call, so a test may change the view style
    // in between. The cast is unchecked and holds while the view sits directly on a
    // QFileSystemModel.
    QFileSystemModel& Model() { return *static_cast<QFileSystemModel*>(pane_.List()->CurrentView()->model()); }

    // Shows folder and waits until the model lists every name.
    void ShowAndWait(const fs::path& folder, const QStringList& names) {
        pane_.ShowFolder(QString::fromStdString(folder.string()));
        // The model reads folders in the background, so each name is polled for with the event
        // loop running. An empty list skips the loop and returns right after ShowFolder, which is
        // what the callers want for a folder that is still empty.
        for (const QString& name : names) {
            const QString path = QString::fromStdString((folder / name.toStdString()).string());
            QTRY_VERIFY_WITH_TIMEOUT(Model().index(path).isValid(), testsupport::kHungTestMs);
        }
    }

    void Select(const fs::path& folder, const QStringList& names) {
        ShowAndWait(folder, names);
        QItemSelectionModel* selection = pane_.List()->CurrentView()->selectionModel();
        // Clears what an earlier call or the view itself selected, because the Select flag below
        // adds to the selection. The Rows flag widens each index from its first column to the
        // whole row.
        selection->clearSelection();
        for (const QString& name : names)
            selection->select(Model().index(QString::fromStdString((folder / name.toStdString()).string())),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QStringList PasteAndWait() {
        // The spy is connected before the click so that an early signal is not missed. The result
        // is the list of failures the pane reports, empty when all went well. The two bracketed
        // strings stand for a paste that did not start or did not end, so a caller that expects an
        // empty list fails on them too.
        QSignalSpy finished(&pane_, &ExplorerPane::pasteFinished);
        pane_.ToolButton21Click();
        if (!pane_.PasteRunning()) return {"<no paste started>"};
        EXPECT_TRUE(finished.wait(10000));
        return finished.isEmpty() ? QStringList{"<no end>"} : finished.front().front().toStringList();
    }

    testsupport::ScratchDir dir_;
    // Declared after dir_, so it is destroyed first and the pane is gone before the scratch
    // folder's owner is.
    ExplorerPane pane_{nullptr, nullptr};
};

TEST_F(ExplorerPaneTest, ViewStylesAndTheirChecks) {
    const char* const items[] = {"LargeIcons1", "SmallIcons1", "List1", "Detail1"};
    QMenu* menu = pane_.findChild<QMenu*>("ExplorePopupMenu");
    ASSERT_NE(menu, nullptr);
    // The style number is the position in items, so SmallIcons1 must give style 1. Swapping the
    // '1' for a '2' turns the same name into the entry of the list's own menu, such as
    // SmallIcons2.
    for (int style = 0; style < 4; ++style) {
        SCOPED_TRACE(style);
        pane_.findChild<QAction*>(items[style])->trigger();
        EXPECT_EQ(pane_.List()->ViewStyle(), style);
        // The menu is not popped up here, so the signal that announces its opening is sent by hand
        // before the checks are read.
        emit menu->aboutToShow();
        for (int other = 0; other < 4; ++other) {
            EXPECT_EQ(pane_.findChild<QAction*>(items[other])->isChecked(), other == style) << items[other];
            // The list's own pop-up menu shows the same.
            EXPECT_EQ(pane_.findChild<QAction*>(QString(items[other]).replace('1', '2'))->isChecked(), other == style);
        }
        testsupport::SaveScreenshot(pane_, "style-" + std::to_string(style));
    }
}

TEST_F(ExplorerPaneTest, ComboFollowsTheToolBarWidth) {
    // The rows fit a combo of the bar's width less 252, held between 0 and 320: 500 gives 248, 572
    // just reaches 320, 700 would give 448 and is cut to 320, and 200 would fall below zero and
    // gives 0.
    const std::pair<int, int> cases[] = {{500, 248}, {700, 320}, {572, 320}, {200, 0}};
    for (const auto& [bar, combo] : cases) {
        SCOPED_TRACE(bar);
        EXPECT_EQ(ExplorerPane::ComboWidthFor(bar), combo);
    }
    pane_.resize(500, 300);
    // The resize reaches the tool bar and combo through layout events, which must run before the
    // widths are read. A bar of 500 then has to agree with the first row above.
    QApplication::processEvents();
    EXPECT_EQ(pane_.findChild<QToolBar*>("ExploreToolBar")->width(), 500);
    EXPECT_EQ(pane_.findChild<QComboBox*>("ExploreShellCombo")->width(), 248);
}

TEST_F(ExplorerPaneTest, NewFolderUpAndSortColumns) {
    ShowAndWait(dir_ / "src", {"a.txt", "folder"});
    EXPECT_EQ(pane_.findChild<QComboBox*>("ExploreShellCombo")->currentText(),
              QString::fromStdString((dir_ / "src").string()));
    EXPECT_EQ(pane_.ExploreNewFoldToolButtonClick().toStdString(), (dir_ / "src" / "New Folder").string());
    // The first name is taken by now, so the second folder gets a number instead of failing or
    // reusing the first.
    EXPECT_EQ(pane_.ExploreNewFoldToolButtonClick().toStdString(), (dir_ / "src" / "New Folder (2)").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "src" / "New Folder (2)"));
    pane_.ExplorerUpToolButtonClick();
    EXPECT_EQ(pane_.CurrentFolder().toStdString(), dir_.path().string());
    // The root has no parent, so going up from it must leave the folder as it is.
    pane_.ShowFolder("/");
    pane_.ExplorerUpToolButtonClick();
    EXPECT_EQ(pane_.CurrentFolder(), "/");
    // Sort columns count from 1 and the model's sections from 0, so column 4 is checked against
    // section 3.
    for (int column = 1; column <= 4; ++column) {
        pane_.SetSortColumn(column);
        EXPECT_EQ(Model().headerData(column - 1, Qt::Horizontal).isValid(), true);
    }
}

// A folder opens with its folders first and every name in rising order, as
// ls lists them, in the pane and in Save As, whose list is the same view.
TEST_F(ExplorerPaneTest, AFolderOpensWithFoldersFirstAndNamesRising) {
    // The entries are made out of order, and "a.txt" sorts before "another" by name alone. The
    // wanted list can therefore only come from putting folders first and then sorting each group.
    testsupport::WriteTextFile(dir_ / "src" / "z.txt", "z");
    testsupport::WriteTextFile(dir_ / "src" / "b.txt", "b");
    fs::create_directories(dir_ / "src" / "another");
    ShowAndWait(dir_ / "src", {"a.txt", "b.txt", "z.txt", "folder", "another"});
    const QModelIndex root = pane_.List()->CurrentView()->rootIndex();
    // The model sorts what its reader brings a moment after it comes.
    auto shown = [&] {
        QStringList names;
        for (int row = 0; row < Model().rowCount(root); ++row) names << Model().index(row, 0, root).data().toString();
        return names;
    };
    const QStringList wanted{"another", "folder", "a.txt", "b.txt", "z.txt"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == wanted; }, testsupport::kHungTestMs));
    // Repeats the comparison after the wait so that a failure prints both lists, not just a false
    // result.
    EXPECT_EQ(shown(), wanted);
    const auto* details = pane_.List()->findChild<QTreeView*>("ExploreShellListDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(details->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(ExplorerPaneTest, DeleteMovesTheSelectionToTheTrashAfterAsking) {
    REQUIRE_TOOL("trash-list");
    Select(dir_ / "src", {"a.txt", "folder"});
    // The first click is refused and must leave the files alone. The selection made above is used
    // again by the second click, so refusing must not clear it either.
    testsupport::AnswerNextModal("No");
    pane_.ExploreDeleteToolButtonClick();
    EXPECT_TRUE(fs::exists(dir_ / "src" / "a.txt"));
    testsupport::AnswerNextModal("Yes");
    pane_.ExploreDeleteToolButtonClick();
    EXPECT_EQ(testsupport::LastModal().text, "Do you want to move these 2 items to the Trash?");
    EXPECT_FALSE(fs::exists(dir_ / "src" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "src" / "folder"));
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "secret")) << "a link's target is never trashed";
    // trash-list prints the path each trashed entry came from. Finding both paths there shows that
    // the entries were moved to the Trash and not simply deleted.
    const auto listed = testsupport::RunCommand("trash-list 2>/dev/null");
    EXPECT_NE(listed.output.find((dir_ / "src" / "a.txt").string()), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find((dir_ / "src" / "folder").string()), std::string::npos) << listed.output;
}

TEST_F(ExplorerPaneTest, CopyAndPasteMakeTheSameTreeWithoutFollowingLinks) {
    REQUIRE_TOOL("diff");
    Select(dir_ / "src", {"a.txt", "folder"});
    pane_.ToolButton20Click();
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->hasFormat("text/uri-list"));
    EXPECT_EQ(clip->urls().size(), 2);
    ShowAndWait(dir_ / "dest", {});
    EXPECT_TRUE(PasteAndWait().isEmpty());
    EXPECT_TRUE(fs::is_symlink(dir_ / "dest" / "folder" / "link"));
    EXPECT_EQ(fs::read_symlink(dir_ / "dest" / "folder" / "link"), dir_ / "outside");
    // With --no-dereference diff compares links as links and does not walk through them, so status
    // 0 means the same names, bytes and link targets in both trees.
    const auto diff = testsupport::RunCommand("diff -r --no-dereference " + testsupport::ShellQuote((dir_ / "src").string()) +
                                              " " + testsupport::ShellQuote((dir_ / "dest").string()));
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_TRUE(fs::exists(dir_ / "src" / "a.txt")) << "a copy keeps its source";

    // A clash asks: No keeps what is there, Yes replaces it.
    testsupport::WriteTextFile(dir_ / "src" / "a.txt", "changed");
    // Both a.txt and folder already stand in dest, so one paste asks twice and needs two answers
    // queued. The clipboard still holds the copy made above.
    testsupport::AnswerNextModal("NoBtn");
    testsupport::AnswerNextModal("NoBtn");
    EXPECT_TRUE(PasteAndWait().isEmpty());
    EXPECT_EQ(testsupport::LastModal().caption, "Query for overwriting");
    // The size tells which text is there: "alpha" has 5 bytes, "changed" has 7.
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "dest" / "a.txt").size(), 5u);
    // The answers are used in the order they are queued, so this relies on a.txt being asked about
    // before folder.
    testsupport::AnswerNextModal("YesBtn");
    testsupport::AnswerNextModal("NoBtn");
    EXPECT_TRUE(PasteAndWait().isEmpty());
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "dest" / "a.txt").size(), 7u);
    testsupport::AnswerNextModal("BitBtn5");
    // The button is clicked directly, without PasteAndWait, because a cancelled paste gives no end
    // to wait for. One answer is enough, as no second question should follow.
    pane_.ToolButton21Click();
    EXPECT_FALSE(pane_.PasteRunning()) << "Cancel stops the whole paste";
}

TEST_F(ExplorerPaneTest, CutAndPasteMovesAndAFolderNeverGoesIntoItself) {
    Select(dir_ / "src", {"a.txt", "folder"});
    pane_.ToolButton18Click();
    // The target lies inside the cut folder. Moving folder there would put it inside itself and
    // has to fail, while a.txt can still move, so exactly one failure is expected.
    ShowAndWait(dir_ / "src" / "folder" / "inner", {"b.bin"});
    const QStringList failures = PasteAndWait();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.front().contains("into itself"));
    EXPECT_TRUE(fs::exists(dir_ / "src" / "folder" / "inner" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "src" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "src" / "folder" / "inner" / "folder"));
}

// Drops the files on the list's empty space, as a drag from outside does.
void DropFiles(TPTQuarnellShellList& list, const QList<QUrl>& urls) {
    // The data lives on this stack frame. That is enough because sendEvent delivers each event
    // before it returns, so the receiver sees it while it exists.
    QMimeData data;
    data.setUrls(urls);
    // Item views take drag events through their viewport, so the three events go there in the
    // order a real drag sends them.
    QWidget* viewport = list.CurrentView()->viewport();
    const QPointF at(viewport->width() - 5, viewport->height() - 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
}

TEST_F(ExplorerPaneTest, TheDropHandlerRunsFirstAndMayStopTheCopy) {
    struct Case {
        const char* name;
        bool handler;
        bool canDrop;
        bool copied;
    };
    const Case cases[] = {{"no handler", false, true, true}, {"handler lets it", true, true, true},
                          {"handler stops it", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, so a file copied by an earlier case cannot pass for
        // this one's.
        const fs::path target = dir_ / "dest" / c.name;
        fs::create_directories(target);
        ShowAndWait(target, {});
        int calls = 0;
        // The handler captures locals of the loop by reference, so the one from the case before
        // must be gone before the next drop.
        pane_.List()->OnOleDrop = nullptr;
        if (c.handler)
            pane_.List()->OnOleDrop = [&](QWidget* sender, const QMimeData* data, int, const QPoint&, Qt::DropAction& effect,
                                          bool& canDrop) {
                ++calls;
                EXPECT_EQ(sender, pane_.List());
                EXPECT_EQ(data->urls().size(), 1);
                EXPECT_EQ(effect, Qt::CopyAction);
                canDrop = c.canDrop;
            };
        DropFiles(*pane_.List(), {QUrl::fromLocalFile(QString::fromStdString((dir_ / "src" / "a.txt").string()))});
        EXPECT_EQ(calls, c.handler ? 1 : 0);
        // There is no wait between the drop and this check: the copy must be complete when the
        // drop event returns.
        EXPECT_EQ(fs::exists(target / "a.txt"), c.copied);
    }
    EXPECT_TRUE(fs::exists(dir_ / "src" / "a.txt"));
}

std::string FileText(const fs::path& path) {
    // A file that does not exist yet reads as an empty string, so the polls below can start before
    // the shell has created it.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ExplorerPaneTest, PropertiesAsksTheDesktopsFileManager) {
    REQUIRE_TOOL("dbus-run-session");
    REQUIRE_TOOL("dbus-monitor");
    const fs::path address = dir_ / "bus-address";
    const fs::path log = dir_ / "monitor.log";
    const fs::path stop = dir_ / "stop";
    // A private session bus watched by dbus-monitor until the test says stop.
    QProcess bus;
    // sh takes the first argument after the script as $0, so $0 is the address file, $1 the log
    // and $2 the stop file. The loop also ends by itself after 12000 rounds of 0.05 s, about ten
    // minutes, in case the test dies before writing the stop file.
    bus.start("dbus-run-session",
              {"--", "sh", "-c",
               "dbus-monitor --session >\"$1\" 2>&1 & m=$!; echo \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0\"; "
               "i=0; while [ ! -e \"$2\" ] && [ $i -lt 12000 ]; do sleep 0.05; i=$((i + 1)); done; kill $m",
               QString::fromStdString(address.string()), QString::fromStdString(log.string()),
               QString::fromStdString(stop.string())});
    ASSERT_TRUE(bus.waitForStarted(testsupport::kHungTestMs));
    QTRY_VERIFY_WITH_TIMEOUT(FileText(address).find("unix:") == 0, testsupport::kHungTestMs);
    // NameAcquired in the log shows that the monitor is connected. Clicking earlier could send the
    // request before anything records it.
    QTRY_VERIFY_WITH_TIMEOUT(FileText(log).find("NameAcquired") != std::string::npos, testsupport::kHungTestMs);
    std::string text = FileText(address);
    // echo ended the address with a newline, which must not become part of the variable.
    text.erase(text.find_last_not_of('\n') + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);

    ShowAndWait(dir_ / "src", {"a.txt"});
    // No file manager listens on this bus: the pane says so.
    testsupport::AnswerNextModal("OK");
    pane_.Properties1Click();
    EXPECT_TRUE(testsupport::LastModal().text.startsWith("No file manager answered")) << testsupport::LastModal().text.toStdString();
    // Nothing is selected, so the request is expected to name the folder shown.
    const std::string uri = QUrl::fromLocalFile(QString::fromStdString((dir_ / "src").string())).toString().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(FileText(log).find("ShowItemProperties") != std::string::npos, testsupport::kHungTestMs);
    EXPECT_NE(FileText(log).find("org.freedesktop.FileManager1"), std::string::npos);
    EXPECT_NE(FileText(log).find(uri), std::string::npos) << FileText(log);
    // The stop file ends the shell's loop, which kills the monitor; the shell then exits and
    // dbus-run-session closes the bus with it.
    testsupport::WriteTextFile(stop, "");
    EXPECT_TRUE(bus.waitForFinished(testsupport::kHungTestMs));
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
