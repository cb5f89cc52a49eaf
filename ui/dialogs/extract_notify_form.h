// "Extracting ...": runs the extraction of a list of image nodes into a host
// folder on a worker thread, shows the item at hand and its progress, and
// lets the user cancel (the Cancel button, Escape or the close box; the
// dialog then ends when the worker has stopped). Progress is coalesced
// (ui/dialogs/dialog_job_runner.h), so the worker never waits on the window.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/image_document.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class DiskImageDocument;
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
    // The same over disk-image nodes (extract_notify_disk.cpp); the result
    // code is then a disk-image code.
    TISOExtractNotifyForm(QWidget* owner, const CorvinMultiLanguage& language, DiskImageDocument& document,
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
    // How the item results of either document's job are read once it ended.
    using JobNodes = std::function<std::vector<NodeEditResult>(const DocumentJob&)>;
    TISOExtractNotifyForm(QWidget* owner, const CorvinMultiLanguage& language, std::vector<std::string> nodePaths,
                          const DialogJobRunner::JobFactory& make, JobNodes nodes);
    void ShowProgress(const JobProgress& event);
    void JobEnded(EngineErrorCode code);

    std::vector<std::string> paths_;
    JobNodes jobNodes_;
    size_t shownItem_ = SIZE_MAX;
    bool cancelled_ = false;
    bool ended_ = false;
    EngineErrorCode imageResult_ = 0;
    std::vector<NodeEditResult> nodes_;
    std::vector<std::string> warnings_;
    DialogJobRunner runner_{[this](const JobProgress& event) { ShowProgress(event); },
                            [this](EngineErrorCode code) { JobEnded(code); }};
};
