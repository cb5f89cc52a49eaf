// The main window's side of the Video-CD and audio pages: the New commands,
// attaching a document to its page, tearing pages down when another page is
// shown, the close questions and the size gauge of those documents.
#include <QAction>
#include <QVBoxLayout>

#include <algorithm>

#include "document/audio_document.h"
#include "document/image_document.h"
#include "document/vcd_document.h"
#include "ui/language/text_format.h"
#include "ui/main/audio_page.h"
#include "ui/main/main_window.h"
#include "ui/main/vcd_page.h"

namespace {

constexpr uint64_t kAudioGaugeSectors = 360000;

QVBoxLayout* PageLayout(QWidget* group) {
    if (auto* layout = qobject_cast<QVBoxLayout*>(group->layout())) return layout;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

void TISOMakerForm::BuildMediaItems() {
    const std::pair<const char*, void (TISOMakerForm::*)()> items[] = {
        {"VideoCDimagefilebin1", &TISOMakerForm::VideoCDimagefilebin1Click},
        {"SuperVideoCDImage1", &TISOMakerForm::SuperVideoCDImage1Click},
        {"AudioCDImage1", &TISOMakerForm::AudioCDImage1Click},
    };
    for (const auto& [name, handler] : items) {
        if (QAction* item = findChild<QAction*>(name)) {
            item->setEnabled(true);
            connect(item, &QAction::triggered, this, handler);
        }
    }
    AddCloseQuestion({[this] { return videoCdPage_ && videoCdPage_->Document().IsModified(); },
                      [this] { return videoCdPage_ ? QString::fromStdString(videoCdPage_->Document().Path()) : QString(); },
                      [this] { return videoCdPage_ && videoCdPage_->SaveVideoCdImage(); }});
    audioQuestion_ = {[this] { return audioPanel_ && audioPanel_->Document().IsModified(); },
                      [this] { return audioPanel_ ? QString::fromStdString(audioPanel_->Document().Path()) : QString(); },
                      [this] { return audioPanel_ && audioPanel_->SaveAudioImage(); }};
    AddCloseQuestion(audioQuestion_);
}

int TISOMakerForm::AskToLeaveAudioPage() { return audioPanel_ ? AskQuestions({&audioQuestion_}) : kAnswerYes; }

void TISOMakerForm::VideoCDimagefilebin1Click() {
    if (AskToSave() == kAnswerCancel) return;
    AttachVideoCdDocument(std::make_unique<VideoCdDocument>(kVideoCdKind));
}

void TISOMakerForm::SuperVideoCDImage1Click() {
    if (AskToSave() == kAnswerCancel) return;
    AttachVideoCdDocument(std::make_unique<VideoCdDocument>(kSuperVideoCdKind));
}

void TISOMakerForm::AudioCDImage1Click() {
    // The audio document being replaced is asked about too: dropping it
    // unasked would lose the user's work.
    if (AskToSave() == kAnswerCancel) return;
    AttachAudioDocument(std::make_unique<AudioCdDocument>());
}

void TISOMakerForm::RemoveMediaPages(int kind) {
    // A page goes once the call that replaced it has returned: a page's own
    // command may be what replaces it. Playback stops now.
    if (audioPanel_) {
        audioPanel_->AudioStopBtnClick();
        audioPanel_->hide();
        audioPanel_->deleteLater();
        audioPanel_ = nullptr;
    }
    if (videoCdPage_ && kind != kVideoCdPage && kind != kSuperVideoCdPage) {
        // The ISO views let go of the disc with its page.
        document_->DropVideoCd(videoCdPage_->Document());
        videoCdPage_->hide();
        videoCdPage_->deleteLater();
        videoCdPage_ = nullptr;
    }
}

void TISOMakerForm::AttachVideoCdDocument(std::unique_ptr<VideoCdDocument> document) {
    if (!document) return;
    const int kind = document->Kind() == kSuperVideoCdKind ? kSuperVideoCdPage : kVideoCdPage;
    const std::string path = document->Path();
    // Search windows list nodes of the image the disc takes the place of.
    CloseSearchWindows();
    // The panel is built anew for each document.
    RemoveMediaPages(kDataPage);
    // The Video-CD disc takes the place of the window's image (whose save
    // question has been asked): the ISO views show and edit the disc's tree.
    document_->ShowVideoCd(*document);
    ShowPage(kind);
    videoCdPage_ = new VideoCdPage(*this, std::move(document), videoCdGroup_);
    PageLayout(videoCdGroup_)->addWidget(videoCdPage_);
    videoCdPage_->show();
    ShowVideoCdCaption(path);
    UpdateCapacityDisplay();
}

void TISOMakerForm::ShowVideoCdCaption(const std::string& path) {
    setWindowTitle(path.empty() ? String("1", "Quarnell Maker - New image file")
                                : QString::fromStdString(FormatText(String("94", "Quarnell Maker - %s").toStdString(),
                                                                    "Quarnell Maker - %s", {path})));
    titleMarked_ = false;
}

void TISOMakerForm::AttachAudioDocument(std::unique_ptr<AudioCdDocument> document) {
    if (!document) return;
    // Search windows list nodes of the image the audio disc takes the
    // place of: acting on one would reach a document no longer shown.
    CloseSearchWindows();
    ShowPage(kAudioPage);
    audioPanel_ = new AudioPage(*this, std::move(document), audioPage_);
    PageLayout(audioPage_)->addWidget(audioPanel_);
    audioPanel_->show();
    ShowAudioCaption();
    UpdateCapacityDisplay();
}

void TISOMakerForm::ShowAudioCaption() {
    setWindowTitle(String("132", "Quarnell Maker - Audio Image File"));
    titleMarked_ = false;
}

std::optional<bool> TISOMakerForm::SaveMediaDocument() {
    if (audioPanel_ && CurrentPageKind() == kAudioPage) return audioPanel_->SaveAudioImage();
    if (videoCdPage_ && CurrentPageKind() == kDataPage) return videoCdPage_->SaveVideoCdImage();
    return std::nullopt;
}

bool TISOMakerForm::MediaCapacity(CapacityView& view, bool& modified) {
    if (audioPanel_ && CurrentPageKind() == kAudioPage) {
        const AudioCdDocument& document = audioPanel_->Document();
        const uint64_t sectors = document.TotalSectors();
        view.shown = true;
        view.limitText = String("91", "Max. 700M");
        view.sizeText = QString::fromStdString(FormatText(String("3", "Total Size: %dM").toStdString(),
                                                          "Total Size: %dM",
                                                          {sectors * AudioCdDocument::kSectorBytes / 1048576}));
        view.maximum = static_cast<int>(kAudioGaugeSectors);
        view.position = static_cast<int>(std::min(sectors, kAudioGaugeSectors));
        modified = document.IsModified();
        audioPanel_->UpdatePlayPosition();
        return true;
    }
    if (videoCdPage_ && CurrentPageKind() == kDataPage) {
        const VideoCdDocument& document = videoCdPage_->Document();
        ImageFigures figures{};
        // A save or burn of the disc holds it: the gauge waits for the next tick.
        if (!document.TryRead([&] {
                figures = {document.UsedSectors(), VideoCdDocument::kRawSectorBytes, document.IsModified()};
            }))
            return true;
        view = DataImageCapacity(figures, [this](const char* id, const char* english) { return String(id, english); });
        modified = figures.modified;
        return true;
    }
    return false;
}
