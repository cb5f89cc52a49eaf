// The main window's previews: the thumbnail manager, the preview controller
// with its dock, the commands that preview and the side bar's picture.
#include <QDockWidget>
#include <QImage>
#include <QToolBar>

#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/recovery_list.h"
#include "marlow/app/thumbnail_manager.h"
#include "marlow/app/ui_clock.h"

namespace {

// The side bar's picture: a thumbnail's square at most.
constexpr int kSidePictureSide = 180;

}  // namespace

void TfmMain::StartThumbnails() {
    if (!thumbs_) return;
    thumbs_->Stop();
    const int style = lvFiles->ViewStyle();
    if (!IsFileMode() || (style != vsThumbnails && style != vsFilmStrip)) return;
    TFileListModel* model = lvFiles->FileModel();
    for (TFileRecord& record : model->Listing()) ResetThumbnailNumber(record, thumbs_);
    thumbs_->Start(model->Generation(), model->Listing().Flat());
}

void TfmMain::OnThumbnailReady(quint64 generation, int index, int picture) {
    TFileListModel* model = lvFiles->FileModel();
    if (!thumbs_ || generation != model->Generation() || index < 0 ||
        static_cast<size_t>(index) >= model->Listing().size())
        return;
    TFileRecord& record = model->Listing()[static_cast<size_t>(index)];
    SetThumbOf(record, picture);
    thumbs_->RememberIndex(record, picture);
    const int row = model->RowOfRecord(index);
    if (row >= 0) lvFiles->UpdateRow(row);
}

void TfmMain::CreatePreviews() {
    thumbs_ = new TThumbnailManager(TThumbnailManager::DeviceOpener(*deviceManager_), SystemUiClock(), this);
    thumbs_->SetDeviceManager(deviceManager_.get());
    connect(thumbs_, &TThumbnailManager::RunProgress, this, &TfmMain::ThumbnailProgress);
    connect(thumbs_, &TThumbnailManager::ThumbnailReady, this, &TfmMain::OnThumbnailReady, Qt::QueuedConnection);
    lvFiles->DrawThumbnail = [this](QPainter& painter, const QRect& box, TFileRecord& record, int index) {
        if (!thumbs_) return false;
        // A cell still waiting goes to the front of the run.
        if (ThumbOf(record) == kThumbUnknown) thumbs_->Bump(record, index);
        return thumbs_->DrawThumbnail(painter, box, record);
    };
    OnStopThumbnails = [this] {
        if (thumbs_) thumbs_->Stop();
    };
    previews_ = new TPreviewController(*deviceManager_, thumbs_, this);
    previews_->SetUIEnabled = [this](bool on) { SetUIEnabled(on); };
    previews_->AutoPreview = autoPreview_;
    previews_->SideBarVisible = !sideBar_->isHidden();
    AddDockPanel(previews_->Dock(), Qt::BottomDockWidgetArea);
    previews_->Dock()->hide();
    // Shown or closed in file mode (the menu, its close button, command
    // 301), the panel is wanted or not the next time a folder is shown.
    connect(previews_->Dock(), &QDockWidget::visibilityChanged, this, [this] {
        if (IsFileMode()) settings_.PreviewPanel = !previews_->Dock()->isHidden();
        SyncPreviewPanelLink();
    });
    connect(previews_, &TPreviewController::SidePicture, this, &TfmMain::ShowSidePicture);

    commands_.Set(cmPreviewWindow, [this] {
        if (TFileRecord* record = SelectedRecord()) previews_->PreviewInNewWindow(*record);
    });
    commands_.Set(cmHexPreview, [this] {
        if (IsDriveMode()) {
            previews_->HexPreviewStorage(lvFiles->SelectedStorage());
        } else if (TFileRecord* record = SelectedRecord()) {
            previews_->HexPreviewRecord(*record);
        }
    });
    commands_.Set(cmPreviewPanel, [this] {
        previews_->Dock()->show();
        previews_->PreviewIfPanelShown(SelectedRecord(), IsFileMode());
    });
}

void TfmMain::ShowSidePicture(const QImage& shown) {
    if (!detailsGroup_ || shown.isNull() || sidePreviewGeneration_ != detailsGeneration_) return;
    // The panel's picture (page-sized) comes here too when no thumbnail was
    // kept: it takes a thumbnail's square like any other.
    const QImage picture = shown.width() > kSidePictureSide || shown.height() > kSidePictureSide
                               ? shown.scaled(kSidePictureSide, kSidePictureSide, Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation)
                               : shown;
    // A file previewed again (the panel opened, a stored thumbnail and then
    // the drawn picture) gets its picture replaced, not a second set of links.
    for (const auto& item : detailsGroup_->Items) {
        auto* shown = dynamic_cast<TExMenuItem*>(item.get());
        if (shown && shown->Id == cmPreviewWindow && !shown->Picture.isNull()) {
            shown->Picture = QPixmap::fromImage(picture);
            sideBar_->Repaint();
            return;
        }
    }
    sideBar_->BeginUpdate();
    detailsGroup_->InsertPictureItem(0, QStringLiteral("Click to see Large Preview"), QPixmap::fromImage(picture),
                                     cmPreviewWindow, QStringLiteral("Click to see Large Preview"));
    detailsGroup_->AddItem(QStringLiteral("Preview in New Window"), QStringLiteral("Preview in New Window"), 10,
                           cmPreviewWindow);
    // Offered while the panel is hidden only; the panel's showing and
    // hiding keeps it so.
    detailsGroup_->AddItem(QStringLiteral("Preview Panel"), QStringLiteral("Preview Panel"), 10, cmPreviewPanel)
        ->Visible = previews_->Dock()->isHidden();
    sideBar_->EndUpdate();
}

void TfmMain::SyncPreviewPanelLink() {
    if (!detailsGroup_ || !previews_) return;
    const bool offered = previews_->Dock()->isHidden();
    for (const auto& item : detailsGroup_->Items) {
        auto* link = dynamic_cast<TExMenuItem*>(item.get());
        if (!link || link->Id != cmPreviewPanel || link->Visible == offered) continue;
        link->Visible = offered;
        sideBar_->Repaint();
    }
}

void TfmMain::SetUIEnabled(bool enabled) {
    sideBar_->setEnabled(enabled);
    toolBar_->setEnabled(enabled);
    addressBar_->setEnabled(enabled);
    leftPanel_->setEnabled(enabled);
    if (recoveryList_) recoveryList_->setEnabled(enabled);
}

void TfmMain::DestroyPreviews() {
    OnStopThumbnails = nullptr;
    // The dock outlives this part of the window and hides as it goes.
    if (previews_) disconnect(previews_->Dock(), nullptr, this, nullptr);
    if (previews_) previews_->StopPreview();
    delete previews_;
    previews_ = nullptr;
    if (thumbs_) thumbs_->Stop();
    delete thumbs_;
    thumbs_ = nullptr;
}
