#include "imagemodel/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "byteio/engine_error.h"
#include "imagemodel/target_link.h"
#include "platform/signal_cleanup.h"

namespace {

// Tries at a free temporary name before giving up.
constexpr int kNameTries = 16;

// The process id in a temporary name of ours for the target name: the
// whole name is "." NAME "." PID "-" 12 hex digits ".part"; 0 for any other.
pid_t WriterOfPart(const std::string& entry, const std::string& name) {
    const std::string head = "." + name + ".";
    const std::string tail = ".part";
    constexpr size_t kRandomDigits = 12;
    constexpr size_t kMaxPidDigits = 10;
    if (entry.size() <= head.size() + tail.size() + kRandomDigits + 1 || entry.compare(0, head.size(), head) != 0 ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > kMaxPidDigits || middle.size() - dash - 1 != kRandomDigits)
        return 0;
    long long pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (middle[i] < '0' || middle[i] > '9') return 0;
        pid = pid * 10 + (middle[i] - '0');
    }
    for (size_t i = dash + 1; i < middle.size(); ++i)
        if (!((middle[i] >= '0' && middle[i] <= '9') || (middle[i] >= 'a' && middle[i] <= 'f'))) return 0;
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool ProcessLives(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary files that writes to the target name left when they
// were killed: only our naming, only a regular file of this user with one
// link, reached without following a link, whose writer's process is gone and
// whose lock nobody holds. Anything else is left alone.
void SweepStaleParts(int folder, const std::string& name) {
    const int listed = ::dup(folder);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    const int at = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        const std::string entry = item->d_name;
        const pid_t writer = WriterOfPart(entry, name);
        if (writer == 0 || ProcessLives(writer)) continue;
        const int fd = ::openat(at, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held{}, named{};
        // The lock is taken last: a writer that still holds it keeps its file.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() && held.st_nlink == 1 &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(at, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            (void)::unlinkat(at, entry.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
    if (!committed_) Remove();
    CloseFolder();
}

bool StagedFile::Prepare() {
    const TargetLink resolved = ResolveTargetLink(target_);
    if (!resolved.refused.empty()) {
        refusedLink_ = resolved.refused;
        return false;
    }
    final_ = resolved.path;
    name_ = TargetNameOf(final_);
    if (name_.empty() || name_ == "." || name_ == "..") return false;
    // Everything below happens in this one folder: a folder or link swapped
    // in on the way to it later changes nothing we write.
    folderFd_ = ::open(TargetFolderOf(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return false;
    SweepStaleParts(folderFd_, name_);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%lld-%012llx.part", static_cast<long long>(::getpid()),
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::string candidate = "." + name_ + suffix;
        const int fd = ::openat(folderFd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Held until the file is renamed or removed; no other writer ever
        // locks a name it did not make, so this cannot wait.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            ::unlinkat(folderFd_, candidate.c_str(), 0);
            return false;
        }
        lockFd_ = fd;
        tempName_ = candidate;
        temp_ = TargetFolderOf(final_) + "/" + candidate;
        signalSlot_ = platform::RemoveOnSignal(temp_.c_str());
        return true;
    }
    return false;
}

int StagedFile::Commit() {
    if (temp_.empty() || committed_ || folderFd_ < 0) return kErrWriteFile;
    // What the temporary name holds now (a writer may have staged its own
    // file under it), reached without following a link: a regular file,
    // synced before it takes the target's name.
    const int fd = ::openat(folderFd_, tempName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat made{};
    bool ok = fd >= 0 && ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode);
    if (ok) {
        struct stat old{};
        if (::fstatat(folderFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
            ::fchmod(fd, old.st_mode & 07777);
        ok = ::fsync(fd) == 0;
    }
    if (fd >= 0) ::close(fd);
    // A link put under the target's name meanwhile is replaced, never followed.
    if (!ok || ::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
        Remove();
        return kErrWriteFile;
    }
    committed_ = true;
    Unlock();
    platform::ForgetOnSignal(signalSlot_);
    signalSlot_ = -1;
    ::fsync(folderFd_);
    CloseFolder();
    return kErrSuccess;
}

void StagedFile::CloseFolder() {
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
}

void StagedFile::Unlock() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void StagedFile::Remove() {
    // The temporary name goes, in the folder it was made in (a writer that
    // staged its own file under this name replaced ours, and that goes too).
    if (!temp_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, tempName_.c_str(), 0);
    Unlock();
    CloseFolder();
    platform::ForgetOnSignal(signalSlot_);
    signalSlot_ = -1;
    temp_.clear();
}
