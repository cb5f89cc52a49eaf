// What the compress and decompress dialogs of the Tools menu share: a source
// file, a target file, the run and close buttons and the gauge, with one job
// at a time on a worker thread. The dialog stays open after a run; the close
// button, Escape and the close box cancel a running job instead of closing.
#pragma once

#include <QDialog>

#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/dialog_job_runner.h"

class QComboBox;
class QGroupBox;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class UifFileJobForm : public QDialog, public SourceTargetFields {
    Q_OBJECT

public:
    ~UifFileJobForm() override;

    void CloseBitBtnClick();
    bool Running() const { return runner_.Running(); }

    QPushButton* CompressBitBtn = nullptr;
    QPushButton* CloseBitBtn = nullptr;
    QProgressBar* CompressGauge = nullptr;

protected:
    static constexpr int kGaugeMaximum = 100;

    // Makes the shared widgets; runText names the run button.
    UifFileJobForm(QWidget* parent, const char* formName, const char* runText);
    // Lays the dialog out with middle between the paths and the gauge.
    void LayOut(QLayout* middle);
    void reject() override;
    // The widgets' state for a run that starts or has ended.
    virtual void SetRunning(bool running);
    // Starts the job made by makeJob; false when none was made.
    bool StartRun(const DialogJobRunner::JobFactory& makeJob);
    // Whether the user cancelled the run that ended; cleared for the next.
    bool TakeCancelRequest();
    // The run's latest progress and its end (UI thread).
    virtual void ShowProgress(const JobProgress& event) = 0;
    virtual void JobEnded(EngineErrorCode code) = 0;
    // The last run's job, valid in JobEnded.
    DocumentJob* Job() const { return runner_.Job(); }

private:
    bool cancelRequested_ = false;
    DialogJobRunner runner_{[this](const JobProgress& event) { ShowProgress(event); },
                            [this](EngineErrorCode code) { JobEnded(code); }};
};
