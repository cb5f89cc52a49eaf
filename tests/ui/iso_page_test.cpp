// The ISO page over the real window and image document: its views checked
// against isoinfo, its edits saved and read back by isoinfo, 7z and xorriso.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPaintEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "document/image_document.h"
#include "document/save_job.h"
#include "document/settings.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/iso_page_fixture.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/search_form.h"
#include "ui/main/iso_drop.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_pictures.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

namespace {

using namespace isopagetest;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// Puts the ISO page under test: makes the image, opens a copy of it in a real window and gives the
// tests short ways to read rows, tree paths and status panels, select by name and save. Most
// checks then go out through a saved file and back in through another program's listing. The
// members depend on their order, as each is built from those above it: the image needs the folder,
// page refers into window, and the copy's path needs the folder again. Tests that need other
// contents build their own image and window.
struct PageFixture {
    testsupport::ScratchDir dir;
    IsoImage made = MakeIsoImage(dir.path());
    TISOMakerForm window;
    IsoPage& page = window.IsoView();

    // A copy, so a test may save it in place.
    fs::path image = dir / "work.iso";

    // The open is checked with EXPECT because a fatal assertion cannot be used in a constructor,
    // so a test goes on after a failed open and its own checks fail next.
    PageFixture() {
        window.show();
        // Without xorriso the made image has an empty path, and copy_file would throw on it.
        if (!made.image.empty()) fs::copy_file(made.image, image);
        EXPECT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    }
    IsoListModel& List() { return page.ListModel(); }
    // Searches the rows as they now stand, by exact name including case, and gives -1 when the
    // shown folder has no such entry. The number holds only until the next sort, edit or folder
    // change, so the tests ask again instead of keeping it.
    int Row(const std::string& name) {
        for (int row = 0; row < List().rowCount(); ++row)
            if (List().Entry(row)->name == name) return row;
        return -1;
    }
    // Keeps the shown order, unlike TreePaths, so comparing with a fixed list checks the sort and
    // the contents in one go.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int row = 0; row < List().rowCount(); ++row) names.push_back(List().Entry(row)->name);
        return names;
    }
    // Replaces the selection: it is cleared once, then each name adds its whole row, so several
    // rows end up selected together. Only the selection model is called for the rows, without
    // asking for a new current item; a test that needs a certain current row sets it itself. The
    // names must be in the folder now shown.
    void Select(std::initializer_list<const char*> names) {
        page.ListView()->clearSelection();
        for (const char* name : names)
            page.ListView()->selectionModel()->select(List().index(Row(name), 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The panels are found by object name. The tests read hints from panel 0, the selection's
    // count and bytes from panel 1 and the shown folder's from panel 2. The label must exist,
    // since the result of the search is used at once.
    QString Panel(int panel) { return window.findChild<QLabel*>(QString("StatusPanel%1").arg(panel))->text(); }
    // Runs the save job to its end on the calling thread, so the file can be read as soon as this
    // returns. The path comes back even when the save failed; the failure is recorded with the
    // job's own text, and the readers that follow then find no proper image.
    fs::path SaveAs(const std::string& name) {
        const fs::path target = dir / name;
        SaveJob save(window.Document(), SaveTarget::Iso, target.string());
        EXPECT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        return target;
    }
    // Walks the whole tree model from its root with a stack of indexes rather than recursion,
    // asking the model for rowCount and children just as a view would. Each index popped adds its
    // path and pushes its children, so folders that are collapsed in the view are covered too.
    std::vector<std::string> TreePaths() {
        std::vector<std::string> paths;
        std::vector<QModelIndex> pending{page.TreeModel().index(0, 0)};
        while (!pending.empty()) {
            const QModelIndex at = pending.back();
            pending.pop_back();
            paths.push_back(page.TreeModel().PathOf(at));
            for (int row = 0; row < page.TreeModel().rowCount(at); ++row) pending.push_back(page.TreeModel().index(row, 0, at));
        }
        // Taking from the back of the stack visits the last sibling first, an order that means
        // nothing to a caller, so the paths are sorted by bytes to compare with another sorted
        // list.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

// Checks the same image from two sides: folders against xorriso, rows against isoinfo, then the
// status texts and the ways of moving between folders. The tools read the image as made while the
// window holds the copy, whose bytes are the same.
TEST(IsoPageViews, TreeAndListMatchWhatIsoinfoLists) {
    PageFixture f;
    // xorriso names every folder; the tree holds exactly those.
    const auto found = RunCommand("xorriso -indev " + ShellQuote(f.made.image.string()) +
                                  " -find / -type d 2>/dev/null | sed \"s/^'//; s/'$//\" | sort");
    std::vector<std::string> expected;
    std::istringstream lines(found.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // The document writes paths with backslashes, so "/docs/inner" has to become "\docs\inner"
        // and the root "/" a single "\" before the two lists can match.
        std::replace(line.begin(), line.end(), '/', '\\');
        expected.push_back(line);
    }
    // The shell's sort follows the locale and ran while the separators were still slashes, which
    // sort elsewhere than backslashes. Sorting again by bytes gives the order TreePaths uses.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(f.TreePaths(), expected);
    EXPECT_EQ(f.page.TreeModel().data(f.page.TreeModel().index(0, 0), Qt::DisplayRole).toString(), "ISOPAGE");

    const auto listed = IsoinfoFolder(f.made.image, "/");
    // isoinfo's error output is thrown away, so a missing tool or an unreadable image shows up
    // only as an empty listing. Stopping here keeps that apart from a wrong row count.
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(f.List().rowCount(), static_cast<int>(listed.size()));
    for (int row = 0; row < f.List().rowCount(); ++row) {
        const NodeView& node = *f.List().Entry(row);
        SCOPED_TRACE(node.name);
        // This has to be fatal, because the at() calls below throw for a name isoinfo did not
        // list. With the equal row count above, it also means that no listed entry is missing from
        // the view.
        ASSERT_TRUE(listed.count(node.name));
        EXPECT_EQ(f.List().index(row, IsoListModel::kLbaColumn).data().toString(),
                  FormatWithThousands(listed.at(node.name).sector));
        // For a folder isoinfo gives the length of its directory records, which is no file size,
        // so sizes are compared for files alone.
        if (!node.isFolder) {
            EXPECT_EQ(node.size, listed.at(node.name).size);
            EXPECT_EQ(f.List().index(row, IsoListModel::kSize).data().toString(), FormatWithThousands(node.size));
        }
        EXPECT_FALSE(f.List().index(row, IsoListModel::kTime).data().toString().isEmpty());
    }
    // Folders first, by name; the folder's status counts its children.
    EXPECT_EQ(f.Names(),
              (std::vector<std::string>{"boot", "docs", "empty", "boot.catalog", "readme.txt", "run.sh", "zeta.dat"}));
    // Folders count as "files" in this text: boot, docs and empty with the four files make 7.
    EXPECT_EQ(f.Panel(2), "7 files  " + FormatWithThousands(f.window.Document().Node("\\")->childBytes) + " bytes");
    EXPECT_EQ(f.Panel(1), "");
    f.Select({"readme.txt", "run.sh"});
    // The readme has 1,500 bytes and the script 18, ten for its first line and eight for its
    // second with their line ends, which gives 1,518.
    EXPECT_EQ(f.Panel(1), "2 files  1,518 bytes");
    testsupport::SaveScreenshot(f.window, "iso-page");

    // An empty folder: nothing listed, zero in the status.
    f.page.ShowFolder("\\empty");
    EXPECT_EQ(f.List().rowCount(), 0);
    EXPECT_EQ(f.Panel(2), "0 files  0 bytes");
    EXPECT_EQ(f.Panel(1), "");
    // Up goes to the parent, double-clicking a folder row opens it.
    f.page.UpOneLevel();
    EXPECT_EQ(f.page.CurrentFolder(), "\\");
    f.page.OpenRow(f.Row("docs"));
    EXPECT_EQ(f.page.CurrentFolder(), "\\docs");
    // Opening a row in the list must move the tree's current item along, as the tree's own
    // commands act on that item.
    EXPECT_EQ(f.page.TreeModel().PathOf(f.page.TreeView()->currentIndex()), "\\docs");
}

// At the window's first size the times and counts show whole, and a hint
// shows once, in its panel.
TEST(IsoPageViews, TextsShowWholeAtTheFirstSize) {
    PageFixture f;
    // Panel 1 is empty while nothing is selected, so rows are selected first to give both measured
    // panels a text.
    f.Select({"readme.txt", "run.sh", "zeta.dat"});
    // Layouts are worked out when events are handled, so the widths below would be stale without
    // this.
    QApplication::processEvents();
    const QString time = f.List().index(f.Row("zeta.dat"), IsoListModel::kTime).data().toString();
    ASSERT_FALSE(time.isEmpty());
    // The text and the cell's margins on both sides.
    EXPECT_GE(f.page.ListView()->header()->sectionSize(IsoListModel::kTime),
              f.page.ListView()->fontMetrics().horizontalAdvance(time) + 8)
        << time.toStdString();
    auto* status = f.window.findChild<QStatusBar*>("ISOStatusBar");
    for (int panel : {1, 2}) {
        auto* label = f.window.findChild<QLabel*>(QString("StatusPanel%1").arg(panel));
        SCOPED_TRACE(label->text().toStdString());
        ASSERT_FALSE(label->text().isEmpty());
        // The contents rectangle leaves out the label's frame and margins, so this is the room the
        // text really has. The next check covers the other way to lose text, a label wide enough
        // but reaching past the bar's right end.
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_LE(label->geometry().right(), status->width());
    }
    // The event a hovered menu item causes is sent straight to the window, so neither a mouse nor
    // an open menu is needed.
    QStatusTipEvent tip("Delete the current selected files");
    QApplication::sendEvent(&f.window, &tip);
    EXPECT_EQ(f.Panel(0), "Delete the current selected files");
    EXPECT_TRUE(status->currentMessage().isEmpty()) << "the bar would paint the hint a second time";
}

// Follows the sort through several clicks in a row, where each result depends on the order left by
// the one before, then tries the prefix search on the name order.
TEST(IsoPageViews, SortsByEachColumnAndFindsByPrefix) {
    PageFixture f;
    f.page.ColumnClick(IsoListModel::kName);  // the sort column: order turns round
    EXPECT_EQ(f.Names(),
              (std::vector<std::string>{"zeta.dat", "run.sh", "readme.txt", "boot.catalog", "empty", "docs", "boot"}));
    f.page.ColumnClick(IsoListModel::kSize);  // another column: ascending, folders first, ties kept
    // The first click left the folders as empty, docs, boot, and as they tie on size they stay so.
    // The files go by size, from the script's 18 bytes over the readme's 1,500 up to zeta.dat with
    // 70,000.
    EXPECT_EQ(f.Names(),
              (std::vector<std::string>{"empty", "docs", "boot", "run.sh", "readme.txt", "boot.catalog", "zeta.dat"}));
    EXPECT_EQ(f.page.ListView()->header()->sortIndicatorSection(), IsoListModel::kSize);
    f.page.ColumnClick(IsoListModel::kLbaColumn);
    // Rows 0 to 2 are the three folders. Sectors rise only within the folders and within the
    // files, so comparing row 2 with row 3 would mix the two groups.
    for (int row = 1; row < 3; ++row) EXPECT_LE(f.List().Entry(row - 1)->sector, f.List().Entry(row)->sector);
    // Showing a folder sorts by name again.
    f.page.ShowFolder("\\");
    EXPECT_EQ(f.Names().front(), "boot");

    // One prefix search: the text typed, the row to start at, whether it may go on from the top
    // after the last row, and the name expected.
    struct Case {
        const char* text;
        int start;
        bool wrap;
        const char* found;  // null: none
    };
    // The rows are boot, docs, empty, boot.catalog, readme.txt, run.sh, zeta.dat. "d" from row 4
    // reaches docs in row 1 only by wrapping, so without it nothing is found. A start past the
    // end, such as 99, counts as the top even when wrapping is off. Case does not matter, as "RUN"
    // finds run.sh.
    const Case cases[] = {
        {"R", 0, true, "readme.txt"}, {"RUN", 0, true, "run.sh"}, {"d", 4, true, "docs"},
        {"d", 4, false, nullptr},     {"x", 0, true, nullptr},    {"b", 99, false, "boot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int row = f.List().FindPrefix(c.text, c.start, c.wrap);
        EXPECT_EQ(row < 0 ? std::string() : f.List().Entry(row)->name, c.found ? c.found : "");
    }
    // Typing in the list selects by prefix.
    f.page.ListView()->setFocus();
    // Both keys must be taken as one prefix, "ze"; the list needs the focus first, as the keys
    // stand for a user typing in it.
    QTest::keyClicks(f.page.ListView(), "ze");
    EXPECT_EQ(f.page.SelectedRows().at(0).name, "zeta.dat");
}

// Every column in both directions, over an image genisoimage made with
// distinct sizes, days and types, against the order isoinfo's values and the
// type database give: folders first (last when descending), names in byte
// order, and rows that tie keep the order they were shown in.
TEST(IsoPageViews, SortsEveryColumnAsIsoinfoListsIt) {
    // Works out the expected order apart from the model, from isoinfo's values and a type database
    // of its own, and lets it run alongside the page through a series of clicks.
    testsupport::ScratchDir dir;
    ASSERT_TRUE(testsupport::RequireTool("genisoimage"));
    const fs::path src = dir.path() / "src";
    const struct {
        const char* name;
        size_t size;  // 0: a folder
        const char* day;
    } made[] = {{"dir2", 0, "2003-04-05"},   {"Dir1", 0, "1999-09-09"},  {"b.txt", 300, "2001-01-01"},
                {"A.dat", 100, "2010-06-01"}, {"c.sh", 200, "1995-03-01"}, {"a.txt", 100, "2020-01-01"},
                {"Z.iso", 2048 * 3, "2005-01-01"}, {"notes.TXT", 7, "2012-12-12"}};
    // The first entry is a folder, so creating it also creates src before a file is written there.
    for (const auto& m : made) {
        if (m.size == 0) fs::create_directories(src / m.name);
        else testsupport::WriteTextFile(src / m.name, std::string(m.size, 'x'));
    }
    // The days are set in a pass of their own after all the writing, because creating or writing
    // an entry gives it the present time.
    for (const auto& m : made)
        ASSERT_EQ(RunCommand("touch -d " + std::string(m.day) + " " + ShellQuote((src / m.name).string())).status, 0);
    const fs::path image = dir.path() / "sorted.iso";
    const auto result = RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                                   ShellQuote(src.string()) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    const auto listed = IsoinfoFolder(image, "/");
    // Every name has to be listed, since compare looks names up with at(), which throws on a
    // missing one.
    ASSERT_EQ(listed.size(), std::size(made));

    TISOMakerForm window;
    window.show();
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    IsoPage& page = window.IsoView();
    auto shown = [&] {
        std::vector<std::string> names;
        for (int row = 0; row < page.ListModel().rowCount(); ++row) names.push_back(page.ListModel().Entry(row)->name);
        return names;
    };
    const QMimeDatabase database;
    // Gives a negative, zero or positive result for the ascending order. Flag bit 2 is the
    // directory mark of ISO 9660, and it decides before any column does. Folders tie on type. Time
    // compares whole days as numbers, 19950301 before 19990909, which is enough because the
    // entries all have different days.
    auto compare = [&](int column, const std::string& a, const std::string& b) -> int {
        const Listed& x = listed.at(a);
        const Listed& y = listed.at(b);
        const bool xFolder = x.flags & 2, yFolder = y.flags & 2;
        if (xFolder != yFolder) return xFolder ? -1 : 1;
        // Compares rather than subtracts: sizes and sectors are unsigned, so a difference could
        // wrap round or not fit the int result.
        auto order = [](auto p, auto q) { return p < q ? -1 : q < p ? 1 : 0; };
        switch (column) {
            case IsoListModel::kSize: return order(x.size, y.size);
            case IsoListModel::kType:
                return xFolder ? 0
                               : database.mimeTypeForFile(QString::fromStdString(a), QMimeDatabase::MatchExtension)
                                     .comment()
                                     .compare(database.mimeTypeForFile(QString::fromStdString(b),
                                                                       QMimeDatabase::MatchExtension)
                                                  .comment());
            case IsoListModel::kTime: return order(x.day, y.day);
            case IsoListModel::kLbaColumn: return order(x.sector, y.sector);
            default: return a.compare(b);
        }
    };
    // Byte order puts capitals first, so "Dir1" comes before "dir2" and "Z.iso" before "a.txt"; an
    // order that ignored case would fail here.
    EXPECT_EQ(shown(), (std::vector<std::string>{"Dir1", "dir2", "A.dat", "Z.iso", "a.txt", "b.txt", "c.sh", "notes.TXT"}));
    // Each click turns the column round or sorts another one ascending.
    const int clicks[] = {IsoListModel::kName, IsoListModel::kSize, IsoListModel::kSize, IsoListModel::kType,
                          IsoListModel::kType, IsoListModel::kTime, IsoListModel::kTime, IsoListModel::kLbaColumn,
                          IsoListModel::kLbaColumn, IsoListModel::kName};
    for (const int column : clicks) {
        // Taken before the click, since rows that tie must keep the order they had then. A.dat and
        // a.txt, both of 100 bytes, are such a pair when sorting by size.
        std::vector<std::string> expected = shown();
        page.ColumnClick(column);
        const bool descending = page.ListModel().SortOrder() == Qt::DescendingOrder;
        std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
            const int result = compare(column, a, b);
            // Descending turns the comparison round instead of reversing the sorted list;
            // reversing would also swap the rows that tie. The folder rule is turned with it,
            // which puts folders last.
            return descending ? result > 0 : result < 0;
        });
        SCOPED_TRACE(testing::Message() << "column " << column << (descending ? " descending" : " ascending"));
        EXPECT_EQ(shown(), expected);
        EXPECT_EQ(page.ListView()->header()->sortIndicatorSection(), column);
        EXPECT_EQ(page.ListView()->header()->sortIndicatorOrder(), page.ListModel().SortOrder());
    }
}

// A folder big enough that its type tails are found on a worker: each row's
// type and the type order are the type database's own for the whole name,
// also for names a tail alone does not decide. A folder shown and left at
// once, before its worker is done, changes nothing shown after it.
TEST(IsoPageViews, TypesOfABigFolderAreTheDatabasesForEachName) {
    // Makes some 2,400 empty files, since types come from the names alone, and compares each row
    // with what the type database says for its full name.
    testsupport::ScratchDir dir;
    ASSERT_TRUE(testsupport::RequireTool("genisoimage"));
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "big" / "sub");
    fs::create_directories(src / "other");
    // Each number goes into one shape, so the names are unique: n0.txt, N1.TXT, p2.tar.gz, q3, a
    // name with an accented letter, k5.pdf, then n6.txt. They cover a capital ending, a double
    // ending, no ending and a stem outside ASCII.
    const char* const shapes[] = {"n%d.txt", "N%d.TXT", "p%d.tar.gz", "q%d", "caf\xC3\xA9%d.png", "k%d.pdf"};
    std::vector<std::string> names;
    for (int at = 0; at < 2400; ++at) {
        char name[64];
        std::snprintf(name, sizeof name, shapes[at % std::size(shapes)], at);
        names.push_back(name);
    }
    for (const char* whole : {"README", "Makefile", "core", "x.desktop"}) names.push_back(whole);
    for (const std::string& name : names) testsupport::WriteTextFile(src / "big" / name, "");
    testsupport::WriteTextFile(src / "other" / "one.txt", "");
    const fs::path image = dir.path() / "big.iso";
    const auto made = RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                                 ShellQuote(src.string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    // The extra one is the subfolder. This proves that the image holds all the names before the
    // page is judged by it.
    ASSERT_EQ(IsoinfoFolder(image, "/big").size(), names.size() + 1);

    TISOMakerForm window;
    window.show();
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    IsoPage& page = window.IsoView();
    // The folder is shown, left and shown again with no events handled in between, so work begun
    // for the first showing can still be running during the second.
    page.ShowFolder("\\big");
    page.ShowFolder("\\other");
    page.ShowFolder("\\big");
    // Waits for the workers without turning the event loop, and the test turns none itself before
    // the checks. The sort and the types must therefore be right without it.
    QThreadPool::globalInstance()->waitForDone();
    page.ColumnClick(IsoListModel::kType);
    const IsoListModel& list = page.ListModel();
    ASSERT_EQ(list.rowCount(), static_cast<int>(names.size()) + 1);
    // The subfolder is the only folder, so it takes row 0 and the files start at row 1.
    EXPECT_EQ(list.Entry(0)->name, "sub");
    const QMimeDatabase database;
    QString previous;
    for (int row = 1; row < list.rowCount(); ++row) {
        const QString name = QString::fromStdString(list.Entry(row)->name);
        const QString shown = list.data(list.index(row, IsoListModel::kType), Qt::DisplayRole).toString();
        // Fatal, so that one wrong rule reports one name and not hundreds.
        ASSERT_EQ(shown, database.mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment())
            << name.toStdString();
        // The empty string before the first file sorts before any type text. After that each type
        // must be no smaller than the one above it, which proves the order with no second sort.
        ASSERT_LE(previous.compare(shown), 0) << name.toStdString();
        previous = shown;
    }
}

// A sort moves items between rows that stay: the same items stay selected
// and current (so the status counts, a drag and F2 still mean them), and an
// open rename is dropped rather than landing on the item that took its row.
// Orders and the saved names are judged by isoinfo on a genisoimage image.
TEST(IsoPageViews, SortKeepsTheSelectedItemsAndDropsAnOpenRename) {
    // Selects two files, sorts twice, then extends the selection, renames and sorts during a
    // rename, each step starting from what the last one left. The saved image shows at the end
    // which file the rename really reached.
    testsupport::ScratchDir dir;
    ASSERT_TRUE(testsupport::RequireTool("genisoimage"));
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "sub");
    // By size the order is b, d, e, c, a, unlike the order by name, so sorting really moves the
    // rows. As each file has its own size, the size also tells which file a name in the saved
    // image stands for.
    const std::pair<const char*, size_t> files[] = {
        {"a.txt", 500}, {"b.txt", 100}, {"c.txt", 400}, {"d.txt", 200}, {"e.txt", 300}};
    for (const auto& [name, size] : files) testsupport::WriteTextFile(src / name, std::string(size, 'x'));
    const fs::path image = dir.path() / "rows.iso";
    const auto made = RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                                 ShellQuote(src.string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto listed = IsoinfoFolder(image, "/");

    TISOMakerForm window;
    window.show();
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    IsoPage& page = window.IsoView();
    IsoListModel& list = page.ListModel();
    IsoDragView& view = *page.ListView();
    auto name = [&](int row) { return list.Entry(row) ? list.Entry(row)->name : std::string(); };
    auto shown = [&] {
        std::vector<std::string> names;
        for (int row = 0; row < list.rowCount(); ++row) names.push_back(name(row));
        return names;
    };
    auto rowOf = [&](const std::string& wanted) {
        for (int row = 0; row < list.rowCount(); ++row)
            if (name(row) == wanted) return row;
        return -1;
    };
    // Sorted by name, as only the set of selected items matters here and not the order in which
    // the page gives them.
    auto selected = [&] {
        std::vector<std::string> names;
        for (const NodeView& node : page.SelectedRows()) names.push_back(node.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    // isoinfo's sizes, folders first; descending turns both round.
    auto bySize = [&](bool descending) {
        std::vector<std::string> names;
        for (const auto& [entry, info] : listed) names.push_back(entry);
        std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            const Listed& x = listed.at(a);
            const Listed& y = listed.at(b);
            const auto key = [](const Listed& l) { return std::make_pair(!(l.flags & 2), l.size); };
            return descending ? key(y) < key(x) : key(x) < key(y);
        });
        return names;
    };
    // 100 and 300 bytes, so the panel must read 400 after either sort.
    const QString panel = "2 files  " + FormatWithThousands(listed.at("b.txt").size + listed.at("e.txt").size) + " bytes";

    // Making e.txt current also selects its row, and the next line adds b.txt to it. The other way
    // round, the selection of b.txt could be replaced. The size column is used so that the current
    // column, too, can be checked after the sort.
    view.setCurrentIndex(list.index(rowOf("e.txt"), IsoListModel::kSize));
    view.selectionModel()->select(list.index(rowOf("b.txt"), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        // The list starts sorted by name, so the first click on size sorts ascending and the
        // second descending, in step with the loop's flag.
        page.ColumnClick(IsoListModel::kSize);
        EXPECT_EQ(shown(), bySize(descending));
        EXPECT_EQ(selected(), (std::vector<std::string>{"b.txt", "e.txt"}));
        EXPECT_EQ(name(view.currentIndex().row()), "e.txt");
        EXPECT_EQ(view.currentIndex().column(), IsoListModel::kSize);
        EXPECT_EQ(window.findChild<QLabel*>("StatusPanel1")->text(), panel);
        EXPECT_EQ(view.header()->sortIndicatorOrder(), descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }

    // Shift extends from the current item: e.txt's row and the next.
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    // Descending by size the rows are a, c, e, d, b, sub. One step down from e.txt reaches d.txt,
    // and the new range replaces the old selection, so b.txt drops out. A current row left at its
    // old number would give another pair.
    EXPECT_EQ(selected(), (std::vector<std::string>{"d.txt", "e.txt"}));

    // F2 renames the first selected row as it now stands: e.txt.
    QTest::keyClick(&view, Qt::Key_F2);
    ASSERT_TRUE(view.IsEditing());
    // Looking for the editor at e.txt's own index shows that it opened on that row, not just
    // somewhere in the list.
    auto* editor = qobject_cast<QLineEdit*>(view.indexWidget(list.index(rowOf("e.txt"), IsoListModel::kName)));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "e.txt");
    editor->setText("renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits in a queued call
    // Brings the views in line with the renamed entry before the rows are searched by name.
    page.SyncViews();
    EXPECT_EQ(rowOf("e.txt"), -1);
    ASSERT_GE(rowOf("renamed.txt"), 0);

    // An editor open across a sort is closed and its text dropped.
    view.edit(list.index(rowOf("c.txt"), IsoListModel::kName));
    editor = qobject_cast<QLineEdit*>(view.indexWidget(list.index(rowOf("c.txt"), IsoListModel::kName)));
    ASSERT_NE(editor, nullptr);
    editor->setText("typed.txt");
    // Name is another column than the one sorted by, so this sorts ascending and moves rows while
    // the editor is still open on c.txt.
    page.ColumnClick(IsoListModel::kName);
    EXPECT_FALSE(view.IsEditing());
    page.SyncViews();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sub", "a.txt", "b.txt", "c.txt", "d.txt", "renamed.txt"}));

    const fs::path saved = dir.path() / "saved.iso";
    SaveJob save(window.Document(), SaveTarget::Iso, saved.string());
    ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    const auto after = IsoinfoFolder(saved, "/");
    EXPECT_FALSE(after.count("e.txt"));
    EXPECT_FALSE(after.count("typed.txt"));
    ASSERT_TRUE(after.count("renamed.txt"));
    // The size shows that the new name went to the file that was e.txt, with 300 bytes, and not to
    // a neighbour. The next line shows the same for the file whose editor was dropped.
    EXPECT_EQ(after.at("renamed.txt").size, listed.at("e.txt").size);
    EXPECT_EQ(after.at("c.txt").size, listed.at("c.txt").size);
}

// In a folder longer than the screen a sort tells the view only of the rows
// on screen: those must still be painted again, wherever the list stands.
TEST(IsoPageViews, SortOfALongFolderRepaintsTheRowsOnScreen) {
    // Sorts a list scrolled to its middle and records what the view paints, since a right model
    // alone would not show that the screen was drawn anew.
    testsupport::ScratchDir dir;
    ASSERT_TRUE(testsupport::RequireTool("genisoimage"));
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    // The numbers run from 1000 to 1299, all with four digits, so byte order and number order
    // agree.
    for (int at = 0; at < 300; ++at) testsupport::WriteTextFile(src / ("f" + std::to_string(1000 + at) + ".txt"), "");
    const fs::path image = dir.path() / "long.iso";
    const auto made = RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                                 ShellQuote(src.string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<std::string> names;
    for (const auto& [name, info] : IsoinfoFolder(image, "/")) names.push_back(name);
    ASSERT_EQ(names.size(), 300u);

    TISOMakerForm window;
    window.show();
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    IsoPage& page = window.IsoView();
    IsoDragView& view = *page.ListView();
    view.scrollTo(page.ListModel().index(150, 0), QAbstractItemView::PositionAtCenter);
    // Lets the paints from showing and scrolling finish before the filter goes in; counted later,
    // they would make the check pass without any repaint from the sort.
    QApplication::processEvents();
    // Gathers the regions of all paint events seen. Returning false passes each event on, so the
    // view still paints as usual.
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } painted;
    // An item view draws its rows on its viewport, so the paint events to watch arrive there and
    // not at the view itself.
    view.viewport()->installEventFilter(&painted);
    page.ColumnClick(IsoListModel::kName);  // descending
    // The sort only asks for an update; the paint comes when events are handled, which has to
    // happen before the filter is taken off.
    QApplication::processEvents();
    view.viewport()->removeEventFilter(&painted);

    // isoinfo's entries come out of a map in rising byte order. All are files with different
    // names, so the descending order is exactly the reverse.
    std::reverse(names.begin(), names.end());
    std::vector<std::string> shown;
    for (int row = 0; row < page.ListModel().rowCount(); ++row) shown.push_back(page.ListModel().Entry(row)->name);
    EXPECT_EQ(shown, names);
    const QModelIndex top = view.indexAt(QPoint(0, 0));
    const QModelIndex bottom = view.indexAt(QPoint(0, view.viewport()->height() - 1));
    ASSERT_TRUE(top.isValid() && bottom.isValid());
    // Neither end of the list may be on screen, or the check would not cover a view standing in
    // the middle.
    EXPECT_GT(top.row(), 0);
    EXPECT_LT(bottom.row(), 299);
    // The top, middle and bottom rows stand for the screen, so repainting only one end of it would
    // be noticed.
    for (const QModelIndex& row : {top, view.indexAt(view.viewport()->rect().center()), bottom})
        EXPECT_TRUE(painted.region.intersects(view.visualRect(row))) << row.row();
}

// Covers zero, the step from three digits to four, where the first comma appears, and the largest
// signed 64-bit number.
TEST(IsoPageViews, FormatsCountsWithThousands) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {9223372036854775807ull, "9,223,372,036,854,775,807"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatWithThousands(value), text);
}

TEST(IsoPageViews, HiddenAndSystemNodesGetTheirPictures) {
    // The fade: 50 % of the way to white; pure white stays.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(100, 0, 200, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    const QImage faded = FadeImage(image, kHiddenFadePercent);
    // Halfway to 255 is 177.5 from 100, 127.5 from 0 and 227.5 from 200, and each is rounded down.
    // The alpha of 255 stays.
    EXPECT_EQ(faded.pixel(0, 0), qRgba(177, 127, 227, 255));
    EXPECT_EQ(faded.pixel(1, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(FadeImage(image, 0).pixel(0, 0), image.pixel(0, 0));
    // A percentage above 100 stops at pure white instead of running past 255.
    EXPECT_EQ(FadeImage(image, 150).pixel(0, 0), qRgba(255, 255, 255, 255));

    PageFixture f;
    // QIcon has no comparison, so each icon is drawn at 16 by 16 and the pixels are compared.
    auto picture = [&](const char* name) {
        return qvariant_cast<QIcon>(f.List().index(f.Row(name), 0).data(Qt::DecorationRole)).pixmap(16, 16).toImage();
    };
    // Taken before any mark is set, as docs itself becomes hidden next.
    const QImage plainFolder = picture("docs");
    ASSERT_TRUE(f.window.Document().SetNodesHidden({"\\docs"}, true));
    f.window.Document().SetNodeLocked("\\empty", true);
    // The marks were set on the document directly and not through the page, so the views are
    // synced before their pictures are read.
    f.page.SyncViews();
    EXPECT_NE(picture("docs"), plainFolder);
    EXPECT_NE(picture("empty"), plainFolder);
    // With the two checks above, plain, hidden and system folders must give three different
    // pictures.
    EXPECT_NE(picture("docs"), picture("empty"));
    // The tree follows the same marks, and a system folder takes no edit.
    const QModelIndex locked = f.page.TreeModel().IndexOf("\\empty");
    EXPECT_FALSE(f.page.TreeModel().flags(locked) & Qt::ItemIsEditable);
    EXPECT_FALSE(f.List().flags(f.List().index(f.Row("empty"), 0)) & Qt::ItemIsEditable);
    EXPECT_NE(f.page.TreeModel().IndexOf("\\docs").data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage(),
              plainFolder);
}

// The list draws the text it kept: every pixel is the one the style draws
// itself, for plain, selected and current rows, right-aligned sizes and
// sectors, pictures of hidden and system nodes, a name cut to its column,
// and again after the column got narrower and the rows were sorted.
TEST(IsoPageViews, KeptTextPaintsWhatTheStylePaints) {
    // Prepares one list with all the kinds of rows, then compares two grabs of it, one by the
    // page's own delegate and one by Qt's standard delegate, after each change.
    PageFixture f;
    ASSERT_EQ(f.page.ListView()->style()->name(), "fusion") << "the style whose pixels the kept text must match";
    ASSERT_TRUE(f.window.Document().SetNodesHidden({"\\docs"}, true));
    f.window.Document().SetNodeLocked("\\empty", true);
    // A name read right to left, in a window laid out left to right.
    ASSERT_EQ(f.window.Document().RenameNode("\\zeta.dat", "\u05e9\u05dc\u05d5\u05dd.dat"), kErrSuccess);
    f.page.SyncViews();
    IsoDragView& view = *f.page.ListView();
    view.resize(700, 300);
    f.Select({"docs", "run.sh"});
    // The current cell is put in the size column, so the focus mark falls on a right-aligned text.
    view.setCurrentIndex(f.List().index(f.Row("run.sh"), IsoListModel::kSize));
    view.setFocus();
    QApplication::processEvents();
    QAbstractItemDelegate* kept = view.itemDelegate();
    QStyledItemDelegate styled;
    // Grabs the same viewport twice, changing nothing but the delegate. A view does not own its
    // delegate, so the kept one survives the exchange and the other may live on the stack. The
    // page's delegate goes back before the images are compared, so every call starts and ends with
    // it and the view is left with no pointer to the local one.
    auto same = [&] {
        const QImage ours = view.viewport()->grab().toImage();
        view.setItemDelegate(&styled);
        const QImage theirs = view.viewport()->grab().toImage();
        view.setItemDelegate(kept);
        return ours == theirs;
    };
    EXPECT_TRUE(same());
    // At 40 pixels the names have to be cut, so a text kept for the wider column would now differ.
    view.setColumnWidth(IsoListModel::kName, 40);
    EXPECT_TRUE(same());
    f.page.ColumnClick(IsoListModel::kSize);
    EXPECT_TRUE(same());
}

// Deletes with the key from the list and then from the tree, and reads the saved image with two
// programs to see that what went from the views also went from the file.
TEST(IsoPageEdits, DeleteKeepsSystemObjectsAndTheRoot) {
    PageFixture f;
    f.window.Document().SetNodeLocked("\\run.sh", true);
    f.Select({"readme.txt", "run.sh", "docs"});
    f.page.ListView()->setFocus();
    QTest::keyClick(f.page.ListView(), Qt::Key_Delete);
    // One command covers a mixed selection: the locked run.sh stays, while readme.txt and docs
    // still go.
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"boot", "empty", "boot.catalog", "run.sh", "zeta.dat"}));
    EXPECT_FALSE(f.page.TreeModel().IndexOf("\\docs").isValid());
    EXPECT_TRUE(f.window.Document().IsModified());

    // The root never goes; a tree folder does, and the shown folder follows.
    f.page.ShowFolder("\\");
    f.page.TreeView()->setFocus();
    // ShowFolder made the root the tree's current item, so this key press is aimed at the root
    // itself.
    QTest::keyClick(f.page.TreeView(), Qt::Key_Delete);
    EXPECT_TRUE(f.page.TreeModel().IndexOf("\\").isValid());
    f.page.ShowFolder("\\empty");
    QTest::keyClick(f.page.TreeView(), Qt::Key_Delete);
    EXPECT_EQ(f.page.CurrentFolder(), "\\");
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"boot", "boot.catalog", "run.sh", "zeta.dat"}));

    const fs::path saved = f.SaveAs("deleted.iso");
    const auto listed = IsoinfoFolder(saved, "/");
    // The two deletions leave boot, boot.catalog, run.sh and zeta.dat.
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_TRUE(listed.count("run.sh"));
    EXPECT_FALSE(listed.count("docs"));
    const auto seven = RunCommand("7z l " + ShellQuote(saved.string()));
    EXPECT_EQ(seven.output.find("readme.txt"), std::string::npos);
    // This guards the check before it: a listing that failed would lack readme.txt as well, but
    // also zeta.dat.
    EXPECT_NE(seven.output.find("zeta.dat"), std::string::npos);
}

// Renames through setData with the edit role, the call an item editor makes when it commits, first
// in the list and then in the tree, and saves over the opened file.
TEST(IsoPageEdits, RenamesRowsFoldersAndTheVolume) {
    PageFixture f;
    struct Case {
        const char* from;
        const char* to;
        const char* box;  // the refusal's text; null: renamed
    };
    // The first case changes nothing but capitals and is refused as existing, so names are
    // compared without case, even with the entry's own. The refused cases leave readme.txt as it
    // was, which lets each later case start from it. The last name has 38 characters and must stay
    // whole.
    const Case cases[] = {
        {"readme.txt", "README.TXT", "README.TXT has already been existed!"},
        {"readme.txt", "run.sh", "run.sh has already been existed!"},
        {"readme.txt", "", "Name can not be empty!"},
        {"readme.txt", "a rather long new name of the file.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // The answer has to be set up before setData, because the message box holds up that call
        // until it is answered.
        if (c.box) testsupport::AnswerNextModal("OK");
        const NodeView node = *f.List().Entry(f.Row(c.from));
        EXPECT_EQ(f.List().setData(f.List().index(f.Row(c.from), 0), QString(c.to), Qt::EditRole), c.box == nullptr);
        if (c.box) {
            EXPECT_EQ(testsupport::LastModal().text, c.box);
        }
        f.page.SyncViews();
        // After a refusal the old name must still be listed, otherwise the new one.
        EXPECT_GE(f.Row(c.box ? c.from : c.to), 0);
    }
    // A tree folder keeps a long name whole; the root (the label) is cut to 15.
    QAbstractItemModel& tree = f.page.TreeModel();
    EXPECT_TRUE(tree.setData(f.page.TreeModel().IndexOf("\\docs"), QString("twenty_characters_xy"), Qt::EditRole));
    EXPECT_TRUE(f.page.TreeModel().IndexOf("\\twenty_characters_xy").isValid());
    EXPECT_TRUE(tree.setData(f.page.TreeModel().IndexOf("\\"), QString("NEW_VOLUME_LABEL_X"), Qt::EditRole));
    // The label typed has 18 characters, and the first 15 are kept.
    EXPECT_EQ(tree.data(f.page.TreeModel().IndexOf("\\"), Qt::DisplayRole).toString(), "NEW_VOLUME_LABE");

    const fs::path copy = f.image;
    // Saving in place takes no path, as it writes the file that was opened. That is the fixture's
    // copy, so the image as made stays unchanged.
    SaveJob save(f.window.Document(), SaveTarget::InPlace);
    ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    EXPECT_TRUE(IsoinfoFolder(copy, "/").count("a rather long new name of the file.txt"));
    EXPECT_TRUE(IsoinfoFolder(copy, "/twenty_characters_xy").count("a.txt"));
    EXPECT_EQ(IsoinfoField(copy, "", "Volume id: "), "NEW_VOLUME_LABE");
    // A file inside the renamed folder is looked up by its whole path, which shows that the folder
    // took its contents along.
    const auto found = RunCommand("xorriso -indev " + ShellQuote(copy.string()) + " -find /twenty_characters_xy 2>/dev/null");
    EXPECT_NE(found.output.find("/twenty_characters_xy/B.txt"), std::string::npos);
}

// Makes two folders in an empty one, where no other name can affect the numbering, and leaves each
// new editor with Escape.
TEST(IsoPageEdits, NewFolderTwiceEditsEachNewRow) {
    PageFixture f;
    f.page.ShowFolder("\\empty");
    f.page.NewFolder();
    EXPECT_TRUE(f.page.ListView()->IsEditing());
    EXPECT_EQ(f.page.SelectedRows().at(0).name, "New Folder");
    // Escape ends only the renaming. The folder itself exists already and keeps its first name,
    // which is why the next one must be called "New Folder 1".
    QTest::keyClick(f.page.ListView()->viewport()->findChild<QLineEdit*>(), Qt::Key_Escape);
    f.page.NewFolder();
    EXPECT_TRUE(f.page.ListView()->IsEditing());
    EXPECT_EQ(f.page.SelectedRows().at(0).name, "New Folder 1");
    QTest::keyClick(f.page.ListView()->viewport()->findChild<QLineEdit*>(), Qt::Key_Escape);
    EXPECT_TRUE(f.page.TreeModel().IndexOf("\\empty\\New Folder 1").isValid());
    const fs::path saved = f.SaveAs("folders.iso");
    const auto listed = IsoinfoFolder(saved, "/empty");
    EXPECT_TRUE(listed.count("New Folder"));
    EXPECT_TRUE(listed.count("New Folder 1"));
}

// Calls the handlers that run before a menu opens and reads the items' state, so nothing has to be
// clicked in an open menu.
TEST(IsoPageEdits, PopUpMenusFollowTheSelection) {
    PageFixture f;
    f.window.Document().SetNodeLocked("\\run.sh", true);
    f.page.SyncViews();
    QMenu* list = f.page.ListMenu();
    auto enabled = [](QMenu* menu, const char* name) { return menu->findChild<QAction*>(name)->isEnabled(); };
    // The row to select, null for none, and the state expected. The rename value also stands for
    // Delete, as the two go together.
    struct Case {
        const char* row;
        bool view, viewWith, rename;
    };
    // With no row only New Folder is offered. A folder can be viewed but not handed to a viewer, a
    // file allows everything, and the locked run.sh can be viewed but not renamed or deleted.
    const Case cases[] = {{nullptr, false, false, false}, {"docs", true, false, true}, {"readme.txt", true, true, true},
                          {"run.sh", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row ? c.row : "none");
        f.page.ListView()->clearSelection();
        if (c.row) f.Select({c.row});
        f.page.ListMenuPopup();
        EXPECT_EQ(enabled(list, "View3"), c.view);
        EXPECT_EQ(enabled(list, "ViewwithNotepadexe1"), c.viewWith);
        EXPECT_EQ(enabled(list, "Rename1"), c.rename);
        EXPECT_EQ(enabled(list, "Delete1"), c.rename);
        EXPECT_TRUE(enabled(list, "NewFolder1"));
    }
    f.page.ShowFolder("\\");
    f.page.TreeMenuPopup();
    // The root cannot be deleted, but it can be renamed, as its name is the volume label.
    EXPECT_FALSE(enabled(f.page.TreeMenu(), "Delete2"));
    EXPECT_TRUE(enabled(f.page.TreeMenu(), "Rename2"));
    f.page.ShowFolder("\\docs");
    f.page.TreeMenuPopup();
    EXPECT_TRUE(enabled(f.page.TreeMenu(), "Delete2"));
    // popup returns at once, where exec would wait for the menu to close, so the picture can be
    // taken while it is open.
    f.page.ListMenu()->popup(QPoint(10, 10));
    testsupport::SaveScreenshot(*f.page.ListMenu(), "list-menu");
    f.page.ListMenu()->hide();
}

// Puts recording hooks in place of the window's and sends drops to three points, to see which
// folder the page works out from each.
TEST(IsoPageEdits, DropsReachTheHooksWithTheFolderUnderThePoint) {
    PageFixture f;
    std::vector<std::pair<std::string, Qt::DropAction>> drops;
    // The first hook says which data is taken and the second gets the drop. The other two stay
    // empty, as these events start no drag.
    f.page.SetDragHooks({[](const QMimeData& data) { return data.hasUrls(); },
                         [&](const QMimeData&, const std::string& folder, Qt::DropAction action) {
                             drops.emplace_back(folder, action);
                         },
                         {},
                         {}});
    // The hooks set above only ask whether there are links, so it does not matter to them what
    // file this one names.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/etc/hostname")});
    auto dropAt = [&](QAbstractItemView* view, const QPoint& point, Qt::DropAction action) {
        // As the desktop delivers them: the enter makes the view the target.
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        drop.setDropAction(action);
        QCoreApplication::sendEvent(view->viewport(), &drop);
    };
    QAbstractItemView* list = f.page.ListView();
    // A drop on a folder row goes into that folder. One on a file row goes into the folder being
    // shown, here the root, and one in the tree goes into the folder under the point.
    dropAt(list, list->visualRect(f.List().index(f.Row("docs"), 0)).center(), Qt::MoveAction);
    dropAt(list, list->visualRect(f.List().index(f.Row("readme.txt"), 0)).center(), Qt::CopyAction);
    QAbstractItemView* tree = f.page.TreeView();
    dropAt(tree, tree->visualRect(f.page.TreeModel().IndexOf("\\empty")).center(), Qt::CopyAction);
    const std::vector<std::pair<std::string, Qt::DropAction>> expected = {
        {"\\docs", Qt::MoveAction}, {"\\", Qt::CopyAction}, {"\\empty", Qt::CopyAction}};
    EXPECT_EQ(drops, expected);
}

// Saves the boot image out of the disc image and compares it, then clears the boot record and
// checks both the controls and the saved file.
TEST(IsoPageBoot, ClearAndSaveTheBootImage) {
    PageFixture f;
    QLabel* indicator = f.window.findChild<QLabel*>("BootImager");
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->property("bootable").toBool());
    // Clearing and saving are offered only while there is a boot record.
    const char* const needRecord[] = {"SaveBootImage1", "ClearBootImage1", "ToolButton6", "BootSaveToolButton"};
    for (const char* name : needRecord) EXPECT_TRUE(f.window.findChild<QAction*>(name)->isEnabled()) << name;
    EXPECT_TRUE(f.window.findChild<QAction*>("ToolButton5")->isEnabled());

    const fs::path saved = f.dir / "boot.bif";
    f.page.SaveBootImageTo(QString::fromStdString(saved.string()));
    // The saving runs as a job of the window, so the file may be unfinished until this wait is
    // over.
    ASSERT_TRUE(testsupport::WaitForWindowJobs(f.window));
    // cmp gives 0 only for equal contents and equal length. The file has 8,192 bytes, while the
    // image was made with a boot load size of 4 sectors of 512, or 2,048 bytes. So the whole file
    // has to come out, not just the part the record says to load.
    EXPECT_EQ(RunCommand("cmp " + ShellQuote(saved.string()) + " " + ShellQuote(f.made.bootFile.string())).status, 0);

    f.window.findChild<QAction*>("ClearBootImage1")->trigger();
    EXPECT_FALSE(indicator->property("bootable").toBool());
    for (const char* name : needRecord) EXPECT_FALSE(f.window.findChild<QAction*>(name)->isEnabled()) << name;
    EXPECT_TRUE(f.window.findChild<QAction*>("ToolButton5")->isEnabled());
    const fs::path cleared = f.SaveAs("cleared.iso");
    const auto report = RunCommand("xorriso -indev " + ShellQuote(cleared.string()) + " -report_el_torito plain 2>&1");
    EXPECT_EQ(report.output.find("El Torito boot img"), std::string::npos) << report.output;
    // The same search on the image as made must find the text; otherwise a changed report wording
    // would let the check above pass for nothing.
    const auto before = RunCommand("xorriso -indev " + ShellQuote(f.made.image.string()) + " -report_el_torito plain 2>&1");
    EXPECT_NE(before.output.find("El Torito boot img"), std::string::npos) << before.output;
}

// Replaces the desktop launcher by a recorder, so no program is really started, and takes it
// through opening and viewing with each answer a user or the desktop may give. The launches are
// checked at the end by their position.
TEST(IsoPageOpen, OpensFilesFromTheWorkFolderAndAsksBeforeRunningCode) {
    PageFixture f;
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    // The earlier launcher is kept to be put back later, since the recorder is a local object and
    // ends with the test.
    DesktopLauncher* before = SetDesktopLauncher(&recorder);
    f.page.OpenRow(f.Row("readme.txt"));
    // A program opens only after the question, which defaults to No.
    testsupport::AnswerNextModal("No");
    f.page.OpenRow(f.Row("run.sh"));
    testsupport::AnswerNextModal("Yes");
    f.page.OpenRow(f.Row("run.sh"));
    // A desktop with no program for the file says so, and where the copy is.
    recorder.SetAnswer(false);
    testsupport::AnswerNextModal("OK");
    f.page.OpenRow(f.Row("readme.txt"));
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "No program could open \"readme.txt\". Its copy taken from the image is \"" + f.window.WorkFolder() +
                  "/readme.txt\".");
    recorder.SetAnswer(true);
    // The viewer left at the desktop's opener is View's watched opener.
    f.Select({"zeta.dat"});
    f.page.ViewWithViewer();
    recorder.SetAnswer(false);
    testsupport::AnswerNextModal("OK");
    f.page.ViewWithViewer();
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "No program could open \"zeta.dat\". Its copy taken from the image is \"" + f.window.WorkFolder() +
                  "/zeta.dat\".");
    recorder.SetAnswer(true);
    // The desktop's opener picks a program by the file's type, so a script
    // asks first; a viewer the user chose takes it without the question.
    f.Select({"run.sh"});
    testsupport::AnswerNextModal("No");
    f.page.ViewWithViewer();
    const QuarnellSettings stored = CurrentSettings();
    QuarnellSettings chosen = stored;
    // Only the recorder gets this path, so no such program has to exist.
    chosen.defaultViewer = "/opt/viewer/show";
    ApplySettings(chosen);
    f.page.ViewWithViewer();
    recorder.SetAnswer(false);
    testsupport::AnswerNextModal("OK");
    f.page.ViewWithViewer();
    EXPECT_NE(testsupport::LastModal().text.indexOf("could not be started"), -1);
    ApplySettings(stored);
    // Up to here the checks are of the kind that does not stop the test. A fatal one above would
    // return early and leave the program pointing at a recorder that is gone, with the changed
    // settings still in force.
    SetDesktopLauncher(before);

    const std::string work = f.window.WorkFolder();
    // In order: readme.txt, run.sh after Yes, readme.txt refused by the desktop, zeta.dat,
    // zeta.dat refused, then run.sh twice with the chosen viewer. The two answers of No add
    // nothing, while refused launches do count.
    ASSERT_EQ(recorder.launches().size(), 7u);
    EXPECT_EQ(recorder.launches()[0].target.toStdString(), work + "/readme.txt");
    EXPECT_EQ(recorder.launches()[1].target.toStdString(), work + "/run.sh");
    EXPECT_EQ(recorder.launches()[3].kind, testsupport::Launch::Kind::kFile);
    EXPECT_EQ(recorder.launches()[3].target.toStdString(), work + "/zeta.dat");
    EXPECT_EQ(recorder.launches()[5].kind, testsupport::Launch::Kind::kProgram);
    EXPECT_EQ(recorder.launches()[5].target, "/opt/viewer/show");
    EXPECT_EQ(recorder.launches()[5].arguments, QStringList{QString::fromStdString(work + "/run.sh")});
    struct stat info {};
    ASSERT_EQ(stat((work + "/run.sh").c_str(), &info), 0);
    // The copy of the script must carry no execute bit for owner, group or others.
    EXPECT_EQ(info.st_mode & 0111, 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(work + "/readme.txt").size(), 1500u);
}

// The viewer left at the desktop's opener, which finds no program for the
// file (as on a desktop with none): the box names the entry and its copy,
// once the opener has ended.
TEST(IsoPageOpen, TheDesktopOpenerAsViewerSaysWhenNothingOpened) {
    // Puts a small script named xdg-open first in the search path, which fails as the real one
    // does when it finds no method, and waits for the page to report it.
    PageFixture f;
    const fs::path bin = f.dir / "bin";
    fs::create_directories(bin);
    testsupport::WriteTextFile(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open: no method available\" >&2\nexit 3\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Kept as a string of its own, because the pointer getenv gives may no longer hold once setenv
    // changes the variable.
    const std::string path = std::getenv("PATH");
    ASSERT_EQ(setenv("PATH", (bin.string() + ":" + path).c_str(), 1), 0);
    const int seen = testsupport::ModalsSeen();
    testsupport::AnswerNextModal("OK");
    f.Select({"readme.txt"});
    f.page.ViewWithViewer();
    // The box appears only after the started program has ended, so the count of boxes is polled,
    // with events handled meanwhile, for up to 20 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return testsupport::ModalsSeen() > seen; }, 20000));
    // The path is put back only after the wait, so that the script can still be found whenever the
    // page starts it.
    ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);
    EXPECT_EQ(testsupport::LastModal().text.toStdString(),
              "No program could open \"readme.txt\". Its copy taken from the image is \"" + f.window.WorkFolder() +
                  "/readme.txt\".");
}

// Rock Ridge names patched into an image after xorriso wrote it: each
// placeholder name of the same length becomes a hostile one.
TEST(IsoPageOpen, HostileNamesShowAndOpenOnlyInsideTheWorkFolder) {
    // Builds an image whose names hold path separators and bytes that are not UTF-8, which cannot
    // be had from files on disk alone, then opens every row and checks where the copies landed.
    testsupport::ScratchDir dir;
    if (!testsupport::RequireTool("xorriso")) return;
    // Equal lengths, seven for seven and three for three, leave all record lengths and offsets in
    // the image as they were.
    const std::pair<std::string, std::string> patches[] = {
        {"qqqqqqq", "../../x"}, {"www", "a/b"}, {"kkk", std::string("k\xff\xfe")}};
    fs::create_directories(dir / "src");
    // Each file holds its new name and not its placeholder, so the search through the image cannot
    // hit file contents by mistake.
    for (const auto& [placeholder, hostile] : patches) testsupport::WriteTextFile(dir / "src" / placeholder, hostile + "\n");
    const fs::path image = dir / "hostile.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(image.string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>&1").status, 0);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
    for (const auto& [placeholder, hostile] : patches) {
        int patched = 0;
        for (size_t at = 0; at + placeholder.size() <= bytes.size(); ++at)
            if (std::equal(placeholder.begin(), placeholder.end(), bytes.begin() + static_cast<long>(at))) {
                std::copy(hostile.begin(), hostile.end(), bytes.begin() + static_cast<long>(at));
                ++patched;
            }
        // At least one hit is needed, or the name was never changed and the rest would test an
        // ordinary image.
        ASSERT_GE(patched, 1) << placeholder;
    }
    testsupport::WriteFileBytes(image, bytes);

    TISOMakerForm window;
    ASSERT_EQ(window.Document().OpenOrNew(image.string()), kErrSuccess);
    IsoListModel& list = window.IsoView().ListModel();
    ASSERT_EQ(list.rowCount(), 3);
    QStringList shown;
    for (int row = 0; row < 3; ++row) shown << list.index(row, 0).data().toString();
    // The two stray bytes may be shown as one replacement character or as two, depending on how
    // the decoder groups them, so both are accepted.
    EXPECT_TRUE(shown.contains(QString::fromUtf8("k\xef\xbf\xbd\xef\xbf\xbd")) || shown.contains(QString::fromUtf8("k\xef\xbf\xbd")))
        << shown.join("|").toStdString();

    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    DesktopLauncher* before = SetDesktopLauncher(&recorder);
    for (int row = 0; row < 3; ++row) window.IsoView().OpenRow(row);
    SetDesktopLauncher(before);
    const fs::path work = window.WorkFolder();
    ASSERT_EQ(recorder.launches().size(), 3u);
    for (const testsupport::Launch& launch : recorder.launches()) {
        const fs::path opened = launch.target.toStdString();
        // The copy must lie directly in the work folder, so "../../x" may not climb out of it and
        // "a/b" may not make a folder below it.
        EXPECT_EQ(opened.parent_path(), work) << opened;
        EXPECT_TRUE(fs::is_regular_file(opened)) << opened;
    }
    // This is where "../../x" would end up if it were followed from the work folder.
    EXPECT_FALSE(fs::exists(work.parent_path().parent_path() / "x"));
    EXPECT_FALSE(fs::exists(work / "a"));
}

// The page's drag hooks come from the window: our own drag is refused while
// it hovers over its source folder, the folders it carries and their insides.
TEST(IsoPageJoin, HoverRefusesOurDragOverItsOwnFolders) {
    // Uses the window's real hooks to make the drag data for docs, then moves it over rows and
    // tree folders without dropping it.
    PageFixture f;
    f.page.ShowFolder("\\");
    // The hook returns a plain pointer which the test takes over. It must outlive the events
    // below, as they only refer to it.
    const std::unique_ptr<QMimeData> data(MakeIsoViewDragHooks(f.window).makeDragData({"\\docs"}));
    ASSERT_NE(data, nullptr);
    // Sends an enter and then a move, as a real drag does, and returns whether the move was
    // accepted. The index must be visible, as the point is the middle of its rectangle.
    auto takes = [&](QAbstractItemView* view, const QModelIndex& index) {
        const QPoint point = view->visualRect(index).center();
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(view->viewport(), &move);
        return move.isAccepted();
    };
    QAbstractItemView* list = f.page.ListView();
    QAbstractItemView* tree = f.page.TreeView();
    struct Case {
        QAbstractItemView* view;
        QModelIndex index;
        bool accepted;
    };
    // docs may not be dropped on itself. A file row stands for the shown root, where docs already
    // is, so that is refused as well. The empty folder is a real target in both views.
    const Case cases[] = {{list, f.List().index(f.Row("docs"), 0), false},
                          {list, f.List().index(f.Row("readme.txt"), 0), false},  // the source folder
                          {list, f.List().index(f.Row("empty"), 0), true},
                          {tree, f.page.TreeModel().IndexOf("\\empty"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index.data().toString().toStdString());
        ASSERT_TRUE(c.index.isValid());
        EXPECT_EQ(takes(c.view, c.index), c.accepted);
    }
    f.page.ShowFolder("\\docs");
    // A folder in a collapsed branch has no rectangle to point at, so the tree is opened up first.
    f.page.TreeView()->expandAll();
    EXPECT_FALSE(takes(tree, f.page.TreeModel().IndexOf("\\docs\\inner")));
}

// The page's Extract and Search items run the window's extract dialog and
// search windows; the search windows' commands reach the page and the image,
// and go with the image when another one is opened.
TEST(IsoPageJoin, ExtractAndSearchItemsAndTheSearchCommands) {
    // Goes from the menu items to the dialog and windows they open, then calls the search windows'
    // hooks directly and checks the result in the page and in a saved image.
    PageFixture f;
    testsupport::LetModalsRun("TISOExtractNotifyForm");
    f.page.ShowFolder("\\docs");
    f.Select({"a.txt", "B.txt"});
    const fs::path out = f.dir / "out";
    fs::create_directories(out);
    bool selectionOffered = false;
    // The handler is set before the item is triggered, because the dialog holds up that call until
    // it closes. The cast relies on the extract dialog being the next one to open.
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        // Only noted here and checked after the dialog has closed: with rows selected, extracting
        // just those must be both possible and the choice already made.
        selectionOffered = form.SelRadioButton->isEnabled() && form.SelRadioButton->isChecked();
        form.SelectFolder(QString::fromStdString(out.string()));
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });
    f.page.ListMenu()->findChild<QAction*>("Extract1")->trigger();
    EXPECT_TRUE(selectionOffered);
    for (const char* name : {"a.txt", "B.txt"})
        EXPECT_EQ(RunCommand("cmp " + ShellQuote((f.dir / "src" / "docs" / name).string()) + " " +
                             ShellQuote((out / name).string())).status, 0) << name;
    // inner lies in the same folder but was not selected, so it must not be extracted.
    EXPECT_FALSE(fs::exists(out / "inner"));

    // Search from a folder row, none from a file row, and from the tree.
    f.Select({"inner"});
    f.window.findChild<QAction*>("ToolButton38")->trigger();
    ASSERT_EQ(f.window.SearchWindows().size(), 1u);
    EXPECT_EQ(f.window.SearchWindows()[0]->StartFolder(), "\\docs\\inner");
    f.Select({"a.txt"});
    f.page.ListMenu()->findChild<QAction*>("Search2")->trigger();
    // Still one window: a file row gives no folder to search from, so the item opens nothing.
    EXPECT_EQ(f.window.SearchWindows().size(), 1u);
    f.page.TreeMenu()->findChild<QAction*>("Search1")->trigger();
    ASSERT_EQ(f.window.SearchWindows().size(), 2u);
    EXPECT_EQ(f.window.SearchWindows()[1]->StartFolder(), "\\docs");

    SearchWindowHooks& hooks = f.window.SearchHooks();
    // The hooks work on this page and its document, so their effect shows in CurrentFolder at once
    // and in the image when it is saved.
    hooks.showFolder("\\empty");
    EXPECT_EQ(f.page.CurrentFolder(), "\\empty");
    EXPECT_EQ(hooks.copyInto("\\readme.txt", "\\empty"), kErrSuccess);
    EXPECT_EQ(hooks.rename("\\docs\\a.txt", "c.txt"), kErrSuccess);
    const fs::path saved = f.SaveAs("joined.iso");
    EXPECT_EQ(IsoinfoFolder(saved, "/empty").count("readme.txt"), 1u);
    EXPECT_EQ(IsoinfoFolder(saved, "/docs").count("c.txt"), 1u);

    EXPECT_TRUE(f.window.OpenImageFile(QString::fromStdString(f.image.string())));
    // The windows' start folders belong to the image that was open, so opening one again, even
    // from the same path, must close them.
    EXPECT_TRUE(f.window.SearchWindows().empty());
}

// The desktop's keys on the menu commands that have one (the pages' pop-up
// items show theirs and the views act on them), and every tool button shown
// as its icon alone telling what it does as its tool tip.
TEST(IsoPageKeys, StandardKeysAndToolTips) {
    // Compares shortcuts with the platform's own, tries the find key for real, and then checks the
    // tool tips of the buttons that show no text.
    PageFixture f;
    // The platform's standard key, or where it names none the usual one.
    const struct {
        const char* item;
        QKeySequence standard;
        const char* usual;
    } keys[] = {{"New2", QKeySequence::New, "Ctrl+N"},
                {"Open1", QKeySequence::Open, "Ctrl+O"},
                {"Save1", QKeySequence::Save, "Ctrl+S"},
                {"SaveAs1", QKeySequence::SaveAs, "Ctrl+Shift+S"},
                {"Exit1", QKeySequence::Quit, "Ctrl+Q"},
                {"Properties1", QKeySequence(), "Alt+Return"},
                {"Delete1", QKeySequence::Delete, "Del"},
                {"Delete2", QKeySequence::Delete, "Del"},
                {"SelectAll1", QKeySequence::SelectAll, "Ctrl+A"},
                {"Search1", QKeySequence::Find, "Ctrl+F"},
                {"Search2", QKeySequence::Find, "Ctrl+F"},
                {"Refresh1", QKeySequence::Refresh, "F5"},
                {"DIDeleteItem", QKeySequence::Delete, "Del"},
                {"DISelAllItem", QKeySequence::SelectAll, "Ctrl+A"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.item);
        QAction* action = f.window.findChild<QAction*>(k.item);
        ASSERT_NE(action, nullptr);
        // A standard key is empty where the platform defines none. Properties1 has no standard key
        // at all, so it is held to Alt+Return everywhere.
        const QKeySequence expected = k.standard.isEmpty() ? QKeySequence(QString(k.usual)) : k.standard;
        EXPECT_EQ(action->shortcut(), expected) << action->shortcut().toString().toStdString();
    }
    // The find key on the list searches from the shown folder, as the menu does.
    f.page.ShowFolder("\\docs");
    f.page.ListView()->setFocus();
    const QKeySequence findKeys(QKeySequence::Find);
    // Falls back as the table does and takes the first key of the sequence, so the key pressed is
    // the one the action should carry.
    const QKeyCombination find = (findKeys.isEmpty() ? QKeySequence("Ctrl+F") : findKeys)[0];
    QTest::keyClick(f.page.ListView(), find.key(), find.keyboardModifiers());
    ASSERT_EQ(f.window.SearchWindows().size(), 1u);
    EXPECT_EQ(f.window.SearchWindows()[0]->StartFolder(), "\\docs");
    // Its "View with" item names the viewer the lists name, not another system's.
    const QString viewWith = f.page.ListMenu()->findChild<QAction*>("ViewwithNotepadexe1")->text();
    EXPECT_FALSE(viewWith.contains("Notepad")) << viewWith.toStdString();
    const auto searchItems = f.window.SearchWindows()[0]->findChildren<QAction*>("ViewwithNotepadexe1");
    // One item is needed before the first is read; its text must be the same as in the page's
    // menu.
    ASSERT_EQ(searchItems.size(), 1);
    EXPECT_EQ(searchItems[0]->text(), viewWith);

    int iconOnly = 0;
    for (QToolButton* button : f.window.findChildren<QToolButton*>()) {
        // Only buttons placed directly on a tool bar count, without the extension button that Qt
        // itself adds to a bar too short for its items.
        if (qobject_cast<QToolBar*>(button->parentWidget()) == nullptr ||
            button->objectName() == QLatin1String("qt_toolbar_ext_button"))
            continue;
        // A button without a picture shows its text whatever its style.
        if (!button->text().isEmpty() && (button->toolButtonStyle() != Qt::ToolButtonIconOnly || button->icon().isNull()))
            continue;
        ++iconOnly;
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
    }
    // The loop would pass with nothing to look at, so this makes sure that it really met icon
    // buttons.
    EXPECT_GT(iconOnly, 10);
}

}  // namespace
