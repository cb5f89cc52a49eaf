// The progress window of a save of the image document: the document's Save
// job runs on a worker thread; the gauge moves once per whole percent, and
// errors the writer steps over are shown once the writer is done. Escape and
// the close box stop the save as the Cancel of any job's box does: the job
// is cancelled at once, even in a disc's read the drive holds, and the
// window ends with the job's end, the old file kept as it was (a disk
// image's save takes no cancel and runs to its end). An in-place save of a
// file whose container cannot be written in place asks for the name of a new
// ISO file first.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "document/document_job.h"
#include "ui/dialogs/dialog_job_runner.h"

class CorvinMultiLanguage;
class DiskImageDocument;
class ImageDocument;
class QLabel;
class QProgressBar;

class TISOSaveForm : public QDialog {
    Q_OBJECT

public:
    // Answers the name of a new ISO file, empty when the user cancelled.
    using NameQuestion = std::function<QString(QWidget* owner)>;

    // fileName empty: save in place. askIsoName defaults to the "Save ISO
    // File" dialog. The job starts at once.
    TISOSaveForm(QWidget* owner, const CorvinMultiLanguage& language, ImageDocument& document, const QString& fileName,
                 const NameQuestion& askIsoName = {});
    // The save of a disk image (a DiskSaveJob): in place when fileName is
    // empty, else a copy at fileName.
    TISOSaveForm(QWidget* owner, const CorvinMultiLanguage& language, DiskImageDocument& document,
                 const QString& fileName);
    ~TISOSaveForm() override;
    // The disk-image code of a disk image's save (0 when it went through).
    int DiskResult() const;

    // Valid once the dialog ended: 0, or the engine code (1 when the name
    // question was cancelled and nothing was written).
    EngineErrorCode ImageResult() const { return result_; }
    // The new-name question of an in-place save was cancelled.
    bool NameQuestionCancelled() const { return nameCancelled_; }
    // Where the image went: the chosen or given name, empty for in place.
    const QString& TargetName() const { return target_; }

    QLabel* Animate1 = nullptr;
    QLabel* NameLabel = nullptr;
    QProgressBar* SaveProgressBar = nullptr;

    // Escape and the close box: the running save is cancelled; the window
    // ends when the job's end arrives.
    void reject() override;

private:
    void BuildWindow();
    // Names the file in the title and runs the job makeJob makes.
    void StartJob(const std::string& shownPath, const DialogJobRunner::JobFactory& makeJob);
    void Progress(const JobProgress& event);
    // On the worker: keeps the error for a box after the end; never waits.
    void ShowSaveError(EngineErrorCode code);
    void Finished(EngineErrorCode code);
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    QString target_;
    EngineErrorCode result_ = kErrFailed;
    bool finished_ = false;
    bool nameCancelled_ = false;
    std::vector<EngineErrorCode> saveErrors_;
    DialogJobRunner runner_{[this](const JobProgress& event) { Progress(event); },
                            [this](EngineErrorCode code) { Finished(code); }};
};

// The "Save ISO File" question: a new .iso name with the overwrite prompt.
QString AskIsoFileName(QWidget* owner, const CorvinMultiLanguage& language);
