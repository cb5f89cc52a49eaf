#include "ui/main/media_open.h"

#include "document/audio_document.h"
#include "document/vcd_document.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/vcd_track_add_form.h"
#include "ui/language/text_format.h"
#include "ui/main/main_window.h"

MediaOpenResult OpenMediaImage(TISOMakerForm& window, const std::string& path, DocumentPrompts* prompts) {
    if (AudioCdDocument::IsAudioImage(path, prompts)) {
        if (auto audio = AudioCdDocument::Open(path, prompts)) {
            window.AttachAudioDocument(std::move(audio));
            window.AddRecentFile(path);
            return MediaOpenResult::kOpened;
        }
    }
    VideoCdDocument::OpenOutcome outcome;
    auto video = VideoCdDocument::Open(
        path,
        [&window](VcdScanJob& job) {
            auto form = TVCDTrackAddForm::CreateForSources(&window, window.Language(), job);
            form->exec();
        },
        prompts, outcome);
    if (outcome.code == kErrCancelled) return MediaOpenResult::kCancelled;
    if (!video) return MediaOpenResult::kNotMedia;
    if (outcome.scanResult != 0) {
        const std::string text = FormatText(window.String("93", "Track %d of VCD image file is invalid!").toStdString(),
                                            "Track %d of VCD image file is invalid!", {outcome.scanIndex + 1});
        ShowMessageBox(&window, QMessageBox::Critical, window.String("2", "ERROR"), QString::fromStdString(text),
                       QMessageBox::Ok);
    }
    window.AttachVideoCdDocument(std::move(video));
    window.AddRecentFile(path);
    return MediaOpenResult::kOpened;
}
