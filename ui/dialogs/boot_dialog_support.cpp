/*
 * Gives the boot dialogs their translated texts, error boxes, floppy device name, file picker and
 * a floppy read behind a progress box. StartFloppyWork wraps the caller's work in a FloppyWorkJob
 * and hands it to RunWindowJob; progress flows from the work through Step into the job's Report.
 * The work's own result is not passed on here, so a caller keeps it in something that the work and
 * the end callback both capture.
 */
#include "ui/dialogs/boot_dialog_support.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

#include <cstdlib>

#include "document/boot_item_wizard.h"
#include "document/document_job.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

QString BootDialogText(const CorvinMultiLanguage& language, int id, const char* english) {
    return QString::fromStdString(language.GetString(std::to_string(id), english));
}

void ShowBootError(QWidget* parent, const CorvinMultiLanguage& language, const QString& text) {
    ShowMessageBox(parent, QMessageBox::Critical, BootDialogText(language, 2, "ERROR"), text, QMessageBox::Ok);
}

void ShowBootCodeError(QWidget* parent, const CorvinMultiLanguage& language, int code) {
    ShowBootError(parent, language, QString::fromStdString(ErrorMessageText(language, code)));
}

std::string BootFloppyDevice() {
    const char* named = std::getenv("QUARNELL_FLOPPY_DEVICE");
    // A variable that is set but empty counts as not set and gives the default device.
    return named && *named ? named : kDefaultFloppyDevice;
}

namespace {

// A floppy read and what follows it as a job: Copying events in bytes.
class FloppyWorkJob : public DocumentJob {
public:
    FloppyWorkJob(FloppyWork work, JobProgressSink sink) : DocumentJob(std::move(sink)), work_(std::move(work)) {}
    // Waits here and not in the base class, because Execute uses work_, which is gone once this
    // destructor has finished.
    ~FloppyWorkJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override {
        work_(&FloppyWorkJob::Step, this, CancelToken());
        // This code says only that the work has run; its errors travel in whatever outcome the
        // caller captured.
        return kErrSuccess;
    }

private:
    static void Step(void* user, uint64_t done, uint64_t total) {
        (void)static_cast<FloppyWorkJob*>(user)->Report({JobPhase::Copying, done, total, {}});
    }

    FloppyWork work_;
};

}  // namespace

bool StartFloppyWork(QWidget* parent, const CorvinMultiLanguage& language, FloppyWork work, FloppyWorkEnd ended) {
    return RunWindowJob(
        parent, BootDialogText(language, 20, "Make boot image file from disk ..."),
        [work = std::move(work)](JobProgressSink sink) { return std::make_unique<FloppyWorkJob>(work, std::move(sink)); },
        [ended = std::move(ended)](DocumentJob& job, EngineErrorCode) {
            // A cancel request is passed on even if the work had already finished, so true does
            // not prove that the read was cut short.
            if (ended) ended(job.CancelRequested());
        });
}

QString ChooseBootFile(QWidget* parent, bool save, const QString& filter, const QString& suffix) {
    QFileDialog dialog(parent, {}, {}, filter);
    dialog.setObjectName(save ? "BootSaveDialog" : "BootOpenDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QToolButton* BootBrowseButton(const char* name) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText("...");
    button->setAutoRaise(true);
    return button;
}

QLineEdit* BootEdit(const char* name, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    return edit;
}
