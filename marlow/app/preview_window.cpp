/*
 * Shows the full preview of one file or storage in a dialog. SetFile, SetFileFromItem or SetDisk
 * first prepares the stream and options; the preview itself starts when the window becomes active,
 * so they must be called before it is shown. RunPreview keeps handling events while it waits, and
 * running_ guards against a second run and tells done() that there is one to cancel. The window's
 * place is stored on closing and applied on activation.
 */
#include "marlow/app/preview_window.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include "marlow/app/language_forms.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/settings.h"
#include "marlow/devices/device_manager.h"

namespace {
constexpr const char* kSection = "FullPreview";
constexpr uint32_t kWhite = 0xFFFFFF;
}  // namespace

TfmPreview::TfmPreview(QWidget* owner, TDeviceManager& devices) : QDialog(owner), devices_(devices) {
    setObjectName(QStringLiteral("fmPreview"));
    setWindowTitle(QStringLiteral("Preview"));
    resize(808, 534);
    setMinimumSize(670, 450);
    QFont font = this->font();
    ApplyUIFont(font);
    setFont(font);
    picturePanel_ = new TPreviewPicture(this);
    imgStart_ = new QLabel(picturePanel_);
    imgStart_->setObjectName(QStringLiteral("imgStart"));
    memo_ = new QTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setReadOnly(true);
    memo_->setFrameStyle(QFrame::NoFrame);
    memo_->setAlignment(Qt::AlignCenter);
    memo_->setMaximumHeight(64);
    memo_->setStyleSheet(QStringLiteral("color: red; font: bold 13pt; background: white"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picturePanel_, 1);
    layout->addWidget(memo_);
    ShowWaiting();
}

TfmPreview::~TfmPreview() {
    // The stream is detached and freed before the client goes, as the members' own destruction
    // would not detach it.
    DropStream();
    // Ends the program: the next full preview starts a fresh one.
    if (client_) client_->Cancel(kStatusCanceled);
}

void TfmPreview::ShowWaiting() {
    memo_->setPlainText(QStringLiteral("Generating preview\nPlease wait..."));
    memo_->selectAll();
    memo_->setAlignment(Qt::AlignCenter);
    memo_->moveCursor(QTextCursor::Start);
}

// Made on first use and kept for the window's life, so setting another file reuses the same
// client.
void TfmPreview::EnsureClient() {
    if (client_) return;
    client_ = std::make_unique<TRemotePreviewClient>();
    QPointer<TfmPreview> self(this);
    client_->OnEngineMissing = [self](const std::string& text) {
        // Queued to the application's thread, because the client may report from another one; self
        // is null if the dialog has been destroyed meanwhile.
        QMetaObject::invokeMethod(qApp, [self, text] {
            QMessageBox::warning(self, QStringLiteral("Preview"), QString::fromStdString(text));
        }, Qt::QueuedConnection);
    };
}

void TfmPreview::DropStream() {
    if (client_) client_->DetachStream();
    stream_.reset();
}

int TfmPreview::SetFile(const TFileRecord& record, bool hex) {
    record_ = record;
    EnsureClient();
    DropStream();
    stream_ = OpenPreviewStream(record, devices_);
    // A failed open is not reported through the result, which is 0 either way. The null stream
    // makes RunPreview answer false.
    if (!stream_) return 0;
    options_ = TPreviewOptions{};
    options_.Embed = 1;
    options_.Flag2 = 1;
    options_.WholeDisk = hex ? 1 : 0;
    options_.Background = kWhite;
    return 0;
}

int TfmPreview::SetFileFromItem(const TFileRecord& record) {
    SetFile(record);
    // Set after SetFile, which resets the options whenever the stream opens.
    options_.Flag3 = 1;
    return 0;
}

int TfmPreview::SetDisk(const TFileRecord& record, TStorage* storage) {
    record_ = record;
    EnsureClient();
    DropStream();
    // A null stream is left for RunPreview to refuse.
    stream_ = OpenRawDiskStream(storage);
    options_ = TPreviewOptions{};
    options_.Embed = 1;
    options_.WholeDisk = 1;
    options_.Background = kWhite;
    return 0;
}

bool TfmPreview::RunPreview() {
    // Activation can change while the preview waits, so this may be entered again from its own
    // event handling; the second call leaves at once.
    if (!stream_ || running_) return false;
    running_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    try {
        // The size comes from the open stream, not from the record.
        lastStatus_ = PreviewOffUiThread(*client_, stream_.get(), RecordName(record_), options_,
                                         static_cast<uint64_t>(stream_->Size()));
        picturePanel_->SetPicture(client_->Picture(), client_->PictureIsPage());
        std::string status = "None";
        PreviewStatusName(lastStatus_, status);
        memo_->setPlainText(QString::fromStdString(status) + QLatin1Char('\n') +
                            QString::fromStdU16String(RecordName(record_)));
        ok = lastStatus_ == kStatusOk;
    } catch (...) {
        ok = false;
    }
    QApplication::restoreOverrideCursor();
    // Reached after an exception as well; left set, it would block every later run.
    running_ = false;
    return ok;
}

void TfmPreview::RestorePlace() {
    const int top = static_cast<int>(SettingsReadInt(kSection, "Top", -1));
    const int left = static_cast<int>(SettingsReadInt(kSection, "Left", -1));
    const int width = static_cast<int>(SettingsReadInt(kSection, "Width", -1));
    const int height = static_cast<int>(SettingsReadInt(kSection, "Height", -1));
    // Starts from the current geometry, and -1 means nothing stored. With only Left stored as 40,
    // the window moves to 40 and keeps its top, width and height. Moving comes before sizing, and
    // neither disturbs the other: moveLeft keeps the width, setWidth keeps the left edge.
    QRect place = geometry();
    if (left != -1) place.moveLeft(left);
    if (top != -1) place.moveTop(top);
    if (width != -1) place.setWidth(width);
    if (height != -1) place.setHeight(height);
    setGeometry(place);
}

void TfmPreview::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Holds for each activation, not just the first: coming back from another window applies the
    // stored place and runs the preview again. While one is running, activation changes nothing.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !running_) {
        RestorePlace();
        RunPreview();
    }
}

void TfmPreview::done(int result) {
    // Closed while the program still works: end it, so the wait ends now.
    if (running_ && client_) client_->Cancel(kStatusCanceled);
    const QRect place = geometry();
    SettingsWriteInt(kSection, "Top", place.top());
    SettingsWriteInt(kSection, "Left", place.left());
    SettingsWriteInt(kSection, "Width", place.width());
    SettingsWriteInt(kSection, "Height", place.height());
    QDialog::done(result);
}
