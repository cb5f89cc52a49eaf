#include "ui/main/work_folder_lease.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "byteio/raw_file.h"
#include "ui/main/drop_payload.h"

namespace {

constexpr char kLockName[] = ".quarnell-alive";
constexpr char kLockMaking[] = ".quarnell-alive.new";

// Whether the folder at path holds a lock file of ours that nobody holds or,
// without one, an owner mark naming a process that is gone.
bool Abandoned(const std::string& path) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    const int lock = ::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int lockError = errno;
    ::close(folder);
    // The engine's own folders (spill files, staged boot files, dragged
    // files) hold no lock, only the mark of the process that made them.
    if (lock < 0) return lockError == ENOENT && WorkFolderOwnerGone(path);
    struct stat st{};
    const bool gone = ::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    ::close(lock);
    return gone;
}

}  // namespace

int HoldWorkFolder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    // Locked before it takes its name, so no sweep ever finds it unlocked.
    const int lock = ::openat(dir, kLockMaking, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool held = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::renameat(dir, kLockMaking, dir, kLockName) == 0;
    ::close(dir);
    if (!held && lock >= 0) {
        ::close(lock);
        return -1;
    }
    return lock;
}

void SweepAbandonedWorkFolders(const std::string& base) {
    DIR* listing = ::opendir(base.c_str());
    if (!listing) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    const std::string prefix = base.empty() || base.back() == '/' ? base : base + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        if (IsAdoptableWorkFolder(path, base) && Abandoned(path)) (void)DeleteFolderTree(path.c_str());
    }
}
