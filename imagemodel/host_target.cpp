#include "imagemodel/host_target.h"

#include "volumefs/date_record.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byteio/engine_error.h"
#include "byteio/target_link.h"

namespace {

constexpr int kErrFolderIsFile = kErrExtractFileClash;
constexpr int kErrCreateFolder = kErrCreateDirectory;
constexpr int kErrFileIsFolder = kErrExtractDirectoryClash;

}  // namespace

HostFolder::~HostFolder() { Close(); }

HostFolder::HostFolder(HostFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HostFolder& HostFolder::operator=(HostFolder&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void HostFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int HostFolder::OpenRoot(const std::string& path) {
    Close();
    if (path.empty()) return kErrCreateFolder;
    // errno is left with the system's reason for a folder that cannot be made.
    const HeldFolder held = WalkToFolderOf(path);
    if (!held.refused.empty()) return kErrTargetLink;
    if (held.fd < 0) {
        errno = held.error;
        return kErrCreateFolder;
    }
    if (held.name.empty()) {
        fd_ = held.fd;
        return 0;
    }
    const int parent = held.fd;
    if (::mkdirat(parent, held.name.c_str(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        ::close(parent);
        errno = error;
        return kErrCreateFolder;
    }
    // What was checked is what is opened: a link put there since is refused.
    fd_ = ::openat(parent, held.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(parent);
    errno = error;
    if (fd_ >= 0) return 0;
    if (error == ELOOP) return kErrTargetLink;
    return error == ENOTDIR ? kErrFolderIsFile : kErrCreateFolder;
}

int HostFolder::OpenChild(const HostFolder& parent, const std::string& name) {
    Close();
    if (!parent.IsOpen() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return kErrCreateFolder;
    if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return kErrCreateFolder;
    fd_ = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0) return 0;
    // ELOOP: a link stands there; ENOTDIR: a file does.
    return (errno == ENOTDIR || errno == ELOOP) ? kErrFolderIsFile : kErrCreateFolder;
}

int CreateHostFile(const HostFolder& folder, const std::string& name, bool overwrite, int& fd,
                   HostFileState& state) {
    fd = -1;
    state = HostFileState::Created;
    if (!folder.IsOpen() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return kErrCreateFile;
    struct stat st{};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return kErrFileIsFolder;
        if (!overwrite) {
            state = HostFileState::KeptExisting;
            return 0;
        }
        if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return kErrCreateFile;
    }
    fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : kErrCreateFile;
}

bool WriteAllBytes(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t wrote = ::write(fd, bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

void SetHostTimes(int fd, const uint8_t date[6]) {
    int64_t when;
    if (!DateBytesToUnixTime(date, &when)) return;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(fd, times);
}
