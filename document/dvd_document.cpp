// The image document's DVD-Video content: the engine's DVD-Video document
// in the control's place, made from a VIDEO_TS folder or opened from an
// image, and the test that keeps a DVD-Video image file from being saved in
// place whichever way it was opened; beside it, the Video-CD kind of an
// opened BIN/CUE image, which a window offers to take as a Video CD.
#include <memory>

#include "document/image_document.h"
#include "media/dvd_control.h"
#include "media/vcd_control.h"

EngineErrorCode ImageDocument::NewDvdVideo(const std::string& videoTsIfo, const JobStep& step) {
    // The folder is walked without the document's lock, as an open reads its
    // file: the window goes on showing the old content meanwhile.
    std::lock_guard opening(openLock_);
    auto fresh = std::make_unique<TCorvinDVDControl>();
    const int made = fresh->NewFromVideoTS(videoTsIfo, [&step](uint64_t done, uint64_t total, const std::string& path) {
        return step && step({JobPhase::Adding, done, total, path});
    });
    return TakeReadControl(std::move(fresh), static_cast<EngineErrorCode>(made), videoTsIfo, step);
}

namespace {

// The file opened once more, after the open that made the plain content: the
// password that open took is tried before anyone is asked again, and a save
// it undid (undone) is still told, since this open finds nothing left to undo.
int OpenDvdControl(PromptedQuery& query, bool undone,
                   const std::function<int(TCorvinDVDControl&)>& read, std::unique_ptr<TCorvinDVDControl>& control) {
    control = std::make_unique<TCorvinDVDControl>();
    query.reuseOnce = true;
    const int opened = read(*control);
    query.reuseOnce = false;
    control->NoteUpdateUndone(undone);
    return opened;
}

}  // namespace

EngineErrorCode ImageDocument::OpenDvdVideo(const std::string& path, const JobStep& step) {
    // Read without the document's lock, as any open: the window goes on
    // showing the general image meanwhile.
    std::lock_guard opening(openLock_);
    bool undone = false;
    {
        std::lock_guard hold(lock_);
        undone = control_->Image().interruptedUpdateUndone;
    }
    std::unique_ptr<TCorvinDVDControl> fresh;
    const int opened = OpenDvdControl(query_, undone, [&](TCorvinDVDControl& control) {
        return ReadImageInto(control, path, step, [&] { return control.OpenImage(path.c_str(), 0, AnswerImageQuery, &query_); });
    }, fresh);
    return TakeReadControl(std::move(fresh), static_cast<EngineErrorCode>(opened), path, step);
}

EngineErrorCode ImageDocument::ReopenAsDvdVideoLocked(const std::string& path) {
    std::unique_ptr<TCorvinDVDControl> fresh;
    const bool undone = control_->Image().interruptedUpdateUndone;
    if (const int opened = OpenDvdControl(query_, undone, [&](TCorvinDVDControl& control) {
            return control.OpenImage(path.c_str(), 0, AnswerImageQuery, &query_);
        }, fresh))
        return static_cast<EngineErrorCode>(opened);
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

void ImageDocument::NoteOfferedContentLocked() {
    // Read once per open: the tests read the IFO's and the Video-CD
    // structure files' first bytes from the image.
    const bool opened = !showsDisc_ && control_->ImageFile() && !control_->IsNewDocument();
    dvdVideoFile_ = opened && IsDVDVideoImage(*control_);
    videoCdKind_ = 0;
    if (opened && !DetectVideoCDKind(control_.get(), videoCdKind_)) videoCdKind_ = 0;
}

uint8_t ImageDocument::VideoCdKind() const {
    std::lock_guard hold(lock_);
    return videoCdKind_;
}
