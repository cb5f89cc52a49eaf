// The main window on a made-up machine of two disks (GPT and MBR) holding
// ext4, FAT32 and NTFS volumes made by their own tools: the drive list
// against sgdisk, sfdisk and blkid, the view styles, the commands, closing,
// the command line and drops.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QUrl>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "marlow/app/admin_priv.h"
#include "marlow/app/dialog_commands.h"
#include "marlow/app/drive_grid_view.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/marlow_application.h"
#include "marlow/app/preview_side.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/flicker_free_paint_box.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/thread_window.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "marlow/storage/partition.h"
#include "platform/user_page.h"
#include "tests/marlow/app/window_fixture.h"
#include "tests/support/qt/menu_tool_tip.h"
#include "tests/support/qt/stand_in_opener.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

// Sector counts of the partitions, in table order.
std::vector<int64_t> SfdiskSizes(const fs::path& image) {
    const std::string json = ToolOutput("sfdisk -J " + testsupport::ShellQuote(image.string()));
    std::vector<int64_t> sizes;
    for (size_t at = json.find("\"size\":"); at != std::string::npos; at = json.find("\"size\":", at + 1))
        sizes.push_back(std::stoll(json.substr(at + 7)));
    return sizes;
}

std::vector<int64_t> SgdiskSizes(const fs::path& image) {
    std::istringstream lines(ToolOutput("sgdisk -p " + testsupport::ShellQuote(image.string())));
    std::vector<int64_t> sizes;
    bool table = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Number") != std::string::npos) {
            table = true;
            continue;
        }
        std::istringstream f(line);
        int64_t number = 0, first = 0, last = 0;
        if (table && f >> number >> first >> last) sizes.push_back(last - first + 1);
    }
    return sizes;
}

std::string Blkid(const fs::path& image, int64_t start, const char* tag) {
    std::string v = ToolOutput("blkid -p -O " + std::to_string(start * 512) + " -s " + tag + " -o value " +
                               testsupport::ShellQuote(image.string()));
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// Our name of the file system blkid finds.
std::string FsName(const std::string& blkidType) {
    if (blkidType == "ext4") return "ext4";
    if (blkidType == "vfat") return "FAT32";
    if (blkidType == "ntfs") return "NTFS";
    return "?" + blkidType;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The window's settings go to the test's own tlv.ini.
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        ASSERT_TRUE(BuildDriveDisks(disks_));
        MakeMachine(root_.path(), {{"sda", disks_.gpt}, {"sdb", disks_.mbr}});
    }
    void TearDown() override { ::unsetenv("MARLOW_CONFIG_DIR"); }
    // A copy of a disk as an image file the user adds.
    fs::path ImageCopy(const fs::path& disk, const std::string& name) {
        const fs::path copy = root_.path() / name;
        fs::copy_file(disk, copy);
        return copy;
    }
    int RowsIn(TfmMain& window, const std::string& band) {
        int n = 0;
        for (const auto& r : DriveRows(window)) n += r.rfind(band + "|", 0) == 0;
        return n;
    }
    DriveDisks disks_;
    testsupport::ScratchDir root_;
    ModalCloser modals_;
};

TEST_F(MainWindow, DriveListShowsWhatTheToolsMade) {
    auto window = OpenWindow(root_.path());
    ASSERT_TRUE(window->IsDriveMode());
    const std::vector<std::string> rows = DriveRows(*window);
    // Each partition as the tools see it: caption start, size and file system.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [disk, sizes] : {std::pair{disks_.gpt, SgdiskSizes(disks_.gpt)},
                                      std::pair{disks_.mbr, SfdiskSizes(disks_.mbr)}}) {
        ASSERT_EQ(sizes.size(), 3u) << disk;
        for (size_t i = 0; i < 3; ++i) {
            const std::string fs = FsName(Blkid(disk, disks_.starts[i], "TYPE"));
            // Named by the volume's label whatever the table says of it.
            const std::string label = Blkid(disk, disks_.starts[i], "LABEL");
            const std::string size = SizeToText(static_cast<uint64_t>(sizes[i]) * 512);
            expected.emplace_back("Hard Disk Drives|" + label + "|", "|" + size + "|" + fs);
        }
    }
    for (const auto& e : expected) {
        const auto matches = [&e](const std::string& r) {
            return r.rfind(e.first, 0) == 0 && r.size() >= e.second.size() &&
                   r.compare(r.size() - e.second.size(), e.second.size(), e.second) == 0;
        };
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), matches), std::count(expected.begin(), expected.end(), e))
            << e.first << e.second << "\n" << testing::PrintToString(rows);
    }
    const std::string whole = SizeToText(fs::file_size(disks_.gpt));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Physical drives|Physical disk 0|" + whole + "|"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Physical drives|Physical disk 1|" + whole + "|"), 1);
    // A label made of markup is a name like any other.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.find("|<b>x</b>|") != std::string::npos; }));
    // Bands without items are hidden; the others in group order.
    QStandardItemModel* model = window->lvFiles->DriveModel();
    for (int r = 0; r < model->rowCount(); ++r)
        EXPECT_EQ(window->lvFiles->isRowHidden(r, QModelIndex()), model->item(r)->rowCount() == 0) << r;
}

TEST_F(MainWindow, EveryViewStyleKeepsTheDriveItems) {
    auto window = OpenWindow(root_.path());
    struct Case {
        int style;
        const char* name;
        int icon;
        bool header;
    };
    for (const Case& c : {Case{vsIcons, "icons", 48, false}, Case{vsSmallIcons, "small-icons", 16, false},
                          Case{vsList, "list", 16, false}, Case{vsDetails, "details", 16, true},
                          Case{vsThumbnails, "thumbnails", 48, false}, Case{vsTiles, "tiles", 32, false},
                          Case{vsFilmStrip, "film-strip", 48, false}}) {
        window->SetViewStyle(c.style);
        QApplication::processEvents();
        EXPECT_EQ(window->lvFiles->iconSize().width(), c.icon) << c.name;
        EXPECT_EQ(window->lvFiles->header()->isVisible(), c.header) << c.name;
        EXPECT_EQ(window->lvFiles->isColumnHidden(1), !c.header) << c.name;
        EXPECT_EQ(window->Settings().ViewModeInDiskMode, c.style) << c.name;
        SaveScreenshot(*window, c.name);
    }
    // Tiles put the size and file system under the caption.
    window->SetViewStyle(vsTiles);
    const QModelIndex first = window->lvFiles->DriveModel()->item(1)->child(0)->index();
    EXPECT_EQ(first.data().toString().count(QLatin1Char('\n')), 2);
}

// In the grid styles the drive list shows the rows' drives as cells under
// their bands, each band on a row of its own above its items; a click
// selects the storage the commands read, a double click opens it.
TEST_F(MainWindow, GridStylesShowTheDrivesAsCellsUnderTheirBands) {
    auto window = OpenWindow(root_.path());
    std::vector<std::string> rows;
    for (const std::string& row : DriveRows(*window)) rows.push_back(row.substr(0, row.find('|', row.find('|') + 1)));
    ASSERT_GE(rows.size(), 4u);
    for (const int style : {vsIcons, vsTiles, vsThumbnails, vsFilmStrip}) {
        SCOPED_TRACE(style);
        window->SetViewStyle(style);
        QApplication::processEvents();
        TDriveGridView* grid = window->lvFiles->DriveGrid();
        ASSERT_NE(grid, nullptr);
        EXPECT_TRUE(grid->isVisible());
        TDriveGridModel* model = grid->GridModel();
        std::vector<std::string> seen;
        std::string band;
        QRect bandRect;
        bool sharedRow = false;
        int lastTop = -1;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r);
            const QRect rect = grid->visualRect(index);
            const std::string text = index.data().toString().section(QLatin1Char('\n'), 0, 0).toStdString();
            if (model->IsBand(index)) {
                EXPECT_GT(rect.top(), lastTop) << text << " starts a row of its own";
                band = text;
                bandRect = rect;
                lastTop = rect.top();
                continue;
            }
            EXPECT_GE(rect.top(), bandRect.bottom()) << text << " lies under " << band;
            sharedRow = sharedRow || rect.top() == lastTop;
            lastTop = rect.top();
            seen.push_back(band + "|" + text);
        }
        EXPECT_EQ(seen, rows);
        EXPECT_TRUE(sharedRow) << "cells side by side";
    }
    for (const int style : {vsDetails, vsList, vsSmallIcons}) {
        window->SetViewStyle(style);
        EXPECT_EQ(window->lvFiles->DriveGrid(), nullptr) << style;
    }
    window->SetViewStyle(vsTiles);
    QApplication::processEvents();
    TDriveGridView* grid = window->lvFiles->DriveGrid();
    ASSERT_NE(grid, nullptr);
    QModelIndex fat;
    for (int r = 0; r < grid->GridModel()->rowCount() && !fat.isValid(); ++r)
        if (grid->GridModel()->index(r).data().toString().startsWith(QStringLiteral("FATVOL")))
            fat = grid->GridModel()->index(r);
    ASSERT_TRUE(fat.isValid());
    const auto* storage = reinterpret_cast<TStorage*>(fat.data(kStorageRole).value<quintptr>());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(fat).center());
    EXPECT_EQ(window->lvFiles->SelectedStorage(), storage);
    EXPECT_TRUE(grid->selectionModel()->isSelected(fat));
    // A selection made on the rows shows in the grid too.
    window->lvFiles->selectionModel()->clearSelection();
    EXPECT_FALSE(grid->selectionModel()->isSelected(fat));
    // A double click, as the pointer makes it: a click first.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(fat).center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(fat).center());
    ASSERT_TRUE(PumpUntil([&] { return window->IsFileMode(); }, 30000));
    EXPECT_EQ(window->CurrentPartition(), storage);
}

TEST_F(MainWindow, CommandsActOrWaitForTheirIssue) {
    // The dialogs' commands as the program has them, whichever test of this
    // process registered them first (a window takes them when it is made).
    RegisterMarlowDialogs();
    auto window = OpenWindow(root_.path());
    ASSERT_EQ(RowsIn(*window, "Physical drives"), 2);
    MakeMachine(root_.path() / "more", {});
    // A third disk appears on the machine: only a disk search finds it.
    fs::create_directories(root_.path() / "sys/block/sdc/device");
    testsupport::WriteTextFile(root_.path() / "sys/block/sdc/size", "131072\n");
    fs::create_symlink(disks_.mbr, root_.path() / "dev/sdc");
    window->ExecuteCommand(cmShowDrives);
    EXPECT_EQ(RowsIn(*window, "Physical drives"), 2) << "100 lists without a disk search";
    window->ExecuteCommand(cmRescanDrives);
    EXPECT_EQ(RowsIn(*window, "Physical drives"), 3) << "6 searches the disks again";
    // Mounting an image and mapping a virtual partition ask and, cancelled,
    // change nothing; properties want a drive.
    modals_.answers = {QStringLiteral("Cancel"), QStringLiteral("OK"), QStringLiteral("Cancel")};
    // The rest belong to later pieces of the window, or (101, 104, 105, 107)
    // need a selection or a filled recovery list: here they change nothing
    // and ask nothing.
    const auto rows = DriveRows(*window);
    for (int number : {1, 2, 3, 4, 5, 7, 8, 101, 102, 103, 104, 105, 106, 107, 200, 201, 202, 204, 205, 206, 207,
                       999}) {
        window->ExecuteCommand(number);
        QApplication::processEvents();
        EXPECT_TRUE(window->IsDriveMode()) << number;
        EXPECT_EQ(DriveRows(*window), rows) << number;
    }
    const std::vector<QString> asked = {QStringLiteral("Mount disk image|"), QStringLiteral("|Select drive first"),
                                        QStringLiteral("Map Virtual Volume|")};
    EXPECT_EQ(modals_.seen, asked);
    EXPECT_FALSE(window->ExportPanel()->isVisible());
    // 301 shows the preview dock.
    window->ExecuteCommand(cmPreviewPanel);
    EXPECT_TRUE(window->Previews()->Dock()->isVisible());
    // 203 shows the search panel; the search frame's close message hides it.
    window->ExecuteCommand(cmSearchPanel);
    EXPECT_TRUE(window->SearchPanel()->isVisible());
    EXPECT_FALSE(window->SideBar()->isVisible());
    emit window->SearchPanelCloseRequested();
    EXPECT_TRUE(window->SearchPanel()->isVisible()) << "the message is queued";
    PumpUntil([&] { return !window->SearchPanel()->isVisible(); });
    EXPECT_TRUE(window->SideBar()->isVisible());
}

// The desktop's keys on the menu commands that have one, and every tool
// button shown as its icon alone telling what it does as its tool tip.
TEST_F(MainWindow, StandardKeysAndToolTips) {
    auto window = OpenWindow(root_.path());
    // The platform's standard key, or where it names none the usual one.
    const struct {
        const char* item;
        QKeySequence standard;
        const char* usual;
    } keys[] = {{"Exit", QKeySequence::Quit, "Ctrl+Q"},
                {"SelectAll", QKeySequence::SelectAll, "Ctrl+A"},
                {"SearchCmd", QKeySequence::Find, "Ctrl+F"},
                {"Refresh", QKeySequence::Refresh, "F5"},
                {"RecoverWithWizard", QKeySequence::Save, "Ctrl+S"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.item);
        auto* action = window->findChild<QAction*>(QString::fromLatin1(k.item));
        ASSERT_NE(action, nullptr);
        const QKeySequence expected = k.standard.isEmpty() ? QKeySequence(QString(k.usual)) : k.standard;
        EXPECT_TRUE(action->shortcuts().contains(expected)) << action->shortcut().toString().toStdString();
    }
    int iconOnly = 0;
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(window.get()) || qobject_cast<QToolBar*>(button->parentWidget()) == nullptr ||
            button->objectName() == QLatin1String("qt_toolbar_ext_button"))
            continue;
        // A button without a picture shows its text whatever its style.
        const bool showsText = !button->text().isEmpty() &&
                               (button->toolButtonStyle() != Qt::ToolButtonIconOnly || button->icon().isNull());
        if (showsText) continue;
        ++iconOnly;
        EXPECT_FALSE(button->toolTip().isEmpty())
            << (button->defaultAction() ? button->defaultAction()->objectName().toStdString() : std::string("-"));
    }
    EXPECT_GE(iconOnly, 1);
    // The picture-only buttons of a folder's view tell theirs too.
    for (const auto& [name, tip] : {std::pair{"TBForward", "Forward"}, std::pair{"TBLevelUp", "Level Up"}})
        EXPECT_EQ(window->findChild<QAction*>(QString::fromLatin1(name))->toolTip(), QString::fromLatin1(tip));
}

TEST_F(MainWindow, ThumbnailProgressStates) {
    auto window = OpenWindow(root_.path());
    QProgressBar* bar = window->StatusProgress();
    struct Case {
        int state;
        QString panel;
        bool barShown;
    };
    const QString generating = QStringLiteral("Generating thumbnails");
    for (const Case& c : {Case{2, generating, true}, Case{3, generating, true}, Case{4, QString(), false},
                          Case{2, generating, true}, Case{0, QStringLiteral("Canceling ..."), false},
                          Case{2, generating, true}, Case{1, QString(), false}, Case{5, QString(), false}}) {
        emit window->ThumbnailProgress(c.state, 40);
        PumpUntil([] { return false; }, 20);
        EXPECT_EQ(window->StatusText(1), c.panel) << c.state;
        EXPECT_EQ(bar->isVisibleTo(window.get()), c.barShown) << c.state;
        if (c.state == 2) {
            EXPECT_EQ(bar->maximum(), 100);
        }
        if (c.barShown) {
            EXPECT_EQ(bar->value(), 40);
        }
    }
}

TEST_F(MainWindow, ClosingAsksByBusyCodeAndAlwaysSaves) {
    struct Case {
        uint8_t busy;
        const char* answer;
        bool closes;
        bool stops;
        const char* question;
    };
    int style = 0;
    for (const Case& c : {Case{0, "No", false, false, "Do you really want to close the program?"},
                          Case{0, "Yes", true, false, "Do you really want to close the program?"},
                          Case{2, "Yes", false, true, "Abort current operation?"},
                          Case{3, "No", false, false, "Abort current operation?"},
                          Case{3, "Yes", false, true, "Abort current operation?"}}) {
        auto window = OpenWindow(root_.path());
        ClearStopRequest();
        if (c.busy) window->SetBusy(c.busy);
        window->SetViewStyle(style = (style + 1) % kViewStyleCount);
        modals_.answers.push_back(QString::fromLatin1(c.answer));
        const size_t before = modals_.seen.size();
        EXPECT_EQ(window->close(), c.closes) << int(c.busy) << c.answer;
        ASSERT_EQ(modals_.seen.size(), before + 1);
        EXPECT_TRUE(modals_.seen.back().endsWith(QString::fromLatin1(c.question))) << modals_.seen.back().toStdString();
        EXPECT_EQ(StopRequested(), c.stops) << int(c.busy) << c.answer;
        EXPECT_EQ(SettingsReadInt("main", "ViewModeInDiskMode", -1), style) << "saved before the question";
        EXPECT_EQ(fs::path(SettingsFileName()), root_.path() / "config" / "tlv.ini");
        ClearStopRequest();
    }
}

TEST_F(MainWindow, BusyStackKeepsAtMost255Codes) {
    auto window = OpenWindow(root_.path());
    window->SetBusy(kBusyFolderRead);
    window->SetBusy(kBusyOpenFs);
    EXPECT_EQ(window->BusyCode(), kBusyOpenFs);
    window->SetBusy(0);
    EXPECT_EQ(window->BusyCode(), kBusyFolderRead);
    window->SetBusy(0);
    window->SetBusy(0);
    EXPECT_EQ(window->BusyCode(), 0);
    EXPECT_EQ(window->BusyDepth(), 0);
    for (int i = 0; i < 300; ++i) window->SetBusy(i % 2 ? kBusySearch : kBusyImageSave);
    EXPECT_EQ(window->BusyDepth(), 255);
    EXPECT_EQ(window->BusyCode(), kBusySearch);
}

TEST_F(MainWindow, CommandLineCases) {
    auto window = OpenWindow(root_.path());
    std::vector<QString> opened;
    window->OnOpenPath = [&opened](const QString& path) { opened.push_back(path); };
    const fs::path folder = root_.path() / "folder";
    fs::create_directories(folder);
    // A folder whose name begins with "@" is a storage name, not a folder.
    fs::create_directories(root_.path() / "@folder");
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(root_.path().string()));
    const QString image = QString::fromStdString(ImageCopy(disks_.mbr, "disk.img").string());
    struct Case {
        QString argument;
        int result;
        QString opens;      // empty: nothing opened
        int imageRows;      // rows under "Disk Images" afterwards
    };
    const QString folderText = QString::fromStdString(folder.string());
    for (const Case& c : {Case{QStringLiteral("-DRIVE_/media/stick/"), 2, QStringLiteral("/media/stick/"), 0},
                          Case{folderText, 1, folderText, 0},
                          Case{QStringLiteral("@folder"), 3, QString(), 0},
                          Case{QString::fromStdString((root_.path() / "missing.img").string()), 3, QString(), 0},
                          Case{image, 3, QString(), 1}}) {
        opened.clear();
        EXPECT_EQ(window->ProcessCommandLine({c.argument}), c.result) << c.argument.toStdString();
        EXPECT_EQ(opened.empty() ? QString() : opened.front(), c.opens) << c.argument.toStdString();
        EXPECT_EQ(RowsIn(*window, "Disk Images"), c.imageRows) << c.argument.toStdString();
    }
    EXPECT_EQ(window->ProcessCommandLine({}), 0);
    QDir::setCurrent(cwd);
}

// A file named as an image that gives no disk says why, on the command line
// and in a drop alike; a FIFO with no writer neither freezes the window nor
// is listed. The tool-made image beside them is listed.
TEST_F(MainWindow, AnImageThatCannotBeOpenedSaysWhy) {
    auto window = OpenWindow(root_.path());
    const fs::path fifo = root_.path() / "pipe.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testsupport::WriteTextFile(root_.path() / "empty.img", "");
    struct Case {
        fs::path file;
        std::string reason;  // "" when it opens
    };
    int listed = 0;
    for (const bool dropped : {false, true}) {
        const Case cases[] = {
            {root_.path() / "missing.img", std::strerror(ENOENT)},
            {root_.path() / "empty.img", "it gives no size"},
            {fifo, "it is not a disk or a file"},
            {ImageCopy(disks_.mbr, dropped ? "dropped.img" : "named.img"), ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file.string() + (dropped ? " dropped" : " on the command line"));
            modals_.seen.clear();
            const QString path = QString::fromStdString(c.file.string());
            if (dropped) EXPECT_TRUE(window->DropUrls({QUrl::fromLocalFile(path)}));
            else EXPECT_EQ(window->ProcessCommandLine({path}), 3);
            if (c.reason.empty()) {
                EXPECT_TRUE(modals_.seen.empty());
                ++listed;
            } else {
                EXPECT_EQ(modals_.seen, std::vector<QString>{QString::fromStdString(
                                            "Error|Can't open disk: " + c.file.string() + " (" + c.reason + ")")});
            }
            EXPECT_EQ(RowsIn(*window, "Disk Images"), listed);
        }
    }
}

// A volume made with a feature the reader does not read (mkfs.ext4 -O
// inline_data, as dumpe2fs lists it) is refused naming that feature, not
// only with the advice to check the disk.
TEST_F(MainWindow, AVolumeTheReaderRefusesNamesWhatItLacks) {
    for (const char* tool : {"mkfs.ext4", "dumpe2fs"}) REQUIRE_TOOL(tool);
    const fs::path src = root_.path() / "inline-src";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "small.txt", "kept inline\n");
    const fs::path image = root_.path() / "inline.img";
    const std::string q = testsupport::ShellQuote(image.string());
    ASSERT_EQ(testsupport::RunCommand("truncate -s 8M " + q + " && mkfs.ext4 -q -O inline_data -d " +
                                      testsupport::ShellQuote(src.string()) + " " + q)
                  .status,
              0);
    ASSERT_NE(ToolOutput("dumpe2fs -h " + q + " 2>/dev/null | grep '^Filesystem features:'").find("inline_data"),
              std::string::npos);
    auto window = OpenWindow(root_.path());
    auto* device = dynamic_cast<TDevice*>(window->AddImageFile(QString::fromStdString(image.string())));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->PartitionCount(), 1);
    modals_.seen.clear();
    EXPECT_FALSE(window->OpenPartition(false, static_cast<TStorage*>(device->Partition(0)), 21));
    ASSERT_EQ(modals_.seen.size(), 1u);
    EXPECT_TRUE(modals_.seen[0].contains(
        "(the volume uses features this reader does not read: inline_data)\n\rCheck the disk and try again"))
        << modals_.seen[0].toStdString();
    // The address bar's road shows the same one box.
    window->RefreshDriveList(false);
    auto* address = window->findChild<QComboBox*>(QStringLiteral("cbAddress"));
    ASSERT_NE(address, nullptr);
    address->setEditText(DriveListName(window->DeviceManager(), device->Partition(0)) + QStringLiteral("\\"));
    window->GoToAddress();
    ASSERT_EQ(modals_.seen.size(), 2u);
    EXPECT_EQ(modals_.seen[1], modals_.seen[0]);
}

TEST_F(MainWindow, StartingWithAnImageListsItsPartitions) {
    const fs::path image = ImageCopy(disks_.gpt, "start.img");
    auto window = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
    EXPECT_EQ(RowsIn(*window, "Disk Images"), 1);
    EXPECT_EQ(RowsIn(*window, "Hard Disk Drives"), 15);  // two disks and the image, five areas each
}

// A file system made straight on an image file (no partition table) is an
// image like any other: the drive list and the tree put it under "Disk
// Images", never beside the machine's own disks.
TEST_F(MainWindow, WholeDiskImagesAreListedAsImages) {
    for (const char* made : {"ext.img", "fat.img", "ntfs.img"}) {
        const fs::path image = ImageCopy(disks_.dir / made, std::string("whole-") + made);
        auto window = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
        EXPECT_EQ(RowsIn(*window, "Disk Images"), 1) << made;
        EXPECT_EQ(RowsIn(*window, "Physical drives"), 2) << made;  // sda and sdb only
        EXPECT_EQ(RowsIn(*window, "Hard Disk Drives"), 11) << made;  // ten areas and the image's volume
        std::map<QString, int> treeGroups;
        for (int i = 0; i < window->TVmain->topLevelItemCount(); ++i)
            treeGroups[window->TVmain->topLevelItem(i)->text(0)] = window->TVmain->topLevelItem(i)->childCount();
        EXPECT_EQ(treeGroups[QStringLiteral("Disk Images")], 1) << made;
        EXPECT_EQ(treeGroups[QStringLiteral("Physical drives")], 2) << made;
        window.reset();
        fs::remove(image);
    }
}

TEST_F(MainWindow, DropsTakeLocalFilesOnlyAndRefreshOnce) {
    auto window = OpenWindow(root_.path());
    int refills = 0;
    QObject::connect(window->lvFiles->DriveModel(), &QAbstractItemModel::modelReset, [&refills] { ++refills; });
    const QUrl first = QUrl::fromLocalFile(QString::fromStdString(ImageCopy(disks_.gpt, "a.img").string()));
    const QUrl second = QUrl::fromLocalFile(QString::fromStdString(ImageCopy(disks_.mbr, "b.img").string()));
    EXPECT_TRUE(window->DropUrls({first, second}));
    EXPECT_EQ(RowsIn(*window, "Disk Images"), 2);
    EXPECT_EQ(refills, 1);
    EXPECT_FALSE(window->DropUrls({QUrl(QStringLiteral("https://example.org/c.img"))}));
    EXPECT_EQ(RowsIn(*window, "Disk Images"), 2);
    EXPECT_EQ(refills, 1);
}

TEST_F(MainWindow, SideBarFollowsTheDriveSelection) {
    const fs::path image = ImageCopy(disks_.mbr, "side.img");
    auto window = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
    TExBar* bar = window->SideBar();
    auto captions = [bar](int group) {
        QStringList texts;
        for (const auto& item : bar->Group(group)->Items) {
            if (auto* menu = dynamic_cast<TExMenuItem*>(item.get())) texts << menu->Caption;
            if (auto* line = dynamic_cast<TExLine*>(item.get())) texts << line->Text;
        }
        return texts;
    };
    // Nothing selected: the list's own tasks, no details.
    ASSERT_EQ(bar->GroupCount(), 2);
    EXPECT_EQ(captions(1), (QStringList{QStringLiteral("Refresh List"), QStringLiteral("Mount image")}));
    // A FAT partition of the image.
    QStandardItem* band = window->lvFiles->DriveModel()->item(1);
    QModelIndex fat;
    for (int r = 0; r < band->rowCount(); ++r)
        if (band->child(r)->text().startsWith(QStringLiteral("FATVOL")) &&
            window->lvFiles->DriveModel()->itemFromIndex(band->child(r)->index())->data(kImageRole).toInt() == 2)
            fat = band->child(r)->index();
    ASSERT_TRUE(fat.isValid());
    window->lvFiles->selectionModel()->select(fat, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(bar->GroupCount(), 3);
    EXPECT_EQ(captions(1), (QStringList{QStringLiteral("Open"), QStringLiteral("Unmount Image"),
                                        QStringLiteral("Create Image"), QStringLiteral("Properties")}));
    const QStringList details = captions(2);
    ASSERT_EQ(details.size(), 3);
    EXPECT_EQ(details[0], QStringLiteral("FATVOL"));
    EXPECT_EQ(details[1], QStringLiteral("File System: FAT32"));
    EXPECT_EQ(details[2], QStringLiteral("Disk size: 36.00 Mb"));
    EXPECT_TRUE(window->StatusText(0).endsWith(QStringLiteral(" FAT32")));
    SaveScreenshot(*window, "selected-image-partition");
    // The link of "My Computer" lists the drives again without a disk
    // search, keeping the selection.
    int refills = 0;
    QObject::connect(window->lvFiles->DriveModel(), &QAbstractItemModel::modelReset, [&refills] { ++refills; });
    bar->Click({bar->Group(0), static_cast<TExMenuItem*>(bar->Group(0)->Items[0].get())});
    EXPECT_EQ(refills, 1);
    EXPECT_EQ(bar->GroupCount(), 3);
    EXPECT_TRUE(window->lvFiles->SelectedStorage() != nullptr);
}

TEST_F(MainWindow, UnreadableDiskShowsTheRightsNoticeOnce) {
    const fs::path locked = root_.path() / "locked";
    MakeMachine(locked, {{"sda", disks_.gpt}, {"sdc", fs::path()}});
    EXPECT_FALSE(IsAdministrator(locked, 1000));
    EXPECT_TRUE(IsAdministrator(locked, 0));
    EXPECT_TRUE(IsAdministrator(root_.path(), 1000));
    auto window = OpenWindow(locked, {}, 1000);
    EXPECT_EQ(window->AdminNoticeCount(), 1);
    EXPECT_EQ(std::count(modals_.seen.begin(), modals_.seen.end(), QStringLiteral("Access Denied |")), 1);
    window->ExecuteCommand(cmRescanDrives);
    EXPECT_EQ(window->AdminNoticeCount(), 1);
}

}  // namespace

namespace {

TEST_F(MainWindow, DriveBandsListPartitionsInDiskOrder) {
    const fs::path image = ImageCopy(disks_.mbr, "sort.img");
    auto window = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
    QStandardItem* band = window->lvFiles->DriveModel()->item(1);
    auto order = [band] {
        std::vector<std::pair<int, QString>> rows;
        for (int r = 0; r < band->rowCount(); ++r)
            rows.emplace_back(band->child(r)->data(kImageRole).toInt(),
                              band->child(r)->QStandardItem::data(Qt::DisplayRole).toString());
        return rows;
    };
    auto rows = order();
    ASSERT_EQ(rows.size(), 15u);
    // Each of the three disks (two of the machine, then the image) with its
    // free areas and volumes where sgdisk and sfdisk put them.
    const QStringList onEachDisk = {QStringLiteral("Unallocated space"), QStringLiteral("<b>x</b>"),
                                    QStringLiteral("FATVOL"), QStringLiteral("NTVOL"),
                                    QStringLiteral("Unallocated space")};
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].second.startsWith(onEachDisk[static_cast<int>(i % 5)])) << i << " " << rows[i].second.toStdString();
    // Descending reverses the order inside the band; the bands stay.
    window->lvFiles->header()->setSortIndicator(0, Qt::DescendingOrder);
    rows = order();
    EXPECT_GE(rows.front().first, rows.back().first);
    EXPECT_EQ(window->lvFiles->DriveModel()->item(1)->data(kGroupRole).toInt(), 1);
    // By size, ascending.
    window->lvFiles->header()->setSortIndicator(1, Qt::AscendingOrder);
    for (int r = 1; r < band->rowCount(); ++r)
        EXPECT_LE(band->child(r - 1)->data(kSizeRole).toULongLong(), band->child(r)->data(kSizeRole).toULongLong());
}

}  // namespace

namespace {

TEST_F(MainWindow, MenuRulesFollowTheSelection) {
    const fs::path image = ImageCopy(disks_.mbr, "menu.img");
    auto window = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
    QMenu* drives = window->Menu(QStringLiteral("mDrives"));
    auto enabled = [&window](const char* name) { return window->Action(QString::fromLatin1(name))->isEnabled(); };
    emit drives->aboutToShow();
    EXPECT_FALSE(enabled("DriveProperties"));
    EXPECT_FALSE(enabled("CreateImage"));
    EXPECT_FALSE(enabled("UnmountImage"));
    QStandardItem* images = window->lvFiles->DriveModel()->item(6);
    ASSERT_EQ(images->rowCount(), 1);
    window->lvFiles->SelectStorage(reinterpret_cast<TStorage*>(images->child(0)->data(kStorageRole).value<quintptr>()));
    emit drives->aboutToShow();
    EXPECT_TRUE(enabled("DriveProperties"));
    EXPECT_TRUE(enabled("CreateImage"));
    EXPECT_TRUE(enabled("UnmountImage"));
    // Drive mode hides the folder commands; Help Topics has the user page
    // that ships beside the program, support waits for its address setting;
    // no home page, no logo bar.
    EXPECT_FALSE(window->Action(QStringLiteral("TBRecover"))->isVisible());
    EXPECT_TRUE(window->Action(QStringLiteral("DriveProperties"))->isVisible());
    EXPECT_TRUE(enabled("HelpTopics"));
    EXPECT_EQ(window->Action(QStringLiteral("HelpTopics"))->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_FALSE(enabled("OnlineSupport"));
    EXPECT_EQ(window->findChild<QToolBar*>(QStringLiteral("LogoBar")), nullptr);
}

// The keys of Drives and Commands items opened once with nothing selected:
// a selection made afterwards makes them work without the menu opening
// again.
TEST_F(MainWindow, KeysFollowTheSelectionAfterAnEmptyMenu) {
    const fs::path image = ImageCopy(disks_.mbr, "keys.img");
    auto window = OpenWindow(root_.path(), {QString::fromStdString(image.string())});
    std::vector<int> ran;
    for (int command : {cmUnmountImage, cmCreateImage, cmRecover})
        window->Commands().Set(command, [&ran, command] { ran.push_back(command); });
    // Typed into the file list of the active window, as a user does.
    auto press = [&window](const char* keys) {
        QApplication::setActiveWindow(window.get());
        window->lvFiles->setFocus();
        QTest::keySequence(window->lvFiles, QKeySequence(QString::fromLatin1(keys)));
    };

    emit window->Menu(QStringLiteral("mDrives"))->aboutToShow();
    press("Ctrl+U");
    press("Ctrl+C");
    EXPECT_TRUE(ran.empty()) << "nothing selected";
    QStandardItem* images = window->lvFiles->DriveModel()->item(6);
    ASSERT_EQ(images->rowCount(), 1);
    window->lvFiles->SelectStorage(reinterpret_cast<TStorage*>(images->child(0)->data(kStorageRole).value<quintptr>()));
    press("Ctrl+U");
    press("Ctrl+C");
    EXPECT_EQ(ran, (std::vector<int>{cmUnmountImage, cmCreateImage}));

    // FATVOL holds hello.txt.
    TStorage* fat = nullptr;
    QStandardItemModel* drives = window->lvFiles->DriveModel();
    for (int g = 0; g < drives->rowCount(); ++g)
        for (int r = 0; r < drives->item(g)->rowCount() && !fat; ++r)
            if (drives->item(g)->child(r, 0)->QStandardItem::data(Qt::DisplayRole).toString() == QStringLiteral("FATVOL"))
                fat = reinterpret_cast<TStorage*>(drives->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
    ASSERT_NE(fat, nullptr);
    ASSERT_TRUE(window->OpenPartition(false, fat, 21));
    window->lvFiles->clearSelection();
    ran.clear();
    emit window->Menu(QStringLiteral("mCommands"))->aboutToShow();
    press("Ctrl+S");
    EXPECT_TRUE(ran.empty()) << "nothing selected";
    TFileListModel* model = window->lvFiles->FileModel();
    for (int r = 0; r < model->rowCount(); ++r)
        if (RecordName(*model->RecordAt(r)) == u"hello.txt")
            window->lvFiles->selectionModel()->select(model->index(r, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(window->SelectedCount(), 1);
    press("Ctrl+S");
    EXPECT_EQ(ran, (std::vector<int>{cmRecover}));
}

// The GPT and the MBR disk hold volumes of the same labels: each volume's
// address leads back to it alone, typed or kept in the address list, and a
// mounted one is reached by the mount path its address shows.
TEST_F(MainWindow, SameLabelledVolumesHaveAddressesOfTheirOwn) {
    auto window = OpenWindow(root_.path());
    auto labelled = [&window](const QString& label) {
        std::vector<TStorage*> found;
        QStandardItemModel* drives = window->lvFiles->DriveModel();
        for (int g = 0; g < drives->rowCount(); ++g)
            for (int r = 0; r < drives->item(g)->rowCount(); ++r)
                if (drives->item(g)->child(r, 0)->QStandardItem::data(Qt::DisplayRole).toString() == label)
                    found.push_back(reinterpret_cast<TStorage*>(drives->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>()));
        return found;
    };
    const std::vector<TStorage*> fat = labelled(QStringLiteral("FATVOL"));
    const std::vector<TStorage*> ntfs = labelled(QStringLiteral("NTVOL"));
    ASSERT_EQ(fat.size(), 2u);
    ASSERT_EQ(ntfs.size(), 2u);
    auto* mounted = dynamic_cast<TPartition*>(ntfs[1]);
    ASSERT_NE(mounted, nullptr);
    mounted->Info.TypeText = "/mnt/second";
    auto* box = window->findChild<QComboBox*>(QStringLiteral("cbAddress"));
    std::set<std::string> addresses;
    for (TStorage* volume : {fat[0], fat[1], ntfs[0], ntfs[1]}) {
        window->ExecuteCommand(cmShowDrives);
        ASSERT_TRUE(window->OpenPartition(false, volume, 21));
        const QString address = box->currentText();
        SCOPED_TRACE(address.toStdString());
        addresses.insert(address.toStdString());
        window->ExecuteCommand(cmShowDrives);
        box->setEditText(address);
        window->GoToAddress();
        EXPECT_EQ(window->CurrentPartition(), volume);
        EXPECT_EQ(box->currentText(), address);
    }
    // A unique name stays as it was; twins say where they lie.
    EXPECT_EQ(addresses, (std::set<std::string>{"/mnt/second\\", "FATVOL (Physical disk 0, Partition 2)\\",
                                                "FATVOL (Physical disk 1, Partition 2)\\", "NTVOL\\"}));
    // The kept addresses each lead back to their own volume.
    std::set<std::string> kept;
    for (int i = 0; i < 20; ++i) kept.insert(SettingsReadString("KnowPath", std::to_string(i), ""));
    for (const std::string& address : addresses) EXPECT_TRUE(kept.count(address)) << address;
}

// Without the user page Help Topics is greyed, and without an address
// setting so is Online support; resting the pointer on either tells why.
TEST_F(MainWindow, GreyedHelpItemsSayWhy) {
    testsupport::ScratchDir empty;
    platform::SetUserPageFolder(empty.path());
    auto window = OpenWindow(root_.path(), {});
    platform::SetUserPageFolder({});
    QMenu* help = window->Menu(QStringLiteral("mHelp"));
    const std::string page = (empty.path() / "marlow.html").string();
    const struct {
        const char* item;
        std::string reason;
    } cases[] = {{"HelpTopics", "No help: the user page " + page + " is not installed."},
                 {"OnlineSupport", "No support page address is set."}};
    for (const auto& c : cases) {
        QAction* item = window->Action(QString::fromLatin1(c.item));
        EXPECT_FALSE(item->isEnabled()) << c.item;
        EXPECT_EQ(testsupport::MenuToolTipAt(*help, item).toStdString(), c.reason) << c.item;
    }
}

// Help Topics hands the shipped user page to the desktop's opener; where no
// program opens it (a desktop without a browser), a box says so and where
// the page lies.
TEST_F(MainWindow, HelpTopicsSaysWhereThePageLiesWhenNoProgramOpensIt) {
    const fs::path page = platform::UserPagePath("marlow");
    ASSERT_FALSE(page.empty()) << platform::UserPageFolder();
    auto window = OpenWindow(root_.path(), {});
    testsupport::StandInOpener failing(root_.path(), testsupport::StandInOpener::Kind::kFindsNothing);
    // The fixture's closer answers the box (a second answerer would race it).
    const size_t before = modals_.seen.size();
    window->Action(QStringLiteral("HelpTopics"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals_.seen.size() > before; }, 20000));
    EXPECT_EQ(modals_.seen[before].toStdString(), "Error. Internet browser don't installed in your system|"
                                                  "No program could open the help page. It is \"" +
                                                      page.string() + "\".");
}

TEST(AppException, LogsCode29AtLevel3AndSavesTheLog) {
    std::vector<std::pair<std::string, uint8_t>> lines;
    SetLogCallback([&lines](const std::string& line, uint8_t level) { lines.emplace_back(line, level); });
    int saves = 0;
    TMarlowApplication::OnSaveLog = [&saves] {
        ++saves;
        throw std::runtime_error("the handler of last resort swallows this");
    };
    AppException("boom in a handler");
    SetLogCallback({});
    TMarlowApplication::OnSaveLog = {};
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].first.find("boom in a handler"), std::string::npos) << lines[0].first;
    EXPECT_EQ(lines[0].second, kLogError);
    EXPECT_EQ(saves, 1);
}

}  // namespace

namespace {

TEST_F(MainWindow, WheelOverTheSideBarScrollsIt) {
    auto window = OpenWindow(root_.path());
    TExBar* bar = window->SideBar();
    bar->BeginUpdate();
    TExGroup* many = bar->AddGroup(QStringLiteral("Many"));
    for (int i = 0; i < 80; ++i) many->AddItem(QStringLiteral("Link %1").arg(i), {}, 10, 0);
    bar->EndUpdate();
    QApplication::processEvents();
    QScrollBar* scroll = bar->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    auto wheel = [](QWidget* target, int delta) {
        // A point near the top left of what the target shows.
        const QPoint global = target->parentWidget()->mapToGlobal(QPoint(10, 10));
        const QPointF at = target->mapFromGlobal(global);
        QWheelEvent event(at, QPointF(global), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    // Over a link of the bar, whatever has the focus.
    window->lvFiles->setFocus();
    wheel(bar->Surface(), -120);
    const int down = scroll->value();
    EXPECT_EQ(down, QApplication::wheelScrollLines() * scroll->singleStep());
    wheel(bar->Surface(), 120);
    EXPECT_EQ(scroll->value(), 0);
    // Elsewhere the wheel stays with the control under it.
    wheel(window->lvFiles->viewport(), -120);
    EXPECT_EQ(scroll->value(), 0);
}

}  // namespace

namespace {

TEST_F(MainWindow, DeviceChangesRefreshOnlyTheActiveDriveList) {
    auto window = OpenWindow(root_.path());
    int refills = 0;
    QObject::connect(window->lvFiles->DriveModel(), &QAbstractItemModel::modelReset, [&refills] { ++refills; });
    auto logged = [&window](const std::string& text) { return window->Log().GetText().find(text) != std::string::npos; };
    QWidget other;
    other.show();
    other.activateWindow();
    PumpUntil([&] { return other.isActiveWindow(); });
    window->DeviceChanged(true);
    EXPECT_TRUE(logged("New device"));
    EXPECT_EQ(refills, 0) << "another window is active";
    window->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return window->isActiveWindow(); }));
    window->DeviceChanged(false);
    EXPECT_TRUE(logged("Device ejected"));
    EXPECT_GE(refills, 1) << "the active drive list searches the disks again";
    // A notice reaches the status bar's log panel.
    LogEvent(kLogGeneral, 0, 0, kLogNotice, "a notice for the status bar");
    PumpUntil([&] { return window->StatusText(2).contains(QStringLiteral("a notice for the status bar")); });
    EXPECT_TRUE(window->StatusText(2).contains(QStringLiteral("a notice for the status bar")));
    // The scan windows of both searches go with the main window, however far
    // their closing got.
    window.reset();
    for (QWidget* left : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TThreadWindow*>(left), nullptr) << left->objectName().toStdString();
}

}  // namespace

namespace {

// The window's placement at start, on a machine without disks: the first
// start fills the work area even where no window manager applies the
// maximised state (the offscreen platform has none), and a saved placement
// is brought back onto the screen.
class WindowPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        MakeMachine(root_.path() / "machine", {});
    }
    void TearDown() override { ::unsetenv("MARLOW_CONFIG_DIR"); }
    std::unique_ptr<TfmMain> Construct() {
        TMainOptions options;
        options.SysRoot = root_.path() / "machine";
        options.IncludeFloppy = false;
        options.WatchDevices = false;
        return std::make_unique<TfmMain>(options);
    }
    testsupport::ScratchDir root_;
};

TEST_F(WindowPlacement, FirstStartCoversTheWorkArea) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    auto window = Construct();
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(window->geometry(), work) << "the unmaximised placement must not be the small size hint";
}

TEST_F(WindowPlacement, SavedPlacementIsKeptOrBroughtOntoTheWorkArea) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(work.width(), 640);
    ASSERT_GE(work.height(), 480);
    const TLayoutSettings defaults;
    const QSize fallback = QSize(defaults.Width, defaults.Height).boundedTo(work.size());
    struct Case {
        const char* what;
        QRect saved;
        QRect expected;
    };
    const Case cases[] = {
        {"fits", QRect(work.x() + 10, work.y() + 20, 400, 300), QRect(work.x() + 10, work.y() + 20, 400, 300)},
        {"past the right and bottom edges", QRect(work.right() - 100, work.bottom() - 50, 400, 300),
         QRect(work.right() - 399, work.bottom() - 299, 400, 300)},
        {"left of and above the screen", QRect(work.x() - 5000, work.y() - 5000, 400, 300),
         QRect(work.x(), work.y(), 400, 300)},
        {"larger than the screen", QRect(work.x(), work.y(), work.width() + 500, work.height() + 500), work},
        {"collapsed to a few pixels", QRect(work.topLeft(), QSize(12, 8)), QRect(work.topLeft(), fallback)},
    };
    for (const Case& c : cases) {
        TLayoutSettings layout;
        layout.OnWorkArea = false;
        layout.State = kWindowNormal;
        layout.Left = c.saved.x();
        layout.Top = c.saved.y();
        layout.Width = c.saved.width();
        layout.Height = c.saved.height();
        ASSERT_TRUE(SaveLayout(layout));
        auto window = Construct();
        EXPECT_FALSE(window->windowState() & Qt::WindowMaximized) << c.what;
        EXPECT_EQ(window->geometry(), c.expected) << c.what;
    }
}

}  // namespace
