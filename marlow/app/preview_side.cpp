/*
 * Runs the main window's previews of its selection and hands the picture to the side bar signal,
 * the docked panel and the thumbnail manager. PreviewRecord opens a stream, lets the client work
 * while UI events go on, then passes the result round; any status but kStatusOk ends in
 * StopPreview. The full and hex previews go to a modal TfmPreview, which has a client of its own.
 */
#include "marlow/app/preview_side.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "marlow/app/drive_list.h"
#include "marlow/app/preview_window.h"
#include "marlow/app/thumbnail_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/devices/device_manager.h"

TPreviewController::TPreviewController(TDeviceManager& devices, TThumbnailManager* thumbnails, QWidget* window)
    : QObject(window), devices_(devices), thumbnails_(thumbnails), window_(window),
      dock_(new TPreviewDock(window)), client_(std::make_unique<TRemotePreviewClient>()) {
    // The callback may come from any thread, so the message box is queued to the application's
    // thread. The guarded pointer turns null if the window is gone by then.
    QPointer<QWidget> owner(window);
    client_->OnEngineMissing = [owner](const std::string& text) {
        QMetaObject::invokeMethod(qApp, [owner, text] {
            QMessageBox::warning(owner, QStringLiteral("Preview"), QString::fromStdString(text));
        }, Qt::QueuedConnection);
    };
}

TPreviewController::~TPreviewController() {
    DropStream();
    client_.reset();
}

void TPreviewController::DropStream() {
    // Detach first: the client's request handler reads through this pointer while the stream
    // lives.
    client_->DetachStream();
    stream_.reset();
}

bool TPreviewController::PreviewRecord(TFileRecord& record, bool forSideBar, bool forPanel) {
    // Events are still handled while a preview runs, so a new selection can arrive here in the
    // middle of one. It is dropped, not queued.
    if (reentry_ > 0) return false;
    ++reentry_;
    bool pictured = false;
    try {
        const QImage known = thumbnails_ ? thumbnails_->GetThumbnail(record) : QImage();
        if (!known.isNull()) emit SidePicture(known);
        if (SetUIEnabled) SetUIEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        DropStream();
        uint8_t status = kStatusNone;
        // Read once, as the dock can be closed during the run; the option sent and the panel
        // update below then agree.
        const bool panelShown = dock_->isVisible();
        // With neither auto preview nor the panel, no stream is opened: a known thumbnail is still
        // sent, but the call ends in StopPreview and answers false.
        if (AutoPreview || panelShown) stream_ = OpenPreviewStream(record, devices_);
        if (stream_) {
            const QString name = QString::fromStdU16String(RecordName(record));
            dock_->setWindowTitle(QStringLiteral("Generating preview for %1").arg(name));
            TPreviewOptions options;
            options.Flag0 = forSideBar && SideBarVisible && AutoPreview && known.isNull() ? 1 : 0;
            options.Embed = forPanel && panelShown ? 1 : 0;
            options.Background = SideBarColour;
            // The record must outlive this call's event handling, because its thumbnail number is
            // written afterwards.
            status = PreviewOffUiThread(*client_, stream_.get(), RecordName(record), options, record.Size);
            if (window_) window_->activateWindow();
            const QImage picture = client_->Picture();
            if (options.Embed) dock_->Panel()->SetPicture(picture, client_->PictureIsPage());
            if (known.isNull() && !picture.isNull()) {
                // A negative number, also used when there is no manager, leaves the record as it
                // was.
                const int32_t number = thumbnails_ ? thumbnails_->AddPictureIfIdle(picture) : -1;
                if (number >= 0) {
                    SetThumbOf(record, number);
                    thumbnails_->RememberIndex(record, number);
                }
                emit SidePicture(picture);
            }
            pictured = !picture.isNull();
            if (status == kStatusOk) dock_->setWindowTitle(name);
        }
        if (status != kStatusOk) StopPreview();
    } catch (...) {
    }
    // Placed after the catch, so the controls are unlocked after an exception too.
    if (SetUIEnabled) SetUIEnabled(true);
    QApplication::restoreOverrideCursor();
    --reentry_;
    return pictured;
}

void TPreviewController::StopPreview() {
    client_->ClosePreview();
    dock_->Panel()->ClearPicture();
    dock_->setWindowTitle(QStringLiteral("Preview"));
}

void TPreviewController::PreviewIfPanelShown(TFileRecord* selected, bool fileMode) {
    if (dock_->isVisible() && fileMode && selected) PreviewRecord(*selected, false, true);
}

void TPreviewController::PreviewInNewWindow(const TFileRecord& record) {
    if (record.Attributes & kAttrDirectory) return;
    TfmPreview window(window_, devices_);
    // The record must be set before exec, since the window starts its preview when it becomes
    // active.
    window.SetFileFromItem(record);
    window.exec();
}

void TPreviewController::HexPreviewStorage(TStorage* storage) {
    if (!storage) return;
    TFileRecord record;
    // The cut keeps the copied name to at most kRecordNameUnits - 1 units.
    const std::u16string name = DriveListName(devices_, storage).toStdU16String().substr(0, kRecordNameUnits - 1);
    std::copy(name.begin(), name.end(), record.Name);
    record.Size = static_cast<uint64_t>(storage->ByteSize);
    TfmPreview window(window_, devices_);
    window.SetDisk(record, storage);
    window.exec();
}

void TPreviewController::HexPreviewRecord(const TFileRecord& record) {
    TfmPreview window(window_, devices_);
    window.SetFile(record, true);
    window.exec();
}
