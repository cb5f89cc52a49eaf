// Browsing a disk whose ext4, FAT32 and NTFS volumes hold the same tree and
// one deleted file each: every folder listing against fls, walking by list,
// history and address bar, going up, the column filter and the view styles.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTimeZone>
#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <sstream>

#include <QMimeData>
#include <QUrl>

#include "marlow/app/column_filter.h"
#include "marlow/app/dialog_commands.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/ask_before_export.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/export_drag_mime.h"
#include "marlow/app/search_form.h"
#include "marlow/devices/export_drag.h"
#include "marlow/app/file_grid_view.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/recovery_list.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "marlow/storage/partition.h"
#include "tests/marlow/app/window_fixture.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

constexpr int64_t kStarts[3] = {2048, 18432, 92160};
const char* const kFsNames[3] = {"ext4", "FAT32", "NTFS"};

fs::path BuildBrowseDisk() {
    for (const char* tool : {"sfdisk", "mke2fs", "debugfs", "mkfs.fat", "mcopy", "mdel", "mkntfs", "ntfs-3g", "fls"})
        if (!testsupport::RequireTool(tool)) return {};
    const fs::path dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/browse_disk.sh",
                                                         "marlow-browse-disk", "", "the browsing tests' disk");
    return dir.empty() ? fs::path() : dir / "disk.img";
}

// One entry as both sides describe it.
std::string Entry(const std::string& name, bool folder, bool deleted, uint64_t size, const std::string& mtime) {
    return name + (folder ? "|dir" : "|file " + std::to_string(size)) + (deleted ? "|deleted|" : "|") + mtime;
}

// fls's listing of a volume by folder ("" is the root), without its virtual
// entries, streams and the NTFS system files.
std::map<std::string, std::set<std::string>> FlsListing(const fs::path& disk, int64_t start) {
    std::istringstream lines(ToolOutput("fls -z UTC -l -r -p -o " + std::to_string(start) + " " +
                                        testsupport::ShellQuote(disk.string())));
    std::map<std::string, std::set<std::string>> folders{{"", {}}};
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
        if (f.size() < 7) continue;
        const std::string& path = f[1];
        if (path.find('$') != std::string::npos || path.find(':') != std::string::npos ||
            path.find("(Volume Label Entry)") != std::string::npos)
            continue;
        const bool folder = f[0][0] == 'd' || f[0][2] == 'd';
        const bool deleted = f[0].find(" * ") != std::string::npos;
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // fls writes a control character as '^'; a record name holds none of
        // them, nor any other character a host name may not hold.
        std::replace(name.begin(), name.end(), '^', '\x01');
        name = QString::fromStdU16String(MakeRecordName(QString::fromStdString(name).toStdU16String())).toStdString();
        folders[parent].insert(Entry(name, folder, deleted, std::stoull(f[6]), f[2].substr(0, 19)));
        if (folder && !deleted) folders[path];
    }
    return folders;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string UtcText(uint64_t fileTime) {
    const int64_t ms = static_cast<int64_t>(fileTime / 10000) - 11644473600000LL;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// fatLostLetter: a deleted FAT entry lost its first letter, which each tool
// writes its own way; fls writes '_'.
std::set<std::string> OurListing(TfmMain& window, bool fatLostLetter) {
    std::set<std::string> out;
    for (const TFileRecord& r : window.lvFiles->FileModel()->Listing()) {
        if (IsVirtualFolder(r) || IsLevelUpRecord(r)) continue;
        std::string name = QString::fromStdU16String(RecordName(r)).toStdString();
        if (fatLostLetter && IsDeletedRecord(r) && !name.empty()) name[0] = '_';
        out.insert(Entry(name, IsFolderRecord(r), IsDeletedRecord(r), r.Size, UtcText(r.LastWriteTime)));
    }
    return out;
}

std::vector<std::string> ShownNames(TfmMain& window) {
    std::vector<std::string> names;
    TFileListModel* model = window.lvFiles->FileModel();
    for (int r = 0; r < model->rowCount(); ++r) names.push_back(ShownName(*model->RecordAt(r)).toStdString());
    return names;
}

class Browse : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        disk_ = BuildBrowseDisk();
        ASSERT_FALSE(disk_.empty());
        MakeMachine(root_.path(), {{"sda", disk_}});
        RegisterMarlowDialogs();
        window_ = OpenWindow(root_.path());
        window_->SetShowFlags(true, true, false);
    }
    void TearDown() override {
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    TStorage* Partition(int volume) {
        QStandardItemModel* model = window_->lvFiles->DriveModel();
        for (int g = 0; g < model->rowCount(); ++g)
            for (int r = 0; r < model->item(g)->rowCount(); ++r)
                if (model->item(g)->child(r, 2)->text() == QString::fromLatin1(kFsNames[volume]))
                    return reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
        return nullptr;
    }
    // Mode 21 picks the reader by the volume; 19 the deleted-files reader.
    TStorage* Open(int volume, uint8_t mode = 21) {
        TStorage* storage = Partition(volume);
        EXPECT_NE(storage, nullptr) << kFsNames[volume];
        if (storage) {
            EXPECT_TRUE(window_->OpenPartition(mode != 21, storage, mode)) << kFsNames[volume];
        }
        return storage;
    }
    std::string Path() const { return QString::fromStdU16String(window_->CurrentPath()).toStdString(); }
    // Lists ext's docs\deep\ with the folder tree shown: its node, still
    // unread, or null with the test failed.
    QTreeWidgetItem* ListDeepInTheTree() {
        window_->ShowFolderTree(true);
        TStorage* ext = Open(0);
        EXPECT_TRUE(ext && window_->ListFolder({ext, u"\\docs\\deep\\"}));
        QTreeWidgetItem* deep = window_->TVmain->currentItem();
        if (deep == nullptr || deep->text(0) != QStringLiteral("deep") || deep->childCount() != 0) {
            ADD_FAILURE() << "the tree does not stand on an unread docs\\deep";
            return nullptr;
        }
        return deep;
    }

    testsupport::ScratchDir root_;
    fs::path disk_;
    ModalCloser modals_;
    std::unique_ptr<TfmMain> window_;
};

TEST_F(Browse, EveryFolderOfEveryVolumeMatchesFls) {
    // fls is compared without the NTFS system files.
    window_->Settings().ShowNTFSSystemFiles = false;
    for (int v = 0; v < 3; ++v) {
        TStorage* storage = Open(v, 19);
        ASSERT_TRUE(window_->IsFileMode());
        for (const auto& [folder, expected] : FlsListing(disk_, kStarts[v])) {
            std::u16string path = u"\\" + QString::fromStdString(folder).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdU16String();
            ASSERT_TRUE(window_->ListFolder({storage, WithTrailingBackslash(path)})) << kFsNames[v] << " " << folder;
            EXPECT_EQ(OurListing(*window_, v == 1), expected) << kFsNames[v] << " /" << folder;
        }
        window_->ExecuteCommand(cmShowDrives);
    }
}

TEST_F(Browse, DeletedFilesFollowTheCheckBoxes) {
    TStorage* ntfs = Open(2, 19);
    ASSERT_TRUE(window_->ListFolder({ntfs, u"\\docs\\"}));
    auto has = [this](const char* name) {
        const auto names = ShownNames(*window_);
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(has("gone.txt"));
    EXPECT_TRUE(has("big.txt"));
    auto* deleted = window_->findChild<QCheckBox*>(QStringLiteral("cbDeleted"));
    auto* existing = window_->findChild<QCheckBox*>(QStringLiteral("cbExisting"));
    deleted->click();
    EXPECT_FALSE(has("gone.txt"));
    EXPECT_TRUE(has("big.txt"));
    // Both off from the tool bar: "Deleted files" comes back on.
    existing->click();
    EXPECT_TRUE(deleted->isChecked());
    EXPECT_FALSE(existing->isChecked());
    EXPECT_TRUE(has("gone.txt"));
    EXPECT_FALSE(has("big.txt"));
    // Folders stay while existing files are hidden.
    EXPECT_TRUE(has("deep"));
}

// The plain reader lists no deleted entries: the box opens the reader that
// does, in the same folder, and says so; an export of a folder then takes
// exactly what the list shows of it, whatever reader is open.
TEST_F(Browse, DeletedFilesBoxReachesDeletedFilesAndTheExportTakesWhatIsShown) {
    window_->SetShowFlags(true, false, false);
    TStorage* ext = Open(0);
    ASSERT_TRUE(window_->ListFolder({ext, u"\\docs\\"}));
    auto has = [this](const char* name) {
        const auto names = ShownNames(*window_);
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_FALSE(has("gone.txt"));
    auto* deleted = window_->findChild<QCheckBox*>(QStringLiteral("cbDeleted"));
    deleted->click();
    EXPECT_TRUE(has("gone.txt"));
    EXPECT_TRUE(has("big.txt"));
    EXPECT_EQ(Path(), "\\docs\\");
    EXPECT_TRUE(window_->StatusText(0).contains(QStringLiteral("opened again with the reader that lists them")))
        << window_->StatusText(0).toStdString();

    auto exportDocs = [this](const fs::path& target) {
        ASSERT_TRUE(window_->ListFolder({window_->CurrentPartition(), u"\\"}));
        TFileListModel* model = window_->lvFiles->FileModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (ShownName(*model->RecordAt(r)) == QStringLiteral("docs"))
                window_->lvFiles->selectionModel()->select(model->index(r, 0), QItemSelectionModel::ClearAndSelect |
                                                                                QItemSelectionModel::Rows);
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* wizard = dynamic_cast<TfmExport*>(QApplication::activeModalWidget());
            if (wizard == nullptr) return;
            if (wizard->CurrentPage() == kPageFolder)
                wizard->cbOutputFolder->setEditText(QString::fromStdString(target.string()));
            wizard->btnNext->click();
        });
        driver.start(5);
        fs::create_directories(target);
        modals_.paused = true;
        window_->ExportFrom(kExportFromSelection);
        modals_.paused = false;
    };
    const fs::path target = root_.path() / "export-deleted-shown";
    exportDocs(target);
    std::ifstream gone(target / "docs/gone.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(gone)), {}), "gone\n");
    EXPECT_TRUE(fs::exists(target / "docs/big.txt"));

    // The box off: the deleted-files reader stays open, and the list and
    // the export both leave the deleted file out.
    deleted->click();
    const fs::path hidden = root_.path() / "export-deleted-hidden";
    exportDocs(hidden);
    EXPECT_FALSE(fs::exists(hidden / "docs/gone.txt"));
    EXPECT_TRUE(fs::exists(hidden / "docs/big.txt"));
}

// Ticked once, the box holds for every partition opened afterwards (from
// the drive list, as a user does) and for F5 on one its plain reader still
// lists.
TEST_F(Browse, DeletedFilesBoxHoldsForLaterPartitionsAndRefresh) {
    window_->SetShowFlags(true, false, false);
    auto deletedShown = [this] {
        int n = 0;
        for (const TFileRecord& r : window_->lvFiles->FileModel()->Listing()) n += IsDeletedRecord(r);
        return n;
    };
    TStorage* fat = Open(1);
    ASSERT_TRUE(window_->ListFolder({fat, u"\\docs\\"}));
    EXPECT_EQ(deletedShown(), 0);
    TStorage* ntfs = Open(2);
    ASSERT_TRUE(window_->ListFolder({ntfs, u"\\docs\\"}));
    window_->findChild<QCheckBox*>(QStringLiteral("cbDeleted"))->click();
    ASSERT_EQ(deletedShown(), 1) << "the box reopens the partition shown";

    window_->ExecuteCommand(cmShowDrives);
    ASSERT_TRUE(window_->lvFiles->SelectStorage(Partition(0)));
    window_->ExecuteCommand(cmOpenPartition);
    ASSERT_TRUE(window_->ListFolder({Partition(0), u"\\docs\\"}));
    const auto names = ShownNames(*window_);
    EXPECT_NE(std::find(names.begin(), names.end(), "gone.txt"), names.end()) << testing::PrintToString(names);

    // The FAT volume's plain reader, opened before the box was ticked,
    // lists it as it was until F5.
    ASSERT_TRUE(window_->ListFolder({fat, u"\\docs\\"}));
    EXPECT_EQ(deletedShown(), 0);
    window_->ExecuteCommand(cmRefreshView);
    EXPECT_EQ(Path(), "\\docs\\");
    EXPECT_EQ(deletedShown(), 1);
    EXPECT_TRUE(modals_.seen.empty());
}

TEST_F(Browse, WalkingByListHistoryAndAddressBar) {
    TStorage* ext = Open(0);
    ASSERT_EQ(Path(), "\\");
    // Activating a folder lists it; going up selects the folder just left.
    auto activate = [this](const std::string& name) {
        TFileListModel* model = window_->lvFiles->FileModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (ShownName(*model->RecordAt(r)).toStdString() == name) {
                window_->lvFiles->selectionModel()->select(model->index(r, 0), QItemSelectionModel::ClearAndSelect |
                                                                                QItemSelectionModel::Rows);
                window_->ActivateFirstSelected();
                return;
            }
        ADD_FAILURE() << name;
    };
    activate("docs");
    activate("deep");
    EXPECT_EQ(Path(), "\\docs\\deep\\");
    EXPECT_EQ(ShownNames(*window_), (std::vector<std::string>{"deeper", "note.md"}));
    window_->ExecuteCommand(cmLevelUp);
    EXPECT_EQ(Path(), "\\docs\\");
    ASSERT_EQ(window_->SelectedRecords().size(), 1u);
    EXPECT_EQ(RecordName(window_->SelectedRecords()[0]), u"deep");
    ASSERT_NE(window_->SelectedRecord(), nullptr);
    EXPECT_EQ(window_->SelectedCount(), 1);
    // Back and Forward walk the places in order.
    window_->ExecuteCommand(cmBack);
    EXPECT_EQ(Path(), "\\docs\\deep\\");
    window_->ExecuteCommand(cmBack);
    EXPECT_EQ(Path(), "\\docs\\");
    window_->ExecuteCommand(cmForward);
    EXPECT_EQ(Path(), "\\docs\\deep\\");
    // Up from the root returns to the drive list.
    window_->ListFolder({ext, u"\\"});
    window_->ExecuteCommand(cmLevelUp);
    EXPECT_TRUE(window_->IsDriveMode());
    // The address bar: a partition's folder, "My Computer", and a folder that
    // cannot be read, which lists the root instead.
    std::u16string name;
    window_->DeviceManager().GetPartitionName(ext, false, name);
    auto* box = window_->findChild<QComboBox*>(QStringLiteral("cbAddress"));
    box->setEditText(QString::fromStdU16String(name) + QStringLiteral("\\pics"));
    window_->GoToAddress();
    EXPECT_EQ(Path(), "\\pics\\");
    EXPECT_EQ(ShownNames(*window_), (std::vector<std::string>{"old.jpg"}));
    box->setEditText(QStringLiteral("My Computer"));
    window_->GoToAddress();
    EXPECT_TRUE(window_->IsDriveMode());
    EXPECT_FALSE(window_->OpenFolderPath(QString::fromStdU16String(name) + QStringLiteral("\\nosuch")));
    EXPECT_TRUE(window_->IsFileMode());
    EXPECT_EQ(Path(), "\\");
    EXPECT_GE(box->count(), 2);
    // Hostile names are plain text.
    const auto names = ShownNames(*window_);
    EXPECT_NE(std::find(names.begin(), names.end(), "_img src=x_.html"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "bell_name.txt"), names.end());
    EXPECT_TRUE(modals_.seen.empty()) << testing::PrintToString(modals_.seen.size());
}

// Details shows when each file was created and last written, each date
// whole under a whole caption; an error the status bar showed goes with the
// next action.
TEST_F(Browse, DetailsShowBothDatesWholeAndTheLogLineClearsOnTheNextAction) {
    Open(0);
    ASSERT_TRUE(window_->IsFileMode());
    window_->SetViewStyle(vsDetails);
    TFileListView& view = *window_->lvFiles;
    TFileListModel* model = view.FileModel();
    ASSERT_GT(model->rowCount(), 0);
    for (int column : {kCreatedColumn, kModifiedColumn}) {
        SCOPED_TRACE(column);
        EXPECT_FALSE(view.isColumnHidden(column));
        const QString caption = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_GT(view.columnWidth(column), view.header()->fontMetrics().horizontalAdvance(caption));
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString text = model->data(model->index(r, column), Qt::DisplayRole).toString();
            EXPECT_GT(view.columnWidth(column), view.fontMetrics().horizontalAdvance(text)) << text.toStdString();
        }
    }
    EXPECT_EQ(model->data(model->index(0, kModifiedColumn), Qt::DisplayRole).toString().left(4), QStringLiteral("2021"));
    window_->LogMessage("File save error", 3);
    EXPECT_EQ(window_->StatusText(2), QStringLiteral("File save error"));
    TStorage* ext = Partition(0);
    ASSERT_TRUE(window_->ListFolder({ext, u"\\docs\\"}));
    EXPECT_TRUE(window_->StatusText(2).isEmpty()) << window_->StatusText(2).toStdString();
}

// The recovery tips are read in full at the bar's width: no line of them is
// cut short, and each tip keeps its words in order.
TEST_F(Browse, RecoveryTipsAreShownWhole) {
    Open(0);
    window_->grab();
    TExBar* bar = window_->SideBar();
    TExGroup* tips = nullptr;
    for (int g = 0; g < bar->GroupCount(); ++g)
        if (bar->Group(g)->Caption == QStringLiteral("How-to: Recovery Tips")) tips = bar->Group(g);
    ASSERT_NE(tips, nullptr);
    QStringList texts;
    for (const auto& item : tips->Items) {
        auto* line = dynamic_cast<TExLine*>(item.get());
        if (!line || line->Text.isEmpty()) continue;
        texts << line->Text;
        EXPECT_GT(line->Lines.size(), 1) << line->Text.toStdString();
        EXPECT_EQ(line->Lines.join(QLatin1Char(' ')), line->Text);
    }
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.front(), QStringLiteral("1. Look for a file in its respective folder on the disk being recovered."));
    // The ext4 reader has no Recovered files folder: no tip leads to one.
    EXPECT_FALSE(texts.join(QLatin1Char(' ')).contains(QStringLiteral("Recovered Files"))) << texts.join('|').toStdString();
}

TEST_F(Browse, BackToAStorageThatWentAwayDropsItsEntry) {
    auto linuxPartitions = [this] {
        std::set<TStorage*> out;
        QStandardItemModel* model = window_->lvFiles->DriveModel();
        for (int g = 0; g < model->rowCount(); ++g)
            for (int r = 0; r < model->item(g)->rowCount(); ++r)
                if (model->item(g)->child(r, 2)->text() == QStringLiteral("ext4"))
                    out.insert(reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>()));
        return out;
    };
    const std::set<TStorage*> before = linuxPartitions();
    const fs::path copy = root_.path() / "copy.img";
    fs::copy_file(disk_, copy);
    ASSERT_TRUE(window_->DropUrls({QUrl::fromLocalFile(QString::fromStdString(copy.string()))}));
    TStorage* mounted = nullptr;
    for (TStorage* s : linuxPartitions())
        if (!before.count(s)) mounted = s;
    ASSERT_NE(mounted, nullptr);
    ASSERT_TRUE(window_->OpenPartition(false, mounted, 21));
    ASSERT_TRUE(window_->ListFolder({mounted, u"\\docs\\"}));
    window_->ExecuteCommand(cmShowDrives);
    const int entries = static_cast<int>(window_->History().size());
    TDeviceManager& manager = window_->DeviceManager();
    TDevice* image = nullptr;
    for (int32_t d = 0; d < manager.DeviceCount(); ++d)
        for (int32_t p = 0; manager.Device(d) && p < manager.Device(d)->PartitionCount(); ++p)
            if (static_cast<TStorage*>(manager.Device(d)->Partition(p)) == mounted) image = manager.Device(d);
    ASSERT_NE(image, nullptr);
    const uint32_t serial = mounted->Serial;
    ASSERT_TRUE(manager.ReleaseStorage(image));
    window_->RefreshDriveList(true);
    window_->ExecuteCommand(cmBack);
    EXPECT_TRUE(window_->IsDriveMode());
    EXPECT_EQ(static_cast<int>(window_->History().size()), entries - 1);
    // The partition's root entry goes on the next step onto it.
    const QString gone = QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0'));
    window_->ExecuteCommand(cmBack);
    EXPECT_TRUE(window_->IsDriveMode());
    for (const QString& entry : window_->History()) EXPECT_FALSE(entry.startsWith(gone)) << entry.toStdString();
}

TEST_F(Browse, BusySearchAtTheRootAsksBeforeLeaving) {
    TStorage* fat = Open(1);
    window_->SetBusy(kBusySearch);
    modals_.answers = {QStringLiteral("No")};
    window_->ListFolder({fat, u"\\..\\"});
    EXPECT_TRUE(window_->IsFileMode());
    modals_.answers = {QStringLiteral("Yes")};
    window_->ListFolder({fat, u"\\..\\"});
    EXPECT_TRUE(window_->IsDriveMode());
    window_->SetBusy(0);
    ASSERT_EQ(modals_.seen.size(), 2u);
    for (const QString& seen : modals_.seen) EXPECT_TRUE(seen.endsWith(QStringLiteral("|Stop current operation before exit")));
}

// The list and the tree read through the device manager while a worker
// enumerates the same volume: the manager's lock keeps them apart (the
// suite runs this under ThreadSanitizer too).
TEST_F(Browse, ListingWhileAWorkerReadsTheSameVolume) {
    window_->ShowFolderTree(true);
    TStorage* ext = Open(0);
    TDeviceManager& manager = window_->DeviceManager();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        while (!stop) {
            TFileRecord r;
            const int32_t h = manager.FindFirst(ext, u"\\docs\\", r);
            if (h != -1) {
                while (manager.FindNext(h, r)) {
                }
                manager.FindClose(h);
            }
            ++rounds;
        }
    });
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(window_->ListFolder({ext, i % 2 ? u"\\docs\\deep\\" : u"\\pics\\"}));
    stop = true;
    worker.join();
    EXPECT_GT(rounds.load(), 0);
    EXPECT_EQ(ShownNames(*window_), (std::vector<std::string>{"deeper", "note.md"}));
    // While the window is busy a folder read is answered with the abort
    // question instead of reading.
    window_->SetBusy(kBusyOpenFs);
    modals_.answers = {QStringLiteral("No")};
    EXPECT_FALSE(window_->ListFolder({ext, u"\\pics\\"}));
    window_->SetBusy(0);
    EXPECT_EQ(modals_.seen.size(), 1u);
    EXPECT_EQ(Path(), "\\docs\\deep\\");
}

TEST_F(Browse, ColumnFilterNarrowsTheListing) {
    TStorage* ext = Open(0);
    ASSERT_TRUE(window_->ListFolder({ext, u"\\"}));
    TfmColumnFilter* filter = window_->ColumnFilter();
    // The type drop-down offers the folder's extensions.
    filter->Extensions.Clear();
    for (const TFileRecord& r : window_->lvFiles->FileModel()->Listing())
        if (!IsFolderRecord(r)) filter->Extensions.Add(RecordName(r));
    filter->Extensions.SortUnique();
    filter->Setup(cfType);
    ASSERT_EQ(filter->lvExt->topLevelItemCount(), 3);  // .bin .html .txt
    const int header = filter->HeaderHeight();
    EXPECT_EQ(filter->height(), kExtensionListMin + header + kExtensionListExtra);
    for (int i = 0; i < filter->lvExt->topLevelItemCount(); ++i)
        if (filter->lvExt->topLevelItem(i)->text(0) == QStringLiteral(".txt"))
            filter->lvExt->topLevelItem(i)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(window_->DisplayFilter().Mask, u"*.txt;");
    auto files = [this] {
        std::vector<std::string> out;
        for (const std::string& n : ShownNames(*window_))
            if (n.find('.') != std::string::npos) out.push_back(n);
        return out;
    };
    EXPECT_EQ(files(), (std::vector<std::string>{"bell_name.txt", "readme.TXT"}));
    EXPECT_TRUE(window_->lvFiles->FileModel()
                    ->headerData(1, Qt::Horizontal, Qt::DisplayRole)
                    .toString()
                    .endsWith(QStringLiteral(" (filtered)")));
    // A typed name mask replaces the extension mask; "*" clears it.
    filter->Setup(cfName);
    filter->Edit1->setText(QStringLiteral("read*"));
    filter->ApplyName();
    EXPECT_EQ(files(), (std::vector<std::string>{"readme.TXT"}));
    filter->Edit1->setText(QStringLiteral("*"));
    filter->ApplyName();
    EXPECT_FALSE(window_->DisplayFilter().NameFilter);
    EXPECT_TRUE(window_->DisplayFilter().Mask.empty());
    // Size: only the empty file.
    filter->Setup(cfSize);
    filter->SizeBoxes[0]->setChecked(true);
    EXPECT_EQ(files(), (std::vector<std::string>{"empty.bin"}));
    filter->SizeBoxes[0]->setChecked(false);
    // Dates: "Today" in Created turns Modified off.
    window_->DisplayFilter().ModifiedFilter = true;
    filter->Setup(cfCreated);
    filter->DateBoxes[dcToday]->setChecked(true);
    EXPECT_TRUE(window_->DisplayFilter().CreatedFilter);
    EXPECT_FALSE(window_->DisplayFilter().ModifiedFilter);
    filter->ResetAll();
    EXPECT_FALSE(window_->DisplayFilter().CreatedFilter);
    EXPECT_EQ(files().size(), 4u);
    // Thirty extensions reach the highest list.
    filter->Extensions.Clear();
    for (int i = 0; i < 30; ++i) filter->Extensions.Add(u"f.e" + QString::number(i).toStdU16String());
    filter->Extensions.SortUnique();
    filter->Setup(cfType);
    EXPECT_EQ(filter->height(), kExtensionListMax + header + kExtensionListExtra);
    filter->ResetAll();
}

TEST_F(Browse, TreeFollowsTheListAndEveryViewStyleShowsTheFolder) {
    window_->ShowFolderTree(true);
    TStorage* ntfs = Open(2);
    ASSERT_TRUE(window_->ListFolder({ntfs, u"\\docs\\deep\\"}));
    QTreeWidgetItem* current = window_->TVmain->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), QStringLiteral("deep"));
    ASSERT_NE(current->parent(), nullptr);
    EXPECT_EQ(current->parent()->text(0), QStringLiteral("docs"));
    // "deep" holds "deeper"; "deeper" holds nothing.
    EXPECT_EQ(current->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    current->setExpanded(true);
    ASSERT_EQ(current->childCount(), 1);
    EXPECT_FALSE(window_->HasSubfolders(current->child(0)));
    // Selecting a folder node lists it.
    window_->TVmain->setCurrentItem(current->child(0));
    EXPECT_EQ(Path(), "\\docs\\deep\\deeper\\");
    EXPECT_TRUE(window_->lvFiles->FileModel()->Listing().empty());
    EXPECT_FALSE(window_->lvFiles->EmptyText.isEmpty());
    window_->ListFolder({ntfs, u"\\docs\\"});
    for (const auto& [style, name] : {std::pair{vsIcons, "icons"}, std::pair{vsSmallIcons, "small-icons"},
                                      std::pair{vsList, "list"}, std::pair{vsDetails, "details"},
                                      std::pair{vsThumbnails, "thumbnails"}, std::pair{vsTiles, "tiles"},
                                      std::pair{vsFilmStrip, "film-strip"}}) {
        window_->SetViewStyle(style);
        QApplication::processEvents();
        EXPECT_EQ(window_->lvFiles->FileModel()->rowCount(), static_cast<int>(ShownNames(*window_).size()));
        SaveScreenshot(*window_, std::string("files-") + name);
    }
    window_->SetViewStyle(vsTiles);
    EXPECT_EQ(window_->lvFiles->FileModel()->index(0, 0).data().toString().count(QLatin1Char('\n')), 2);
}

// Icons, Thumbnails and Tiles: every name of the folder (as fls lists it)
// in a cell of its own, cells apart, picture and caption inside the cell and
// the caption drawn there; the grid shares the list's selection and keys.
TEST_F(Browse, GridViewsShowEveryNameInItsOwnCell) {
    window_->resize(900, 700);
    TStorage* ext = Open(0);
    ASSERT_TRUE(window_->ListFolder({ext, u"\\grid\\"}));
    std::set<std::string> want;
    const auto listing = FlsListing(disk_, kStarts[0]);
    for (const std::string& entry : listing.at("grid")) want.insert(entry.substr(0, entry.find('|')));
    ASSERT_EQ(want.size(), 60u);
    for (int style : {vsIcons, vsThumbnails, vsTiles}) {
        SCOPED_TRACE(style);
        window_->SetViewStyle(style);
        QApplication::processEvents();
        TFileGridView* grid = window_->lvFiles->Grid();
        ASSERT_NE(grid, nullptr);
        EXPECT_TRUE(grid->isVisible());
        // The header stays above the cells for the column filters.
        EXPECT_GE(grid->geometry().top(), window_->lvFiles->header()->geometry().bottom());
        QAbstractItemModel* model = grid->model();
        std::set<std::string> captions;
        std::vector<QRect> cells;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            captions.insert(TGridCellDelegate::Caption(index).split(QLatin1Char('\n')).first().toStdString());
            const QRect cell = grid->visualRect(index);
            EXPECT_EQ(cell.size(), GridCellSize(style));
            const TGridCell parts = GridCellLayout(style, cell);
            EXPECT_TRUE(cell.contains(parts.Picture) && cell.contains(parts.Caption));
            EXPECT_FALSE(parts.Picture.intersects(parts.Caption));
            EXPECT_GE(parts.Caption.height(), QFontMetrics(grid->font()).height());
            cells.push_back(cell);
        }
        EXPECT_EQ(captions, want);
        for (size_t a = 0; a < cells.size(); ++a)
            for (size_t b = a + 1; b < cells.size(); ++b) ASSERT_FALSE(cells[a].intersects(cells[b])) << a << " " << b;
        // More than one row, more than one column: the cells wrap.
        EXPECT_GT(cells.back().top(), cells.front().top());
        EXPECT_GT(cells[1].left(), cells[0].left());
        // The caption is drawn inside the first cell.
        grid->scrollToTop();
        const QImage shot = grid->viewport()->grab().toImage();
        const QRect caption = GridCellLayout(style, grid->visualRect(model->index(0, 0))).Caption;
        const QColor base = shot.pixelColor(caption.topLeft() + QPoint(0, 0));
        int inked = 0;
        for (int y = caption.top(); y <= caption.bottom() && y < shot.height(); ++y)
            for (int x = caption.left(); x <= caption.right() && x < shot.width(); ++x) inked += shot.pixelColor(x, y) != base;
        EXPECT_GT(inked, 20);
        SaveScreenshot(*window_, "grid-" + std::to_string(style));

        // A click selects through the grid; Backspace goes up from it.
        const QModelIndex second = model->index(1, 0);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(second).center());
        ASSERT_EQ(window_->SelectedRecords().size(), 1u);
        EXPECT_EQ(ShownName(window_->SelectedRecords()[0]), TGridCellDelegate::Caption(second).split(QLatin1Char('\n')).first());
    }
    window_->lvFiles->Grid()->setFocus();
    QTest::keyClick(window_->lvFiles->Grid(), Qt::Key_Backspace);
    EXPECT_EQ(Path(), "\\");
    ASSERT_EQ(window_->SelectedRecords().size(), 1u);
    EXPECT_EQ(RecordName(window_->SelectedRecords()[0]), u"grid");
    // Details and List keep their rows.
    for (int style : {vsDetails, vsList}) {
        window_->SetViewStyle(style);
        EXPECT_EQ(window_->lvFiles->Grid(), nullptr);
    }
}

// A folder read stopped while a tree node opens leaves the node unread and
// closed, so opening it again reads it whole.
TEST_F(Browse, StoppedTreeReadLeavesTheNodeToReadAgain) {
    QTreeWidgetItem* deep = ListDeepInTheTree();
    ASSERT_NE(deep, nullptr);
    int pieces = 0;
    window_->OnFolderProgress = [&](size_t) {
        ++pieces;
        ::RequestStop();
    };
    deep->setExpanded(true);
    EXPECT_GT(pieces, 0);
    EXPECT_EQ(deep->childCount(), 0);
    EXPECT_FALSE(deep->isExpanded());
    EXPECT_EQ(deep->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(window_->BusyCode(), 0);
    // The list still shows the folder it showed.
    EXPECT_EQ(Path(), "\\docs\\deep\\");
    window_->OnFolderProgress = nullptr;
    deep->setExpanded(true);
    ASSERT_EQ(deep->childCount(), 1);
    EXPECT_EQ(deep->child(0)->text(0), QStringLiteral("deeper"));
    EXPECT_EQ(deep->child(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// A search stopped at once ends with a list of only matching records, the
// pane ready again and the window free to list a folder.
TEST_F(Browse, StoppedSearchLeavesASaneList) {
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    TStorage* ext = Open(0);
    window_->SetViewStyle(vsIcons);
    frame->edFileName->setText(QStringLiteral("cell*"));
    frame->btnSearch->click();
    ::RequestStop();
    ASSERT_TRUE(PumpUntil([&] { return !frame->Searching(); }, 30000));
    EXPECT_TRUE(frame->btnSearch->isEnabled());
    EXPECT_EQ(window_->BusyCode(), 0);
    EXPECT_FALSE(window_->Runner().Busy());
    TFileListModel* model = window_->lvFiles->FileModel();
    EXPECT_LE(model->rowCount(), 60);
    for (int r = 0; r < model->rowCount(); ++r) {
        ASSERT_NE(model->RecordAt(r), nullptr);
        EXPECT_TRUE(ShownName(*model->RecordAt(r)).startsWith(QStringLiteral("cell"))) << r;
    }
    ASSERT_NE(window_->lvFiles->Grid(), nullptr);
    EXPECT_EQ(window_->lvFiles->Grid()->model()->rowCount(), model->rowCount());
    ASSERT_TRUE(window_->ListFolder({ext, u"\\pics\\"}));
    EXPECT_EQ(ShownNames(*window_), (std::vector<std::string>{"old.jpg"}));
}

// "Abort current operation?" answered Yes once the search it asked about has
// ended stops nothing: a tree folder opened next lists its folder.
TEST_F(Browse, AYesAfterTheSearchEndedStopsNothing) {
    QTreeWidgetItem* deep = ListDeepInTheTree();
    ASSERT_NE(deep, nullptr);
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    frame->edFileName->setText(QStringLiteral("cell*"));
    modals_.paused = true;
    bool answered = false;
    QElapsedTimer open;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || answered) return;
        if (!open.isValid()) open.start();
        // The user answers late, once the search is over (or gives up).
        if ((frame->Searching() || window_->BusyCode() != 0) && open.elapsed() < 30000) return;
        answered = true;
        box->button(QMessageBox::Yes)->click();
    });
    user.start(5);
    frame->btnSearch->click();
    ASSERT_TRUE(frame->Searching());
    ASSERT_EQ(window_->BusyCode(), kBusySearch);
    frame->btnCancel->click();  // the question; back once it is answered
    modals_.paused = false;
    ASSERT_TRUE(answered);
    EXPECT_FALSE(frame->Searching());
    EXPECT_FALSE(StopRequested());
    deep->setExpanded(true);
    ASSERT_EQ(deep->childCount(), 1);
    EXPECT_EQ(deep->child(0)->text(0), QStringLiteral("deeper"));
}

}  // namespace

// Shown while a partition is open, the pane looks in that partition.
TEST_F(Browse, SearchLooksFirstInTheOpenPartition) {
    TStorage* fat = Open(1);
    ASSERT_NE(fat, nullptr);
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->cbLookIn->currentText().contains(QStringLiteral("FATB")))
        << frame->cbLookIn->currentText().toStdString();
}

TEST_F(Browse, NameSearchFillsTheSearchPlaceWithFlsMatches) {
    // The pane is shown first: opening the volume then names it as the
    // current place to look in.
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    TStorage* ext = Open(0);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(frame->cbLookIn->currentIndex(), frame->cbLookIn->count() - 1);
    EXPECT_TRUE(frame->cbLookIn->currentText().endsWith(QStringLiteral("\\"))) << frame->cbLookIn->currentText().toStdString();

    std::set<std::string> want;
    for (const auto& [folder, entries] : FlsListing(disk_, kStarts[0]))
        for (const std::string& entry : entries) {
            const std::string name = entry.substr(0, entry.find('|'));
            QString lower = QString::fromStdString(name).toLower();
            if (entry.find("|file") == std::string::npos || entry.find("|deleted|") != std::string::npos ||
                !lower.endsWith(QStringLiteral(".txt")))
                continue;
            std::string path = "\\" + (folder.empty() ? "" : folder + "/") + name;
            std::replace(path.begin(), path.end(), '/', '\\');
            want.insert(path);
        }
    ASSERT_GE(want.size(), 3u);

    frame->cbExisting->setChecked(true);
    frame->cbDeleted->setChecked(false);
    frame->edFileName->setText(QStringLiteral("*.txt"));
    frame->btnSearch->click();
    EXPECT_EQ(window_->CurrentPath(), std::u16string(kSearchPlace));
    ASSERT_TRUE(PumpUntil([&] { return !frame->Searching(); }, 30000));
    // Each result keeps its own name, its folder beside it.
    std::set<std::string> shown;
    TFileListModel* found = window_->lvFiles->FileModel();
    for (int r = 0; r < found->rowCount(); ++r) {
        const TFileRecord& record = *found->RecordAt(r);
        ASSERT_NE(found->FolderAt(r), nullptr);
        if (!IsDeletedRecord(record))
            shown.insert(QString::fromStdU16String(JoinedFolder(*found->FolderAt(r), RecordName(record))).toStdString());
    }
    EXPECT_EQ(shown, want);
    EXPECT_EQ(window_->CurrentPath(), std::u16string(kSearchPlace));
    EXPECT_TRUE(window_->HasSearchResults());
    // Details name the folder each result was found in, as fls places it.
    window_->SetViewStyle(vsDetails);
    TFileListModel* results = window_->lvFiles->FileModel();
    EXPECT_FALSE(window_->lvFiles->isColumnHidden(kFolderColumn));
    EXPECT_EQ(results->headerData(kFolderColumn, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Folder"));
    std::set<std::string> placed;
    for (int r = 0; r < results->rowCount(); ++r) {
        if (IsDeletedRecord(*results->RecordAt(r))) continue;
        const QString folder = results->data(results->index(r, kFolderColumn), Qt::DisplayRole).toString();
        const QString name = results->data(results->index(r, 0), Qt::DisplayRole).toString();
        placed.insert((folder == QStringLiteral("\\") ? folder : folder + QStringLiteral("\\")).toStdString() +
                      name.toStdString());
    }
    EXPECT_EQ(placed, want);
    EXPECT_TRUE(window_->StatusText(0).contains(QStringLiteral("files found"))) << window_->StatusText(0).toStdString();
    // Results keep their own paths in the recovery list (not under the
    // search place's name).
    window_->lvFiles->selectAll();
    window_->AddSelectionToRecoveryList(false);
    std::set<std::string> listed;
    for (const TChosenItem& r : window_->RecoveryList()->Entries())
        if (!IsDeletedRecord(r.Record))
            listed.insert(QString::fromStdU16String(JoinedFolder(r.Folder, RecordName(r.Record))).toStdString());
    EXPECT_EQ(listed, want);

    // A search that finds nothing says so in the list.
    frame->edFileName->setText(QStringLiteral("no-such-name.*"));
    frame->btnSearch->click();
    ASSERT_TRUE(PumpUntil([&] { return !frame->Searching(); }, 30000));
    EXPECT_EQ(window_->lvFiles->FileModel()->rowCount(), 0);
    EXPECT_EQ(window_->lvFiles->EmptyText.toStdString(), GetMessageText(33));
}

TEST_F(Browse, DraggedFilesAreWrittenOnlyIntoTheirPrivateFolderAfterTheDrop) {
    TStorage* ext = Open(0);
    ASSERT_NE(ext, nullptr);
    ASSERT_TRUE(window_->ListFolder({ext, u"\\docs\\"}));
    TFileListModel* model = window_->lvFiles->FileModel();
    QModelIndexList picked;
    for (int r = 0; r < model->rowCount(); ++r) {
        const std::u16string name = RecordName(*model->RecordAt(r));
        if (name == u"big.txt" || name == u"deep") picked.push_back(model->index(r, 0));
    }
    ASSERT_EQ(picked.size(), 2);
    std::unique_ptr<QMimeData> data(model->mimeData(picked));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kRecordDragMime))) << "drops inside keep the records";
    ASSERT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    auto* exported = dynamic_cast<TExportDragData*>(data.get());
    ASSERT_NE(exported, nullptr);
    EXPECT_TRUE(exported->Folder().empty()) << "nothing is written before the drop asks";

    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    const fs::path folder = exported->Folder();
    ASSERT_FALSE(folder.empty());
    for (const QUrl& url : urls)
        EXPECT_EQ(url.toLocalFile().toStdString().rfind(folder.string() + "/", 0), 0u) << url.toString().toStdString();
    // Every written file sits below the private folder, equal to what went
    // onto the volume.
    std::map<std::string, std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) written[e.path().filename().string()] = FileText(e.path());
    const fs::path tree = disk_.parent_path() / "tree";
    EXPECT_EQ(written, (std::map<std::string, std::string>{
                           {"big.txt", FileText(tree / "docs/big.txt")},
                           {"note.md", FileText(tree / "docs/deep/note.md")}}));
    RemoveDragFolders();
    EXPECT_FALSE(fs::exists(folder));
}
