/*
 * Runs a document's save as a job behind a progress box. RunUifSaveForm checks the password
 * length, hands the password to the form, starts the job with CreateSaveThread before exec, and
 * reports a failure in a message box. The job's progress passes through a wrapper that also
 * switches the label when the phase changes. The form and RunUifSaveForm each overwrite their own
 * copy of the password.
 */
#include "ui/dialogs/uif_save_form.h"

#include <string.h>

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>

#include "document/save_job.h"
#include "document/uif_save.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

TCorvinUIFSaveForm::TCorvinUIFSaveForm(QWidget* parent, const CorvinMultiLanguage& language,
                                       ImageDocument& document, std::string targetPath)
    : TISOConvertProgressForm(parent, language, "CorvinUIFSaveForm"), TargetPath(std::move(targetPath)),
      language_(language), document_(document) {
    setWindowTitle("Saving ...");
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    ExtractProgressBar->setObjectName("SaveProgressBar");
    NameLabel = new QLabel(this);
    NameLabel->setObjectName("NameLabel");
    layout()->addWidget(NameLabel);
    // The box keeps its look without a Cancel button; Escape and the close
    // box still cancel (the base's reject): the file appears whole or not
    // at all.
    CancelBitBtn->hide();
}

TCorvinUIFSaveForm::~TCorvinUIFSaveForm() {
    // Stopped here rather than left to the base destructor, as the job's sink uses this form,
    // whose own members are gone by then.
    StopJob();
    explicit_bzero(Password.data(), Password.size());
}

void TCorvinUIFSaveForm::ShowStage(JobPhase phase) {
    NameLabel->setText(phase == JobPhase::Converting
                           ? QString::fromStdString(language_.GetString("216", "Compressing image ..."))
                           : QString::fromStdString(language_.GetString("173", "Preparing ...")));
}

void TCorvinUIFSaveForm::CreateSaveThread() {
    StartJob([this](JobProgressSink gauge) -> std::unique_ptr<DocumentJob> {
        // The sink outlives this factory call, hence the shared ownership. Starting at -1 lets the
        // first event count as a change; the phases Preparing, Preparing, Converting then queue
        // two label updates, not three.
        auto stage = std::make_shared<std::atomic<int>>(-1);
        auto sink = [this, gauge, stage](const JobProgress& event) {
            const int phase = static_cast<int>(event.phase);
            if (stage->exchange(phase) != phase)
                QMetaObject::invokeMethod(this, [this, p = event.phase] { ShowStage(p); }, Qt::QueuedConnection);
            // The layout and the packing each fill the gauge once.
            gauge(event);
        };
        const SaveTarget target = TargetPath.empty() ? SaveTarget::InPlace : SaveTarget::Uif;
        auto job = std::make_unique<SaveJob>(document_, target, TargetPath, sink);
        const bool taken = !UsePassword || job->SetUifPassword(Password);
        // Wiped whether or not the job took it. explicit_bzero is used because a plain memset may
        // be optimized away.
        explicit_bzero(Password.data(), Password.size());
        Password.clear();
        if (!taken) return nullptr;
        return job;
    });
}

EngineErrorCode RunUifSaveForm(QWidget* parent, const CorvinMultiLanguage& language, ImageDocument& document,
                               const std::string& targetPath, std::string password) {
    // Stays the answer when the password is too long, so that case skips the dialog but still
    // shows an error.
    EngineErrorCode code = kErrFailed;
    // A password is never cut: one too long for a UIF file saves nothing.
    if (password.size() <= kUifPasswordMaxLength) {
        TCorvinUIFSaveForm form(parent, language, document, targetPath);
        form.UsePassword = !password.empty();
        form.Password = password;
        form.CreateSaveThread();
        form.exec();
        code = form.SaveResult();
    }
    explicit_bzero(password.data(), password.size());
    if (code != kErrSuccess && code != kErrCancelled)
        ShowMessageBox(parent, QMessageBox::Critical, QString::fromStdString(language.GetString("2", "ERROR")),
                       QString::fromStdString(ErrorMessageText(language, code)), QMessageBox::Ok);
    return code;
}
