// The disk-image page over the real window: FAT images made by mkfs.fat and
// mcopy opened through the window's open command, the views checked against
// mdir, the edits saved and read back by fsck.fat, mdir, mlabel, mattrib and
// fls.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tests/support/qt/launch_recorder.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/disk_page_fixture.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/file_type_info.h"
#include "ui/language/error_messages.h"
#include "ui/main/disk_transfer.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_pictures.h"

namespace {

using namespace diskpagetest;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// The volume label as mlabel reports it, or an empty string when the output lacks "label is ", as
// for a volume without a label. MTOOLS_SKIP_CHECK=1 has mtools skip its sanity checks of the
// volume.
std::string ReadLabel(const fs::path& image) {
    const auto r = RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + ShellQuote(image.string()) + " ::");
    // " Volume label is NAME" (or "... has no label").
    const size_t at = r.output.find("label is ");
    if (at == std::string::npos) return {};
    // The 9 steps over "label is " itself: " Volume label is VERYLONGLA" followed by a newline
    // gives "VERYLONGLA" once the loop has trimmed the end. Spaces that end the label go too.
    std::string label = r.output.substr(at + 9);
    while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
    return label;
}

// The whole file as a string, so two states of an image compare with one EXPECT_EQ. Built from a
// pair of iterators, it keeps the zero bytes an image is full of.
std::string ReadText(const fs::path& path) {
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Drops top and everything below it. The match is a plain prefix at position 0, with no separator
// asked for: "HIDDIR" takes out "HIDDIR" and "HIDDIR/inside.txt", and would take a sibling
// "HIDDIR2" as well. The set comes by value, so the caller's own stays as it was.
std::set<std::string> WithoutUnder(std::set<std::string> paths, const std::string& top) {
    for (auto it = paths.begin(); it != paths.end();)
        it = it->rfind(top, 0) == 0 ? paths.erase(it) : std::next(it);
    return paths;
}

// One volume to build: name is the image's file name and the stem of its source folder, type the
// FAT width given to mkfs.fat, kib the size in KiB (20 * 1024 is 20 MiB).
struct VolumeCase {
    const char* name;
    int type;
    uint64_t kib;
};

class DiskPageVolumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(DiskPageVolumes, OpenedImageShowsWhatMdirLists) {
    DiskWindow w;
    const fs::path image = MakeVolume(w.dir.path(), GetParam().name, GetParam().type, GetParam().kib);
    // MakeVolume gives an empty path when a tool is missing or a step fails, and nothing below
    // means anything without an image.
    ASSERT_FALSE(image.empty());
    // No image reader takes a FAT volume: the open falls back to the page.
    ASSERT_TRUE(w.Open(image));
    EXPECT_EQ(w.window.CurrentPageKind(), kDiskPage);
    ASSERT_NE(w.window.DiskDocument(), nullptr);
    EXPECT_EQ(w.window.windowTitle(), QString::fromStdString("Quarnell Maker - " + image.string()));
    // ShownPaths walks every folder and ends by showing the root again. The row and panel checks
    // below rely on that.
    EXPECT_EQ(w.ShownPaths(), fatimage::MdirPaths(image));

    // The root shows sorted by name (bytes), folders first, with its totals.
    for (int row = 1; row < w.List().rowCount(); ++row) {
        const NodeView& a = *w.List().Entry(row - 1);
        const NodeView& b = *w.List().Entry(row);
        // true > false puts a folder before a file. Within one kind the names must strictly rise,
        // so a row listed twice fails as well.
        EXPECT_TRUE(a.isFolder > b.isFolder || (a.isFolder == b.isFolder && a.name < b.name)) << a.name << " " << b.name;
    }
    // Folders count too: docs, HIDDIR and empty, with the four files of the root, make 7. What
    // lies inside the folders is not counted.
    EXPECT_EQ(w.Panel(2), "Total 7 files");
    w.Select({"readme.txt", "docs"});
    // The bytes are those of readme.txt alone. The folder counts as an item but adds nothing for
    // the files inside it.
    EXPECT_EQ(w.Panel(1), "2 files  1,500 bytes");

    // Hidden nodes are faded in the list and the tree; others are not.
    const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
    // QIcon has no comparison of its own, so both sides are drawn at 16 x 16 and compared as
    // images.
    auto picture = [](const QVariant& icon) { return icon.value<QIcon>().pixmap(16, 16).toImage(); };
    const QImage faded = NodePicture(folder, false, true).pixmap(16, 16).toImage();
    const QModelIndex hiddenItem = w.page.TreeModel().IndexOf("\\HIDDIR");
    ASSERT_TRUE(hiddenItem.isValid());
    EXPECT_EQ(picture(w.page.TreeModel().data(hiddenItem, Qt::DecorationRole)), faded);
    // The counter-check: without it, a page that faded every folder would pass.
    EXPECT_NE(picture(w.page.TreeModel().data(w.page.TreeModel().IndexOf("\\empty"), Qt::DecorationRole)), faded);
    EXPECT_EQ(picture(w.List().data(w.List().index(w.Row("HIDDIR"), 0), Qt::DecorationRole)), faded);
    EXPECT_TRUE(w.List().Entry(w.Row("Hidden file.txt"))->hidden);
    EXPECT_FALSE(w.List().Entry(w.Row("readme.txt"))->hidden);
    EXPECT_EQ(w.List().columnCount(), IsoListModel::kColumnCount);
}

// The test's suffix is the FAT type (12, 16 or 32), since gtest takes only letters, digits and
// underscores there and the image names hold a dot.
INSTANTIATE_TEST_SUITE_P(Tools, DiskPageVolumes,
                         ::testing::Values(VolumeCase{"floppy12.img", 12, 1440}, VolumeCase{"fat16.img", 16, 20 * 1024},
                                           VolumeCase{"fat32.img", 32, 40 * 1024}),
                         [](const auto& info) { return std::to_string(info.param.type); });

// Works on the list model alone, with no window and no image, so the sizes and times can be picked
// freely.
TEST(DiskPage, ListSortRules) {
    // Sizes are compared whole: a 3 GiB file is no smaller than 1 KiB.
    IsoListModel list("Directory", nullptr, false);
    auto node = [](const char* name, bool folder, uint64_t size, int64_t time) {
        NodeView view;
        view.name = name;
        view.path = std::string("\\") + name;
        view.isFolder = folder;
        view.size = size;
        view.modifiedTime = time;
        return view;
    };
    // The values are picked so that name, size and time each give the files another order. 3ull <<
    // 30 is 3221225472, past what a signed 32-bit number holds: a comparison narrowed to 32 bits
    // would see it as negative and put huge.iso before small.txt.
    list.SetEntries({node("small.txt", false, 1024, 30), node("huge.iso", false, 3ull << 30, 10),
                     node("Folder", true, 0, 20), node("mid.doc", false, 5000, 40)});
    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    };
    // Ascending keeps the folder on top even where its value would not: by time, Folder (20) still
    // precedes huge.iso (10). Descending is the exact reverse, which puts the folder last.
    const Case cases[] = {
        {IsoListModel::kName, Qt::AscendingOrder, {"Folder", "huge.iso", "mid.doc", "small.txt"}},
        {IsoListModel::kName, Qt::DescendingOrder, {"small.txt", "mid.doc", "huge.iso", "Folder"}},
        {IsoListModel::kSize, Qt::AscendingOrder, {"Folder", "small.txt", "mid.doc", "huge.iso"}},
        {IsoListModel::kSize, Qt::DescendingOrder, {"huge.iso", "mid.doc", "small.txt", "Folder"}},
        {IsoListModel::kTime, Qt::AscendingOrder, {"Folder", "huge.iso", "small.txt", "mid.doc"}},
    };
    for (const Case& c : cases) {
        // The same list is sorted again and again, so each case starts from the order the one
        // before it left.
        list.sort(c.column, c.order);
        std::vector<std::string> rows;
        for (int row = 0; row < list.rowCount(); ++row) rows.push_back(list.Entry(row)->name);
        EXPECT_EQ(rows, c.rows) << "column " << c.column << " order " << c.order;
    }
    // By type: folders first, then the files by their type names; descending
    // turns the whole list round. Each row's type is the one it shows.
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        // The type names are not spelled out here; the model's text is held against
        // TypeOfImageName, and then only the order is checked.
        list.sort(IsoListModel::kType, order);
        std::vector<QString> types;
        for (int row = 0; row < list.rowCount(); ++row) {
            types.push_back(list.data(list.index(row, IsoListModel::kType), Qt::DisplayRole).toString());
            if (!list.Entry(row)->isFolder) {
                EXPECT_EQ(types.back(), TypeOfImageName(QString::fromStdString(list.Entry(row)->name)).typeName);
            }
        }
        const bool descending = order == Qt::DescendingOrder;
        EXPECT_EQ(list.Entry(descending ? 3 : 0)->name, "Folder") << "order " << order;
        // Cuts the folder off whichever end it is on: of four rows it is row 0 ascending and row 3
        // descending, which leaves the three files.
        std::vector<QString> files(types.begin() + (descending ? 0 : 1), types.end() - (descending ? 1 : 0));
        // Needed for the order check to mean something: three equal type names would count as
        // sorted in either direction.
        EXPECT_EQ(std::set<QString>(files.begin(), files.end()).size(), 3u) << "three extensions, three types";
        // Turned round, the descending rows must pass the same ascending check.
        if (descending) std::reverse(files.begin(), files.end());
        EXPECT_TRUE(std::is_sorted(files.begin(), files.end())) << "order " << order;
    }
}

TEST(DiskPage, NewFloppiesAreEmptyAndSaveClean) {
    REQUIRE_TOOL("fsck.fat");
    struct Case {
        const char* item;
        uint64_t bytes;
    };
    // The expected file sizes are whole KiB: 2880, 1440, 1200, 720 and 360 times 1024. Go by the
    // bytes and not by the object names: N760KB1 makes 737280 bytes, which is 720 KiB.
    const Case cases[] = {{"N288MB1", 2949120}, {"N144MB1", 1474560}, {"N12MB1", 1228800},
                          {"N760KB1", 737280},  {"N31", 368640}};
    // One window serves all the cases, so from the second on the new image takes the place of a
    // floppy that was just saved.
    DiskWindow w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* item = w.window.findChild<QAction*>(c.item);
        // Reachable by a user: the item and every menu up to the bar enabled.
        EXPECT_TRUE(item->isEnabled());
        // Climbs from menu to menu through the parents. The first parent that is not a QMenu makes
        // the cast null and ends the loop.
        for (auto* menu = qobject_cast<QMenu*>(item->parent()); menu; menu = qobject_cast<QMenu*>(menu->parent()))
            EXPECT_TRUE(menu->menuAction()->isEnabled()) << menu->objectName().toStdString();
        item->trigger();
        ASSERT_NE(w.window.DiskDocument(), nullptr);
        EXPECT_EQ(w.window.CurrentPageKind(), kDiskPage);
        EXPECT_EQ(w.window.windowTitle(), "Quarnell Maker - New Disk image file");
        EXPECT_TRUE(w.page.TreeModel().IndexOf("\\").isValid());
        EXPECT_EQ(w.List().rowCount(), 0);
        EXPECT_EQ(w.Panel(2), "Total 0 files");
        // Saving a new image asks for its name.
        const fs::path target = w.dir / (std::string(c.item) + ".ima");
        int asked = 0;
        // Answers in place of a file dialog and counts how often it is asked. It refers to asked
        // and target, which live for one pass only, so each pass has to install its own.
        w.window.diskNameQuestion = [&](QWidget*) {
            ++asked;
            return QString::fromStdString(target.string());
        };
        testsupport::LetModalsRun("TISOSaveForm");
        ASSERT_TRUE(w.window.SaveToolButtonClick());
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(fs::file_size(target), c.bytes);
        EXPECT_TRUE(fatimage::FsckClean(target));
        // After the save the document belongs to the file just named, no longer to an unnamed
        // image.
        EXPECT_EQ(w.window.DiskDocument()->Path(), target.string());
    }
    testsupport::SaveScreenshot(w.window, "new-floppy");
}

// A window with a 20 MiB FAT16 volume already open. The base is built first, so dir exists when
// image is initialised from it. A constructor cannot use gtest's ASSERT macros, so a failure here
// does not stop the test: each test checks image itself before going on.
struct EditWindow : DiskWindow {
    fs::path image = MakeVolume(dir.path(), "edit.img", 16, 20 * 1024);
    EditWindow() { EXPECT_TRUE(Open(image)); }
};

// Every edit made through the page is repeated by hand on the set expected. That set is then held
// against the page before the save, and against mdir, fls and the page after it.
TEST(DiskPage, EditsSaveInPlaceAsTheToolsRead) {
    REQUIRE_TOOL("fls");
    EditWindow w;
    ASSERT_FALSE(w.image.empty());
    std::set<std::string> expected = fatimage::MdirPaths(w.image);

    // New folder from the list: "New Folder", its name put into editing.
    w.page.NewFolderInList();
    ASSERT_GE(w.Row("New Folder"), 0);
    EXPECT_TRUE(w.page.ListView()->IsEditing());
    // Escape leaves the editor without a new name, so the folder keeps the "New Folder" it was
    // made with.
    if (auto* editor = w.page.ListView()->findChild<QLineEdit*>()) QTest::keyClick(editor, Qt::Key_Escape);
    expected.insert("New Folder");

    // Renames in the list: an empty name, a name the folder has in another
    // case (the node's own included) are refused with their boxes.
    const NodeView readme = *w.List().Entry(w.Row("readme.txt"));
    // The answer has to be lined up before the call: RenameRow shows its box modally and returns
    // only once the box is closed. The same order holds for the other boxes in these tests.
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(w.page.RenameRow(readme, ""));
    EXPECT_EQ(testsupport::LastModal().text, "Name can not be empty!");
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(w.page.RenameRow(readme, "DOCS"));
    EXPECT_EQ(testsupport::LastModal().text, "DOCS has already been existed!");
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(w.page.RenameRow(readme, "README.TXT"));
    // A character no FAT long name holds (a path separator among them).
    for (const char* bad : {"x/y.txt", "x\\y.txt", "x:y", "x*y", "x\"y", "x|y"}) {
        testsupport::AnswerNextModal("OK");
        EXPECT_FALSE(w.page.RenameRow(readme, bad)) << bad;
        EXPECT_EQ(testsupport::LastModal().text, "The Filename is invalid!");
    }
    // The refused names left the node as it was, so the copy taken before them still describes it
    // and serves for the rename that works.
    EXPECT_TRUE(w.page.RenameRow(readme, "Read me first.txt"));
    expected.erase("readme.txt");
    expected.insert("Read me first.txt");

    // A folder renamed in the tree keeps its whole name; the root's text is
    // cut to the label's 10 characters.
    EXPECT_TRUE(w.page.RenameFolder("\\docs", "Documents and more"));
    QCoreApplication::processEvents();
    for (const char* path : {"docs", "docs/a.txt", "docs/inner", "docs/inner/deep.bin"}) {
        expected.erase(path);
        // path + 4 skips the letters of "docs": "docs/inner" becomes "Documents and more/inner",
        // and "docs" alone adds nothing. The paths below the folder have to change with it.
        expected.insert(std::string("Documents and more") + (path + 4));
    }
    EXPECT_TRUE(w.page.TreeModel().IndexOf("\\Documents and more\\inner").isValid());
    EXPECT_TRUE(w.page.RenameFolder("\\", "VERYLONGLABEL"));
    EXPECT_EQ(w.page.TreeModel().data(w.page.TreeModel().IndexOf("\\"), Qt::DisplayRole).toString(), "VERYLONGLA");

    // Delete: rows in the list, a folder in the tree, never the root.
    w.page.SyncViews();
    // Selection goes by row number, and Row looks the names up in the list as it stands, so the
    // views are brought up to date first.
    w.Select({"Hidden file.txt", "empty"});
    w.page.DeleteSelectedRows();
    expected.erase("Hidden file.txt");
    expected.erase("empty");
    w.page.TreeView()->setCurrentIndex(w.page.TreeModel().IndexOf("\\"));
    // With the root current this must delete nothing. No check follows directly; a loss would show
    // in the comparison with ShownPaths below.
    w.page.DeleteSelectedFolders();
    w.page.TreeMenuPopup();
    EXPECT_FALSE(w.page.TreeMenu()->findChild<QAction*>("DITreeDeleteItem")->isEnabled());
    w.page.TreeView()->setCurrentIndex(w.page.TreeModel().IndexOf("\\HIDDIR"));
    // The item's enabled state is read only after the pop-up has been asked for again, since it
    // depends on the folder that is current now.
    w.page.TreeMenuPopup();
    EXPECT_TRUE(w.page.TreeMenu()->findChild<QAction*>("DITreeDeleteItem")->isEnabled());
    w.page.DeleteSelectedFolders();
    // Deleting the folder takes its contents along, so "HIDDIR/inside.txt" leaves the set too.
    expected = WithoutUnder(expected, "HIDDIR");
    EXPECT_EQ(w.ShownPaths(), expected);

    testsupport::LetModalsRun("TISOSaveForm");
    ASSERT_TRUE(w.window.SaveToolButtonClick());
    EXPECT_FALSE(w.window.DiskDocument()->IsModified());
    EXPECT_TRUE(fatimage::FsckClean(w.image));
    EXPECT_EQ(fatimage::MdirPaths(w.image), expected);
    // Both sides go through CutAsFls, so the names are compared in one form.
    EXPECT_EQ(fattest::CutAsFls(fatimage::FlsPaths(w.image)), fattest::CutAsFls(expected));
    // The label must reach the volume as the tree showed it, cut to ten characters, although a FAT
    // label has room for eleven.
    EXPECT_EQ(ReadLabel(w.image), "VERYLONGLA");
    EXPECT_EQ(w.ShownPaths(), expected);

    // An unmodified, saved image is not written again.
    struct stat before {};
    ASSERT_EQ(stat(w.image.c_str(), &before), 0);
    // Taken after the first save, so the bytes compared below already contain all the edits.
    const std::string bytes = ReadText(w.image);
    ASSERT_TRUE(w.window.SaveToolButtonClick());
    struct stat after {};
    ASSERT_EQ(stat(w.image.c_str(), &after), 0);
    // The nanoseconds tell a rewrite within the same second, which whole seconds would miss. The
    // second save still reports success, though it has nothing to write.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadText(w.image), bytes);
}

// The Hide box of the properties dialog hides and shows entries the image
// loaded, and the save puts the flag into the image; the root has none.
TEST(DiskPage, TheHideBoxChangesEntriesTheSaveKeeps) {
    REQUIRE_TOOL("mattrib");
    EditWindow w;
    ASSERT_FALSE(w.image.empty());
    struct Case {
        std::vector<const char*> rows;  // none: the folder shown, the root
        Qt::CheckState set;
        bool enabled;
    };
    // The root has to come first: its case expects an unmodified document, and the cases after it
    // modify the document.
    const Case cases[] = {
        {{}, Qt::Checked, false},
        {{"readme.txt", "docs"}, Qt::Checked, true},
        {{"Hidden file.txt"}, Qt::Unchecked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.empty() ? "the root" : c.rows.front());
        w.page.ShowDiskImageFolder("\\");
        w.page.ListView()->clearSelection();
        for (const char* row : c.rows)
            w.page.ListView()->selectionModel()->select(w.List().index(w.Row(row), 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Starts as the opposite of what is expected, so the check below fails if the dialog never
        // opens and the handler never runs.
        bool enabled = !c.enabled;
        testsupport::HandleNextModal([&](QWidget& dialog) {
            auto* box = dialog.findChild<QCheckBox*>("HideCheckBox");
            enabled = box->isEnabled();
            // Set from code, the box changes even while it is disabled. For the root this shows
            // that OK leaves the document unmodified whatever state the box is in.
            box->setCheckState(c.set);
            dialog.findChild<QPushButton*>("OkBtn")->click();
        });
        w.page.ItemProperties();
        EXPECT_EQ(enabled, c.enabled);
        if (!c.enabled) {
            EXPECT_FALSE(w.window.DiskDocument()->IsModified());
        }
    }
    w.page.SyncViews();
    EXPECT_TRUE(w.List().Entry(w.Row("readme.txt"))->hidden);
    EXPECT_FALSE(w.List().Entry(w.Row("Hidden file.txt"))->hidden);

    testsupport::LetModalsRun("TISOSaveForm");
    ASSERT_TRUE(w.window.SaveToolButtonClick());
    EXPECT_TRUE(fatimage::FsckClean(w.image));
    // The listing goes down into the folders. The line for docs/a.txt has no H although docs has
    // one: hiding a folder does not mark what is inside it.
    const std::string listed = fattest::Mtools(w.image, "mattrib", "-/ ::/");
    for (const char* line : {"  A   H      ::/readme.txt\n", "      H      ::/docs\n", "  A          ::/Hidden file.txt\n",
                             "  A          ::/docs/a.txt\n"})
        EXPECT_NE(listed.find(line), std::string::npos) << line << listed;
    EXPECT_TRUE(w.List().Entry(w.Row("readme.txt"))->hidden);
}

TEST(DiskPage, SaveAsWritesACopyAndAFailedOneKeepsTheDocument) {
    EditWindow w;
    ASSERT_FALSE(w.image.empty());
    const std::string original = ReadText(w.image);
    const std::set<std::string> before = fatimage::MdirPaths(w.image);
    // Made on the document directly, without the page, to give it an unsaved change that must
    // outlive the failed save and turn up in the copy.
    ASSERT_EQ(w.window.DiskDocument()->CreateFolder("\\docs", "Made here"), 0);
    // Kept to show by its address that the failed save does not swap the document for another one.
    DiskImageDocument* attached = w.window.DiskDocument();

    // A name where nothing can be written: the box, the same document,
    // still modified, the image untouched.
    w.window.diskNameQuestion = [&](QWidget*) { return QString::fromStdString((w.dir / "no such" / "x.ima").string()); };
    // Two windows are expected from this one call: the save form, which may run its course, and
    // the error box, which is answered with OK.
    testsupport::LetModalsRun("TISOSaveForm");
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(w.window.SaveAs1Click());
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_EQ(w.window.DiskDocument(), attached);
    EXPECT_TRUE(attached->IsModified());
    EXPECT_EQ(ReadText(w.image), original);

    const fs::path copy = w.dir / "copy.ima";
    w.window.diskNameQuestion = [&](QWidget*) { return QString::fromStdString(copy.string()); };
    ASSERT_TRUE(w.window.SaveAs1Click());
    // From here on the document belongs to the copy. The image it was opened from still has its
    // first bytes, without "Made here".
    EXPECT_EQ(w.window.DiskDocument()->Path(), copy.string());
    EXPECT_EQ(w.window.windowTitle(), QString::fromStdString("Quarnell Maker - " + copy.string()));
    EXPECT_TRUE(fatimage::FsckClean(copy));
    std::set<std::string> expected = before;
    expected.insert("docs/Made here");
    EXPECT_EQ(fatimage::MdirPaths(copy), expected);
    EXPECT_EQ(ReadText(w.image), original);
    // The list of recent files has its newest entry at the end.
    EXPECT_EQ(w.window.Recent().Paths().back(), copy.string());
}

// A floppy image cut short (its volume runs past the file's end, which
// fsck.fat refuses) opens with a word of warning, shows its files, and is
// never saved: not in place, not as a copy.
TEST(DiskPage, AShortImageOpensWithAWarningAndIsNeverSaved) {
    DiskWindow w;
    const fs::path image = MakeVolume(w.dir.path(), "short.ima", 12, 1440);
    ASSERT_FALSE(image.empty());
    // Takes 64 KiB off the end, leaving 1376 of 1440 KiB, while the boot sector goes on stating
    // the full size.
    fs::resize_file(image, fs::file_size(image) - 64 * 1024);
    EXPECT_NE(RunCommand("fsck.fat -n " + ShellQuote(image.string()) + " 2>&1").status, 0) << "fsck.fat refuses it";
    const std::string before = ReadText(image);
    testsupport::AnswerNextModal("OK");
    ASSERT_TRUE(w.Open(image));
    // Compared with the message in the window's own language, so the check does not hang on one
    // wording.
    EXPECT_EQ(testsupport::LastModal().text.toStdString(), ErrorMessageText(w.window.Language(), kErrImageTruncated));
    EXPECT_TRUE(w.window.DiskDocument()->Node("\\readme.txt").has_value());

    // Without a change the save would prove nothing: an unmodified image is not written again and
    // the call still returns true.
    ASSERT_EQ(w.window.DiskDocument()->CreateFolder("\\", "Made here"), 0);
    testsupport::LetModalsRun("TISOSaveForm");
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(w.window.SaveToolButtonClick());
    EXPECT_EQ(testsupport::LastModal().text.toStdString(), ErrorMessageText(w.window.Language(), kErrImageTruncated));
    const fs::path copy = w.dir / "copy.ima";
    w.window.diskNameQuestion = [&](QWidget*) { return QString::fromStdString(copy.string()); };
    testsupport::AnswerNextModal("OK");
    EXPECT_FALSE(w.window.SaveAs1Click());
    // The refusal must leave nothing behind under the new name either, not even an empty file.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(ReadText(image), before);
}

// Viewing a large file of a disk image keeps the window answering while the
// copy is taken, and the desktop gets the copy once it is whole.
TEST(DiskPage, ViewingALargeFileKeepsTheWindowAnswering) {
    DiskWindow w;
    const fs::path src = w.dir / "big-src", image = w.dir / "big.ima", big = src / "big.dat";
    fs::create_directories(src);
    testsupport::WriteTextFile(big, testsupport::PatternBytes(size_t{64} << 20, 7));
    // 80 MiB of FAT32 holds the 64 MiB file with room for the tables. MakeFat is called directly
    // because the usual small files are not wanted here.
    ASSERT_TRUE(fattest::MakeFat(image, 32, "", 80 * 1024, src));
    ASSERT_TRUE(w.Open(image));
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    // The recorder is a local object, so the previous launcher is put back right after the call,
    // ahead of any ASSERT that could leave the test early.
    DesktopLauncher* previous = SetDesktopLauncher(&recorder);
    QTimer heartbeat;
    int beats = 0;
    // The timer fires only while events are being handled, so each beat shows that the window
    // could have answered at that moment.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
    heartbeat.start(10);
    QElapsedTimer took;
    took.start();
    w.page.OpenRow(w.Row("big.dat"));
    const qint64 tookMs = took.elapsed();
    heartbeat.stop();
    SetDesktopLauncher(previous);
    // A window that waited for the copy sees no beat at all.
    EXPECT_GT(beats, 0) << "the copy took " << tookMs << " ms";
    ASSERT_EQ(recorder.launches().size(), 1u);
    const std::string opened = recorder.launches().front().target.toStdString();
    EXPECT_EQ(fs::path(opened).parent_path(), fs::path(w.window.WorkFolder()));
    // cmp ends with 0 only when the files are the same from first byte to last, so a copy handed
    // over half done would be noticed.
    EXPECT_EQ(RunCommand("cmp " + ShellQuote(opened) + " " + ShellQuote(big.string())).status, 0);
}

TEST(DiskPage, MovingAboutViewingAndProperties) {
    EditWindow w;
    ASSERT_FALSE(w.image.empty());
    // Double-clicking a folder row shows it; Up goes back; Up on the root
    // stays.
    w.page.OpenRow(w.Row("docs"));
    EXPECT_EQ(w.page.CurrentFolder(), "\\docs");
    // The tree has to follow a folder opened from the list, so that both views stand on the same
    // one.
    EXPECT_EQ(w.page.SelectedTreePath(), "\\docs");
    w.page.UpOneLevel();
    EXPECT_EQ(w.page.CurrentFolder(), "\\");
    w.page.UpOneLevel();
    EXPECT_EQ(w.page.CurrentFolder(), "\\");

    // Type-ahead finds names in any case.
    w.page.ListView()->setFocus();
    w.page.ListView()->keyboardSearch("REA");
    EXPECT_EQ(w.List().Entry(w.page.ListView()->currentIndex().row())->name, "readme.txt");

    // The pop-up follows the selection: View with only for a file.
    w.Select({"docs"});
    w.page.ListMenuPopup();
    EXPECT_TRUE(w.page.ListMenu()->findChild<QAction*>("DIViewItem")->isEnabled());
    EXPECT_FALSE(w.page.ListMenu()->findChild<QAction*>("DIViewAsNotepadItem")->isEnabled());
    w.Select({"readme.txt"});
    // The pop-up is asked for again after the selection has changed, because the state of its
    // items is read from the menu afterwards.
    w.page.ListMenuPopup();
    EXPECT_TRUE(w.page.ListMenu()->findChild<QAction*>("DIViewAsNotepadItem")->isEnabled());
    testsupport::SaveScreenshot(*w.page.ListMenu(), "disk-list-menu");

    // A file opens from the work folder, as extracted.
    testsupport::LaunchRecorder<DesktopLauncher> recorder;
    DesktopLauncher* previous = SetDesktopLauncher(&recorder);
    w.page.OpenRow(w.Row("readme.txt"));
    SetDesktopLauncher(previous);
    ASSERT_EQ(recorder.launches().size(), 1u);
    const std::string opened = recorder.launches().front().target.toStdString();
    EXPECT_EQ(fs::path(opened).parent_path(), fs::path(w.window.WorkFolder()));
    EXPECT_EQ(ReadText(opened), std::string(1500, 'r'));

    // Properties with no row selected show the shown folder.
    w.page.ShowDiskImageFolder("\\docs");
    w.page.ListView()->clearSelection();
    // Stays empty if the dialog never opens, and the comparison with "docs" then fails.
    QString shownName;
    testsupport::HandleNextModal([&](QWidget& dialog) {
        shownName = dialog.findChild<QLabel*>("NameLabel")->text();
        // Leaves by way of cancel, as only the shown name is wanted and nothing is to be changed.
        static_cast<QDialog&>(dialog).reject();
    });
    w.page.ItemProperties();
    EXPECT_EQ(shownName, "docs");
    testsupport::SaveScreenshot(w.window, "disk-page");
}

}  // namespace

namespace {

// Host files and a host folder go in through the window's own actions, with the two choosers
// replaced by functions that return fixed paths. The result is read back from the saved image.
TEST(DiskPage, HostTreeAddedThroughThePageIsSaved) {
    EditWindow w;
    ASSERT_FALSE(w.image.empty());
    const fs::path host = w.dir / "host";
    fs::create_directories(host / "Added tree" / "sub");
    // Differs from the volume's readme.txt in case only. FAT names ignore case, so this is a clash
    // and not a second file.
    testsupport::WriteTextFile(host / "README.TXT", "replaced\n");
    testsupport::WriteTextFile(host / "new one.txt", "new\n");
    testsupport::WriteTextFile(host / "Added tree" / "sub" / "leaf.txt", "leaf\n");
    std::set<std::string> expected = fatimage::MdirPaths(w.image);
    auto* transfer = w.window.findChild<DiskTransfer*>("DiskTransfer");
    ASSERT_NE(transfer, nullptr);

    // "Add Files": the clash with readme.txt is answered Yes (replace).
    transfer->chooseFiles = [&] {
        return QStringList{QString::fromStdString((host / "README.TXT").string()),
                           QString::fromStdString((host / "new one.txt").string())};
    };
    testsupport::AnswerNextModal("YesBtn");
    // The files are expected in the folder on show, so the root is put there before the action
    // runs.
    w.page.ShowDiskImageFolder("\\");
    w.window.findChild<QAction*>("AddDIFileBtn")->trigger();
    // The action only starts a job. It has to end before the next one is triggered and before the
    // views are read.
    ASSERT_TRUE(testsupport::WaitForWindowJobs(w.window));
    transfer->chooseFolder = [&] { return QString::fromStdString((host / "Added tree").string()); };
    w.window.findChild<QAction*>("AddDIFolderBtn")->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(w.window));
    w.page.SyncViews();
    EXPECT_GE(w.Row("new one.txt"), 0);
    EXPECT_TRUE(w.page.TreeModel().IndexOf("\\Added tree\\sub").isValid());
    // The replacement goes by the host's spelling. Sets compare letter by letter, so the old name
    // has to go and the new one has to be put in.
    expected.erase("readme.txt");
    for (const char* added : {"README.TXT", "new one.txt", "Added tree", "Added tree/sub", "Added tree/sub/leaf.txt"})
        expected.insert(added);

    testsupport::LetModalsRun("TISOSaveForm");
    ASSERT_TRUE(w.window.SaveToolButtonClick());
    EXPECT_TRUE(fatimage::FsckClean(w.image));
    EXPECT_EQ(fatimage::MdirPaths(w.image), expected);
    const auto replaced = w.window.DiskDocument()->Node("\\README.TXT");
    ASSERT_TRUE(replaced.has_value());
    // "replaced" and its newline are 9 bytes; the file it took the place of had 1500, so a size
    // left over from the old entry would show.
    EXPECT_EQ(replaced->size, 9u);
}

}  // namespace
