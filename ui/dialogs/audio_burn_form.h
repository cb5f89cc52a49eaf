// "Burn Audio CD": the window's audio disc burned straight from its tracks
// onto a blank CD-R or CD-RW in one session, and a CD-RW blanked. The
// Video-CD burn dialog is this dialog with another source and other texts.
// The burn or erase runs as a job of the document layer on a worker thread;
// a failed write, preparation or blank ends it, naming the drive command.
#pragma once

#include <QDialog>

#include <memory>

#include "document/disc_burn_job.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/dialog_job_runner.h"

class AudioCdDocument;
class CorvinMultiLanguage;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

class TAudioBurnForm : public QDialog {
    Q_OBJECT

public:
    TAudioBurnForm(QWidget* parent, const CorvinMultiLanguage& language, AudioCdDocument& document);
    ~TAudioBurnForm() override;

    // Looks at the drive and the disc again (off this thread) and enables
    // what they allow once they answered.
    void DriverComboBoxChange();
    void BurnBitBtnClick();
    void EraseBitBtnClick();
    void CloseBitBtnClick();
    bool Idle() const { return idle_; }
    // The result of the last run (1 before any).
    EngineErrorCode LastResult() const { return lastResult_; }

    BurnDrivePanel* DrivePanel = nullptr;
    QLabel* Label2 = nullptr;
    QCheckBox* TestWriteCheckBox = nullptr;
    QCheckBox* ProofCheckBox = nullptr;
    QPushButton* EraseBitBtn = nullptr;
    QPushButton* BurnBitBtn = nullptr;
    QPushButton* CloseBitBtn = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;
    QTimer* EraseTimer = nullptr;

protected:
    // The window captions of one kind of disc: string id and English text.
    struct Caption {
        const char* id;
        const char* english;
    };
    struct Captions {
        Caption running, success, cancel, failure;
        bool translatedErrorCaption;
    };
    TAudioBurnForm(QWidget* parent, const CorvinMultiLanguage& language, const char* formName, const char* title,
                   const Captions& captions);
    // What is burned: sets the document in the options.
    virtual void ChooseSource(DiscBurnOptions& options);
    // The latest event of the burn, on the UI thread: the status line and
    // gauge. Events between two deliveries are dropped, so each must show
    // everything the line needs.
    virtual void ShowProgress(const JobProgress& event);
    // Starts the drive list's scan; called last by the constructors of the
    // dialogs.
    void FillDrives();
    QString Text(const char* id, const char* english) const;
    QVBoxLayout* Layout() const { return layout_; }
    void ShowGauge(uint64_t done, uint64_t total);

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Build(const char* formName, const char* title);
    void ShowVerdict(const BurnDrivePanel::Verdict& verdict);
    void SetRunning();
    void StartJob(const DialogJobRunner::JobFactory& makeJob, bool erase);
    void JobEnded(EngineErrorCode code);
    void ShowFailure(EngineErrorCode code);

    const CorvinMultiLanguage& language_;
    AudioCdDocument* audio_ = nullptr;
    Captions captions_;
    QVBoxLayout* layout_ = nullptr;
    bool idle_ = true;
    bool erasing_ = false;
    bool cancelled_ = false;
    EngineErrorCode lastResult_ = kErrFailed;
    // Last: it stops the worker before anything the handlers touch goes.
    DialogJobRunner runner_;
};
