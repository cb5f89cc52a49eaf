// "Scanning ...": the modal dialog that runs a Video-CD scan job over files
// (each good one joins the document at once) or over an opened image's
// tracks, with the bytes of the current item and the items done. It closes
// itself when the job ends; until then it refuses to close, and Cancel only
// asks the job to stop. The caller reads the result and the item the run
// stopped at.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class QLabel;
class QProgressBar;
class QPushButton;
class VcdScanJob;
class VideoCdDocument;

class TVCDTrackAddForm : public QDialog {
    Q_OBJECT

public:
    // Files mode: the dialog owns the job it makes over the paths.
    static std::unique_ptr<TVCDTrackAddForm> CreateForFiles(QWidget* owner, const CorvinMultiLanguage& language,
                                                            VideoCdDocument& document,
                                                            std::vector<std::string> paths);
    // Sources mode: the job of an opening image, owned by the caller.
    static std::unique_ptr<TVCDTrackAddForm> CreateForSources(QWidget* owner, const CorvinMultiLanguage& language,
                                                              VcdScanJob& job);
    ~TVCDTrackAddForm() override;

    // Valid once the dialog has ended.
    int ScanResult() const;
    uint32_t CurrentIndex() const;
    bool CancelRequested() const { return cancelRequested_; }

    void CancelBtnClick();
    void reject() override;

    QLabel* fcLabel2 = nullptr;
    QLabel* TrackLabel = nullptr;
    QLabel* FilesLabel = nullptr;
    QLabel* TrackStatusLabel = nullptr;
    QProgressBar* TrackScanGauge = nullptr;
    QProgressBar* FileGauge = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class ScanAsJob;
    TVCDTrackAddForm(QWidget* owner, const CorvinMultiLanguage& language, VcdScanJob& job);
    void UpdateDialog(uint32_t item, uint32_t count, uint32_t done, uint32_t total);
    void ScanThreadTerminated();

    const CorvinMultiLanguage& language_;
    std::unique_ptr<VcdScanJob> ownedJob_;
    VcdScanJob& job_;
    bool started_ = false;
    bool canClose_ = true;
    bool cancelRequested_ = false;
    // Last: it stops the worker before anything the handlers touch goes.
    DialogJobRunner runner_;
};
