/*
 * Turns an image on disk into an audio CD or Video CD document and hands it to the main window.
 * The audio route takes only a path and shows no question of its own, so a false result lets the
 * caller try another way of opening. The Video CD route starts from the document the window
 * already holds, asks the user, then reads the same path again.
 */
#include "ui/main/media_open.h"

#include "document/audio_document.h"
#include "document/burner_look.h"
#include "document/document_prompts.h"
#include "document/image_document.h"
#include "document/vcd_document.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/vcd_track_add_form.h"
#include "ui/language/text_format.h"
#include "ui/main/main_window.h"

namespace {

// The four %s take the path, then the disc name three times, in the order of the list passed to
// FormatText in OfferVideoCd.
constexpr char kOfferText[] =
    "Quarnell has detected '%s' is a %s image file. \nDo you want to load it as %s image file? \n"
    "Click OK to try to load it as %s image file. \nClick Cancel to load it as general CD/DVD image file. \n";

}  // namespace

bool OpenAudioCdImage(TISOMakerForm& window, const std::string& path, DocumentPrompts* prompts) {
    // Both read the sheet before the general open, which asks the image's
    // questions: here only a password is asked.
    QuietPrompts quiet(prompts);
    if (!AudioCdDocument::IsAudioImage(path, &quiet)) return false;
    auto audio = AudioCdDocument::Open(path, &quiet);
    if (!audio) return false;
    // Ownership passes to the window here. The path joins the recent files only after both the
    // check and the open have succeeded.
    window.AttachAudioDocument(std::move(audio));
    window.AddRecentFile(path);
    return true;
}

bool OfferVideoCd(TISOMakerForm& window, DocumentPrompts* prompts) {
    const uint8_t kind = window.Document().VideoCdKind();
    if (kind == 0) return false;
    const std::string path = window.Document().Path();
    const char* name = kind == kSuperVideoCdKind ? "Super Video-CD" : "Video-CD";
    const std::string text =
        FormatText(window.String("95", kOfferText).toStdString(), kOfferText, {ShownImagePath(path), name, name, name});
    // Cancel still returns true: the question was asked, and false is kept for an image with no
    // Video CD.
    if (ShowMessageBox(&window, QMessageBox::Question, window.String("23", "Query"), QString::fromStdString(text),
                       QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return true;
    // The general open asked for the session already.
    QuietPrompts quiet(prompts);
    VideoCdDocument::OpenOutcome outcome;
    auto video = VideoCdDocument::Open(
        path,
        [&window](VcdScanJob& job) {
            // exec() blocks, so this callback returns only once the scan dialog has closed.
            auto form = TVCDTrackAddForm::CreateForSources(&window, window.Language(), job);
            form->exec();
        },
        &quiet, outcome);
    if (!video) return true;
    // A failed scan is reported, but the document is still attached below. scanIndex counts from
    // zero, so index 0 is shown as track 1.
    if (outcome.scanResult != 0) {
        const std::string failed = FormatText(window.String("93", "Track %d of VCD image file is invalid!").toStdString(),
                                              "Track %d of VCD image file is invalid!", {outcome.scanIndex + 1});
        ShowMessageBox(&window, QMessageBox::Critical, window.String("2", "ERROR"), QString::fromStdString(failed),
                       QMessageBox::Ok);
    }
    window.AttachVideoCdDocument(std::move(video));
    return true;
}
