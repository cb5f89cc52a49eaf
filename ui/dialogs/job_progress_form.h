// The progress box of one window job (open, add, copy, move, extract, boot
// image save): a window-modal box with a gauge, the item at hand and a
// Cancel button over a DialogJobRunner. The call returns at once; the
// window stays alive while the job runs, and the job's end reaches ended by
// a queued call on the UI thread, after which the box goes.
#pragma once

#include <QDialog>

#include <functional>

#include "document/document_job.h"
#include "ui/dialogs/dialog_job_runner.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TJobProgressForm : public QDialog {
    Q_OBJECT

public:
    // Called once with the job (its results still there) and its code.
    using EndHandler = std::function<void(DocumentJob& job, EngineErrorCode code)>;

    TJobProgressForm(QWidget* owner, const QString& title, EndHandler ended);
    ~TJobProgressForm() override;

    // Starts the job and shows the box; false when makeJob gives none (the
    // box then goes without calling ended).
    bool Start(const DialogJobRunner::JobFactory& makeJob);
    void reject() override;
    // From Start until the end handler is called.
    bool Busy() const { return runner_.Running(); }

    QLabel* ItemLabel = nullptr;
    QProgressBar* Gauge = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void Progress(const JobProgress& event);
    void Ended(EngineErrorCode code);

    EndHandler ended_;
    DialogJobRunner runner_{[this](const JobProgress& event) { Progress(event); },
                            [this](EngineErrorCode code) { Ended(code); }};
};

// Runs makeJob's job for owner behind a progress box; ended as above.
// Returns false, and runs nothing, while another job of owner runs.
bool RunWindowJob(QWidget* owner, const QString& title, const DialogJobRunner::JobFactory& makeJob,
                  TJobProgressForm::EndHandler ended);
// The same, returning once the job ended (the box's own modal loop runs
// meanwhile): for callers that go on with the result, such as the command
// line's verbs. The job's code, kErrFailed when none ran.
EngineErrorCode RunWindowJobAndWait(QWidget* owner, const QString& title, const DialogJobRunner::JobFactory& makeJob,
                                    TJobProgressForm::EndHandler ended);
// Stops owner's jobs and waits for their workers (their ends are not
// delivered): for an owner about to free what the jobs work on.
void StopWindowJobs(QWidget* owner);
// Whether a job of owner's runs now.
bool WindowJobRunning(const QWidget* owner);
