/*
 * Copies an image file onto a floppy at matching offsets, block by block. The target is opened and
 * measured first, then the image, and the first write waits until both sizes agree. A cancel or
 * error partway leaves the blocks already written on the target.
 */
#include "boot/floppy_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byteio/engine_error.h"
#include "platform/owned_fd.h"

namespace {

// The image file could not be opened.
constexpr int kImageNotOpened = 28;

}  // namespace

int WriteFloppyImageNT(const std::string& image, const std::string& device, FloppyReadProgress progress,
                       void* user, const std::atomic<bool>* cancel) {
    const std::string path = device.empty() ? FloppyDevicePath() : device;
    // O_EXCL on a block device fails while it is mounted or held.
    platform::OwnedFd out(::open(path.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC));
    if (out.Get() < 0) return kErrFailed;
    uint64_t size = 0;
    if (const int code = FloppyMediumSize(out.Get(), &size); code != kErrSuccess) return code;
    platform::OwnedFd in(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return kImageNotOpened;
    // Equal sizes also mean that each 512-byte read can be full; a shorter one counts as an error.
    if (uint64_t(st.st_size) != size) return kErrInvalidDiskFormat;

    uint8_t block[kFloppyBlockBytes];
    for (uint64_t done = 0; done < size; done += kFloppyBlockBytes) {
        if (cancel && cancel->load()) return kErrFailed;
        if (::pread(in.Get(), block, kFloppyBlockBytes, off_t(done)) != ssize_t(kFloppyBlockBytes) ||
            ::pwrite(out.Get(), block, kFloppyBlockBytes, off_t(done)) != ssize_t(kFloppyBlockBytes))
            return kErrReadImageFile;
        if (progress) progress(user, done + kFloppyBlockBytes, size);
    }
    // The writes may still sit in the system's cache, so success is reported only once fsync has
    // pushed them to the device.
    return ::fsync(out.Get()) == 0 ? kErrSuccess : kErrReadImageFile;
}
