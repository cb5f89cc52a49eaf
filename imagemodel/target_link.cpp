#include "imagemodel/target_link.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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
