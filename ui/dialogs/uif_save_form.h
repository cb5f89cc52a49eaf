// The UIF save dialog: the open image saved as a UIF file (Save As, with a
// password or none) or in place over the UIF file it was opened from (its
// key kept), as the document's save job on a worker thread. The new file
// appears only when whole: a failed save leaves the old one as it was. The
// box shows no Cancel button; Escape and the close box cancel the save as
// that button does in the other job boxes (it ends at once, even in a disc's
// read the drive holds) and leave the old file, or nothing.
#pragma once

#include <string>

#include "ui/dialogs/convert_progress_form.h"

class ImageDocument;

class TCorvinUIFSaveForm : public TISOConvertProgressForm {
    Q_OBJECT

public:
    // targetPath empty: in place. The password is wiped from the form once
    // the job has it.
    TCorvinUIFSaveForm(QWidget* parent, const CorvinMultiLanguage& language, ImageDocument& document,
                       std::string targetPath);
    ~TCorvinUIFSaveForm() override;

    std::string TargetPath;
    bool UsePassword = false;
    std::string Password;

    // Starts the save; the dialog ends with it (OK when it saved).
    void CreateSaveThread();
    EngineErrorCode SaveResult() const { return ResultCode(); }

    QLabel* NameLabel = nullptr;

private:
    void ShowStage(JobPhase phase);

    const CorvinMultiLanguage& language_;
    ImageDocument& document_;
};

// Saves document as a UIF file at targetPath (empty: in place over the UIF
// file it was opened from), with password when not empty; shows the
// dialog, then the error text of a failure. Answers the save's code (77
// cancelled, 1 for a password a UIF file does not take).
EngineErrorCode RunUifSaveForm(QWidget* parent, const CorvinMultiLanguage& language, ImageDocument& document,
                               const std::string& targetPath, std::string password);
