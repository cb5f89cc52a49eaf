#include "boot/floppy_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byteio/engine_error.h"

namespace {

constexpr size_t kBlock = 512;
// The image file could not be created.
constexpr int kTargetNotCreated = 28;
constexpr uint64_t kFloppySizes[] = {1228800, 1474560, 2949120};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool SourceSize(int fd, uint64_t* size) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) return ::ioctl(fd, BLKGETSIZE64, size) == 0;
    if (!S_ISREG(st.st_mode)) return false;
    *size = uint64_t(st.st_size);
    return true;
}

}  // namespace

int ReadFloppyImageNT(const std::string& source, const std::string& target, FloppyReadProgress progress,
                      void* user, const std::atomic<bool>* cancel) {
    const std::string device = source.empty() ? kDefaultFloppyDevice : source;
    Fd in(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return kErrFailed;
    uint64_t size = 0;
    if (!SourceSize(in.get(), &size)) return kErrNoDiscInDrive;
    bool known = false;
    for (uint64_t floppy : kFloppySizes) known = known || size == floppy;
    if (!known) return kErrInvalidDiskFormat;
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return kTargetNotCreated;

    int result = kErrSuccess;
    uint8_t block[kBlock];
    for (uint64_t done = 0; done < size; done += kBlock) {
        if (cancel && cancel->load()) {
            result = kErrFailed;
            break;
        }
        if (::pread(in.get(), block, kBlock, off_t(done)) != ssize_t(kBlock) ||
            ::write(out.get(), block, kBlock) != ssize_t(kBlock)) {
            result = kErrReadImageFile;
            break;
        }
        if (progress) progress(user, done + kBlock, size);
    }
    if (result == kErrSuccess && ::fsync(out.get()) != 0) result = kErrReadImageFile;
    ::close(out.release());
    if (result != kErrSuccess) ::unlink(target.c_str());
    return result;
}
