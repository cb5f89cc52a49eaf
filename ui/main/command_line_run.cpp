// The main window's side of the command line: what an image path, the burn
// switch and the shell verbs do here, through the window's own open, save,
// add, extract, copy-disc and burn commands.
#include <QApplication>
#include <QMessageBox>

#include "document/image_document.h"
#include "ui/dialogs/burn_form.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/main/audio_page.h"
#include "ui/main/disk_transfer.h"
#include "ui/main/import_list.h"
#include "ui/main/iso_drop.h"
#include "ui/main/main_window.h"
#include "ui/main/window_prompts.h"

void TISOMakerForm::InstallShellHooks() {
    // The window's own commands, so a verb asks the same questions (password,
    // session, overwrite) and shows the same dialogs as the menus.
    // Its failure shows File > Open's box: a file the user may not read is
    // named with the system's reason, and a question given up says nothing.
    // A changed document is asked about first, as File > Open does.
    shellHooks_.openImage = [this](const std::string& path) {
        return OpenAfterAsking(QString::fromStdString(path), true);
    };
    // ADD_TO over a FAT image that opened on the disk-image page adds to
    // that image and saves it in place; before, the files went into the
    // empty ISO document behind it and never reached the image.
    shellHooks_.addHostPaths = [this](const std::vector<std::string>& paths) {
        if (CurrentPageKind() == kDiskPage) {
            if (DiskTransfer* transfer = DiskTransfer::Of(*this)) transfer->AddHostPaths("\\", paths, true);
        } else if (IsoTransfer* transfer = IsoTransfer::Of(*this)) {
            transfer->AddHostPaths("\\", paths, true);
        }
        UpdateCapacityDisplay();
    };
    shellHooks_.saveImage = [this](ImageSaveKind kind, const std::string& path) -> EngineErrorCode {
        // The disk save shows its own error box.
        if (kind == ImageSaveKind::InPlace && CurrentPageKind() == kDiskPage)
            return SaveDiskImage() ? kErrSuccess : kErrCancelled;
        if (kind == ImageSaveKind::Uif) return RunUifSave(QString::fromStdString(path), {}, -1, false);
        // A DVD-Video image is written anew only, and a verb asks no name:
        // the refusal says why and nothing is written.
        if (kind == ImageSaveKind::InPlace && (document_->IsDvdVideo() || document_->HoldsDvdVideo()))
            return kErrDvdVideoInPlace;
        if (kind == ImageSaveKind::InPlace && document_->IsUifImage()) return RunUifSave({}, {}, -1, true);
        QString target = kind == ImageSaveKind::InPlace ? QString() : QString::fromStdString(path);
        return RunIsoSave(target);
    };
    // An image that opened through the FAT fallback is on the disk-image
    // page: its own transfer object extracts it.
    shellHooks_.extractAll = [this](const std::string& folder) -> EngineErrorCode {
        // An audio image opened on the audio page: its tracks as WAV files.
        if (CurrentPageKind() == kAudioPage) return Audio() ? Audio()->ExtractAll(folder) : kErrFailed;
        if (CurrentPageKind() == kDiskPage) {
            DiskTransfer* transfer = DiskTransfer::Of(*this);
            return transfer ? transfer->ExtractAll(folder) : kErrFailed;
        }
        IsoTransfer* transfer = IsoTransfer::Of(*this);
        return transfer ? transfer->ExtractAll(folder) : kErrFailed;
    };
    shellHooks_.showExtract = [this]() -> EngineErrorCode {
        // The audio page's own dialog, with its MP3 choice.
        if (CurrentPageKind() == kAudioPage) return Audio() ? Audio()->ExtractThroughDialog() : kErrFailed;
        if (CurrentPageKind() == kDiskPage) {
            if (DiskTransfer* transfer = DiskTransfer::Of(*this)) transfer->ExtractCommand({}, false);
        } else if (IsoTransfer* transfer = IsoTransfer::Of(*this)) {
            transfer->ExtractCommand({}, false);
        }
        return kErrSuccess;
    };
    shellHooks_.makeImage = [this](const std::string& device) {
        (void)RunDiscCopy(this, language_, prompts_.get(), device);
    };
    shellHooks_.burnDialog = [this] {
        TISOBurnCDForm form(this, language_, prompts_.get());
        form.exec();
    };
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
    case StartAction::OpenImage: (void)shellHooks_.openImage(line.imagePath); return;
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
