/*
 * Packs an image file into a new UIF file and gives it the target name as the last step. The two
 * writers differ in where the key comes from: each fills the options and hands them to Pack, which
 * stages the output, runs the UIF writer and turns its result into an engine code.
 */
#include "document/uif_save.h"

#include <string.h>

#include "containers/corvin_file.h"
#include "containers/uif_file.h"
#include "containers/uif_writer.h"
#include "byteio/staged_file.h"

// Leaves room for the terminating null that strcpy adds: 31 characters need 32 bytes.
static_assert(kUifPasswordMaxLength < kUifPasswordSize);

namespace {

using Step = std::function<bool(uint64_t, uint64_t)>;

// A true from step means stop, but the writer stops on zero, so the answer is inverted; total and
// done also change places.
uint8_t UifStep(void* user, uint64_t total, uint64_t done) {
    return (*static_cast<const Step*>(user))(done, total) ? 0 : 1;
}

// Packs image into target with the options' key.
EngineErrorCode Pack(const std::string& image, const std::string& target, UIFSaveOptions& options, const Step& step) {
    CorvinFile source;
    StagedFile staged(target);
    CorvinFile output;
    bool written = false;
    if (!staged.Prepare() && !staged.RefusedLink().empty()) return kErrTargetLink;
    if (!staged.TempPath().empty() && source.Open(image.c_str(), "rb") && output.Create(staged.DescriptorPath().c_str())) {
        options.progress = UifStep;
        options.progressUser = const_cast<Step*>(&step);
        written = WriteUIFImage(&source, &output, options);
    } else {
        options.result = kUifWriteNoSource;
    }
    explicit_bzero(options.password, sizeof(options.password));
    explicit_bzero(&options.preparedKeys, sizeof(options.preparedKeys));
    output.Close();
    if (!written) return options.result == kUifWriteCancelled ? kErrCancelled : kErrWriteImageFile;
    // A late write error can show up only at close, and must keep the staged file from being
    // committed.
    if (output.closeError != 0) return kErrWriteImageFile;
    return staged.Commit() == 0 ? kErrSuccess : kErrWriteFile;
}

}  // namespace

EngineErrorCode WriteUifFromImage(const std::string& image, const std::string& target, const char* password,
                                  const Step& step) {
    if (password != nullptr && strlen(password) > kUifPasswordMaxLength) return kErrFailed;
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    // A null or empty password leaves the flag clear, so the file is written without a key.
    if (password != nullptr && *password != 0) {
        options.flags |= 1;
        strcpy(options.password, password);
    }
    return Pack(image, target, options, step);
}

bool IsOpenedUif(const CorvinFile* file) { return dynamic_cast<const CorvinUIFFile*>(file) != nullptr; }

EngineErrorCode WriteUifLike(const std::string& image, const std::string& target, const CorvinFile& opened,
                             const Step& step) {
    const auto* uif = dynamic_cast<const CorvinUIFFile*>(&opened);
    if (uif == nullptr) return kErrFailed;
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    if (uif->passwordSet) {
        options.flags |= 1;
        options.preparedKeys = uif->PasswordKeys();
        options.keysPrepared = 1;
    }
    return Pack(image, target, options, step);
}
