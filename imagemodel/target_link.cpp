#include "imagemodel/target_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <deque>
#include <vector>

namespace {

// Links followed one after the other before the name counts as a loop (the
// kernel's own limit).
constexpr int kMaxLinkHops = 40;

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool OwnedByUsOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Whether nobody but the user (or root) can have put this link where it is
// or can change it before we use it.
bool LinkMayBeFollowed(const struct stat& link, const struct stat& folder) {
    if (!OwnedByUsOrRoot(link.st_uid) || !OwnedByUsOrRoot(folder.st_uid)) return false;
    const bool othersWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite || (folder.st_mode & S_ISVTX) != 0;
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

}  // namespace

HeldName WalkToFile(const std::string& path) {
    HeldName held;
    if (path.empty()) {
        held.error = ENOENT;
        return held;
    }
    const bool absolute = path.front() == '/';
    std::string at = "/";
    if (!absolute) {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) {
            held.error = errno;
            return held;
        }
        at = here;
    }
    // Each name is looked up in the folder reached so far and opened without
    // following it: what is checked is what is used, even while someone
    // swaps names on the way.
    int folder = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        held.error = errno;
        return held;
    }
    std::deque<std::string> names;
    PushNames(path, names);
    int hops = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            held.error = errno;
            if (fd >= 0) ::close(fd);
            break;
        }
        const std::string reached = name == ".." ? TargetFolderOf(at) : JoinName(at, name);
        if (S_ISLNK(st.st_mode)) {
            struct stat in{};
            const std::string next = ++hops <= kMaxLinkHops && ::fstat(folder, &in) == 0 && LinkMayBeFollowed(st, in)
                                         ? LinkText(fd, st.st_size)
                                         : std::string();
            ::close(fd);
            if (next.empty()) {
                held.refused = reached;
                break;
            }
            PushNames(next, names);
            if (next.front() == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) {
                    held.error = errno;
                    break;
                }
                ::close(folder);
                folder = root;
                at = "/";
            }
            continue;
        }
        if (names.empty() && name != "..") {
            held.fd = fd;
            held.path = reached;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            held.error = ENOTDIR;
            ::close(fd);
            break;
        }
        ::close(folder);
        folder = fd;
        at = reached;
    }
    ::close(folder);
    // The name ended on a folder ("..").
    if (held.fd < 0 && held.refused.empty() && held.error == 0) held.error = EISDIR;
    return held;
}

std::string TargetFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TargetNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TargetLink ResolveTargetLink(const std::string& target) {
    TargetLink result;
    std::string path = WithoutTrailingSlashes(target);
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat link{};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            result.path = path;
            return result;
        }
        struct stat folder{};
        if (hop == kMaxLinkHops || ::stat(TargetFolderOf(path).c_str(), &folder) != 0 ||
            !LinkMayBeFollowed(link, folder)) {
            result.refused = path;
            return result;
        }
        std::vector<char> text(static_cast<size_t>(link.st_size > 0 ? link.st_size : 255) + 1);
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        // A link that changed its length since lstat is being changed now.
        if (length <= 0 || static_cast<size_t>(length) >= text.size()) {
            result.refused = path;
            return result;
        }
        const std::string next(text.data(), static_cast<size_t>(length));
        path = WithoutTrailingSlashes(next.front() == '/' ? next : TargetFolderOf(path) + "/" + next);
    }
    result.refused = path;
    return result;
}
