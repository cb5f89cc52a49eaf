// The decompress dialog of the Tools menu: a UIF file back into its image
// (NAME.iso, or a CD image's data file with its companions), as a job on a
// worker thread. It stays open after a run; outputs appear only when all are
// whole, so a failure, a cancel or a declined overwrite leave what was there.
#pragma once

#include <QDialog>

#include <memory>
#include <thread>

#include "document/uif_decompress_job.h"

class CorvinMultiLanguage;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class TQuarnellDecompressForm : public QDialog {
    Q_OBJECT

public:
    // prompts answers a protected file's password question.
    TQuarnellDecompressForm(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts);
    ~TQuarnellDecompressForm() override;

    void SrcFileEditChange();
    void ChooseSource(const QString& path);
    void CompressBitBtnClick();
    void CloseBitBtnClick();
    bool Running() const { return job_ != nullptr; }
    // The last run's outcome (UifDecompressJob::Outcome), -1 when cancelled
    // or before any run.
    int LastOutcome() const { return lastOutcome_; }

    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* SrcFileEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QComboBox* DstFileEdit = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* CompressBitBtn = nullptr;
    QPushButton* CloseBitBtn = nullptr;
    QProgressBar* CompressGauge = nullptr;

protected:
    void reject() override;

private:
    void SetRunning(bool running);
    void JobEnded(EngineErrorCode code);
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    DocumentPrompts* prompts_;
    std::unique_ptr<UifDecompressJob> job_;
    std::thread worker_;
    bool cancelRequested_ = false;
    int lastOutcome_ = -1;
};
