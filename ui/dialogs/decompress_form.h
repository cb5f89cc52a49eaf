// The decompress dialog of the Tools menu: a UIF file back into its image
// (NAME.iso, or a CD image's data file with its companions), as a job on a
// worker thread. It stays open after a run; outputs appear only when all are
// whole, so a failure, a cancel or a declined overwrite leave what was there.
#pragma once

#include "document/uif_decompress_job.h"
#include "ui/dialogs/uif_file_job_form.h"

class CorvinMultiLanguage;
class QLabel;

class TQuarnellDecompressForm : public UifFileJobForm {
    Q_OBJECT

public:
    // prompts answers a protected file's password question.
    TQuarnellDecompressForm(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts);
    ~TQuarnellDecompressForm() override;

    void SrcFileEditChange();
    void ChooseSource(const QString& path);
    void CompressBitBtnClick();
    // The last run's outcome (UifDecompressJob::Outcome), -1 when cancelled
    // or before any run.
    int LastOutcome() const { return lastOutcome_; }

    QLabel* Label1 = nullptr;

private:
    void ShowProgress(const JobProgress& event) override;
    void JobEnded(EngineErrorCode code) override;
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    DocumentPrompts* prompts_;
    int lastOutcome_ = -1;
};
