#include "ui/dialogs/job_progress_form.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "document/burner_look.h"
#include "ui/dialogs/screen_fit.h"

namespace {

constexpr int kGaugeMaximum = 1000;

}  // namespace

TJobProgressForm::TJobProgressForm(QWidget* owner, const QString& title, EndHandler ended)
    : QDialog(owner), ended_(std::move(ended)) {
    setObjectName("JobProgressForm");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    ItemLabel = new QLabel(this);
    ItemLabel->setObjectName("ItemLabel");
    ItemLabel->setTextFormat(Qt::PlainText);
    ItemLabel->setMinimumWidth(360);
    Gauge = new QProgressBar(this);
    Gauge->setObjectName("Gauge");
    // Busy until a count arrives.
    Gauge->setRange(0, 0);
    CancelButton = new QPushButton(tr("Cancel"), this);
    CancelButton->setObjectName("CancelButton");
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ItemLabel);
    layout->addWidget(Gauge);
    layout->addWidget(CancelButton, 0, Qt::AlignRight);
}

// The runner stops and waits for a job still running (a window closed
// under it); its end is then not delivered.
TJobProgressForm::~TJobProgressForm() = default;

bool TJobProgressForm::Start(const DialogJobRunner::JobFactory& makeJob) {
    if (!runner_.Start(makeJob)) return false;
    open();
    return true;
}

void TJobProgressForm::reject() {
    // Escape and the close button cancel too; the box goes with the job's end.
    if (!runner_.Running()) {
        QDialog::reject();
        return;
    }
    CancelButton->setEnabled(false);
    ItemLabel->setText(tr("Cancelling ..."));
    runner_.Cancel();
}

void TJobProgressForm::Progress(const JobProgress& event) {
    if (!CancelButton->isEnabled()) return;
    // A drive's disc goes by an internal path; the user sees its name alone.
    SetNameText(ItemLabel, QString::fromStdString(ShownImagePath(event.currentPath)));
    if (event.total == 0) {
        if (Gauge->maximum() != 0) Gauge->setRange(0, 0);
        return;
    }
    if (Gauge->maximum() != kGaugeMaximum) Gauge->setRange(0, kGaugeMaximum);
    Gauge->setValue(static_cast<int>(std::min(event.done, event.total) * kGaugeMaximum / event.total));
}

void TJobProgressForm::Ended(EngineErrorCode code) {
    // Hidden first: the end handler may show boxes of its own.
    hide();
    if (ended_ && runner_.Job()) ended_(*runner_.Job(), code);
    runner_.Release();
    // Ends the loop of a box that was waited for.
    done(code == kErrSuccess ? QDialog::Accepted : QDialog::Rejected);
    deleteLater();
}

bool RunWindowJob(QWidget* owner, const QString& title, const DialogJobRunner::JobFactory& makeJob,
                  TJobProgressForm::EndHandler ended) {
    if (WindowJobRunning(owner)) return false;
    auto* form = new TJobProgressForm(owner, title, std::move(ended));
    if (form->Start(makeJob)) return true;
    delete form;
    return false;
}

EngineErrorCode RunWindowJobAndWait(QWidget* owner, const QString& title, const DialogJobRunner::JobFactory& makeJob,
                                    TJobProgressForm::EndHandler ended) {
    if (WindowJobRunning(owner)) return kErrFailed;
    EngineErrorCode result = kErrFailed;
    auto* form = new TJobProgressForm(owner, title, [&result, ended = std::move(ended)](DocumentJob& job,
                                                                                         EngineErrorCode code) {
        result = code;
        if (ended) ended(job, code);
    });
    if (!form->Start(makeJob)) {
        delete form;
        return kErrFailed;
    }
    // The box's own loop: the window keeps answering while the job runs.
    QPointer<TJobProgressForm> guard(form);
    if (guard->isVisible() && guard->Busy()) guard->exec();
    return result;
}

bool WindowJobRunning(const QWidget* owner) {
    if (!owner) return false;
    for (const TJobProgressForm* form : owner->findChildren<TJobProgressForm*>(QString(), Qt::FindDirectChildrenOnly))
        if (form->Busy()) return true;
    return false;
}

void StopWindowJobs(QWidget* owner) {
    if (!owner) return;
    for (TJobProgressForm* form : owner->findChildren<TJobProgressForm*>(QString(), Qt::FindDirectChildrenOnly))
        delete form;
}
