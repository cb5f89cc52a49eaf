// The compress dialog of the Tools menu: an image file (a track image with
// its companions, a DAA image uncompressed, any other file as it is) into a
// UIF file, with an optional password, as a job on a worker thread. It stays
// open after a run; the target appears only when whole, so a failure, a
// cancel or a declined overwrite leave an existing file as it was.
#pragma once

#include "document/uif_compress_job.h"
#include "ui/dialogs/uif_file_job_form.h"

class CorvinMultiLanguage;
class QCheckBox;
class QLabel;
class QLineEdit;

class TQuarnellCompressForm : public UifFileJobForm {
    Q_OBJECT

public:
    TQuarnellCompressForm(QWidget* parent, const CorvinMultiLanguage& language);
    ~TQuarnellCompressForm() override;

    void SrcFileEditChange();
    void PwdCheckBoxClick();
    // What the source browse button does with a chosen file.
    void ChooseSource(const QString& path);
    void CompressBitBtnClick();
    // The last run's outcome (UifCompressJob::Outcome), -1 before any; and
    // whether it was cancelled.
    int LastOutcome() const { return lastOutcome_; }
    bool LastCancelled() const { return lastCancelled_; }

    QCheckBox* PwdCheckBox = nullptr;
    QLineEdit* PwdEdit = nullptr;
    QLineEdit* CPwdEdit = nullptr;
    QLabel* PwdLabel = nullptr;
    QLabel* CPwdLabel = nullptr;

private:
    void SetRunning(bool running) override;
    void ShowProgress(const JobProgress& event) override;
    void JobEnded(EngineErrorCode code) override;

    int lastOutcome_ = -1;
    bool lastCancelled_ = false;
};
