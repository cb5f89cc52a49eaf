#include "byteio/staged_file.h"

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
#include <ctime>
#include <random>

#include "byteio/engine_error.h"
#include "byteio/target_link.h"
#include "platform/rename_no_replace.h"
#include "platform/signal_cleanup.h"

namespace {

// Tries at a free temporary name before giving up.
constexpr int kNameTries = 16;

// The name a temporary file of ours was made for: the whole name is "."
// NAME "." PID "-" 12 hex digits ".part"; false for any other. The writer's
// process id is given too.
bool PartTarget(const std::string& entry, std::string* name, pid_t* writer) {
    const std::string tail = ".part";
    constexpr size_t kRandomDigits = 12;
    constexpr size_t kMaxPidDigits = 10;
    if (entry.size() < 1 + 1 + 1 + 1 + kRandomDigits + tail.size() || entry[0] != '.' ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const size_t randomAt = entry.size() - tail.size() - kRandomDigits;
    if (entry[randomAt - 1] != '-') return false;
    for (size_t i = randomAt; i < randomAt + kRandomDigits; ++i)
        if (!((entry[i] >= '0' && entry[i] <= '9') || (entry[i] >= 'a' && entry[i] <= 'f'))) return false;
    const size_t dot = entry.rfind('.', randomAt - 2);
    if (dot == std::string::npos || dot < 2 || randomAt - 1 - (dot + 1) == 0 || randomAt - 1 - (dot + 1) > kMaxPidDigits)
        return false;
    long long pid = 0;
    for (size_t i = dot + 1; i < randomAt - 1; ++i) {
        if (entry[i] < '0' || entry[i] > '9') return false;
        pid = pid * 10 + (entry[i] - '0');
    }
    if (pid <= 0 || pid > INT_MAX) return false;
    *name = entry.substr(1, dot - 1);
    *writer = static_cast<pid_t>(pid);
    return true;
}

// A temporary file of ours made for the target name, or for one of them (a
// staging of a staging), or for the plain image a packed image was once
// laid out in first ("NAME.image"); with no name, one made for any target.
// 0 for any other, else its writer.
pid_t WriterOfPart(const std::string& entry, const std::string& name) {
    constexpr int kMaxNesting = 3;
    std::string current = entry;
    pid_t first = 0;
    for (int depth = 0; depth < kMaxNesting; ++depth) {
        std::string inner;
        pid_t writer = 0;
        if (!PartTarget(current, &inner, &writer)) return 0;
        if (first == 0) first = writer;
        if (name.empty() || inner == name || inner == name + ".image") return first;
        current = inner;
    }
    return 0;
}

std::string JoinName(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool ProcessLives(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A file whose lock is free may still be in the moment between its making
// and its locking, when its writer could not make it locked: only a file
// whose writer lives and that changed this recently is left for that reason.
constexpr time_t kFreshSeconds = 60;

bool MayBeBeingMade(pid_t writer, const struct stat& st) {
    return ProcessLives(writer) && ::time(nullptr) - st.st_mtime < kFreshSeconds;
}

// Removes the temporary files that writes to the target name (any target,
// with no name) left when they were killed: only our naming, only a regular
// file of this user with one link, reached without following a link, whose
// lock nobody holds (a lock dies with its writer, whose process id may since
// belong to another process). Anything else is left alone.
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
        if (writer == 0) continue;
        const int fd = ::openat(at, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held{}, named{};
        // The lock is taken last: a writer that still holds it keeps its file.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() && held.st_nlink == 1 &&
            !MayBeBeingMade(writer, held) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(at, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            (void)::unlinkat(at, entry.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Makes the temporary file in the folder with its lock already held when its
// name appears, so that no sweep ever meets it unlocked: an unnamed file,
// locked, then linked under the name. -1 with errno EEXIST when the name is
// taken, or -1 with errno EOPNOTSUPP when the folder's file system makes no
// unnamed files (the caller then makes and locks it in two steps).
int MakeLockedFile(int folder, const std::string& name) {
    const int fd = MakeUnnamedFile(folder);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !NameUnnamedFile(fd, folder, name)) {
        const int error = errno;
        ::close(fd);
        errno = error == EEXIST || error == ENAMETOOLONG ? error : EOPNOTSUPP;
        return -1;
    }
    return fd;
}

// The two-step making: the name appears a moment before its lock. No other
// writer ever locks a name it did not make, so the lock cannot wait.
int MakeThenLockFile(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlinkat(folder, name.c_str(), 0);
        errno = EIO;
        return -1;
    }
    return fd;
}

}  // namespace

int MakeUnnamedFile(int folder) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOENT)) errno = EOPNOTSUPP;
    return fd;
}

bool NameUnnamedFile(int fd, int folder, const std::string& name) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void SweepDeadWritersFiles(int folder) { SweepStaleParts(folder, std::string()); }

std::string ShortTemporaryName(const std::string& name, const std::string& suffix) {
    size_t keep = name.size();
    if (1 + keep + suffix.size() > NAME_MAX) {
        keep = NAME_MAX > 1 + suffix.size() ? NAME_MAX - 1 - suffix.size() : 0;
        // Never half a character: UTF-8 continuation bytes go with the cut.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + suffix;
}

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
    if (!committed_) Remove();
    CloseFolder();
}

bool StagedFile::Prepare() {
    // Everything below happens in the folder the walk reached, each link on
    // the way checked: a folder or link swapped in on the way to it later
    // changes nothing we write.
    const HeldFolder held = WalkToFolderOf(target_);
    if (!held.refused.empty()) {
        refusedLink_ = held.refused;
        return false;
    }
    if (held.fd < 0) {
        prepareErrno_ = held.error;
        return false;
    }
    folderFd_ = held.fd;
    name_ = held.name;
    if (name_.empty()) {
        prepareErrno_ = EISDIR;
        return false;
    }
    folder_ = held.folder;
    final_ = JoinName(folder_, name_);
    SweepStaleParts(folderFd_, name_);
    return MakeTemporary();
}

bool StagedFile::PrepareIn(int folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        prepareErrno_ = EINVAL;
        return false;
    }
    folderFd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folderFd_ < 0) {
        prepareErrno_ = errno;
        return false;
    }
    name_ = name;
    shortenName_ = true;
    final_ = target_;
    const size_t cut = target_.rfind('/');
    folder_ = cut == std::string::npos ? "." : cut == 0 ? "/" : target_.substr(0, cut);
    return MakeTemporary();
}

bool StagedFile::MakeTemporary() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%lld-%012llx.part", static_cast<long long>(::getpid()),
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::string candidate = shortenName_ ? ShortTemporaryName(name_, suffix) : "." + name_ + suffix;
        // The name is registered for removal before it appears, so a stop
        // signal handled on any thread takes it along once it exists; this
        // thread holds such signals back until the registration matches the
        // outcome (the name another file holds is let go first).
        const platform::NameStep step;
        signalSlot_ = platform::RemoveOnSignal(folderFd_, candidate.c_str());
        // The lock is held until the file is renamed or removed.
        int fd = MakeLockedFile(folderFd_, candidate);
        if (fd < 0 && errno == EOPNOTSUPP) fd = MakeThenLockFile(folderFd_, candidate);
        if (fd < 0) {
            const int error = errno;
            platform::ForgetOnSignal(signalSlot_);
            signalSlot_ = -1;
            if (error == EEXIST) continue;
            prepareErrno_ = error;
            return false;
        }
        lockFd_ = fd;
        tempName_ = candidate;
        temp_ = JoinName(folder_, candidate);
        return true;
    }
    prepareErrno_ = EEXIST;
    return false;
}

int StagedFile::PrepareError() const {
    if (!refusedLink_.empty()) return kErrTargetLink;
    return prepareErrno_ == ENAMETOOLONG ? kErrTempNameTooLong : kErrCreateTempFile;
}

std::string StagedFile::DescriptorPath() const {
    if (lockFd_ < 0) return {};
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", lockFd_);
    return self;
}

StagedFile::Holder StagedFile::NameHolds(const std::string& name) const {
    struct stat made{}, named{};
    if (::fstat(lockFd_, &made) != 0 || ::fstatat(folderFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return Holder::Unknown;
    if (named.st_dev == made.st_dev && named.st_ino == made.st_ino) return Holder::Made;
    errno = EEXIST;
    return Holder::Other;
}

bool StagedFile::Identity(platform::FileIdentity& file) const {
    struct stat st{};
    if (lockFd_ < 0 || ::fstat(lockFd_, &st) != 0) return false;
    file = {st.st_dev, st.st_ino};
    return true;
}

void StagedFile::SetRenameSteps(std::function<void()> justBefore, std::function<void()> justAfter) {
    beforeRename_ = std::move(justBefore);
    afterRename_ = std::move(justAfter);
}

int StagedFile::OpenTemporaryName() const {
    if (temp_.empty() || folderFd_ < 0) return -1;
    const int fd = ::openat(folderFd_, tempName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

int StagedFile::Commit() {
    if (temp_.empty() || committed_ || folderFd_ < 0 || lockFd_ < 0) return kErrWriteFile;
    // The file made in Prepare is synced through its own descriptor, and takes
    // the target's name only while the temporary name still holds it: a file
    // or link another user put under that name is never given the target's
    // name or its permission bits. A look that fails fails the run with the
    // system's reason, before anything is renamed.
    if (!ReadyForRename()) {
        commitErrno_ = errno;
        Remove();
        return kErrWriteFile;
    }
    {
        // The name leaves the signal handler's list as it is renamed: a stop
        // signal to this thread in between waits until the list is right.
        const platform::NameStep step;
        if (beforeRename_) beforeRename_();
        if (const int error = RenameOverTarget(); error != 0) {
            commitErrno_ = error;
            nameTaken_ = !rules_.replace && error == EEXIST;
            Remove();
            return kErrWriteFile;
        }
        platform::ForgetOnSignal(signalSlot_);
        signalSlot_ = -1;
        if (afterRename_) afterRename_();
    }
    // Another user who may write the folder can rename a file of theirs over
    // the temporary name between the check above and the rename, which then
    // gives their file the target's name while ours, nameless, goes when its
    // descriptor closes. That file is theirs: it is left where it is, nothing
    // under the temporary name is touched any more, and the run fails. Only a
    // file seen there counts: when the look itself fails, the rename (which
    // succeeded) is taken to have given ours the name, and the run fails with
    // the look's own reason.
    const Holder holder = NameHolds(name_);
    if (holder == Holder::Other) {
        commitErrno_ = EEXIST;
        Unlock();
        temp_.clear();
        return kErrOutputReplaced;
    }
    const int lookErrno = holder == Holder::Unknown ? (errno != 0 ? errno : EIO) : 0;
    committed_ = true;
    Unlock();
    // The new name lasts only once the folder is synced: until then a crash
    // may bring back the old file or none, so a failure here fails the run.
    const bool durable = !rules_.syncAlways || ::fsync(folderFd_) == 0;
    if (!durable) commitErrno_ = errno;
    if (lookErrno != 0) commitErrno_ = lookErrno;
    return durable && lookErrno == 0 ? kErrSuccess : kErrWriteFile;
}

bool StagedFile::ReadyForRename() {
    if (NameHolds(tempName_) != Holder::Made) return false;
    if (rules_.takeOldMode) {
        // The replaced file's permission bits (or those of the file named by
        // TakeModeFrom), but never its set-user-id and set-group-id bits: the
        // new file belongs to whoever runs this, who may not be the old
        // file's owner (root writing over a user's file would otherwise hand
        // that user a program that runs as root). A look that fails other
        // than for a missing file fails the run.
        struct stat old{};
        const std::string& modeName = modeFrom_.empty() ? name_ : modeFrom_;
        if (::fstatat(folderFd_, modeName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(old.st_mode)) ::fchmod(lockFd_, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX));
        } else if (errno != ENOENT) {
            return false;
        }
    }
    if (!rules_.syncAlways) {
        // Only a file that is replaced can be lost by a crash after the
        // rename: a rename that replaces nothing, or a name nothing holds,
        // needs no sync first. A look that fails syncs.
        struct stat old{};
        if (!rules_.replace || (::fstatat(folderFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT))
            return true;
    }
    return ::fsync(lockFd_) == 0;
}

int StagedFile::RenameOverTarget() {
    // A link put under the target's name meanwhile is replaced, never
    // followed.
    if (rules_.replace) return ::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) == 0 ? 0 : errno;
    return platform::RenameNoReplace(folderFd_, tempName_.c_str(), folderFd_, name_.c_str());
}

int StagedFile::Sync() {
    if (temp_.empty() || committed_ || lockFd_ < 0) return kErrWriteFile;
    const bool ok = ::fsync(lockFd_) == 0;
    if (!ok) commitErrno_ = errno;
    return ok ? kErrSuccess : kErrWriteFile;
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
    // The handler's entry names the folder by its descriptor: it is let go
    // before the descriptor is.
    platform::ForgetOnSignal(signalSlot_);
    signalSlot_ = -1;
    Unlock();
    temp_.clear();
}
