/*
 * Writes a new version of a file under a temporary name in the target's own folder and moves it
 * into place at the end. The calls go in order: Create, then writing through Fd, for instance with
 * WriteWhole, then Commit. Until Commit succeeds, the destructor is what removes the temporary
 * file.
 */
#include "marlow/app/replace_beside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace {

constexpr int kNameTries = 16;

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TReplaceBeside::TReplaceBeside(std::string target) : target_(std::move(target)) {}

TReplaceBeside::~TReplaceBeside() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool TReplaceBeside::Create() {
    const size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int i = 0; i < kNameTries; ++i) {
        const std::string candidate = Folder(target_) + "/." + name + "." + std::to_string(random() % 1000000) + ".part";
        fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            temp_ = candidate;
            return true;
        }
        // Only a name already taken is worth another random number; other errors end the attempt.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TReplaceBeside::StillOurs() const {
    struct stat mine{}, named{};
    return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::lstat(temp_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool TReplaceBeside::Commit() {
    // The sync comes before the rename, so the target's name does not pass to a file whose data is
    // still unwritten.
    if (!StillOurs() || ::fsync(fd_) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

bool WriteWhole(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
