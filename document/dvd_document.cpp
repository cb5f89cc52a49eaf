// The image document's DVD-Video content: the engine's DVD-Video document
// in the control's place, made from a VIDEO_TS folder or opened from an
// image, and the test that keeps a DVD-Video image file from being saved in
// place whichever way it was opened.
#include <memory>

#include "document/image_document.h"
#include "media/dvd_control.h"

EngineErrorCode ImageDocument::NewDvdVideo(const std::string& videoTsIfo) {
    std::lock_guard hold(lock_);
    auto fresh = std::make_unique<TCorvinDVDControl>();
    const int made = fresh->NewFromVideoTS(videoTsIfo);
    if (made != kErrSuccess) return static_cast<EngineErrorCode>(made);
    ReplaceControlLocked(std::move(fresh));
    return kErrSuccess;
}

namespace {

// The file opened once more, after the open that made plain: the password
// that open took is tried before anyone is asked again, and a save it undid
// is still told, since this open finds nothing left to undo.
int OpenDvdControl(const std::string& path, PromptedQuery& query, const QuarnellControl& plain,
                   std::unique_ptr<TCorvinDVDControl>& control) {
    control = std::make_unique<TCorvinDVDControl>();
    query.reuseOnce = true;
    const int opened = control->OpenImage(path.c_str(), 0, AnswerImageQuery, &query);
    query.reuseOnce = false;
    control->NoteUpdateUndone(plain.Image().interruptedUpdateUndone);
    return opened;
}

}  // namespace

EngineErrorCode ImageDocument::OpenDvdVideo(const std::string& path) {
    std::lock_guard hold(lock_);
    std::unique_ptr<TCorvinDVDControl> fresh;
    if (const int opened = OpenDvdControl(path, query_, *control_, fresh)) return static_cast<EngineErrorCode>(opened);
    ReplaceControlLocked(std::move(fresh));
    return kErrSuccess;
}

EngineErrorCode ImageDocument::ReopenAsDvdVideoLocked(const std::string& path) {
    std::unique_ptr<TCorvinDVDControl> fresh;
    if (const int opened = OpenDvdControl(path, query_, *control_, fresh)) return static_cast<EngineErrorCode>(opened);
    control_ = std::move(fresh);
    return kErrSuccess;
}

bool ImageDocument::IsDvdVideo() const {
    std::lock_guard hold(lock_);
    return !showsDisc_ && dynamic_cast<const TCorvinDVDControl*>(control_.get()) != nullptr;
}

bool ImageDocument::HoldsDvdVideo() const {
    std::lock_guard hold(lock_);
    return dvdVideoFile_;
}

void ImageDocument::NoteDvdVideoLocked() {
    // Read once per open: the test reads the IFO's first bytes from the image.
    dvdVideoFile_ = !showsDisc_ && control_->ImageFile() && !control_->IsNewDocument() && IsDVDVideoImage(*control_);
}
