/*
 * Shows how far a long operation has come, in a small form and on the taskbar, and carries the
 * user's wish to cancel back to it. ShowProgressForm disables the main window and puts the form
 * over it; the operation then calls SetProgress as it advances. Cancel ends nothing itself: by
 * default it asks, and a Yes raises the stop flag, which makes the next SetProgress return false.
 * The operation has to watch that result and stop on its own.
 */
#include "marlow/app/progress_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "marlow/app/language_forms.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/messages.h"

namespace {
constexpr int kMsgAbortQuestion = 72;
}

int AskAbortOperation(const std::function<bool()>& stillRunning) {
    TTaskBarProgress* progress = TaskBarProgress();
    if (progress) progress->Pause();
    const auto answer = ShowMessageBox(GetMessageText(kMsgAbortQuestion), "Confirm", QMessageBox::Question,
                                       QMessageBox::Yes | QMessageBox::No);
    // After the operation's end the flag would only stop the next one.
    if (answer == QMessageBox::Yes && (!stillRunning || stillRunning())) RequestStop();
    if (progress) progress->Resume();
    return answer == QMessageBox::Yes ? 2 : 0;
}

TfmProgress::TfmProgress(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("fmProgress");
    setWindowTitle("Progress");
    setFixedSize(381, 100);
    setModal(false);
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setGeometry(0, 0, 381, 100);
    Image1 = new QLabel(panel);
    Image1->setObjectName("Image1");
    Image1->setGeometry(12, 12, 32, 32);
    lbText = new QLabel("Searching for recoverable files", panel);
    lbText->setObjectName("lbText");
    lbText->setProperty("tag", 10001);
    lbText->setGeometry(56, 12, 220, 32);
    lbText->setWordWrap(true);
    Button1 = new QPushButton("Cancel", panel);
    Button1->setObjectName("Button1");
    Button1->setProperty("tag", 10002);
    Button1->setGeometry(290, 16, 75, 25);
    ProgressBar = new QProgressBar(panel);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(15, 60, 350, 25);
    ProgressBar->setRange(0, 100);
    // cancel_ is read at each click, so a handler set later replaces the default question, and an
    // empty one makes the button do nothing. The handler's result is not used.
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (cancel_) cancel_();
    });
    // The form goes with its operation's end, which may come while the
    // question is open.
    cancel_ = [this] { return AskAbortOperation([self = QPointer<TfmProgress>(this)] { return !self.isNull(); }); };
    TranslateForm(this);
}

TfmProgress::~TfmProgress() {
    if (TTaskBarProgress* progress = TaskBarProgress()) progress->Stop();
}

// The bar's range is 0 to 100, and Qt ignores a value outside it. The title is replaced too: 45
// gives "45% - " and the application's name.
bool TfmProgress::SetProgress(const QString& text, int percent) {
    if (TTaskBarProgress* progress = TaskBarProgress()) progress->SetPosition(percent);
    setWindowTitle(QString("%1% - %2").arg(percent).arg(QApplication::applicationName()));
    ProgressBar->setValue(percent);
    lbText->setText(text);
    return !StopRequested();
}

// Together with the empty reject() this blocks the window system's close and Escape; deleting the
// form does not come through here.
void TfmProgress::closeEvent(QCloseEvent* event) { event->ignore(); }

TfmProgress* ShowProgressForm(QWidget* mainForm, const QString& text, const QIcon& icon,
                              TfmProgress::TCancelHandler handler) {
    if (mainForm) mainForm->setEnabled(false);
    auto* form = new TfmProgress(mainForm);
    if (handler) form->SetCancelHandler(std::move(handler));
    if (!icon.isNull()) form->Image1->setPixmap(icon.pixmap(32, 32));
    if (mainForm) form->setWindowTitle(mainForm->windowTitle());
    // Set after the constructor and its TranslateForm, so the caller's text is the one shown.
    form->lbText->setText(text);
    // The form stays usable while its owner is disabled.
    form->setEnabled(true);
    form->show();
    CentreOn(form, mainForm);
    return form;
}
