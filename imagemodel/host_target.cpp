#include "imagemodel/host_target.h"

#include "volumefs/date_record.h"

#include <cerrno>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byteio/engine_error.h"
#include "byteio/fd_copy.h"
#include "byteio/staged_file.h"
#include "byteio/target_link.h"
#include "platform/rename_no_replace.h"
#include "platform/signal_cleanup.h"

namespace {

constexpr int kErrFolderIsFile = kErrExtractFileClash;
constexpr int kErrCreateFolder = kErrCreateDirectory;
constexpr int kErrFileIsFolder = kErrExtractDirectoryClash;
// Tries at a free temporary name for a link.
constexpr int kLinkNameTries = 16;

// One name of an entry in a folder, with no way out of it.
bool PlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// What stands under `name` decides what a new entry may do there: 0 when
// it may be made (nothing there, `free` then set, or it is replaced); 0 with
// `kept` when it stays; kErrFileIsFolder for a folder; kErrCreateFile when
// the look failed other than for a missing name (what is there is unknown:
// it is neither kept nor replaced).
int MayMake(const HostFolder& folder, const std::string& name, bool overwrite, bool& kept, bool* free = nullptr,
            const char* never = nullptr) {
    kept = false;
    if (!folder.IsOpen() || !PlainName(name)) return kErrCreateFile;
    struct stat st{};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return kErrFileIsFolder;
        if (EntryIsFile(folder, name, never)) {
            errno = 0;
            return kErrCreateFile;
        }
        kept = !overwrite;
        return 0;
    }
    if (errno != ENOENT) return kErrCreateFile;
    if (free) *free = true;
    return 0;
}

// A link's failures that say the unnamed file cannot be named in this
// folder at all (no /proc to name it by, a file system that links no such
// file), rather than that this one name failed.
bool CannotNameUnnamedFiles(int error) {
    return error == ENOENT || error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EINVAL;
}

// The bytes, permission bits and times of one open file copied into
// another; false with errno when a step failed.
bool CopyWrittenFile(int from, int to) {
    struct stat st{};
    if (::fstat(from, &st) != 0 || !CopyFileBytes(from, to)) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::fchmod(to, st.st_mode & 07777) == 0 && ::futimens(to, times) == 0;
}

}  // namespace

bool EntryIsFile(const HostFolder& folder, const std::string& name, const char* path) {
    struct stat entry{}, file{};
    if (!path || !*path || !folder.IsOpen() ||
        ::fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return ::stat(path, &file) == 0 && entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
}

HostFolder::~HostFolder() { Close(); }

HostFolder::HostFolder(HostFolder&& other) noexcept : fd_(other.fd_), unnamedFiles_(other.unnamedFiles_) {
    other.fd_ = -1;
}

HostFolder& HostFolder::operator=(HostFolder&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        unnamedFiles_ = other.unnamedFiles_;
        other.fd_ = -1;
    }
    return *this;
}

void HostFolder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    unnamedFiles_ = true;
}

void HostFolder::Opened() {
    // A run killed while it wrote here left its temporary files; they go
    // before this run adds its own (never a live writer's: its lock holds).
    const int error = errno;
    SweepDeadWritersFiles(fd_);
    errno = error;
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
        Opened();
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
    if (fd_ >= 0) {
        Opened();
        return 0;
    }
    if (error == ELOOP) return kErrTargetLink;
    return error == ENOTDIR ? kErrFolderIsFile : kErrCreateFolder;
}

int HostFolder::OpenChild(const HostFolder& parent, const std::string& name) {
    Close();
    if (!parent.IsOpen() || !PlainName(name)) return kErrCreateFolder;
    if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return kErrCreateFolder;
    fd_ = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0) {
        Opened();
        return 0;
    }
    // ELOOP: a link stands there; ENOTDIR: a file does.
    return (errno == ENOTDIR || errno == ELOOP) ? kErrFolderIsFile : kErrCreateFolder;
}

HostFileOutput::HostFileOutput() = default;
HostFileOutput::~HostFileOutput() = default;
HostFileOutput::HostFileOutput(HostFileOutput&&) noexcept = default;
HostFileOutput& HostFileOutput::operator=(HostFileOutput&&) noexcept = default;

int HostFileOutput::Create(const HostFolder& folder, const std::string& name, bool overwrite, const char* never) {
    staged_.reset();
    unnamed_.Reset();
    errno_ = 0;
    bool free = false;
    if (const int may = MayMake(folder, name, overwrite, kept_, &free, never); may != 0 || kept_) {
        if (may == kErrCreateFile) errno_ = errno;
        return may;
    }
    folder_ = &folder;
    name_ = name;
    overwrite_ = overwrite;
    // Nothing to replace: the file is made unnamed and only its link at
    // Commit names it, so no temporary name is made, registered, locked or
    // renamed, and no stop of any kind leaves anything behind.
    if (free && folder.TakesUnnamedFiles()) {
        unnamed_.Reset(MakeUnnamedFile(folder.fd()));
        if (unnamed_.Valid()) return 0;
        if (errno != EOPNOTSUPP) {
            errno_ = errno;
            return kErrCreateFile;
        }
        folder.RefusesUnnamedFiles();
    }
    return Stage();
}

// The careful way: a temporary name, renamed over the target at Commit.
int HostFileOutput::Stage() {
    auto staged = std::make_unique<StagedFile>(name_);
    // Each file gets the permission bits and times of its own entry, and
    // only a file that replaces one is synced before the rename.
    staged->SetRules({.replace = overwrite_, .takeOldMode = false, .syncAlways = false});
    if (!staged->PrepareIn(folder_->fd(), name_)) {
        errno_ = staged->PrepareErrno();
        return kErrCreateFile;
    }
    staged_ = std::move(staged);
    return 0;
}

int HostFileOutput::fd() const {
    if (unnamed_.Valid()) return unnamed_.Get();
    return staged_ ? staged_->Descriptor() : -1;
}

int HostFileOutput::CommitUnnamed() {
    if (NameUnnamedFile(unnamed_.Get(), folder_->fd(), name_)) {
        unnamed_.Reset();
        return 0;
    }
    const int error = errno;
    // Without overwriting, a name another program took meanwhile keeps its
    // entry, as one found by Create does.
    if (error == EEXIST && !overwrite_) {
        kept_ = true;
        unnamed_.Reset();
        return 0;
    }
    if (error != EEXIST && !CannotNameUnnamedFiles(error)) {
        errno_ = error;
        unnamed_.Reset();
        return kErrWriteFile;
    }
    // A name to be replaced now, or a folder where no unnamed file can be
    // named: what was written goes the careful way.
    if (error != EEXIST) folder_->RefusesUnnamedFiles();
    const platform::OwnedFd written = std::move(unnamed_);
    if (const int staged = Stage(); staged != 0) return staged;
    if (!CopyWrittenFile(written.Get(), staged_->Descriptor())) {
        errno_ = errno;
        staged_.reset();
        return kErrWriteFile;
    }
    return Commit();
}

int HostFileOutput::Commit() {
    if (unnamed_.Valid()) return CommitUnnamed();
    if (!staged_) return kErrWriteFile;
    const int committed = staged_->Commit();
    errno_ = staged_->CommitErrno();
    // Without overwriting, a name another program took meanwhile keeps its
    // entry, as one found by Create does.
    kept_ = committed != 0 && staged_->NameTaken();
    staged_.reset();
    return kept_ ? 0 : committed;
}

void HostFileOutput::Abandon() {
    staged_.reset();
    unnamed_.Reset();
}

int MakeHostLink(const HostFolder& folder, const std::string& name, const std::string& text, const uint8_t date[6],
                 bool overwrite, bool& kept) {
    if (const int may = MayMake(folder, name, overwrite, kept); may != 0 || kept) return may;
    // No stop signal lands between the making and the rename, nor is one
    // handled on another thread meanwhile, so the temporary name never
    // outlives a handled one.
    const platform::NameStep step;
    std::string temporary;
    for (int n = 0; n < kLinkNameTries && temporary.empty(); ++n) {
        const std::string candidate =
            ShortTemporaryName(name, "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".link");
        if (::symlinkat(text.c_str(), folder.fd(), candidate.c_str()) == 0) temporary = candidate;
        else if (errno != EEXIST) return kErrCreateFile;
    }
    if (temporary.empty()) return kErrCreateFile;
    int64_t when;
    if (DateBytesToUnixTime(date, &when)) {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(folder.fd(), temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    const int renamed = overwrite ? (::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) == 0 ? 0 : errno)
                                  : platform::RenameNoReplace(folder.fd(), temporary.c_str(), folder.fd(), name.c_str());
    if (renamed == 0) return 0;
    (void)::unlinkat(folder.fd(), temporary.c_str(), 0);
    kept = renamed == EEXIST && !overwrite;
    return kept ? 0 : kErrCreateFile;
}

void SetHostTimes(int fd, const uint8_t date[6]) {
    int64_t when;
    if (!DateBytesToUnixTime(date, &when)) return;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(fd, times);
}
