// The burn dialog: an image file, or the open compilation (a new disc, or a
// session appended to the disc it was opened from), burned onto the disc in
// a recorder; also erasing a rewritable disc. The burn or erase runs as a
// job of the document layer on a worker thread; its questions (password, a
// missing part, the write-once warning) are answered on the UI thread.
#pragma once

#include <QDialog>

#include <memory>

#include "document/disc_burn_job.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class ImageDocument;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

class TISOBurnCDForm : public QDialog {
    Q_OBJECT

public:
    // prompts answers the image's questions (a protected image, a split
    // part); the write-once warning is asked by the dialog itself.
    TISOBurnCDForm(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts);
    // The dialog for the open compilation.
    static TISOBurnCDForm* CreateForCompilation(QWidget* parent, const CorvinMultiLanguage& language,
                                                DocumentPrompts* prompts, ImageDocument& compilation);
    ~TISOBurnCDForm() override;

    // Looks at the drive and the disc again (off this thread) and enables
    // what they allow once they answered.
    void DriverComboBoxChange();
    void BurnBitBtnClick();
    void EraseBitBtnClick();
    void CloseBitBtnClick();
    bool Idle() const { return idle_; }
    // The result of the last run (1 before any), and whether it was cancelled.
    EngineErrorCode LastResult() const { return lastResult_; }

    BurnDrivePanel* DrivePanel = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* ISONameEdit = nullptr;
    QToolButton* BrowserBtn = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QRadioButton* Mode1Btn = nullptr;
    QRadioButton* Mode2Btn = nullptr;
    QCheckBox* TestWriteCheckBox = nullptr;
    QCheckBox* ProofCheckBox = nullptr;
    QCheckBox* FCDCheckBox = nullptr;
    QPushButton* EraseBitBtn = nullptr;
    QPushButton* BurnBitBtn = nullptr;
    QPushButton* CloseBitBtn = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;
    QTimer* EraseTimer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class BurnPrompts;
    TISOBurnCDForm(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts,
                   ImageDocument* compilation);
    void Build();
    void FillDrives();
    BurnDrivePanel::Source CurrentSource() const;
    void SourceChange();
    void ShowVerdict(const BurnDrivePanel::Verdict& verdict);
    void SetRunning(bool erase);
    void StartJob(const DialogJobRunner::JobFactory& makeJob, bool erase);
    void JobEnded(EngineErrorCode code);
    void ShowProgress(const JobProgress& event);
    void ShowFailure(EngineErrorCode code);
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    std::unique_ptr<BurnPrompts> prompts_;
    ImageDocument* compilation_;
    bool idle_ = true;
    bool erasing_ = false;
    bool cancelled_ = false;
    bool checking_ = false;  // the gauge shows the image's check, not the write
    bool appendSession_ = false;
    EngineErrorCode lastResult_ = kErrFailed;
    // Last: it stops the worker before anything the handlers touch goes.
    DialogJobRunner runner_;
};
