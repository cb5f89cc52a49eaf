// The main window's previews of its selection: the side bar's picture, the
// docked panel dpPreview, the full preview window and the hex preview. The
// main window owns one of these, tells it what it shows (side bar, auto
// preview) and how to lock its own controls while a preview runs.
#pragma once

#include <QImage>
#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

#include "marlow/app/preview_client.h"
#include "marlow/app/preview_panel.h"
#include "marlow/app/preview_stream.h"
#include "marlow/base/file_record.h"

class TDeviceManager;
class TStorage;
class TThumbnailManager;

class TPreviewController : public QObject {
    Q_OBJECT
public:
    TPreviewController(TDeviceManager& devices, TThumbnailManager* thumbnails, QWidget* window);
    ~TPreviewController() override;

    TPreviewDock* Dock() const { return dock_; }
    TRemotePreviewClient& Client() { return *client_; }

    // What the window shows; it keeps these current.
    bool AutoPreview = false;
    bool SideBarVisible = true;
    uint32_t SideBarColour = 0xFFFFFF;  // 0x00BBGGRR
    // The window's lock of its side bar, tool bars, tree, recovery list and
    // the file list's popup while a preview runs (false: locked).
    std::function<void(bool enabled)> SetUIEnabled;

    // Whether a picture came; a preview already running makes it a no-op.
    bool PreviewRecord(TFileRecord& record, bool forSideBar, bool forPanel);
    void StopPreview();
    // Panel only, when the panel is shown in file mode with a selection.
    void PreviewIfPanelShown(TFileRecord* selected, bool fileMode);
    // Command 104: the full preview of a file, modal.
    void PreviewInNewWindow(const TFileRecord& record);
    // Command 105: a whole storage, or a file, as hex.
    void HexPreviewStorage(TStorage* storage);
    void HexPreviewRecord(const TFileRecord& record);
    bool Busy() const { return reentry_ > 0; }

signals:
    // The picture for the side bar's "Details" group ("Click to see Large
    // Preview", command 104), with the links "Preview in New Window" and
    // "Preview Panel" for a file.
    void SidePicture(const QImage& picture);

private:
    void DropStream();

    TDeviceManager& devices_;
    TThumbnailManager* thumbnails_;
    QWidget* window_;
    TPreviewDock* dock_;
    std::unique_ptr<TRemotePreviewClient> client_;
    std::unique_ptr<TPreviewSource> stream_;
    int reentry_ = 0;
};
