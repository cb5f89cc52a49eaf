// The session chooser of a multi-session track image: sessions with their
// tracks in a tree; OK takes a session (never a track). An audio track can be
// written out as a WAV file from here: the export runs as a job with a gauge,
// and Cancel stops the export (not the dialog) while it runs.
#pragma once

#include <QDialog>

#include <functional>

#include "document/track_table.h"
#include "document/wav_export_job.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TISOMultiSelForm : public QDialog {
    Q_OBJECT

public:
    // table must outlive the form.
    TISOMultiSelForm(QWidget* owner, const TrackTable& table, const CorvinMultiLanguage* language = nullptr);
    ~TISOMultiSelForm() override;

    // Preset by the caller; after OK, the session chosen.
    uint32_t Selection = 1;

    // The WAV file's name; empty when the user cancelled. Defaults to the
    // "Save audio track to wave file" dialog.
    std::function<QString(QWidget* owner)> AskWaveName;

    // The track's text as the tree shows it.
    static QString TrackText(const TrackRow& row, size_t position, const CorvinMultiLanguage* language);

    void OkBtnClick();
    void ExtractBtnClick();
    bool ExportRunning() const { return runner_.Running(); }
    // The last export's result (1 until one ended).
    EngineErrorCode ExportResult() const { return exportResult_; }

    QTreeWidget* SessionTreeView = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBitBtn = nullptr;
    QPushButton* ExtractBtn = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;

    void reject() override;

private:
    void FillTree();
    void SessionTreeViewChange();
    void ExportEnded(EngineErrorCode code);
    QString Text(const char* id, const char* english) const;

    const TrackTable& table_;
    const CorvinMultiLanguage* language_;
    EngineErrorCode exportResult_ = kErrFailed;
    QString exportTarget_;
    // Last: it stops the worker before anything the handlers touch goes.
    DialogJobRunner runner_;
};
