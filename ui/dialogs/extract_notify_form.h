// "Extracting ...": runs the extraction of a list of image nodes into a host
// folder on a worker thread, shows the item at hand and its progress, and
// lets the user cancel (the Cancel button, Escape or the close box; the
// dialog then ends when the worker has stopped). Progress is coalesced
// (ui/dialogs/dialog_job_runner.h), so the worker never waits on the window.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_edit.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class ImageDocument;
class QLabel;
class QProgressBar;
class QPushButton;

class TISOExtractNotifyForm : public QDialog {
    Q_OBJECT

public:
    // Modal results.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;
    // The gauge's scale: any 64-bit size is shown as a share of this.
    static constexpr int kGaugeScale = 10000;

    // The gauge position for done of total bytes, for any 64-bit sizes (done
    // past total counts as total).
    static int GaugeValue(uint64_t done, uint64_t total);

    // Starts at once; an empty list ends the dialog with mrOk.
    TISOExtractNotifyForm(QWidget* owner, const CorvinMultiLanguage& language, ImageDocument& document,
                          std::vector<std::string> nodePaths, bool overwrite, std::string folder);
    ~TISOExtractNotifyForm() override;

    // Once ended: 0 when everything was extracted or the user cancelled,
    // else the code of the item that failed.
    EngineErrorCode ImageResult() const { return imageResult_; }
    // One result per item reached (its host name included).
    const std::vector<NodeEditResult>& Nodes() const { return nodes_; }
    // The engine's warnings (renamed entries, entries lost at open).
    const std::vector<std::string>& Warnings() const { return warnings_; }

    void CancelBitBtnClick();
    void reject() override;

    QLabel* Animate1 = nullptr;
    QLabel* NameLabel = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;
    QPushButton* CancelBitBtn = nullptr;

private:
    void ShowProgress(const JobProgress& event);
    void JobEnded(EngineErrorCode code);

    std::vector<std::string> paths_;
    size_t shownItem_ = SIZE_MAX;
    bool cancelled_ = false;
    bool ended_ = false;
    EngineErrorCode imageResult_ = 0;
    std::vector<NodeEditResult> nodes_;
    std::vector<std::string> warnings_;
    DialogJobRunner runner_{[this](const JobProgress& event) { ShowProgress(event); },
                            [this](EngineErrorCode code) { JobEnded(code); }};
};
