// The main window with its previews and its export, offscreen over made-up
// machines: the hex preview of a partition against the bytes dd reads, the
// preview dock, the recovery list and the export wizard run from the window
// against what debugfs takes out of the same ext4 volume.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QComboBox>
#include <QCheckBox>
#include <QPushButton>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>

#include "marlow/app/ex_bar.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/places.h"
#include "marlow/app/preview_client.h"
#include "marlow/app/preview_panel.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/preview_window.h"
#include "marlow/app/recovery_list.h"
#include "marlow/base/fs_text.h"
#include "marlow/preview/preview_render.h"
#include "tests/marlow/app/window_fixture.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/devices/export_fixtures.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

class MainWindowHookup : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        SetDefaultEnginePath(std::filesystem::path(QUARNELL_BIN_DIR) / "marlow-preview");
    }
    void TearDown() override {
        SetDefaultEnginePath({});
        ::unsetenv("MARLOW_CONFIG_DIR");
    }

    // Selects the drive-list row whose caption starts with the text.
    static TStorage* SelectRow(TfmMain& window, const QString& caption) {
        QStandardItemModel* model = window.lvFiles->DriveModel();
        for (int b = 0; b < model->rowCount(); ++b) {
            QStandardItem* band = model->item(b, 0);
            for (int r = 0; r < band->rowCount(); ++r) {
                if (!band->child(r)->text().startsWith(caption)) continue;
                window.lvFiles->selectionModel()->select(
                    band->child(r)->index(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return window.lvFiles->SelectedStorage();
            }
        }
        return nullptr;
    }
    // The listed disk that holds a partition at the sector.
    static TPartition* ListedPartitionAt(TfmMain& window, int64_t start) {
        QStandardItemModel* model = window.lvFiles->DriveModel();
        for (int b = 0; b < model->rowCount(); ++b)
            for (int r = 0; r < model->item(b, 0)->rowCount(); ++r) {
                auto* storage = reinterpret_cast<TStorage*>(
                    model->item(b, 0)->child(r)->data(kStorageRole).value<quintptr>());
                if (auto* disk = dynamic_cast<TStorageWithPartitions*>(storage))
                    if (TPartition* p = devicetest::PartitionAt(*disk, start)) return p;
            }
        return nullptr;
    }
    // Runs act and answers the full preview window it opens: the preview is
    // started (offscreen windows may never be activated), waited for, looked
    // at and the window closed. A null picture when none opened.
    struct ShownPreview {
        QImage picture;
        std::string kind;
    };
    static ShownPreview AnswerPreview(const std::function<void()>& act, const std::string& screenshot) {
        ShownPreview shown;
        QTimer poll;
        QElapsedTimer waited;
        bool started = false;
        // Each tick only looks and returns: a tick may come inside the
        // preview's own wait, which must be left to end before its status is set.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* preview = dynamic_cast<TfmPreview*>(QApplication::activeModalWidget());
            if (!preview || !preview->isVisible()) return;
            if (preview->LastStatus() == kStatusNone && waited.elapsed() < 30000) {
                // A preview the activation started already goes on alone.
                if (!started) {
                    started = true;
                    waited.start();
                    preview->RunPreview();
                }
                return;
            }
            poll.stop();
            shown.picture = preview->PicturePanel()->Picture();
            if (preview->Client()) shown.kind = preview->Client()->Adaptor().Text2;
            testsupport::SaveScreenshot(*preview, screenshot);
            preview->accept();
        });
        waited.start();
        poll.start(10);
        act();
        return shown;
    }
    // Opens the export disk's ext4 volume in the window, lists its root and
    // selects hello.txt.
    static bool ShowHelloText(TfmMain& window, const exporttest::ExportDisk& disk) {
        TPartition* ext = ListedPartitionAt(window, disk.starts[exporttest::kExt]);
        if (!ext || !window.OpenPartition(false, ext, kModeByCode) || !window.ListFolder({ext, u"\\"})) return false;
        TFileListModel* model = window.lvFiles->FileModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (RecordName(*model->RecordAt(r)) != u"hello.txt") continue;
            window.lvFiles->selectionModel()->select(model->index(r, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
        return false;
    }
    testsupport::ScratchDir root_;
};

// The window's hex preview of a partition is what the preview program draws
// of the partition's own first sector.
TEST_F(MainWindowHookup, HexPreviewOfAPartitionShowsItsFirstBytes) {
    DriveDisks disks;
    ASSERT_TRUE(BuildDriveDisks(disks));
    MakeMachine(root_.path(), {{"sda", disks.gpt}});
    auto window = OpenWindow(root_.path());
    TStorage* fat = SelectRow(*window, QStringLiteral("FATVOL"));
    ASSERT_NE(fat, nullptr);

    const ShownPreview preview = AnswerPreview([&] { window->ExecuteCommand(cmHexPreview); }, "main_hex_preview");
    const QImage& shown = preview.picture;
    ASSERT_FALSE(shown.isNull()) << "no hex preview was shown";
    EXPECT_EQ(preview.kind, "Hex");

    // The same drawing of what dd reads at the partition's first sector, and
    // (to show the test tells them apart) of the disk's first sector.
    auto draw = [&](int64_t sector) {
        QByteArray bytes = QByteArray::fromStdString(ToolOutput(
            "dd if=" + disks.gpt.string() + " bs=512 skip=" + std::to_string(sector) + " count=1 status=none"));
        EXPECT_EQ(bytes.size(), 512);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        TOpenRecord record;
        record.Size = static_cast<uint64_t>(fat->ByteSize);
        record.Name = u"x";
        record.Options.Embed = 1;
        record.Options.WholeDisk = 1;
        record.Options.Background = 0xFFFFFF;
        TRendered out;
        EXPECT_TRUE(RenderPreview(buffer, record, out));
        return out.Picture.convertToFormat(QImage::Format_RGB32);
    };
    const QImage got = shown.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(got, draw(disks.starts[1]));
    EXPECT_NE(got, draw(0));
}

// 301 shows the preview dock (with nothing of a file to preview in the
// drive list); going back to the drive list hides it again. 107 has no
// records to add in the drive list.
TEST_F(MainWindowHookup, PreviewPanelAndRecoveryListDocks) {
    DriveDisks disks;
    ASSERT_TRUE(BuildDriveDisks(disks));
    MakeMachine(root_.path(), {{"sda", disks.gpt}});
    auto window = OpenWindow(root_.path());
    QDockWidget* preview = window->Previews()->Dock();
    EXPECT_FALSE(preview->isVisible());
    window->ExecuteCommand(cmPreviewPanel);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->parentWidget(), window.get());

    ASSERT_NE(SelectRow(*window, QStringLiteral("FATVOL")), nullptr);
    window->ExecuteCommand(cmAddToRecoveryList);
    EXPECT_EQ(window->RecoveryList()->Count(), 0) << "storages are not files";
    EXPECT_FALSE(window->ExportPanel()->isVisible());

    window->ExportPanel()->show();
    QApplication::processEvents();
    SaveScreenshot(*window, "main_window_docks");
    window->ExecuteCommand(cmShowDrives);
    EXPECT_FALSE(preview->isVisible());
}

// The window's keys do what their items do, whether the item is hidden or
// lives in the file popup: Ctrl+P the full preview, Ctrl+H the hex preview
// of the selected file, F6 adds it to the recovery list and shows the list.
TEST_F(MainWindowHookup, KeysDoWhatTheirItemsDo) {
    exporttest::ExportDisk disk;
    ASSERT_TRUE(exporttest::BuildExportDisk(disk));
    MakeMachine(root_.path(), {{"sda", disk.disk}});
    auto window = OpenWindow(root_.path());
    ASSERT_TRUE(ShowHelloText(*window, disk));
    auto press = [&](QKeyCombination key) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), key.key(), key.keyboardModifiers());
    };
    for (const auto& [key, kind] : {std::pair{Qt::CTRL | Qt::Key_P, "Text"}, std::pair{Qt::CTRL | Qt::Key_H, "Hex"}}) {
        SCOPED_TRACE(kind);
        const ShownPreview shown = AnswerPreview([&] { press(key); }, std::string("key_preview_") + kind);
        EXPECT_FALSE(shown.picture.isNull()) << "no preview window";
        EXPECT_EQ(shown.kind, kind);
    }
    // The hidden list comes with the folder tree, in the side bar's place.
    ASSERT_FALSE(window->ExportPanel()->isVisible());
    press(QKeyCombination(Qt::Key_F6));
    EXPECT_EQ(window->RecoveryList()->Count(), 1);
    EXPECT_TRUE(window->ExportPanel()->isVisible());
    EXPECT_TRUE(window->TreePanel()->isVisible());
    EXPECT_FALSE(window->SideBar()->isVisible());
}

// View's "Recovery List" and "Preview Panel" show and hide their panels and
// are checked while they are shown; the preview panel previews the
// selection, and a panel closed in a folder stays closed in the next one.
TEST_F(MainWindowHookup, ViewItemsShowAndHideThePanels) {
    exporttest::ExportDisk disk;
    ASSERT_TRUE(exporttest::BuildExportDisk(disk));
    MakeMachine(root_.path(), {{"sda", disk.disk}});
    auto window = OpenWindow(root_.path());
    ASSERT_TRUE(ShowHelloText(*window, disk));
    QMenu* view = window->Menu(QStringLiteral("mView"));
    for (const auto& [name, dock] : {std::pair{"ViewRecoveryList", window->ExportPanel()},
                                     std::pair{"ViewPreviewPanel", static_cast<QDockWidget*>(window->Previews()->Dock())}}) {
        SCOPED_TRACE(name);
        QAction* item = window->Action(QString::fromLatin1(name));
        for (int i = 0; i < 2; ++i) {
            emit view->aboutToShow();
            const bool shown = dock->isVisible();
            EXPECT_EQ(item->isChecked(), shown);
            item->trigger();
            EXPECT_EQ(dock->isVisible(), !shown);
        }
    }
    QDockWidget* panel = window->Previews()->Dock();
    emit view->aboutToShow();
    if (!window->Action(QStringLiteral("ViewPreviewPanel"))->isChecked())
        window->Action(QStringLiteral("ViewPreviewPanel"))->trigger();
    EXPECT_TRUE(PumpUntil([&] { return panel->windowTitle() == QStringLiteral("hello.txt"); }, 30000))
        << panel->windowTitle().toStdString();
    EXPECT_FALSE(window->Previews()->Dock()->Panel()->Picture().isNull());
    window->Action(QStringLiteral("ViewPreviewPanel"))->trigger();
    ASSERT_FALSE(panel->isVisible());
    window->ExecuteCommand(cmShowDrives);
    ASSERT_TRUE(ShowHelloText(*window, disk));
    EXPECT_FALSE(panel->isVisible());
}

// The recovery list filled from an opened ext4 volume; 101 (no selection,
// so without asking) runs the wizard on it, leaves the busy stack as it
// was, and the files
// written are what debugfs rdump takes out of the volume.
TEST_F(MainWindowHookup, RecoverExportsTheRecoveryListLikeDebugfs) {
    exporttest::ExportDisk disk;
    ASSERT_TRUE(exporttest::BuildExportDisk(disk));
    MakeMachine(root_.path(), {{"sda", disk.disk}});
    auto window = OpenWindow(root_.path());
    TPartition* ext = ListedPartitionAt(*window, disk.starts[exporttest::kExt]);
    ASSERT_NE(ext, nullptr);
    ASSERT_TRUE(window->DeviceManager().OpenFileSystem(ext, false, 18));
    const auto root = exporttest::RootRecords(window->DeviceManager(), ext);
    ASSERT_TRUE(root.count("hello.txt") && root.count("docs"));
    ASSERT_EQ(window->RecoveryList()->AddToRecoveryList(ChosenAtRoot({root.at("hello.txt"), root.at("docs")})), 2);

    const fs::path target = root_.path() / "out";
    QString result;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* wizard = dynamic_cast<TfmExport*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible() || wizard->CurrentPage() != kPageChoose) return;
        poll.stop();
        wizard->btnNext->click();
        PumpUntil([&] { return wizard->CurrentPage() == kPageFolder; }, 30000);
        wizard->cbOutputFolder->setEditText(QString::fromStdString(target.string()));
        wizard->cbSaveDirStructure->setChecked(true);
        wizard->btnNext->click();
        wizard->btnNext->click();
        PumpUntil([&] { return wizard->CurrentPage() == kPageResult; }, 30000);
        result = wizard->lbRecoveredResult->text();
        wizard->btnNext->click();
    });
    poll.start(10);
    window->ExecuteCommand(cmRecover);
    EXPECT_EQ(window->BusyDepth(), 0);
    EXPECT_EQ(result.toStdString(), "4 Files and 2 Folders were recovered");
    ASSERT_TRUE(fs::exists(target));
    auto got = exporttest::ReadHostTree(target);
    got.erase("hello.txt_info");
    EXPECT_EQ(got, exporttest::ReadHostTree(disk.dir / "ref" / "ext"));
}

}  // namespace
