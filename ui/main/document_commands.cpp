// The window's image document commands: Open (and the opens of the Reopen
// menu, the Explorer pane and the command line), New with its kinds, Save
// and Save As with the reopen that follows a save. The window's document
// object stays; each open or New replaces its content.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include "document/disk_image_document.h"
#include "document/image_document.h"
#include "document/open_document.h"
#include "document/open_notices.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/iso_save_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/uif_save_form.h"
#include "ui/language/error_messages.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/media_open.h"
#include "ui/main/save_as_form.h"
#include "ui/main/window_prompts.h"

#include <string.h>

namespace {

constexpr char kOpenFilter[] =
    "CD/DVD image files (*.iso *.bin *.IMG *.nrg *.cif *.ccd *.vcd *.fcd *.mdf *.bwt *.mds *.tao *.dao *.cdi *.lcd "
    "*.vaporCD *.VC4 *.NCD *.GCD *.GI *.P01 *.MD1 *.xa *.C2D *.pdi *.ima *.cue *.dmg *.uif *.daa *.gbi);;"
    "VCD/SVCD image files (*.cue);;Audio CD Image (*.cue);;"
    "Disk Image files (*.flp *.ima *.bif *.wbt *.img *.dmg);;All Files (*)";

// Extensions the Explorer pane's list opens as images; the desktop opens
// any other file.
constexpr const char* kImageExtensions[] = {"iso", "nrg", "cue", "uif", "bin", "mds", "mdf",
                                            "ccd", "img", "cif", "dmg", "ima", "bif", "flp"};

// The warnings list of an open that stepped over damage: one line each.
constexpr size_t kWarningsShown = 20;

}  // namespace

void TISOMakerForm::BuildDocumentCommands() {
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"New2", [this] { (void)New2Click(); }},
        {"NewToolButton", [this] { (void)New2Click(); }},
        {"BootableCDDVDImage1", [this] { BootableCDDVDImage1Click(); }},
        {"UDFCDDVDImage1", [this] { UDFCDDVDImage1Click(); }},
        {"HybridItem", [this] { HybridItemClick(); }},
        {"UnixLinuxCDDVDImage1", [this] { UnixLinuxCDDVDImage1Click(); }},
        {"XBOXDVDimage1", [this] { XBOXDVDimage1Click(); }},
        {"PSP1", [this] { PSP1Click(); }},
        {"Open1", [this] { Open1Click(); }},
        {"OpenToolButton", [this] { Open1Click(); }},
        {"Save1", [this] { (void)SaveToolButtonClick(); }},
        {"SaveToolButton", [this] { (void)SaveToolButtonClick(); }},
        {"SaveAs1", [this] { (void)SaveAs1Click(); }},
        {"SaveAsToolButton", [this] { (void)SaveAs1Click(); }},
    };
    for (const auto& [name, command] : commands) {
        QAction* action = findChild<QAction*>(name);
        if (!action) continue;
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, command);
    }
    if (QMenu* menu = FindMenu(*this, "New1")) menu->menuAction()->setEnabled(true);
    SetSaveCommand([this] { return SaveToolButtonClick(); });
    // The UIF dialog shows its own error box; the level is the document's.
    SetUifSaveCommand([this](const QString& path, const std::string& password, int, bool) {
        return RunUifSaveForm(this, language_, *document_, path.toStdString(), password);
    });
    connect(this, &TISOMakerForm::openImageRequested, this, [this](const QString& path) { StartOpen(path); });
    connect(explorer_, &ExplorerPane::fileActivated, this, [this](const QString& path) {
        if (!ExploreShellListDblClickOpen(path)) (void)CurrentDesktopLauncher().OpenFile(path);
    });
}

void TISOMakerForm::ShowEngineError(EngineErrorCode code, int reason, const std::string& file) {
    QString text = QString::fromStdString(ErrorMessageText(language_, code));
    if (reason != 0) text += " (" + QString::fromLocal8Bit(strerror(reason)) + ")";
    if (!file.empty()) text += "\n" + QString::fromStdString(file);
    ShowMessageBox(this, QMessageBox::Critical, String("2", "ERROR"), text, QMessageBox::Ok);
}

void TISOMakerForm::ShowSaveError(EngineErrorCode code) {
    ShowEngineError(code, document_->LastSystemError(), document_->LastFailedHostFile());
}

void TISOMakerForm::AttachImage() { AttachImage(ContentOffer::kAsk); }

void TISOMakerForm::AttachImage(ContentOffer offer) {
    // Search windows list nodes of the image that was there before.
    CloseSearchWindows();
    ShowPage(kDataPage);
    ShowDocumentCaption();
    switch (offer) {
    case ContentOffer::kAsk:
        if (!OfferVideoCd(*this, prompts_.get())) OfferDvdVideo();
        break;
    case ContentOffer::kDvdVideo:
        if (document_->HoldsDvdVideo()) OpenAsDvdVideo();
        break;
    case ContentOffer::kGeneral: break;
    }
    UpdateCapacityDisplay();
}

void TISOMakerForm::ShowOpenWarnings() {
    // A restored image has lost the edits of the save that was cut off: the
    // user must hear of it before working on.
    QString notice;
    for (const std::string& line : InterruptedSaveNotices(*document_)) {
        QString sentence = QString::fromStdString(line);
        sentence[0] = sentence[0].toUpper();
        notice += (notice.isEmpty() ? "" : "\n\n") + sentence + ".";
    }
    if (!notice.isEmpty()) ShowMessageBox(this, QMessageBox::Warning, String("23", "Query"), notice, QMessageBox::Ok);
    const LoadDiagnostics& warnings = document_->LoadWarnings();
    if (warnings.Empty()) return;
    QString text = QString("The image was opened with %1 warnings; these entries were left out or cut, or "
                           "cannot be kept by a save in place:\n")
                       .arg(warnings.Count());
    size_t shown = 0;
    for (const LoadDiagnostic& warning : warnings.Kept()) {
        if (shown++ == kWarningsShown) {
            text += "...\n";
            break;
        }
        text += QString("\n%1 (sector %2): %3")
                    .arg(QString::fromStdString(warning.path))
                    .arg(warning.sector)
                    .arg(QString::fromStdString(warning.reason));
    }
    ShowMessageBox(this, QMessageBox::Warning, String("23", "Query"), text, QMessageBox::Ok);
}

void TISOMakerForm::ShowOpened(OpenedDocument& opened, const QString& path) {
    AddRecentFile(path.toStdString());
    if (opened.disk) {
        AttachDiskImage(std::move(opened.disk));
        return;
    }
    AttachImage();
    ShowOpenWarnings();
}

EngineErrorCode TISOMakerForm::RunOpen(const QString& path, bool wait, bool showError) {
    // The search walks hold the document while they run: stop them first.
    CloseSearchWindows();
    // An audio CD opens on its own page. Only sheet and BIN names are
    // tried: the try opens the file once more, and a protected image would
    // ask its password twice. A Video CD is offered once it opened.
    const QString extension = QFileInfo(path).suffix().toLower();
    if ((extension == "cue" || extension == "bin") && OpenAudioCdImage(*this, path.toStdString(), prompts_.get()))
        return kErrSuccess;
    // The engine decides what the file is (document/open_document.h); the
    // window shows what comes back.
    const DialogJobRunner::JobFactory factory = [this, &path](JobProgressSink sink) {
        return std::make_unique<OpenDocumentJob>(*document_, path.toStdString(), std::move(sink));
    };
    const auto ended = [this, path, showError](DocumentJob& job, EngineErrorCode code) {
        if (code == kErrSuccess) ShowOpened(static_cast<OpenDocumentJob&>(job).Opened(), path);
        // A question the user gave up needs no box. A file the user may not
        // read is named with that cause: the readers' text would blame the format.
        else if (showError && code != kErrCancelled) ShowOpenError(path, code);
        UpdateCapacityDisplay();
    };
    const QString title = QString("Opening ...");
    if (wait) return RunWindowJobAndWait(this, title, factory, ended);
    return RunWindowJob(this, title, factory, ended) ? kErrSuccess : kErrFailed;
}

void TISOMakerForm::ShowOpenError(const QString& path, EngineErrorCode code) {
    const int reason = UnreadableImageReason(path.toStdString());
    ShowEngineError(code, reason, reason != 0 ? path.toStdString() : std::string());
}

EngineErrorCode TISOMakerForm::OpenImageQuietly(const QString& path) { return RunOpen(path, true, false); }

bool TISOMakerForm::OpenImageFile(const QString& path) { return RunOpen(path, true, true) == kErrSuccess; }

void TISOMakerForm::StartOpen(const QString& path) { (void)RunOpen(path, false, true); }

EngineErrorCode TISOMakerForm::OpenAfterAsking(const QString& path, bool wait) {
    // Whatever the file turns out to be, it takes the place of the data,
    // Video-CD, DVD-Video, audio or disk-image page's document.
    if (AskToSave() == kAnswerCancel) return kErrCancelled;
    return RunOpen(path, wait, true);
}

void TISOMakerForm::Open1Click() {
    QFileDialog dialog(this);
    dialog.setObjectName("ISOOpenDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(kOpenFilter);
    dialog.setDefaultSuffix("iso");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        (void)OpenAfterAsking(dialog.selectedFiles().first(), false);
    UpdateCapacityDisplay();
}

bool TISOMakerForm::ExploreShellListDblClickOpen(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    for (const char* known : kImageExtensions)
        if (extension == known) {
            (void)OpenAfterAsking(path, false);
            return true;
        }
    return false;
}

bool TISOMakerForm::New2Click() {
    if (AskToSave() == kAnswerCancel) return false;
    (void)document_->New();
    AttachImage();
    return true;
}

bool TISOMakerForm::NewWithSwitches(std::initializer_list<std::pair<int, bool>> switches) {
    if (!New2Click()) return false;
    for (const auto& [which, on] : switches) (void)document_->SetFileSystem(static_cast<FileSystemSwitch>(which), on);
    // A new image with its kind's switches is still an unchanged new image.
    return true;
}

namespace {

constexpr int S(FileSystemSwitch which) { return static_cast<int>(which); }

}  // namespace

void TISOMakerForm::BootableCDDVDImage1Click() {
    if (!NewWithSwitches({})) return;
    // The boot image is chosen by the Load Boot Image command.
    if (QAction* load = findChild<QAction*>("LoadBootImage1"); load && load->isEnabled()) load->trigger();
}

void TISOMakerForm::UDFCDDVDImage1Click() {
    (void)NewWithSwitches({{S(FileSystemSwitch::Xbox), false},
                           {S(FileSystemSwitch::Iso9660), false},
                           {S(FileSystemSwitch::Udf), true},
                           {S(FileSystemSwitch::HfsPlus), false},
                           {S(FileSystemSwitch::Hfs), false}});
}

void TISOMakerForm::HybridItemClick() {
    (void)NewWithSwitches({{S(FileSystemSwitch::Udf), true}, {S(FileSystemSwitch::HfsPlus), true}});
}

void TISOMakerForm::UnixLinuxCDDVDImage1Click() {
    if (!NewWithSwitches({{S(FileSystemSwitch::Udf), false}, {S(FileSystemSwitch::RockRidge), true}})) return;
    document_->SetIsoLevel(1);
    document_->SetNameCase(1);
}

void TISOMakerForm::XBOXDVDimage1Click() {
    (void)NewWithSwitches(
        {{S(FileSystemSwitch::Xbox), true}, {S(FileSystemSwitch::Iso9660), false}, {S(FileSystemSwitch::Udf), false}});
}

void TISOMakerForm::PSP1Click() {
    (void)NewWithSwitches({{S(FileSystemSwitch::Iso9660), true},
                           {S(FileSystemSwitch::Psp), true},
                           {S(FileSystemSwitch::Joliet), false},
                           {S(FileSystemSwitch::Udf), false},
                           {S(FileSystemSwitch::Xbox), false},
                           {S(FileSystemSwitch::RockRidge), false}});
}

EngineErrorCode TISOMakerForm::RunIsoSave(QString& target) {
    TISOSaveForm form(this, language_, *document_, target, isoNameQuestion);
    (void)form.exec();
    target = form.TargetName();
    return form.NameQuestionCancelled() ? kErrCancelled : form.ImageResult();
}

EngineErrorCode TISOMakerForm::RunUifSave(const QString& path, const std::string& password, int level, bool keepKey) {
    if (!uifSave_) return kErrFailed;
    return uifSave_(path, password, level, keepKey);
}

TISOMakerForm::ContentOffer TISOMakerForm::SavedContentOffer() const {
    // The user answered the offer when the image was opened, or made it a
    // DVD-Video image: the file saved from it is taken the same way.
    if (document_->IsDvdVideo()) return ContentOffer::kDvdVideo;
    if (document_->HoldsDvdVideo() || document_->VideoCdKind() != 0) return ContentOffer::kGeneral;
    return ContentOffer::kAsk;
}

void TISOMakerForm::ReopenSaved(const QString& path, bool addRecent, const std::string& password) {
    // The saved file replaces the document, so what is shown is what the
    // file now holds; a reopen that fails keeps the old document and says
    // why. A protected UIF just written opens with the password it was
    // written with, never asking for it again.
    const ContentOffer offer = SavedContentOffer();
    if (!password.empty()) {
        const EngineErrorCode result = document_->OpenSavedImageFile(path.toStdString(), password);
        if (result != kErrSuccess) {
            if (result != kErrCancelled) ShowEngineError(result);
            return;
        }
        if (addRecent) AddRecentFile(path.toStdString());
        AttachImage(offer);
        return;
    }
    const DialogJobRunner::JobFactory factory = [this, &path](JobProgressSink sink) {
        return std::make_unique<OpenDocumentJob>(*document_, path.toStdString(), std::move(sink));
    };
    const auto ended = [this, addRecent, offer](DocumentJob& job, EngineErrorCode code) {
        // The file just saved is an image: a disk image in its place is no reopen.
        if (code == kErrSuccess && !static_cast<OpenDocumentJob&>(job).Opened().imageOpened) code = kErrNotImageFile;
        if (code != kErrSuccess) {
            if (code != kErrCancelled) ShowEngineError(code);
            return;
        }
        if (addRecent) AddRecentFile(static_cast<OpenDocumentJob&>(job).Path());
        AttachImage(offer);
    };
    (void)RunWindowJobAndWait(this, QString("Opening ..."), factory, ended);
}

bool TISOMakerForm::SaveThroughSaveAs(bool addRecent) {
    TCorvinSaveAsForm form(this, language_, static_cast<bool>(uifSave_));
    if (form.exec() != QDialog::Accepted) return false;
    QString path = form.ResultPath();
    EngineErrorCode result;
    if (form.Format() == TCorvinSaveAsForm::kUifFormat) {
        std::string password = form.UsePassword() ? form.TakePassword() : std::string();
        result = RunUifSave(path, password, form.CompressionLevel(), false);
        if (result == kErrSuccess) ReopenSaved(path, addRecent, password);
        explicit_bzero(password.data(), password.size());
        // The UIF dialog has shown its failure already.
        return result == kErrSuccess;
    } else {
        result = RunIsoSave(path);
    }
    if (result != kErrSuccess) {
        if (result != kErrCancelled) ShowSaveError(result);
        return false;
    }
    ReopenSaved(path, addRecent);
    return true;
}

bool TISOMakerForm::SaveToolButtonClick() {
    // The Video-CD and audio pages save their own documents (always under a
    // name asked for: a sheet with its BIN is written anew); the disk-image
    // page saves its own.
    if (const std::optional<bool> saved = SaveMediaDocument()) return *saved;
    if (const std::optional<bool> saved = SaveDiskDocument(false)) return *saved;
    if (CurrentPageKind() != kDataPage) return false;
    if (document_->IsDvdVideo()) {
        ExplainDvdVideoSave();
        return SaveDvdVideoAs();
    }
    if (!document_->IsModified()) return true;
    // Save As adds its file to the recent files; the Save of a new image
    // does not.
    if (document_->IsNewImage()) return SaveThroughSaveAs(false);
    const ContentOffer offer = SavedContentOffer();
    if (document_->IsUifImage() && uifSave_) {
        const EngineErrorCode result = RunUifSave({}, {}, -1, true);
        if (result == kErrSuccess) AttachImage(offer);
        return result == kErrSuccess;
    }
    // An image that holds DVD-Video is written anew only; the user hears why
    // before being asked for the new name.
    if (document_->HoldsDvdVideo()) ExplainDvdVideoSave();
    QString target;
    const EngineErrorCode result = RunIsoSave(target);
    if (result != kErrSuccess) {
        // A cancelled name question wrote nothing and says nothing.
        if (result != kErrCancelled) ShowSaveError(result);
        return false;
    }
    // An in-place save has read its file anew; a new file is opened now.
    if (!target.isEmpty()) ReopenSaved(target, false);
    else AttachImage(offer);
    return true;
}

bool TISOMakerForm::SaveAs1Click() {
    if (const std::optional<bool> saved = SaveMediaDocument()) return *saved;
    if (const std::optional<bool> saved = SaveDiskDocument(true)) return *saved;
    if (CurrentPageKind() != kDataPage) return false;
    if (document_->IsDvdVideo()) return SaveDvdVideoAs();
    return SaveThroughSaveAs(true);
}
