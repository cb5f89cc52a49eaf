// The main window's side of the command line: what an image path, the burn
// switch and the shell verbs do here. The hooks' defaults run the document's
// jobs on the window's thread; the open, extract, save and copy-disc dialogs
// take their place once they exist.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include "document/disc_copy_job.h"
#include "document/extract_job.h"
#include "document/image_document.h"
#include "document/optical_drives.h"
#include "document/save_job.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/overwrite_query.h"
#include "ui/language/error_messages.h"
#include "ui/main/import_list.h"
#include "ui/main/main_window.h"

namespace {

SaveTarget TargetOf(ImageSaveKind kind) {
    switch (kind) {
    case ImageSaveKind::InPlace: return SaveTarget::InPlace;
    case ImageSaveKind::Iso: return SaveTarget::Iso;
    case ImageSaveKind::Uif: return SaveTarget::Uif;
    }
    return SaveTarget::Uif;
}

// The overwrite question as a box, one answer state for the whole command.
OverwriteCallback AskInBoxes(QWidget* owner, const CorvinMultiLanguage& language) {
    auto all = std::make_shared<std::optional<OverwriteAnswer>>();
    return [owner, &language, all](const OverwriteQuestion& question) {
        if (*all) return **all;
        TISOOWQueryForm query(owner, &language);
        query.MessageLabel()->setText(QString::fromStdString(question.name));
        switch (query.exec()) {
        case TISOOWQueryForm::kYes: return OverwriteAnswer::Replace;
        case TISOOWQueryForm::kNo: return OverwriteAnswer::Keep;
        case TISOOWQueryForm::kYesToAll: *all = OverwriteAnswer::Replace; return OverwriteAnswer::Replace;
        case TISOOWQueryForm::kNoToAll: *all = OverwriteAnswer::Keep; return OverwriteAnswer::Keep;
        default: return OverwriteAnswer::Quit;
        }
    };
}

}  // namespace

void TISOMakerForm::InstallShellHooks() {
    shellHooks_.openImage = [this](const std::string& path) {
        CloseSearchWindows();
        const EngineErrorCode code = document_->OpenOrNew(path);
        if (code == kErrSuccess) AddRecentFile(path);
        ShowDocumentCaption();
        UpdateCapacityDisplay();
        return code;
    };
    shellHooks_.addHostPaths = [this](const std::vector<std::string>& paths) {
        const std::string working = document_->WorkingFolder();
        (void)document_->SelectFolder("\\");
        const OverwriteCallback ask = AskInBoxes(this, language_);
        for (const std::string& path : paths) {
            const EditResult added = document_->AddHostFiles(path, ask);
            if (added.code != kErrSuccess) shellHooks_.showError(added.code);
        }
        (void)document_->SelectFolder(working);
        UpdateCapacityDisplay();
    };
    shellHooks_.saveImage = [this](ImageSaveKind kind, const std::string& path) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SaveJob job(*document_, TargetOf(kind), kind == ImageSaveKind::InPlace ? std::string() : path);
        const EngineErrorCode code = job.Run();
        QApplication::restoreOverrideCursor();
        return code;
    };
    shellHooks_.extractAll = [this](const std::string& folder) {
        const std::string working = document_->WorkingFolder();
        (void)document_->SelectFolder("\\");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ExtractJob job(*document_, folder, "");
        const EngineErrorCode code = job.Run();
        QApplication::restoreOverrideCursor();
        (void)document_->SelectFolder(working);
        return code;
    };
    shellHooks_.showExtract = [this]() -> EngineErrorCode {
        const QString folder = QFileDialog::getExistingDirectory(this);
        return folder.isEmpty() ? kErrCancelled : shellHooks_.extractAll(folder.toStdString());
    };
    shellHooks_.driveNames = [] {
        std::vector<std::string> names;
        OpticalDriveScan scan;
        for (const OpticalDrive& drive : scan.Drives()) names.push_back(drive.name);
        return names;
    };
    shellHooks_.makeImage = [this](int drive) {
        OpticalDriveScan scan;
        if (drive < 0 || static_cast<size_t>(drive) >= scan.Drives().size()) return;
        const std::string target = shellHooks_.imageTarget();
        if (target.empty()) return;
        const OpticalDrive& chosen = scan.Drives()[static_cast<size_t>(drive)];
        DiscCopyJob job(chosen.handle, chosen.maxTransfer ? chosen.maxTransfer : DefaultMaxTransfer(), target);
        if (job.Run() != kErrSuccess) shellHooks_.showError(job.Result());
    };
    shellHooks_.imageTarget = [this] { return QFileDialog::getSaveFileName(this).toStdString(); };
    shellHooks_.showError = [this](EngineErrorCode code) {
        ShowMessageBox(this, QMessageBox::Critical, String("2", "ERROR"),
                       QString::fromStdString(ErrorMessageText(language_, code)), QMessageBox::Ok);
    };
    shellHooks_.showMessage = [this](const std::string& text) {
        ShowMessageBox(this, QMessageBox::Critical, String("2", "ERROR"), QString::fromStdString(text),
                       QMessageBox::Ok);
    };
}

void TISOMakerForm::ActOnCommandLine(const std::vector<std::string>& arguments) {
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
    case StartAction::Nothing: return;
    case StartAction::OpenImage: {
        const EngineErrorCode code = shellHooks_.openImage(line.imagePath);
        if (code != kErrSuccess) shellHooks_.showError(code);
        return;
    }
    case StartAction::CdBurner:
        // The burn dialog comes with the burn commands; the program ends.
        if (shellHooks_.burnDialog) shellHooks_.burnDialog();
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return;
    case StartAction::ShellVerb:
        // Run once the window is built and its event loop turns.
        QMetaObject::invokeMethod(this, [this, line] {
            const std::optional<int> exitCode = RunShellVerb(line, shellHooks_, QuarnellRuntimeFolder());
            if (exitCode) {
                if (shellHooks_.quit) shellHooks_.quit(*exitCode);
                else QCoreApplication::exit(*exitCode);
            }
        }, Qt::QueuedConnection);
        return;
    }
}
