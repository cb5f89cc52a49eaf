// The compress dialog of the Tools menu: an image file (a track image with
// its companions, a DAA image uncompressed, any other file as it is) into a
// UIF file, with an optional password, as a job on a worker thread. It stays
// open after a run; the target appears only when whole, so a failure, a
// cancel or a declined overwrite leave an existing file as it was.
#pragma once

#include <QDialog>

#include <memory>
#include <thread>

#include "document/uif_compress_job.h"

class CorvinMultiLanguage;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

class TQuarnellCompressForm : public QDialog {
    Q_OBJECT

public:
    TQuarnellCompressForm(QWidget* parent, const CorvinMultiLanguage& language);
    ~TQuarnellCompressForm() override;

    void SrcFileEditChange();
    void PwdCheckBoxClick();
    // What the source browse button does with a chosen file.
    void ChooseSource(const QString& path);
    void CompressBitBtnClick();
    void CloseBitBtnClick();
    bool Running() const { return job_ != nullptr; }
    // The last run's outcome (UifCompressJob::Outcome), -1 before any; and
    // whether it was cancelled.
    int LastOutcome() const { return lastOutcome_; }
    bool LastCancelled() const { return lastCancelled_; }

    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* SrcFileEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QComboBox* DstFileEdit = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QCheckBox* PwdCheckBox = nullptr;
    QLineEdit* PwdEdit = nullptr;
    QLineEdit* CPwdEdit = nullptr;
    QLabel* PwdLabel = nullptr;
    QLabel* CPwdLabel = nullptr;
    QPushButton* CompressBitBtn = nullptr;
    QPushButton* CloseBitBtn = nullptr;
    QProgressBar* CompressGauge = nullptr;

protected:
    void reject() override;

private:
    void SetRunning(bool running);
    void JobEnded(EngineErrorCode code);

    std::unique_ptr<UifCompressJob> job_;
    std::thread worker_;
    bool cancelRequested_ = false;
    int lastOutcome_ = -1;
    bool lastCancelled_ = false;
};
