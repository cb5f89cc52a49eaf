#include "imagemodel/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "byteio/engine_error.h"
#include "platform/signal_cleanup.h"

namespace {

// Tries at a free temporary name before giving up.
constexpr int kNameTries = 16;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link named as the target is replaced through, not by the new file.
std::string ResolveTarget(const std::string& target) {
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char resolved[PATH_MAX];
    return ::realpath(target.c_str(), resolved) ? std::string(resolved) : target;
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
    if (!committed_) Remove();
}

bool StagedFile::Prepare() {
    final_ = ResolveTarget(target_);
    const std::string folder = FolderOf(final_);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx.part", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::string candidate = folder + "/." + NameOf(final_) + suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close(fd);
        temp_ = candidate;
        signalSlot_ = platform::RemoveOnSignal(temp_.c_str());
        return true;
    }
    return false;
}

int StagedFile::Commit() {
    if (temp_.empty() || committed_) return kErrWriteFile;
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        struct stat old{};
        if (::stat(final_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
        ok = ::fsync(fd) == 0;
        ::close(fd);
    }
    if (!ok || ::rename(temp_.c_str(), final_.c_str()) != 0) {
        Remove();
        return kErrWriteFile;
    }
    committed_ = true;
    platform::ForgetOnSignal(signalSlot_);
    signalSlot_ = -1;
    const int dir = ::open(FolderOf(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return kErrSuccess;
}

void StagedFile::Remove() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    platform::ForgetOnSignal(signalSlot_);
    signalSlot_ = -1;
    temp_.clear();
}
