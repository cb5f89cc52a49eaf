// Previews and thumbnails in the window's file mode, drawn by the real
// marlow-preview from the previews' GPT disk: one JPEG selected in an ext4
// folder fills the side preview, and the Thumbnails view fills its cell.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QStandardItemModel>
#include <QTimer>

#include "marlow/app/dialog_commands.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/preview_client.h"
#include "marlow/app/preview_panel.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/thumbnail_manager.h"
#include "marlow/base/fs_text.h"
#include "tests/marlow/app/window_fixture.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

class FileModePreviews : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        SetDefaultEnginePath(std::filesystem::path(QUARNELL_BIN_DIR) / "marlow-preview");
        for (const char* tool : {"convert", "cjpeg", "sgdisk", "mke2fs", "mkfs.fat", "mcopy", "mdel", "mkntfs", "ntfs-3g"})
            ASSERT_TRUE(testsupport::RequireTool(tool));
        const fs::path dir = testsupport::BuildCachedFixture(
            fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/preview_disk.sh", "preview-disks", "", "the previews' disk");
        ASSERT_FALSE(dir.empty());
        MakeMachine(root_.path(), {{"sda", dir / "disk.img"}});
        RegisterMarlowDialogs();
        window_ = OpenWindow(root_.path());
    }
    void TearDown() override {
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    // The disk's ext4 volume, by the type the drive list shows.
    TStorage* ExtVolume() {
        QStandardItemModel* model = window_->lvFiles->DriveModel();
        std::string seen;
        for (int g = 0; g < model->rowCount(); ++g)
            for (int r = 0; r < model->item(g)->rowCount(); ++r) {
                const QString type = model->item(g)->child(r, 2)->text();
                seen += type.toStdString() + "; ";
                if (type == QStringLiteral("ext4"))
                    return reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
            }
        ADD_FAILURE() << "no ext4 volume among: " << seen;
        return nullptr;
    }
    int RowOf(const std::u16string& name) {
        TFileListModel* model = window_->lvFiles->FileModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (RecordName(*model->RecordAt(r)) == name) return r;
        return -1;
    }

    testsupport::ScratchDir root_;
    ModalCloser modals_;
    std::unique_ptr<TfmMain> window_;
};

// The selection grows to the whole folder while the one file's preview is
// drawn: its picture, arriving late, stays out of the Details of the many.
TEST_F(FileModePreviews, APictureArrivingAfterTheSelectionChangedIsNotShown) {
    TStorage* ext = ExtVolume();
    ASSERT_NE(ext, nullptr);
    ASSERT_TRUE(window_->OpenPartition(false, ext, 21));
    ASSERT_TRUE(window_->ListFolder({ext, u"\\pics\\"}));
    bool grown = false;
    QObject::connect(window_->Previews()->Dock(), &QDockWidget::windowTitleChanged, [&](const QString& title) {
        if (grown || !title.startsWith(QStringLiteral("Generating"))) return;
        grown = true;
        QTimer::singleShot(0, [&] { window_->lvFiles->selectAll(); });
    });
    QImage side;
    QObject::connect(window_->Previews(), &TPreviewController::SidePicture, [&](const QImage& p) { side = p; });
    const int photo = RowOf(u"photo.jpg");
    ASSERT_GE(photo, 0);
    window_->lvFiles->setCurrentIndex(window_->lvFiles->FileModel()->index(photo, 0));
    ASSERT_TRUE(PumpUntil([&] { return !side.isNull(); }, 30000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(grown);
    ASSERT_GT(window_->SelectedCount(), 1);
    int pictures = 0, groups = 0;
    for (int g = 0; g < window_->SideBar()->GroupCount(); ++g) {
        const TExGroup* group = window_->SideBar()->Group(g);
        if (group->Caption != QStringLiteral("Details")) continue;
        ++groups;
        for (const auto& item : group->Items)
            if (auto* link = dynamic_cast<const TExMenuItem*>(item.get())) pictures += !link->Picture.isNull();
    }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(pictures, 0);
}

TEST_F(FileModePreviews, SelectedJpegGetsItsSidePreviewAndItsThumbnailCell) {
    TStorage* ext = ExtVolume();
    ASSERT_NE(ext, nullptr);
    ASSERT_TRUE(window_->OpenPartition(false, ext, 21));
    ASSERT_TRUE(window_->ListFolder({ext, u"\\pics\\"}));
    for (const TFileRecord& r : window_->lvFiles->FileModel()->Listing())
        EXPECT_EQ(ThumbOf(r), kThumbUnknown) << "a new listing names no stored picture";

    QImage side;
    QObject::connect(window_->Previews(), &TPreviewController::SidePicture, [&](const QImage& p) { side = p; });
    const int photo = RowOf(u"photo.jpg");
    ASSERT_GE(photo, 0);
    window_->lvFiles->setCurrentIndex(window_->lvFiles->FileModel()->index(photo, 0));
    ASSERT_TRUE(PumpUntil([&] { return !side.isNull(); }, 30000));
    EXPECT_GT(side.width(), 100);

    // Opening the preview panel previews the file again: the panel gets room
    // to show it, and the side bar keeps one picture and one set of links.
    side = QImage();
    window_->ExecuteCommand(cmPreviewPanel);
    ASSERT_TRUE(PumpUntil([&] { return !side.isNull(); }, 30000));
    QCoreApplication::processEvents();
    QDockWidget* dock = window_->Previews()->Dock();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_GE(dock->widget()->height(), 100) << "the panel shows only its title bar";
    const TExGroup* details = nullptr;
    for (int g = 0; g < window_->SideBar()->GroupCount(); ++g)
        for (const auto& item : window_->SideBar()->Group(g)->Items)
            if (auto* link = dynamic_cast<const TExMenuItem*>(item.get()); link && link->Id == cmPreviewPanel)
                details = window_->SideBar()->Group(g);
    ASSERT_NE(details, nullptr);
    int pictures = 0, panelLinks = 0, windowLinks = 0;
    const TExMenuItem* panelLink = nullptr;
    for (const auto& item : details->Items)
        if (auto* link = dynamic_cast<const TExMenuItem*>(item.get())) {
            pictures += !link->Picture.isNull();
            panelLinks += link->Id == cmPreviewPanel;
            windowLinks += link->Id == cmPreviewWindow && link->Picture.isNull();
            if (link->Id == cmPreviewPanel) panelLink = link;
        }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(panelLinks, 1);
    EXPECT_EQ(windowLinks, 1);
    SaveScreenshot(*window_->SideBar(), "side_bar_after_panel");
    // "Preview Panel" is offered only while the panel is hidden.
    ASSERT_NE(panelLink, nullptr);
    EXPECT_FALSE(panelLink->Visible);
    dock->hide();
    EXPECT_TRUE(panelLink->Visible);
    window_->ExecuteCommand(cmPreviewPanel);
    EXPECT_FALSE(panelLink->Visible);
    // A page-sized picture (the panel's, when no thumbnail was kept) takes
    // the side bar's square too.
    emit window_->Previews()->SidePicture(QImage(450, 600, QImage::Format_RGB888));
    for (const auto& item : details->Items)
        if (auto* link = dynamic_cast<const TExMenuItem*>(item.get()); link && !link->Picture.isNull()) {
            EXPECT_EQ(link->Picture.size(), QSize(135, 180));
        }

    window_->SetViewStyle(vsThumbnails);
    TFileListModel* model = window_->lvFiles->FileModel();
    const int index = model->index(RowOf(u"photo.jpg"), 0).data(kRecordIndexRole).toInt();
    ASSERT_TRUE(PumpUntil([&] { return ThumbOf(model->Listing()[static_cast<size_t>(index)]) >= 0; }, 60000));
    const QImage thumb = window_->Thumbnails()->GetThumbnail(model->Listing()[static_cast<size_t>(index)]);
    ASSERT_FALSE(thumb.isNull());
    // The picture is an orange-to-purple gradient with a white disc in the
    // middle: the cell shows it, not the file icon.
    const QColor centre = thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
    EXPECT_GT(centre.red() + centre.green() + centre.blue(), 600);
    SaveScreenshot(*window_, "file_mode_thumbnails");

    // Answers for a listing that was replaced are dropped.
    const quint64 old = model->Generation();
    ASSERT_TRUE(window_->ListFolder({ext, u"\\"}));
    emit window_->Thumbnails()->ThumbnailReady(old, 0, 5);
    QCoreApplication::processEvents();
    for (const TFileRecord& r : model->Listing()) EXPECT_NE(ThumbOf(r), 5);
}

}  // namespace
