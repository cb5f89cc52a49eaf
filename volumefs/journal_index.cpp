#include "volumefs/journal_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "volumefs/update_journal_format.h"

namespace journalindex {

namespace {

// An entry holds one path; anything longer is not ours.
constexpr size_t kMaxEntryBytes = 4096 + 1;

std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/quarnell";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/quarnell";
    return {};
}

std::string EntryPath(uint64_t device, uint64_t inode) {
    const std::string folder = StateFolder();
    if (folder.empty()) return {};
    return folder + "/journal-" + std::to_string(device) + "-" + std::to_string(inode);
}

// Makes the folder and its missing parents (the state folder itself private).
bool MakeFolder(const std::string& folder) {
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return false;
    // Another user's folder could hand our entries to them.
    errno = !S_ISDIR(st.st_mode) ? ENOTDIR : EPERM;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Makes a name made or removed in the folder of path durable.
void SyncFolderOf(const std::string& path) {
    const int fd = ::open(path.substr(0, path.rfind('/')).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    updatejournal::SyncFolder(fd);
    ::close(fd);
}

}  // namespace

std::string FolderPath() { return StateFolder(); }

bool Put(uint64_t device, uint64_t inode, const std::string& journalPath) {
    const std::string entry = EntryPath(device, inode);
    if (entry.empty()) return true;
    if (journalPath.size() >= kMaxEntryBytes) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!MakeFolder(StateFolder())) return false;
    const std::string temp = entry + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written =
        updatejournal::WriteAll(fd, reinterpret_cast<const uint8_t*>(journalPath.data()), journalPath.size(), 0) &&
        ::fsync(fd) == 0;
    int reason = errno;
    ::close(fd);
    if (written && ::rename(temp.c_str(), entry.c_str()) != 0) {
        written = false;
        reason = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        errno = reason;
        return false;
    }
    SyncFolderOf(entry);
    return true;
}

std::string Find(uint64_t device, uint64_t inode) {
    const std::string entry = EntryPath(device, inode);
    if (entry.empty()) return {};
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st{};
    std::string path;
    // Only a file of this user's own names a journal for it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
        uint64_t(st.st_size) < kMaxEntryBytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
        if (updatejournal::ReadAll(fd, bytes.data(), bytes.size(), 0)) path.assign(bytes.begin(), bytes.end());
    }
    ::close(fd);
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos ? path : std::string();
}

void Remove(uint64_t device, uint64_t inode) {
    const std::string entry = EntryPath(device, inode);
    if (!entry.empty() && ::unlink(entry.c_str()) == 0) SyncFolderOf(entry);
}

}  // namespace journalindex
