// TfmPreview: the full preview of one file of a read volume, or of a whole
// disk as hex, drawn by the preview program and shown in the window's
// sticky panel. Its place and size are kept in the section "FullPreview".
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTextEdit>
#include <memory>

#include "marlow/app/preview_client.h"
#include "marlow/app/preview_panel.h"
#include "marlow/app/preview_stream.h"
#include "marlow/base/file_record.h"

class TDeviceManager;
class TStorage;

class TfmPreview : public QDialog {
public:
    TfmPreview(QWidget* owner, TDeviceManager& devices);
    ~TfmPreview() override;

    // A file; `hex` shows it as hex. 0 in every case; a stream that does not
    // open leaves the window waiting with no preview.
    int SetFile(const TFileRecord& record, bool hex = false);
    int SetFileFromItem(const TFileRecord& record);
    // All sectors of a storage, as hex.
    int SetDisk(const TFileRecord& record, TStorage* storage);
    bool RunPreview();

    TPreviewPicture* PicturePanel() const { return picturePanel_; }
    QTextEdit* Memo() const { return memo_; }
    // Null until the first preview.
    TRemotePreviewClient* Client() const { return client_.get(); }
    uint8_t LastStatus() const { return lastStatus_; }

protected:
    void changeEvent(QEvent* event) override;
    void done(int result) override;

private:
    void EnsureClient();
    void DropStream();
    void RestorePlace();
    void ShowWaiting();

    TDeviceManager& devices_;
    TPreviewPicture* picturePanel_;
    QLabel* imgStart_;
    QTextEdit* memo_;
    TFileRecord record_{};
    std::unique_ptr<TPreviewSource> stream_;
    TPreviewOptions options_;
    std::unique_ptr<TRemotePreviewClient> client_;
    uint8_t lastStatus_ = kStatusNone;
    bool running_ = false;
};
