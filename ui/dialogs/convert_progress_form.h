// The progress dialog of the Tools menu's converters and floppy tools: it
// runs one job of the document layer on a worker thread of its own, shows
// the job's progress on its gauge and lets the user cancel. The job's end
// reaches the dialog by a queued call, so an end that comes before the modal
// loop starts still ends it; destroying the dialog cancels the job and waits
// for it (a worker is never killed).
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "document/document_job.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class QLabel;
class QProgressBar;
class QPushButton;

class TISOConvertProgressForm : public QDialog {
    Q_OBJECT

public:
    // Makes the job, handing it the sink its progress goes to.
    using JobFactory = DialogJobRunner::JobFactory;

    // Starts the job at once; without one (makeJob empty or giving none) the
    // dialog ends with Cancel.
    TISOConvertProgressForm(QWidget* parent, const CorvinMultiLanguage& language, const JobFactory& makeJob);
    ~TISOConvertProgressForm() override;

    // Valid once the dialog has ended: the job's result (1 until then), and
    // whether the user cancelled.
    EngineErrorCode ResultCode() const { return result_; }
    bool CancelRequested() const { return cancelRequested_; }

    void CancelBitBtnClick();
    // The close box and Escape cancel like the Cancel button; the dialog ends
    // when the job has stopped.
    void reject() override;

    QLabel* Animate1 = nullptr;
    // The job's status text, shown once it names one.
    QLabel* StatusLabel = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;
    QPushButton* CancelBitBtn = nullptr;

protected:
    // For forms that ask something before their job starts.
    TISOConvertProgressForm(QWidget* parent, const CorvinMultiLanguage& language, const char* formName);
    void StartJob(const JobFactory& makeJob);
    // Ends the dialog without a job, as cancelled by the user.
    void EndCancelled();
    // Cancels the job and waits for its end. Forms whose members the job
    // reaches call it first in their destructor.
    void StopJob();
    // The job ended (UI thread): the dialog ends with OK on success, else
    // with Cancel.
    virtual void JobEnded(EngineErrorCode code);
    // Keeps the job's code and ends the dialog with modalResult.
    void Finish(EngineErrorCode code, int modalResult);
    // The job last started (kept after its end), or null.
    DocumentJob* CurrentJob() const { return runner_.Job(); }

private:
    void Build(const CorvinMultiLanguage& language);
    void ShowProgress(const JobProgress& event);

    EngineErrorCode result_ = kErrFailed;
    bool cancelRequested_ = false;
    bool ended_ = false;
    DialogJobRunner runner_{[this](const JobProgress& event) { ShowProgress(event); },
                            [this](EngineErrorCode code) { JobEnded(code); }};
};
