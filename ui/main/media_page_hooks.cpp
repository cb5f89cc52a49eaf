/*
 * Supplies the default dialogs behind the hooks the media pages call. Each function first finds
 * the main window from the widget it is given, since the dialogs need it as parent and for its
 * language. Without one, asking counts as cancelled, burning does nothing, and a job still runs
 * but without a dialog.
 */
#include "ui/main/media_page_hooks.h"

#include <QCheckBox>
#include <QRadioButton>

#include "ui/dialogs/audio_burn_form.h"
#include "ui/dialogs/convert_progress_form.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/vcd_burn_form.h"
#include "ui/main/main_window.h"

namespace {

TISOMakerForm* WindowOf(QWidget* parent) {
    // Null when parent is null or its top-level widget is not a TISOMakerForm, so callers must
    // check.
    return qobject_cast<TISOMakerForm*>(parent ? parent->window() : nullptr);
}

bool AskExtract(QWidget* parent, bool audio, bool hasSelection, MediaExtractChoice& choice) {
    TISOMakerForm* window = WindowOf(parent);
    if (!window) return false;
    TISOExtractForm form(window, window->Language(), hasSelection);
    if (audio) {
        form.OfferMp3(window->String("158", "Using MP3 encoder"));
    } else {
        // One track: the selected one.
        form.SelRadioButton->setEnabled(true);
        // With All disabled and this one checked, choice.all comes out false for a Video CD.
        form.SelRadioButton->setChecked(true);
        form.AllRadioButton->setEnabled(false);
    }
    // An accepted dialog with an empty folder counts as cancelled, and choice is left untouched.
    if (form.exec() != QDialog::Accepted || form.Folder().isEmpty()) return false;
    choice.folder = form.Folder().toStdString();
    choice.overwrite = form.OWCheckBox->isChecked();
    choice.mp3 = form.Mp3CheckBox != nullptr && form.Mp3CheckBox->isChecked();
    choice.all = form.AllRadioButton->isChecked();
    choice.openFolder = form.FolderCheckBox->isChecked();
    return true;
}

EngineErrorCode RunWithProgress(QWidget* parent, const MediaPageHooks::JobFactory& makeJob) {
    TISOMakerForm* window = WindowOf(parent);
    if (!window) {
        // The job gets an empty progress sink and runs within this call; a factory that yields no
        // job gives kErrFailed.
        std::unique_ptr<DocumentJob> job = makeJob({});
        return job ? job->Run() : kErrFailed;
    }
    TISOConvertProgressForm form(window, window->Language(), makeJob);
    form.exec();
    return form.ResultCode();
}

void BurnVideoCd(QWidget* parent, VideoCdDocument& document) {
    TISOMakerForm* window = WindowOf(parent);
    if (!window) return;
    TVCDBurnForm form(window, window->Language(), document);
    form.exec();
}

void BurnAudioCd(QWidget* parent, AudioCdDocument& document) {
    TISOMakerForm* window = WindowOf(parent);
    if (!window) return;
    TAudioBurnForm form(window, window->Language(), document);
    form.exec();
}

}  // namespace

MediaPageHooks& MediaHooks() {
    // Built on the first call and returned by reference, so a replaced hook stays in force for
    // later callers. The initialisers must follow the field order of MediaPageHooks.
    static MediaPageHooks hooks{AskExtract, RunWithProgress, BurnVideoCd, BurnAudioCd};
    return hooks;
}
