/*
 * Runs burns and erases as document jobs, turning the burner's callbacks into job progress and
 * prompts and its result into an engine code. A burn settles the media and the drive's
 * availability, then vets an image file or compilation, and after that fills one BurnSettings that
 * the chosen source is attached to. The adapters around a document live on the stack of that
 * branch, so the burner must run before the branch ends. A cancel travels two ways: through the
 * job's flag handed to the burner, and through RequestCancel on the document being read.
 */
#include "document/disc_burn_job.h"

#include <string.h>

#include <functional>
#include <memory>
#include <optional>

#include "containers/corvin_file.h"
#include "containers/cue_file.h"
#include "containers/image_factory.h"
#include "containers/uif_image_file.h"
#include "containers/uif_writer.h"
#include "document/audio_document.h"
#include "document/image_document.h"
#include "document/vcd_document.h"
#include "media/audio_control.h"
#include "media/dvd_control.h"
#include "media/vcd_burn_source.h"
#include "media/vcd_control.h"
#include "optical/burn_compilation.h"
#include "optical/burn_job.h"

namespace {

// The burner's events as job events and prompts.
class PromptedBurnEvents : public BurnEvents {
public:
    PromptedBurnEvents(DocumentPrompts* prompts, std::function<void(const JobProgress&)> step)
        : prompts_(prompts), step_(std::move(step)) {}
    void Progress(uint64_t done, uint64_t total) override { step_({JobPhase::Burning, done, total, {}}); }
    void Formatting() override { step_({JobPhase::Formatting, 0, 0, {}}); }
    void Closing() override { step_({JobPhase::Closing, 0, 0, {}}); }
    // Without prompts the answer is no password. The prompt writes into a fixed buffer whose last
    // byte is forced to zero, so building the string cannot run past its end; the buffer is wiped
    // whether or not a password was given, which leaves the caller's string as the copy to look
    // after.
    bool Password(uint32_t failedTries, std::string& password) override {
        if (prompts_ == nullptr) return false;
        char buffer[kDocumentPasswordBytes] = {};
        const bool given = prompts_->AskPassword(failedTries, buffer, sizeof(buffer));
        buffer[sizeof(buffer) - 1] = 0;
        if (given) password = buffer;
        explicit_bzero(buffer, sizeof(buffer));
        return given;
    }
    bool MissingPart(std::string& path) override { return prompts_ != nullptr && prompts_->LocateMissingPart(path); }
    // The missing prompts count as consent here, unlike in the two questions above, so a burn
    // without a front end is not held up by the warning.
    bool WriteOnceWarning() override { return prompts_ == nullptr || prompts_->ConfirmWriteOnceSession(); }

private:
    DocumentPrompts* prompts_;
    std::function<void(const JobProgress&)> step_;
};

// The Video CD's layout reported as Preparing events (the status line names
// the track file being written); everything else goes to the document's
// source as it is.
class ReportedPreparation : public Mode2TrackSource {
public:
    using Step = std::function<bool(const JobProgress&)>;
    // Holds the source by reference: it must outlive this wrapper.
    ReportedPreparation(Mode2TrackSource& source, Step step) : source_(source), step_(std::move(step)) {}
    // The burner's own events object is deliberately unused: the source gets a local one that
    // reports Preparing in its place. The cancel flag is passed on unchanged, which matters
    // because the step's answer is dropped in Events.
    int PrepareTracks(const char* workFolder, BurnEvents&, const std::atomic<bool>& cancel) override {
        Events events(step_);
        return source_.PrepareTracks(workFolder, events, cancel);
    }
    uint32_t TotalSectors() const override { return source_.TotalSectors(); }
    int TrackCount() const override { return source_.TrackCount(); }
    void TrackExtent(int track, uint32_t& first, uint32_t& length) const override {
        source_.TrackExtent(track, first, length);
    }
    uint32_t ReadBlocks(uint32_t first, uint8_t* buffer, uint32_t count) override {
        return source_.ReadBlocks(first, buffer, count);
    }
    void Finish() override { source_.Finish(); }

private:
    class Events : public BurnEvents {
    public:
        explicit Events(const Step& step) : step_(step) {}
        void Progress(uint64_t done, uint64_t total) override { step_({JobPhase::Preparing, done, total, item_}); }
        void Status(const std::string& text) override {
            // "Writing 'NAME' track": the item at hand.
            const size_t open = text.find('\'');
            const size_t close = text.rfind('\'');
            // The first and the last quote are taken, so a name with an apostrophe stays whole: in
            // "Writing 'IT'S' track" they stand at 8 and 13, and 4 characters from 9 give IT'S.
            // Text with no quote, or a single one, clears the item.
            item_ = open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : std::string();
            step_({JobPhase::Preparing, 0, 0, item_});
        }

    private:
        const Step& step_;
        // Kept from one Status to the next, so that the Progress events between them carry the
        // name of the file at hand.
        std::string item_;
    };

    Mode2TrackSource& source_;
    Step step_;
};

// A UIF's stored bytes checked against the digest it carries, before
// anything of it is written: the reader decodes a damaged stored block without
// a complaint, and the disc would hold the damage. step is told the bytes
// checked of their total, and says whether to go on.
EngineErrorCode CheckUifDigest(const std::string& path, std::function<bool(uint64_t, uint64_t)> step) {
    // Captures nothing; the step travels through the user pointer and is cast back to exactly the
    // type whose address is passed below. The callback gives total before done, the step takes
    // done before total.
    const UIFProgressCallback bridge = [](void* user, uint64_t total, uint64_t done) -> uint8_t {
        return (*static_cast<std::function<bool(uint64_t, uint64_t)>*>(user))(done, total) ? 1 : 0;
    };
    // A difference, and also a value outside the listed cases, leaves the switch and counts as a
    // mismatch, so doubt never ends in success.
    switch (CheckUIFDigest(path.c_str(), bridge, &step)) {
    case CorvinUIFFile::DigestCheck::kMatches: return kErrSuccess;
    case CorvinUIFFile::DigestCheck::kStopped: return kErrCancelled;
    case CorvinUIFFile::DigestCheck::kUnread: return kErrReadImageData;
    case CorvinUIFFile::DigestCheck::kDiffers: break;
    }
    return kErrImageDigestMismatch;
}

// The sense bytes are copied even when no failure was reported; read them only when senseGiven is
// set.
FailedDriveCommand CommandOf(const BurnFailedCommand& failed) {
    FailedDriveCommand command;
    command.present = failed.present;
    command.name = failed.name;
    command.lba = failed.lba;
    command.senseGiven = failed.sense.Failed();
    command.senseKey = failed.sense.key;
    command.asc = failed.sense.asc;
    command.ascq = failed.sense.ascq;
    return command;
}

}  // namespace

EngineErrorCode DiscBurnJob::Execute() {
    // The result is stored back because the CUE test below compares it with the CD media.
    if (options_.media == kMediaLookFirst) options_.media = LookAtDisc(options_.drive).media;
    if (DriveInUse(options_.drive)) return kErrRecorderInUse;
    const bool media = options_.videoCd != nullptr || options_.audioCd != nullptr;
    if (options_.compilation == nullptr && !media) {
        // Made for its type alone: the burner is later given the path, not this object, which is
        // freed at the end of the block.
        std::unique_ptr<CorvinFile> probe(CreateImageFile(options_.imagePath.c_str(), 0));
        if (!probe) {
            problem_ = DiscJobProblem::UnknownImage;
            return kErrNotImageFile;
        }
        const bool cue = dynamic_cast<CorvinCUEFile*>(probe.get()) != nullptr;
        if (cue && options_.media != kMediaCdR && options_.media != kMediaCdRw) {
            problem_ = DiscJobProblem::CueNeedsCd;
            return kErrFailed;
        }
        // The check reads the whole file: Preparing events, in bytes.
        const bool uif = dynamic_cast<CorvinUIFFile*>(probe.get()) != nullptr ||
                         dynamic_cast<CorvinUIFImageFile*>(probe.get()) != nullptr;
        if (uif) {
            const EngineErrorCode digest = CheckUifDigest(options_.imagePath, [this](uint64_t done, uint64_t total) {
                // Report answers true to stop, the check's step answers true to go on, hence the
                // negation.
                return !Report({JobPhase::Preparing, done, total, options_.imagePath});
            });
            if (digest != kErrSuccess) return digest;
        }
    }
    if (options_.compilation != nullptr) {
        // Nothing read from a UIF's damaged bytes goes onto the disc: the
        // open image is checked (once for each open) before the write.
        const EngineErrorCode digest = options_.compilation->WithControl([this](QuarnellControl& control) {
            const CancelWatch watch(options_.compilation->cancelReach_, control);
            return options_.compilation->CheckUifDigestLocked();
        });
        if (digest != kErrSuccess) return digest;
    }
    // The source is accepted: the first event, before the drive is written.
    if (Report({JobPhase::Burning, 0, 0, options_.imagePath})) return kErrCancelled;
    BurnSettings settings;
    settings.drive = options_.drive;
    settings.maxTransfer = options_.maxTransfer;
    settings.imagePath = options_.imagePath;
    settings.testWrite = options_.testWrite;
    settings.finalize = options_.finalize;
    settings.mode1 = options_.mode1;
    settings.writeSpeed = options_.writeSpeed;
    settings.dvdPadding = options_.dvdPadding;
    settings.ringBytes = options_.ringBytes;
    settings.append = options_.append;
    settings.workFolder = options_.workFolder;
    // The burner's events carry no path, so it is filled in here. Report's answer is not used: the
    // burner learns of a cancel from CancelFlag().
    PromptedBurnEvents events(prompts_, [this](JobProgress event) {
        event.currentPath = options_.imagePath;
        Report(event);
    });
    // Stays a failure unless burn() gets to run.
    int burned = kBurnFailed;
    // Takes settings by reference, so a source attached just before the call is seen by the
    // BurnJob built inside. The failed command is kept whatever the result.
    const auto burn = [&] {
        BurnJob job(settings, events, CancelFlag());
        job.Execute();
        failed_ = CommandOf(job.FailedCommand());
        burned = job.Result();
    };
    if (options_.videoCd != nullptr) {
        // The disc is laid out as it burns: its tree must not be read meanwhile.
        std::lock_guard hold(*options_.videoCd->lock_);
        const CancelWatch watch(options_.videoCd->cancelReach_, *options_.videoCd->control_);
        VcdBurnSource source(*options_.videoCd->control_);
        ReportedPreparation reported(source, [this](const JobProgress& event) { return Report(event); });
        // Points at a local of this block, as do the objects behind it, so burn() has to be called
        // here while the lock is held.
        settings.mode2Tracks = &reported;
        burn();
    } else if (options_.audioCd != nullptr) {
        settings.audioDisc = options_.audioCd->control_.get();
        // Cleared so that a name left by an earlier burn is not taken for one of this burn.
        options_.audioCd->control_->unreadFile.clear();
        burn();
    } else if (options_.compilation != nullptr) {
        // The code the lambda returns is a formality; the outcome comes out through burned.
        options_.compilation->WithControl([&](QuarnellControl& control) {
            const CancelWatch watch(options_.compilation->cancelReach_, control);
            // A DVD-Video document lays its files out where its IFOs say.
            DocumentCompilation plain(control);
            std::optional<DvdCompilation> dvd;
            if (auto* video = dynamic_cast<TCorvinDVDControl*>(&control)) dvd.emplace(*video);
            // The optional keeps the DVD adapter alive through burn(). The cast gives both arms of
            // the conditional the common base pointer type.
            settings.compilation = dvd ? static_cast<BurnCompilation*>(&*dvd) : &plain;
            burn();
            return kErrSuccess;
        });
    } else {
        burn();
    }
    // This result has no engine code, so it is translated before the cast below.
    if (burned == kBurnCueSessions) {
        problem_ = DiscJobProblem::CueSessions;
        return kErrFailed;
    }
    return static_cast<EngineErrorCode>(burned);
}

// An audio disc and an image file have no request here; for them the flag given to BurnJob carries
// the cancel.
void DiscBurnJob::Cancelled() {
    if (options_.compilation) options_.compilation->RequestCancel();
    if (options_.videoCd) options_.videoCd->RequestCancel();
}

EngineErrorCode DiscEraseJob::Execute() {
    // Must come before the erasable test, which needs the real media and not the look-first
    // marker.
    if (media_ == kMediaLookFirst) media_ = LookAtDisc(drive_).media;
    if (DriveInUse(drive_)) return kErrRecorderInUse;
    if (!IsErasable(media_)) {
        problem_ = DiscJobProblem::NoErasableDisc;
        return kErrFailed;
    }
    Report({JobPhase::Erasing, 0, 0, {}});
    BurnSettings settings;
    settings.drive = drive_;
    settings.erase = true;
    // The plain base class: the burner's events are not forwarded, so the Erasing event above is
    // the one this method reports.
    BurnEvents events;
    BurnJob job(settings, events, CancelFlag());
    job.Execute();
    failed_ = CommandOf(job.FailedCommand());
    return static_cast<EngineErrorCode>(job.Result());
}
