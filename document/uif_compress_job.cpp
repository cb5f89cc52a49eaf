/*
 * Compresses one image into a UIF file on the job's thread. Execute first decides who reads the
 * source: the writer itself, by path, for a track image, or a reader object opened here for
 * anything else. It then writes into a staged file, wipes the password copies, and commits only
 * after a clean write and close. outcome_ records the reason beside the returned engine code.
 */
#include "document/uif_compress_job.h"

#include <string.h>

#include <memory>

#include "containers/corvin_file.h"
#include "containers/cue_file.h"
#include "containers/daa_group.h"
#include "containers/image_factory.h"
#include "containers/uif_writer.h"
#include "document/uif_save.h"
#include "byteio/staged_file.h"

namespace {

struct StepBridge {
    std::function<bool(uint64_t, uint64_t)> step;
};

// The writer passes total before done, while the bridge takes done first.
uint8_t Step(void* user, uint64_t total, uint64_t done) {
    // 0 stops the writer.
    return static_cast<StepBridge*>(user)->step(done, total) ? 1 : 0;
}

}  // namespace

UifCompressJob::~UifCompressJob() {
    // The job's thread uses the members, the password among them, so it has to end before they are
    // wiped and destroyed.
    Wait();
    explicit_bzero(password_.data(), password_.size());
}

bool UifCompressJob::SetPassword(const std::string& password) {
    if (password.size() > kUifPasswordMaxLength) return false;
    // Wiped before the assignment, which may release the old buffer with its text.
    explicit_bzero(password_.data(), password_.size());
    password_ = password;
    return true;
}

EngineErrorCode UifCompressJob::Execute() {
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    std::unique_ptr<CorvinFile> source(CreateImageFile(source_.c_str(), 0));
    CorvinFile* reader = nullptr;
    if (dynamic_cast<CorvinCUEFile*>(source.get()) != nullptr) {
        // The writer reads the track image and its companions itself.
        source.reset();
        // A path of exactly the buffer's size is refused too, because strcpy also writes the
        // closing zero.
        if (source_.size() >= sizeof(options.sourcePath)) {
            outcome_ = kNoSource;
            return kErrOpenFile;
        }
        strcpy(options.sourcePath, source_.c_str());
    } else {
        // Only a DAA image keeps the factory's reader; anything else, even a file the factory
        // could not open, is read as plain bytes.
        if (!source || !IsDAAImage(source_.c_str(), nullptr)) source = std::make_unique<CorvinFile>();
        if (!source->Open(source_.c_str(), "rb")) {
            outcome_ = kNoSource;
            return kErrOpenFile;
        }
        reader = source.get();
    }
    StagedFile staged(target_);
    CorvinFile output;
    if (!staged.Prepare() || !output.Create(staged.DescriptorPath().c_str())) {
        outcome_ = kNoTarget;
        if (staged.RefusedLink().empty()) return kErrCreateFile;
        AddLinkRefusal(staged.RefusedLink());
        return kErrTargetLink;
    }
    if (!password_.empty()) {
        options.flags |= 1;
        strcpy(options.password, password_.c_str());
    }
    explicit_bzero(password_.data(), password_.size());
    // Report answers true to stop, the step true to go on, hence the negation.
    StepBridge bridge{[this](uint64_t done, uint64_t total) {
                          return !Report({JobPhase::Converting, done, total, target_});
                      }};
    options.progress = Step;
    options.progressUser = &bridge;
    const bool written = WriteUIFImage(reader, &output, options);
    explicit_bzero(options.password, sizeof(options.password));
    explicit_bzero(&options.preparedKeys, sizeof(options.preparedKeys));
    output.Close();
    if (!written) {
        // Tested first, so a cancel is not reported as a failure; outcome_ keeps its earlier
        // value.
        if (options.result == kUifWriteCancelled || CancelRequested()) return kErrCancelled;
        outcome_ = options.result == kUifWriteSourceRead || options.result == kUifWriteDataFile ? kReadFailed
                   : options.result == kUifWriteDigest                                            ? kDigestFailed
                   : options.result == kUifWriteNoSource || options.result == kUifWriteNoDescriptor ? kNoSource
                                                                                                     : kOther;
        return kErrWriteImageFile;
    }
    // A close error skips the commit, so an incomplete file does not replace the target.
    if (output.closeError != 0 || staged.Commit() != 0) {
        outcome_ = kNoTarget;
        return kErrWriteFile;
    }
    outcome_ = kOk;
    return kErrSuccess;
}
