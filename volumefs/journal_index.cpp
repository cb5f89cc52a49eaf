#include "volumefs/journal_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/nothing_there.h"
#include "platform/owned_fd.h"
#include "volumefs/update_journal_format.h"

namespace journalindex {

namespace {

// An entry holds one path; anything longer is not ours.
constexpr size_t kMaxEntryBytes = 4096 + 1;

// Where the state folder is: a base folder and the names below it.
// XDG_STATE_HOME may itself be made; HOME never is (a home that does not
// exist is no place to make one).
struct StatePlace {
    std::string base;
    std::vector<std::string> below;
    bool baseMayBeMade = false;
};

StatePlace Place() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return {state, {"quarnell"}, true};
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return {home, {".local", "state", "quarnell"}, false};
    return {};
}

std::string StateFolder() {
    const StatePlace place = Place();
    if (place.base.empty()) return {};
    std::string path = place.base;
    for (const std::string& name : place.below) path += (path.back() == '/' ? "" : "/") + name;
    return path;
}

bool Ours(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens (and with make, makes) the folder name in parent. A folder is made
// only inside one of this user's own: root run with another user's HOME
// leaves that user's home as it was.
int Step(int parent, const std::string& name, bool make) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !make || !Ours(parent)) return fd;
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -2;
    updatejournal::SyncFolder(parent);
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -2;
}

// The state folder, held open, in folder. True with folder -1 when this
// user keeps no index here: no variable names a place, a home that does not
// exist, or a folder on the way that is another user's (whose entries could
// be handed to them, and in which nothing of ours is made). False, with
// errno, when the index is ours but cannot be reached or made.
bool OpenState(bool make, platform::OwnedFd& folder) {
    folder.Reset();
    const StatePlace place = Place();
    if (place.base.empty()) return true;
    platform::OwnedFd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.Get() < 0) return false;
    // The way to the base is the user's own choice of name: followed as it is.
    std::vector<std::string> names;
    for (size_t from = 0; from < place.base.size();) {
        const size_t slash = std::min(place.base.find('/', from), place.base.size());
        if (slash > from) names.push_back(place.base.substr(from, slash - from));
        from = slash + 1;
    }
    for (const std::string& name : names) {
        const int next = Step(at.Get(), name, make && place.baseMayBeMade && name != "..");
        if (next == -2) return false;
        if (next < 0) return errno == ENOENT;
        at.Reset(next);
    }
    for (const std::string& name : place.below) {
        if (!Ours(at.Get())) return true;
        const int next = Step(at.Get(), name, make);
        if (next == -2) return false;
        if (next < 0) return errno == ENOENT;
        at.Reset(next);
    }
    if (Ours(at.Get())) folder = std::move(at);
    return true;
}

std::string EntryName(uint64_t device, uint64_t inode) {
    return "journal-" + std::to_string(device) + "-" + std::to_string(inode);
}

}  // namespace

std::string FolderPath() { return StateFolder(); }

bool Put(uint64_t device, uint64_t inode, const std::string& journalPath) {
    if (journalPath.size() >= kMaxEntryBytes) {
        errno = ENAMETOOLONG;
        return false;
    }
    platform::OwnedFd folder;
    if (!OpenState(true, folder)) return false;
    if (folder.Get() < 0) return true;
    const std::string entry = EntryName(device, inode), temp = entry + ".new";
    ::unlinkat(folder.Get(), temp.c_str(), 0);
    const int fd = ::openat(folder.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written =
        updatejournal::WriteAll(fd, reinterpret_cast<const uint8_t*>(journalPath.data()), journalPath.size(), 0) &&
        ::fsync(fd) == 0;
    int reason = errno;
    ::close(fd);
    if (written && ::renameat(folder.Get(), temp.c_str(), folder.Get(), entry.c_str()) != 0) {
        written = false;
        reason = errno;
    }
    if (!written) {
        ::unlinkat(folder.Get(), temp.c_str(), 0);
        errno = reason;
        return false;
    }
    updatejournal::SyncFolder(folder.Get());
    return true;
}

int Look(uint64_t device, uint64_t inode, std::string& journalPath) {
    journalPath.clear();
    platform::OwnedFd folder;
    if (!OpenState(false, folder)) return platform::NothingThere(errno) ? ENOENT : errno;
    if (folder.Get() < 0) return ENOENT;
    const int fd =
        ::openat(folder.Get(), EntryName(device, inode).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A link under the entry's name is no entry of ours.
    if (fd < 0) return platform::NothingThere(errno) || errno == ELOOP ? ENOENT : errno;
    struct stat st{};
    std::string path;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
               uint64_t(st.st_size) < kMaxEntryBytes) {
        // Only a file of this user's own names a journal for it.
        std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
        errno = 0;
        if (updatejournal::ReadAll(fd, bytes.data(), bytes.size(), 0)) path.assign(bytes.begin(), bytes.end());
        else error = errno != 0 ? errno : EIO;
    }
    ::close(fd);
    if (error != 0) return error;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return ENOENT;
    journalPath = std::move(path);
    return 0;
}

std::string Find(uint64_t device, uint64_t inode) {
    std::string path;
    return Look(device, inode, path) == 0 ? path : std::string();
}

void Remove(uint64_t device, uint64_t inode) {
    platform::OwnedFd folder;
    if (!OpenState(false, folder) || folder.Get() < 0) return;
    if (::unlinkat(folder.Get(), EntryName(device, inode).c_str(), 0) == 0) updatejournal::SyncFolder(folder.Get());
}

}  // namespace journalindex
