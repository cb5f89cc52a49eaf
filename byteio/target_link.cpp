#include "byteio/target_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace {

// Links followed one after the other before the name counts as a loop (the
// kernel's own limit).
constexpr int kMaxLinkHops = 40;

bool OwnedByUsOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Whether nobody but the user (or root) can have put this link where it is
// or can change it before we use it.
bool LinkMayBeFollowed(const struct stat& link, const struct stat& folder) {
    if (!OwnedByUsOrRoot(link.st_uid) || !OwnedByUsOrRoot(folder.st_uid)) return false;
    const bool othersWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite || (folder.st_mode & S_ISVTX) != 0;
}

// The folder part of a path with no link in it.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string JoinName(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of a path in order, without the empty ones that doubled or
// trailing slashes leave.
void PushNames(const std::string& path, std::deque<std::string>& names) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

// The text of the link open (O_PATH) at fd, or "" when it cannot be read
// whole.
std::string LinkText(int fd, off_t size) {
    std::vector<char> text(static_cast<size_t>(size > 0 ? size : 255) + 1);
    const ssize_t length = ::readlinkat(fd, "", text.data(), text.size());
    if (length <= 0 || static_cast<size_t>(length) >= text.size()) return {};
    return std::string(text.data(), static_cast<size_t>(length));
}

// Where a walk of a path stopped: at its last name, in the folder that name
// is in, or on a folder when the path ends there ("/", "..", "."), with name
// empty. Owns its descriptors.
struct Walked {
    Walked() = default;
    Walked(const Walked&) = delete;
    Walked& operator=(const Walked&) = delete;
    ~Walked() {
        if (folder >= 0) ::close(folder);
        if (fd >= 0) ::close(fd);
    }
    // O_PATH descriptor of the folder reached, and its path (no link in it).
    int folder = -1;
    std::string at;
    // The last name, opened (O_PATH, never a link) when it could be; else
    // the system's reason in lastError.
    std::string name;
    int fd = -1;
    int lastError = 0;
    // The walk stopped before the last name: the link not followed, or the
    // system's reason.
    std::string refused;
    int error = 0;
};

// Walks path one name at a time, every link on the way (folders and the last
// name alike) followed only under the rule above. Each name is looked up in
// the folder reached so far and opened without following it: what is checked
// is what is used, even while someone swaps names on the way.
void WalkPath(const std::string& path, Walked& walked) {
    if (path.empty()) {
        walked.error = ENOENT;
        return;
    }
    const bool absolute = path.front() == '/';
    walked.at = "/";
    // A link refused on a relative path's way is named as the user would
    // name it, relative to the working folder, when it lies below it.
    std::string below;
    if (!absolute) {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) {
            walked.error = errno;
            return;
        }
        walked.at = here;
        below = JoinName(here, "");
    }
    walked.folder = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walked.folder < 0) {
        walked.error = errno;
        return;
    }
    std::deque<std::string> names;
    PushNames(path, names);
    int hops = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        const bool last = names.empty() && name != "..";
        const int fd = ::openat(walked.folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            (last ? walked.lastError : walked.error) = errno;
            if (fd >= 0) ::close(fd);
            if (last) walked.name = std::move(name);
            return;
        }
        const std::string reached = name == ".." ? ParentOf(walked.at) : JoinName(walked.at, name);
        if (S_ISLNK(st.st_mode)) {
            struct stat in{};
            const std::string next = ++hops <= kMaxLinkHops && ::fstat(walked.folder, &in) == 0 &&
                                             LinkMayBeFollowed(st, in)
                                         ? LinkText(fd, st.st_size)
                                         : std::string();
            ::close(fd);
            if (next.empty()) {
                const bool inside = !below.empty() && reached.compare(0, below.size(), below) == 0;
                walked.refused = inside ? reached.substr(below.size()) : reached;
                return;
            }
            PushNames(next, names);
            if (next.front() == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) {
                    walked.error = errno;
                    return;
                }
                ::close(walked.folder);
                walked.folder = root;
                walked.at = "/";
            }
            continue;
        }
        if (last) {
            walked.fd = fd;
            walked.name = std::move(name);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            walked.error = ENOTDIR;
            ::close(fd);
            return;
        }
        ::close(walked.folder);
        walked.folder = fd;
        walked.at = reached;
    }
}

}  // namespace

HeldName WalkToFile(const std::string& path) {
    HeldName held;
    Walked walked;
    WalkPath(path, walked);
    held.refused = walked.refused;
    held.error = walked.error ? walked.error : walked.lastError;
    if (!held.refused.empty() || held.error != 0) return held;
    // The name ended on a folder ("..").
    if (walked.fd < 0) {
        held.error = EISDIR;
        return held;
    }
    held.folder = std::exchange(walked.folder, -1);
    held.fd = std::exchange(walked.fd, -1);
    held.name = walked.name;
    held.path = JoinName(walked.at, walked.name);
    return held;
}

HeldFolder WalkToFolderOf(const std::string& path) {
    HeldFolder held;
    Walked walked;
    WalkPath(path, walked);
    held.refused = walked.refused;
    held.error = walked.error;
    if (walked.lastError != 0 && walked.lastError != ENOENT) held.error = walked.lastError;
    if (!held.refused.empty() || held.error != 0) return held;
    // Reopened for use: an O_PATH descriptor lists, syncs and locks nothing.
    held.fd = ::openat(walked.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held.fd < 0) {
        held.error = errno;
        return held;
    }
    held.folder = walked.at;
    held.name = walked.name;
    return held;
}
