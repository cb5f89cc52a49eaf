#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdint>
#include <chrono>
#include <string>
#include <thread>

#include "platform/nothing_there.h"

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

void StampOf(const struct stat& st, unsigned long long (&stamp)[7]) {
    stamp[0] = st.st_dev;
    stamp[1] = st.st_ino;
    stamp[2] = static_cast<unsigned long long>(st.st_size);
    stamp[3] = static_cast<unsigned long long>(st.st_mtim.tv_sec);
    stamp[4] = static_cast<unsigned long long>(st.st_mtim.tv_nsec);
    stamp[5] = static_cast<unsigned long long>(st.st_ctim.tv_sec);
    stamp[6] = static_cast<unsigned long long>(st.st_ctim.tv_nsec);
}

// Opens the file behind fd anew: the kernel's link for it names the file
// itself, not the name it was opened by.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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
    // A writer we waited for changed the file after it was opened: what the
    // reader reads, and a later save is checked against, is the file as the
    // lock found it.
    else Stamp();
    return r;
}

FileLock::Result FileLock::ShareHeld(int fd, int waitMs) {
    if (fd < 0) return Result::kFailed;
    return Share(DescriptorPath(fd), waitMs);
}

std::string FileLock::HeldPath() const { return fd_ >= 0 ? DescriptorPath(fd_) : std::string(); }

bool FileLock::StillNames(const std::string& path, int* lookError) const {
    if (lookError) *lookError = 0;
    if (fd_ < 0) return true;
    // The held file itself tells whether it was rewritten; the name only
    // whether it still leads to it (a name that leads nowhere does not).
    struct stat held{}, named{};
    const bool looked = ::fstat(fd_, &held) == 0;
    if (!looked || ::stat(path.c_str(), &named) != 0) {
        if (lookError && (!looked || !NothingThere(errno))) *lookError = errno != 0 ? errno : EIO;
        return false;
    }
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
    unsigned long long now[7];
    StampOf(held, now);
    return std::equal(std::begin(now), std::end(now), std::begin(stamp_));
}

bool FileLock::HeldUnchanged() const {
    if (fd_ < 0) return true;
    struct stat held{};
    if (::fstat(fd_, &held) != 0) return false;
    unsigned long long now[7];
    StampOf(held, now);
    return std::equal(std::begin(now), std::end(now), std::begin(stamp_));
}

FileLock::Result FileLock::Exclusive(const std::string& path) {
    // Our own shared lock would stand in the way of a second description.
    if ((fd_ < 0 || !writable_) && !OpenFor(path, true)) return Result::kFailed;
    return Set(F_WRLCK, false, 0, kLockByte);
}

FileLock::Result FileLock::Exclusive() {
    if (fd_ < 0) return Result::kFailed;
    return Exclusive(DescriptorPath(fd_));
}

FileLock::Result FileLock::ExclusiveWaiting(int waitMs, const std::function<bool()>& stop) {
    if (fd_ < 0) return Result::kFailed;
    if (!writable_) {
        // The description opened for writing is the same file; what a later
        // save is judged against is still the file as it was first held.
        unsigned long long kept[7];
        std::copy(std::begin(stamp_), std::end(stamp_), std::begin(kept));
        if (!OpenFor(DescriptorPath(fd_), true)) return Result::kFailed;
        std::copy(std::begin(kept), std::end(kept), std::begin(stamp_));
    }
    Result r = Set(F_WRLCK, false, 0, kLockByte);
    if (r != Result::kBusy) return r;
    SetDown();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline && !(stop && stop())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
        r = Set(F_WRLCK, false, 0, kLockByte);
        if (r != Result::kBusy) return r;
    }
    return Result::kBusy;
}

void FileLock::SetDown() {
    if (fd_ < 0) return;
    struct flock lock{};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockByte;
    lock.l_len = 1;
    (void)::fcntl(fd_, F_OFD_SETLK, &lock);
}

FileLock::Result FileLock::ShareAgain(int waitMs) {
    if (fd_ < 0) return Result::kFailed;
    return Set(F_RDLCK, true, waitMs, kLockByte);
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

namespace {

// Whether another description holds the attach mark on the file open at fd.
bool AttachMarked(int fd) {
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kAttachByte;
    probe.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool FileLock::IsAttached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool attached = AttachMarked(fd);
    ::close(fd);
    return attached;
}

bool FileLock::HeldFileAttached() const { return fd_ >= 0 && AttachMarked(fd_); }

void FileLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
