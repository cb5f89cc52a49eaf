// The image document's disc of a drive: read apart from the document, so a
// reader nobody waits for any more touches nothing of it, then taken in under
// the lock without reading the disc again.
#include "document/image_document.h"

#include "containers/corvin_file.h"
#include "containers/image_factory.h"
#include "imagemodel/background_work.h"
#include "imagemodel/quarnell_control.h"
#include "media/dvd_control.h"
#include "media/vcd_control.h"
#include "optical/raw_cd_image_file.h"

EngineErrorCode ImageDocument::OpenDisc(const std::string& discPath, const JobStep& step) {
    std::lock_guard opening(openLock_);
    if (step && step({JobPhase::Opening, 0, 0, discPath})) return kErrCancelled;
    DiscRead read = ReadDisc(discPath, query_.prompts, step, [this](QuarnellControl* reading) { WatchCancel(reading); });
    return TakeDisc(std::move(read), discPath, step);
}

ImageDocument::DiscRead ImageDocument::ReadDisc(const std::string& discPath, DocumentPrompts* prompts,
                                                const JobStep& step, const ReadWatch& watch) {
    DiscRead read = ReadDiscAsking(discPath, prompts, step, watch);
    // The read's own query goes with this call: the disc asks nothing until
    // a document takes it and gives it its own.
    if (CorvinFile* file = read.control ? read.control->ImageFile() : nullptr) {
        file->queryCallback = nullptr;
        file->queryUser = nullptr;
    }
    return read;
}

ImageDocument::DiscRead ImageDocument::ReadDiscAsking(const std::string& discPath, DocumentPrompts* prompts,
                                                      const JobStep& step, const ReadWatch& watch) {
    DiscRead read;
    read.control = std::make_shared<QuarnellControl>();
    // A drive is named only by a whole block the device layer builds
    // (document/burner_look.h); shorter text in that shape would be read
    // past its end.
    if (!IsDevicePath(discPath.c_str()) || discPath.size() < kDevicePathBlockSize) return read;
    const auto readWatched = [&](QuarnellControl& reading, const std::function<int()>& open) {
        if (watch) watch(&reading);
        const EngineErrorCode code = ReadWatched(reading, discPath, step, open);
        if (watch) watch(nullptr);
        return code;
    };
    PromptedQuery query(prompts);
    read.result = OpenTryingGeneric(discPath, &query, read.control, [&](QuarnellControl& reading, int forceGeneric) {
        return readWatched(reading, [&] {
            return reading.OpenImage(discPath.c_str(), forceGeneric, AnswerImageQuery, &query);
        });
    });
    // A question given up ends the open: nothing opened because the user said so.
    if (query.declined) read.result = kErrCancelled;
    if (read.result != kErrSuccess || read.control->CancelRequested()) return read;
    // What the document offers for the disc is read here too: the looks
    // read the disc's own files. A DVD-Video disc is edited as one, its
    // files kept where its IFOs say; should that open fail, the plain one
    // is kept.
    QuarnellControl& plain = *read.control;
    read.dvdVideo = plain.ImageFile() && !plain.IsNewDocument() && IsDVDVideoImage(plain);
    if (plain.ImageFile() && !plain.IsNewDocument() && !DetectVideoCDKind(&plain, read.videoCdKind))
        read.videoCdKind = 0;
    if (!read.dvdVideo || plain.CancelRequested()) return read;
    auto dvd = std::make_shared<TCorvinDVDControl>();
    // The session chosen is asked again, as by any DVD-Video image's reopen.
    if (readWatched(*dvd, [&] { return dvd->OpenImage(discPath.c_str(), 0, AnswerImageQuery, &query); }) ==
        kErrSuccess) {
        dvd->NoteUpdateUndone(plain.Image().interruptedUpdateUndone);
        read.control = std::move(dvd);
    }
    return read;
}

EngineErrorCode ImageDocument::TakeDisc(DiscRead read, const std::string& discPath, const JobStep& step) {
    std::unique_lock hold(lock_);
    EngineErrorCode result = read.result;
    // Asked last under the lock, as by TakeReadControl.
    if (result == kErrSuccess && step && step({JobPhase::Opening, 1, 1, discPath})) result = kErrCancelled;
    if (result != kErrSuccess) {
        // Only a read that failed replaces the content, as OpenOrNew's does.
        if (result != kErrCancelled && read.control) (void)CloseAfterFailedOpenLocked(*read.control);
        hold.unlock();
        ProcessBackgroundWorkers().Start([old = std::move(read.control)]() mutable { old.reset(); });
        return result;
    }
    ProcessBackgroundWorkers().Start([old = std::move(control_)]() mutable { old.reset(); });
    control_ = std::move(read.control);
    if (CorvinFile* file = control_->ImageFile()) {
        file->queryCallback = AnswerImageQuery;
        file->queryUser = &query_;
    }
    showsDisc_ = false;
    dvdVideoFile_ = read.dvdVideo;
    videoCdKind_ = read.videoCdKind;
    folder_ = control_->Root();
    toldModified_ = control_->IsModified();
    Notify([](DocumentObserver& o) { o.DocumentReset(); });
    return kErrSuccess;
}
