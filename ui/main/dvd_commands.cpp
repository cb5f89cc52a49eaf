// The window's DVD-Video commands: New from a VIDEO_TS folder (a window job),
// the offer to take an opened DVD-Video image as one (its page, kind 5), and
// its Save, which always writes a new file laid out from the IFO headers.
#include <QAction>
#include <QFileDialog>

#include "document/burner_look.h"
#include "document/image_document.h"
#include "document/open_document.h"
#include "ui/dialogs/iso_save_form.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"

namespace {

constexpr char kOfferText[] =
    "Quarnell has detected '%s' is a DVD Video image file. \nDo you want to load it DVD Video image file? \n"
    "Click OK to try to load it as DVD Video image file. \nClick Cancel to load it as general CD/DVD image file. \n";

QString AskVideoTsIfo(QWidget* owner) {
    QFileDialog dialog(owner, "Please Select IFO File");
    dialog.setObjectName("DVDNewDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter("DVD IFO File(VIDEO_TS.IFO) (VIDEO_TS.IFO)");
    dialog.setDefaultSuffix("ifo");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace

void TISOMakerForm::BuildDvdCommands() {
    if (QAction* item = findChild<QAction*>("DVDVideoimage1")) {
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, &TISOMakerForm::DVDVideoimage1Click);
    }
}

void TISOMakerForm::DVDVideoimage1Click() {
    const QString ifo = dvdIfoQuestion ? dvdIfoQuestion(this) : AskVideoTsIfo(this);
    if (ifo.isEmpty() || AskToSave() == kAnswerCancel) return;
    CloseSearchWindows();
    // The folder's files are read on a worker, behind a box with Cancel; a
    // cancel or a failure leaves the image that was open.
    (void)RunWindowJob(
        this, QString("Adding ..."),
        [this, path = ifo.toStdString()](JobProgressSink sink) {
            return std::make_unique<DvdVideoNewJob>(*document_, path, std::move(sink));
        },
        [this](DocumentJob&, EngineErrorCode code) {
            if (code == kErrSuccess) AttachImage();
            else if (code != kErrCancelled) ShowEngineError(code);
        });
}

void TISOMakerForm::OfferDvdVideo() {
    if (document_->IsDvdVideo()) {
        ShowDvdVideoPage();
        return;
    }
    if (!document_->HoldsDvdVideo()) return;
    const std::string text =
        FormatText(String("96", kOfferText).toStdString(), kOfferText, {ShownImagePath(document_->Path())});
    if (ShowMessageBox(this, QMessageBox::Question, String("23", "Query"), QString::fromStdString(text),
                       QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    OpenAsDvdVideo();
}

void TISOMakerForm::OpenAsDvdVideo() {
    const std::string path = document_->Path();
    // The image is read anew on a worker; one that does not open as
    // DVD-Video stays the general one. Whoever opened it goes on only after
    // this read: a verb's add and save work on what it gives.
    (void)RunWindowJobAndWait(
        this, QString("Opening ..."),
        [this, path](JobProgressSink sink) { return std::make_unique<DvdVideoOpenJob>(*document_, path, std::move(sink)); },
        [this](DocumentJob&, EngineErrorCode code) {
            if (code != kErrSuccess) return;
            ShowDvdVideoPage();
            ShowDocumentCaption();
            UpdateCapacityDisplay();
        });
}

void TISOMakerForm::ShowDvdVideoPage() {
    ShowPage(kDvdVideoPage);
    isoView_->ShowBootState(document_->IsBootable());
}

void TISOMakerForm::ExplainDvdVideoSave() {
    ShowMessageBox(this, QMessageBox::Information, String("23", "Query"),
                   QString::fromStdString(ErrorMessageText(language_, kErrDvdVideoInPlace)), QMessageBox::Ok);
}

bool TISOMakerForm::SaveDvdVideoAs() {
    // Its files go where the IFO headers say, so it is always written anew.
    QString target = isoNameQuestion ? isoNameQuestion(this) : AskIsoFileName(this, language_);
    if (target.isEmpty()) return false;
    const EngineErrorCode result = RunIsoSave(target);
    if (result != kErrSuccess) {
        if (result != kErrCancelled) ShowEngineError(result);
        return false;
    }
    ReopenSaved(target, true);
    return true;
}
