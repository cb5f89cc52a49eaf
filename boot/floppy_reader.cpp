/*
 * Copies a floppy block by block into a staged file that takes the target's name at the end. The
 * source is opened and its size checked before staging starts, so an unsuitable source leaves the
 * target alone. Each failure or cancel returns before Commit.
 */
#include "boot/floppy_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include "byteio/engine_error.h"
#include "byteio/staged_file.h"
#include "platform/owned_fd.h"

namespace {

// The image file could not be created.
constexpr int kTargetNotCreated = 28;

}  // namespace

int ReadFloppyImageNT(const std::string& source, const std::string& target, FloppyReadProgress progress,
                      void* user, const std::atomic<bool>* cancel) {
    const std::string device = source.empty() ? FloppyDevicePath() : source;
    platform::OwnedFd in(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return kErrFailed;
    uint64_t size = 0;
    if (const int code = FloppyMediumSize(in.Get(), &size); code != kErrSuccess) return code;
    // The image appears only when whole: an old file of that name stays as
    // it was until then.
    StagedFile staged(target);
    if (!staged.Prepare()) return kTargetNotCreated;
    // A duplicate descriptor lets out close its own copy without closing the one staged holds.
    platform::OwnedFd out(::fcntl(staged.Descriptor(), F_DUPFD_CLOEXEC, 0));
    if (out.Get() < 0) return kTargetNotCreated;

    uint8_t block[kFloppyBlockBytes];
    // The accepted sizes are multiples of 512, so no short last block arises: 1,474,560 bytes make
    // 2880 full blocks.
    for (uint64_t done = 0; done < size; done += kFloppyBlockBytes) {
        if (cancel && cancel->load()) return kErrFailed;
        if (::pread(in.Get(), block, kFloppyBlockBytes, off_t(done)) != ssize_t(kFloppyBlockBytes) ||
            ::write(out.Get(), block, kFloppyBlockBytes) != ssize_t(kFloppyBlockBytes))
            return kErrReadImageFile;
        if (progress) progress(user, done + kFloppyBlockBytes, size);
    }
    return staged.Commit() == 0 ? kErrSuccess : kErrReadImageFile;
}
