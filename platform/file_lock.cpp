#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdint>
#include <chrono>
#include <thread>

namespace platform {

namespace {

// How often a waiting reader looks again.
constexpr int kRetryStepMs = 50;
// The lock covers one byte far past any real file's end rather than the whole
// file: emulators and other tools lock low byte ranges of disk images for
// their own sharing rules, and a whole-file lock of ours would look to them
// like a conflicting user. Every program of ours locks the same byte, which
// is all the exclusion needs.
constexpr off_t kLockByte = INT64_MAX - 1;
// Held shared by whoever attaches the file to a virtual drive, so that a
// refused update can say why.
constexpr off_t kAttachByte = INT64_MAX - 2;

}  // namespace

FileLock::~FileLock() { Release(); }

bool FileLock::OpenFor(const std::string& path, bool forWriting) {
    // Non-blocking so that a FIFO in the image's place cannot stall us. An
    // exclusive lock needs a description open for writing; a reader without
    // write access still takes its shared one.
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    const bool writable = fd >= 0;
    if (fd < 0 && !forWriting) fd = ::open(path.c_str(), O_RDONLY | flags);
    // A refused open keeps what is held: the shared lock, and the file as it
    // was when opened, which a later save is checked against.
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return false;
    }
    // Our own lock on the older description would stand in this one's way.
    Release();
    fd_ = fd;
    writable_ = writable;
    Stamp();
    return true;
}

namespace {

void StampOf(const struct stat& st, unsigned long long (&stamp)[5]) {
    stamp[0] = st.st_dev;
    stamp[1] = st.st_ino;
    stamp[2] = static_cast<unsigned long long>(st.st_size);
    stamp[3] = static_cast<unsigned long long>(st.st_mtim.tv_sec);
    stamp[4] = static_cast<unsigned long long>(st.st_mtim.tv_nsec);
}

}  // namespace

void FileLock::Stamp() {
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) StampOf(st, stamp_);
}

FileLock::Result FileLock::Set(short type, bool wait, int waitMs, long long byte) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    lock.l_len = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait ? waitMs : 0);
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return Result::kHeld;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return Result::kUnsupported;
        if (std::chrono::steady_clock::now() >= deadline) return Result::kBusy;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
    }
}

FileLock::Result FileLock::Share(const std::string& path, int waitMs) {
    if (!OpenFor(path, false)) return Result::kFailed;
    const Result r = Set(F_RDLCK, true, waitMs, kLockByte);
    if (r == Result::kBusy) Release();
    return r;
}

bool FileLock::StillNames(const std::string& path) const {
    if (fd_ < 0) return true;
    struct stat named{};
    if (::stat(path.c_str(), &named) != 0) return false;
    unsigned long long now[5];
    StampOf(named, now);
    return std::equal(std::begin(now), std::end(now), std::begin(stamp_));
}

FileLock::Result FileLock::Exclusive(const std::string& path) {
    // Our own shared lock would stand in the way of a second description.
    if ((fd_ < 0 || !writable_) && !OpenFor(path, true)) return Result::kFailed;
    return Set(F_WRLCK, false, 0, kLockByte);
}

void FileLock::Downgrade() {
    if (fd_ < 0) return;
    Set(F_RDLCK, false, 0, kLockByte);
    // What our own exclusive phase wrote is the file as we know it now.
    Stamp();
}

FileLock::Result FileLock::Attach(const std::string& path) {
    if (!OpenFor(path, false)) return Result::kFailed;
    Result r = Set(F_RDLCK, false, 0, kLockByte);
    if (r == Result::kHeld) r = Set(F_RDLCK, false, 0, kAttachByte);
    if (r == Result::kBusy) Release();
    return r;
}

bool FileLock::IsAttached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kAttachByte;
    probe.l_len = 1;
    const bool attached = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return attached;
}

void FileLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
