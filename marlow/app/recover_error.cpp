/*
 * Asks the user what to do after a failed recovery step and answers retry, skip or cancel, with
 * the folder as it then stands. ShowRecoverError fills the dialog, runs it and translates the
 * result of exec(). The button handlers set mayClose_ before they call done(), while closeEvent
 * and reject refuse as long as it is false, so an answer has to come from a button.
 */
#include "marlow/app/recover_error.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "marlow/app/export_shell.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/window_helpers.h"

namespace {

constexpr int kPathWidth = 380;
constexpr int kMessageWidth = 420;
// Room the picture, the buttons and the frame take beside the message.
constexpr int kAroundMessage = 160;
// Passed to done() and returned by exec(). Retry uses 0, which is also QDialog::Rejected, so a
// reject that got through would be read as a retry.
constexpr int kResultSkip = 1;
constexpr int kResultCancel = 2;

}  // namespace

TfmRecoverError::TfmRecoverError(QWidget* parent, TFolderCheck check) : QDialog(parent), check_(std::move(check)) {
    setObjectName("fmRecoverError");
    setWindowTitle("Recovery Error");
    // CustomizeWindowHint with the title hint alone asks for a title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    lbErrorDetails = new QLabel(this);
    lbErrorDetails->setObjectName("lbErrorDetails");
    lbErrorDetails->setWordWrap(true);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    lnkPath = new QLabel(this);
    lnkPath->setObjectName("lnkPath");
    lnkPath->setTextFormat(Qt::RichText);
    btBrowse = new QPushButton("Browse ...", this);
    btBrowse->setObjectName("btBrowse");
    btRetry = new QPushButton("Retry", this);
    btRetry->setObjectName("btRetry");
    btSkip = new QPushButton("Skip", this);
    btSkip->setObjectName("btSkip");
    btCancel = new QPushButton("Cancel", this);
    btCancel->setObjectName("btCancel");

    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addWidget(lbErrorDetails, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btBrowse);
    buttons->addStretch();
    for (QPushButton* b : {btRetry, btSkip, btCancel}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lnkPath);
    layout->addLayout(buttons);
    // The window follows its layout's size hint and cannot be resized by the user, so the bounds
    // set on the message label also bound the dialog.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btRetry, &QPushButton::clicked, this, [this] { RetryButtonClick(); });
    connect(btSkip, &QPushButton::clicked, this, [this] { AnswerButtonClick(kResultSkip); });
    connect(btCancel, &QPushButton::clicked, this, [this] { AnswerButtonClick(kResultCancel); });
    connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });
    // folder_ is read at the click, so the link opens the folder last chosen with Browse.
    connect(lnkPath, &QLabel::linkActivated, this, [this](const QString&) { ShellExec(folder_); });
    TranslateForm(this);
}

void TfmRecoverError::SetMessage(const QString& message) {
    // The dialog is as large as its message: bounded, so that it and its
    // buttons stay on the screen whatever path the message names.
    const QRect area = ScreenWorkArea(parentWidget());
    // A work area 1920 wide gives the full 420 for the message, one 500 wide gives 340, and the
    // width never drops below 120. The height may take half the area, but at least 60 is allowed.
    SetBoundedText(lbErrorDetails, message, std::max(120, std::min(kMessageWidth, area.width() - kAroundMessage)),
                   std::max(60, area.height() / 2));
}

void TfmRecoverError::SetFolder(const std::string& folder) {
    folder_ = folder;
    SetFolderLink(lnkPath, QString::fromStdString(folder), kPathWidth);
}

void TfmRecoverError::AnswerButtonClick(int result) {
    mayClose_ = true;
    done(result);
}

void TfmRecoverError::RetryButtonClick() {
    mayClose_ = true;
    // The folder is checked just when Browse is offered, since otherwise the user could not change
    // it. A refused folder keeps the dialog open and locks it again; without a check any folder is
    // accepted.
    if (btBrowse->isVisible() && check_ && !check_(folder_)) {
        mayClose_ = false;
        return;
    }
    done(0);
}

void TfmRecoverError::btBrowseClick() {
    std::string path = folder_;
    if (!SelectFolder(this, "Select folder", QString(), 1, path)) return;
    // A chosen folder is kept with a closing slash: /a/b becomes /a/b/, while / and an empty path
    // stay as they are.
    SetFolder(path.empty() || path.back() == '/' ? path : path + "/");
    btRetry->setText("Save");
}

void TfmRecoverError::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (shown == nullptr) return;
    // Placed by its owner, which may stand partly off the screen, it would
    // take its buttons with it.
    const QRect area = shown->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    // Centred first, then held at the area's left and top edges. A frame 1200 wide in an area 1000
    // wide from 0 would start at -100 and is moved to 0, so what does not fit runs off the right
    // side.
    move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

void TfmRecoverError::closeEvent(QCloseEvent* event) {
    if (mayClose_) event->accept();
    else event->ignore();
}

// QDialog calls this for the Escape key, which does not pass through closeEvent first, so the same
// condition is needed here.
void TfmRecoverError::reject() {
    if (mayClose_) QDialog::reject();
}

uint8_t ShowRecoverError(QWidget* parent, const QString& message, std::string& folder, bool allowBrowse,
                         TFolderCheck check) {
    TfmRecoverError dialog(parent, std::move(check));
    dialog.SetMessage(message);
    dialog.SetFolder(folder);
    // Must be set before exec(), because RetryButtonClick takes the visibility of Browse as the
    // sign that the folder may be changed and needs checking.
    dialog.btBrowse->setVisible(allowBrowse);
    dialog.lnkPath->setVisible(allowBrowse);
    const int result = dialog.exec();
    // Written back whatever the answer was, so a folder picked before Skip or Cancel reaches the
    // caller too.
    folder = dialog.Folder();
    if (result == kResultCancel) return 2;
    if (result == kResultSkip) return 1;
    return 0;
}
