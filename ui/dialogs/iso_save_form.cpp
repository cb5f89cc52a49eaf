/*
 * Runs the save of an image behind a progress window. Each constructor builds the widgets, settles
 * the target and hands a job factory to the runner, whose events come back through Progress() and
 * whose end comes back through Finished(). An empty target_ means a save in place. Errors reported
 * during the save collect in saveErrors_ and are shown at the end, while finished_ decides whether
 * reject() cancels the job or closes the window.
 */
#include "ui/dialogs/iso_save_form.h"

#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

#include "document/burner_look.h"
#include "document/disk_image_document.h"
#include "document/image_document.h"
#include "document/save_job.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/screen_fit.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace {

constexpr int kGaugeMaximum = 100;

// The whole percentage in 64 bits; no total shows 0.
int WholePercent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    // Clamps done first, so a count past the total shows 100, and rounds down: 699 of 700 is still
    // 99.
    return static_cast<int>(std::min(done, total) * 100 / total);
}

QString DisplayName(const std::string& path) {
    // A drive's disc goes by an internal path, and its name holds a slash:
    // it is shown whole.
    if (IsDiscImagePath(path)) return QString::fromStdString(ShownImagePath(path));
    // Cuts at the last separator of either kind: "/a/b.iso" has it at 2 and gives "b.iso". A path
    // without one is its own name.
    const size_t cut = path.find_last_of("/\\");
    return QString::fromStdString(cut == std::string::npos ? path : path.substr(cut + 1));
}

}  // namespace

QString AskIsoFileName(QWidget* owner, const CorvinMultiLanguage& language) {
    (void)language;
    QFileDialog dialog(owner, "Save ISO File");
    dialog.setObjectName("ISOSaveDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("*.ISO(ISO File) (*.iso)");
    dialog.setDefaultSuffix("iso");
    // An empty name stands for a cancelled question; the constructor below tests for it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

TISOSaveForm::TISOSaveForm(QWidget* owner, const CorvinMultiLanguage& language, ImageDocument& document,
                           const QString& fileName, const NameQuestion& askIsoName)
    : QDialog(owner), language_(language), target_(fileName) {
    BuildWindow();

    // Asks before any job exists, so a cancelled question leaves the document untouched.
    if (target_.isEmpty() && document.InPlaceNeedsNewName()) {
        target_ = askIsoName ? askIsoName(this) : AskIsoFileName(this, language_);
        if (target_.isEmpty()) {
            result_ = kErrFailed;
            nameCancelled_ = true;
            finished_ = true;
            // Queued because the constructor runs before the caller's exec(): a done() called here
            // directly would come before the loop it has to end.
            QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
            return;
        }
    }
    // Read after the question: a name chosen there turns the save in place into one to a new ISO
    // file.
    const SaveTarget kind = target_.isEmpty() ? SaveTarget::InPlace : SaveTarget::Iso;
    // The factory holds kind and document by reference, so it has to be called before this
    // constructor returns.
    StartJob(target_.isEmpty() ? document.Path() : target_.toStdString(), [&](JobProgressSink sink) {
        return std::make_unique<SaveJob>(document, kind, target_.toStdString(),
                                         [this, sink = std::move(sink)](const JobProgress& event) {
                                             // A SaveError event carries an engine code in done
                                             // instead of a count, so it is kept away from the
                                             // sink and the gauge.
                                             if (event.phase == JobPhase::SaveError)
                                                 ShowSaveError(static_cast<EngineErrorCode>(event.done));
                                             else
                                                 sink(event);
                                         });
    });
}

// --- the save of a disk image ---

TISOSaveForm::TISOSaveForm(QWidget* owner, const CorvinMultiLanguage& language, DiskImageDocument& document,
                           const QString& fileName)
    : QDialog(owner), language_(language), target_(fileName) {
    BuildWindow();
    StartJob(target_.isEmpty() ? document.Path() : target_.toStdString(), [&](JobProgressSink sink) {
        return std::make_unique<DiskSaveJob>(document, target_.toStdString(), std::move(sink));
    });
}

int TISOSaveForm::DiskResult() const {
    // The cast gives null for the SaveJob of an image document and when there is no job; both
    // answer 0.
    const auto* disk = dynamic_cast<const DiskSaveJob*>(runner_.Job());
    return disk ? disk->DiskResult() : 0;
}

void TISOSaveForm::BuildWindow() {
    setObjectName("ISOSaveForm");
    setWindowTitle("Saving ...");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Animate1 = new QLabel(this);
    Animate1->setObjectName("Animate1");
    Animate1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    NameLabel = new QLabel(this);
    NameLabel->setObjectName("NameLabel");
    SaveProgressBar = new QProgressBar(this);
    SaveProgressBar->setObjectName("SaveProgressBar");
    SaveProgressBar->setRange(0, kGaugeMaximum);
    SaveProgressBar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Animate1);
    layout->addWidget(NameLabel);
    layout->addWidget(SaveProgressBar);
    setMinimumWidth(380);
    language_.TranslateForm(this);
}

void TISOSaveForm::StartJob(const std::string& shownPath, const DialogJobRunner::JobFactory& makeJob) {
    const QString name = DisplayName(shownPath);
    setWindowTitle(QString::fromStdString(FormatText(Text("27", "Saving %s").toStdString(), "Saving %s", {name.toStdString()})));
    SetNameText(NameLabel, QString::fromStdString(FormatText(Text("28", "Now saving %s ...").toStdString(),
                                                             "Now saving %s ...", {name.toStdString()})));
    // Started last, when the title and label already name the file.
    runner_.Start(makeJob);
}

// The modal loop waits for the save's end; a form destroyed before that
// stops the save through its runner.
TISOSaveForm::~TISOSaveForm() = default;

QString TISOSaveForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

void TISOSaveForm::Progress(const JobProgress& event) {
    // Events of other phases leave the gauge where it stands.
    if (event.phase != JobPhase::Writing && event.phase != JobPhase::Converting) return;
    const int percent = WholePercent(event.done, event.total);
    // Events within one percent cause a single update: 350 and 355 of 700 both come to 50.
    if (percent != SaveProgressBar->value()) SaveProgressBar->setValue(percent);
}

// The append runs on the form's own thread, as Finished() does, so saveErrors_ needs no lock.
void TISOSaveForm::ShowSaveError(EngineErrorCode code) {
    // The writer goes on at once: it holds the document, which the window may
    // be reading. The boxes follow in order when the save has ended (the
    // end is queued after every error).
    QMetaObject::invokeMethod(this, [this, code] { saveErrors_.push_back(code); }, Qt::QueuedConnection);
}

void TISOSaveForm::Finished(EngineErrorCode code) {
    // A cancelled save wrote nothing: what it stepped over is no news.
    const std::vector<EngineErrorCode> errors = std::exchange(saveErrors_, {});
    if (code != kErrCancelled)
        for (const EngineErrorCode error : errors)
            ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"),
                           QString::fromStdString(ErrorMessageText(language_, error)), QMessageBox::Ok);
    // Set after the boxes have closed: until then reject() still goes to the runner instead of
    // closing the window under them.
    finished_ = true;
    result_ = code;
    // The result is stored before this call, since the caller may read ImageResult() as soon as
    // the loop ends.
    done(code == kErrSuccess ? QDialog::Accepted : QDialog::Rejected);
}

void TISOSaveForm::reject() {
    if (finished_) {
        QDialog::reject();
        return;
    }
    // The close box reaches here too (QDialog's close event): the window
    // stays until the cancelled job's end arrives, which comes at once.
    runner_.Cancel();
}
