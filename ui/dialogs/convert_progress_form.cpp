/*
 * Shows a running job's progress and closes with its outcome. The first constructor builds the
 * widgets and starts the job; the second builds only, so StartJob has to follow. Cancelling asks
 * the runner to stop but leaves the dialog open until JobEnded or Finish closes it. The flags
 * cancelRequested_ and ended_ keep a request from being repeated and the end from being handled
 * twice.
 */
#include "ui/dialogs/convert_progress_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/burner_look.h"
#include "ui/dialogs/screen_fit.h"
#include "ui/language/multi_language.h"

namespace {

constexpr int kGaugeMaximum = 100;

}  // namespace

TISOConvertProgressForm::TISOConvertProgressForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                 const JobFactory& makeJob)
    : TISOConvertProgressForm(parent, language, "ISOConvertProgressForm") {
    StartJob(makeJob);
}

TISOConvertProgressForm::TISOConvertProgressForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                 const char* formName)
    : QDialog(parent) {
    setObjectName(formName);
    Build(language);
}

// Stops the job while the widgets and members it may report to still exist.
TISOConvertProgressForm::~TISOConvertProgressForm() { StopJob(); }

void TISOConvertProgressForm::Build(const CorvinMultiLanguage& language) {
    setWindowTitle("Converting ...");
    Animate1 = new QLabel(this);
    Animate1->setObjectName("Animate1");
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    // Keeps a name containing '<' or '&' from being read as rich text.
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->hide();
    ExtractProgressBar = new QProgressBar(this);
    ExtractProgressBar->setObjectName("ExtractProgressBar");
    ExtractProgressBar->setRange(0, kGaugeMaximum);
    ExtractProgressBar->setValue(0);
    CancelBitBtn = new QPushButton("Cancel", this);
    CancelBitBtn->setObjectName("CancelBitBtn");
    CancelBitBtn->setAutoDefault(false);
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOConvertProgressForm::CancelBitBtnClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Animate1);
    layout->addWidget(StatusLabel);
    layout->addWidget(ExtractProgressBar);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    language.TranslateForm(this);
}

void TISOConvertProgressForm::StartJob(const JobFactory& makeJob) {
    if (!runner_.Start(makeJob)) EndCancelled();
}

void TISOConvertProgressForm::EndCancelled() {
    cancelRequested_ = true;
    // Queued because StartJob can run inside the constructor: closing before exec() would be lost,
    // as exec() shows the dialog anew.
    QMetaObject::invokeMethod(this, [this] { JobEnded(kErrCancelled); }, Qt::QueuedConnection);
}

void TISOConvertProgressForm::StopJob() { runner_.Stop(); }

void TISOConvertProgressForm::ShowProgress(const JobProgress& event) {
    // A step without counts names what the job is at (a Video CD's save).
    if (event.total == 0 && event.phase == JobPhase::Preparing && !event.currentPath.empty()) {
        SetNameText(StatusLabel, QString::fromStdString(ShownImagePath(event.currentPath)));
        StatusLabel->show();
    }
    if (event.total == 0) return;
    // Clamping done to total caps the result at 100, and multiplying first keeps the fraction: 1
    // of 3 gives 33, 5 of 4 gives 100.
    const int percent = static_cast<int>(std::min<uint64_t>(event.done, event.total) * kGaugeMaximum / event.total);
    // The gauge only grows.
    if (percent > ExtractProgressBar->value()) ExtractProgressBar->setValue(percent);
}

void TISOConvertProgressForm::CancelBitBtnClick() {
    cancelRequested_ = true;
    CancelBitBtn->setEnabled(false);
    runner_.Cancel();
}

// Qt routes Esc and the window's close button here, so while the job runs they act as Cancel;
// after the end the dialog closes normally.
void TISOConvertProgressForm::reject() {
    if (ended_) {
        QDialog::reject();
        return;
    }
    if (!cancelRequested_) CancelBitBtnClick();
}

void TISOConvertProgressForm::JobEnded(EngineErrorCode code) {
    Finish(code, code == kErrSuccess ? QDialog::Accepted : QDialog::Rejected);
}

// The first call wins and its code is kept. ended_ is set before Stop, so a call arriving
// meanwhile returns at once.
void TISOConvertProgressForm::Finish(EngineErrorCode code, int modalResult) {
    if (ended_) return;
    ended_ = true;
    result_ = code;
    // A subclass may finish before its job ended: the job stops first.
    runner_.Stop();
    done(modalResult);
}
