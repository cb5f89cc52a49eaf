#include "ui/dialogs/convert_progress_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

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

TISOConvertProgressForm::~TISOConvertProgressForm() { StopJob(); }

void TISOConvertProgressForm::Build(const CorvinMultiLanguage& language) {
    setWindowTitle("Converting ...");
    Animate1 = new QLabel(this);
    Animate1->setObjectName("Animate1");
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
    layout->addWidget(ExtractProgressBar);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    language.TranslateForm(this);
}

void TISOConvertProgressForm::StartJob(const JobFactory& makeJob) {
    auto sink = [this](const JobProgress& event) {
        if (event.total == 0) return;
        const int percent = static_cast<int>(std::min<uint64_t>(event.done, event.total) * kGaugeMaximum / event.total);
        // Only a grown whole percent crosses to the UI thread.
        int shown = shownPercent_.load();
        while (percent > shown && !shownPercent_.compare_exchange_weak(shown, percent)) {
        }
        if (percent > shown) QMetaObject::invokeMethod(this, [this, percent] { ShowPercent(percent); }, Qt::QueuedConnection);
    };
    if (makeJob) job_ = makeJob(sink);
    if (!job_) {
        EndCancelled();
        return;
    }
    worker_ = std::thread([this] {
        const EngineErrorCode code = job_->Run();
        QMetaObject::invokeMethod(this, [this, code] { JobEnded(code); }, Qt::QueuedConnection);
    });
}

void TISOConvertProgressForm::EndCancelled() {
    cancelRequested_ = true;
    QMetaObject::invokeMethod(this, [this] { JobEnded(kErrCancelled); }, Qt::QueuedConnection);
}

void TISOConvertProgressForm::StopJob() {
    if (job_) job_->Cancel();
    if (worker_.joinable()) worker_.join();
}

void TISOConvertProgressForm::ShowPercent(int percent) {
    if (percent > ExtractProgressBar->value()) ExtractProgressBar->setValue(percent);
}

void TISOConvertProgressForm::CancelBitBtnClick() {
    cancelRequested_ = true;
    CancelBitBtn->setEnabled(false);
    if (job_) job_->Cancel();
}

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

void TISOConvertProgressForm::Finish(EngineErrorCode code, int modalResult) {
    if (ended_) return;
    ended_ = true;
    result_ = code;
    if (worker_.joinable()) worker_.join();
    done(modalResult);
}
