#include "platform/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The answers of a file system that does not know the flag: the kernel's
// check of flags it was not told of, a FUSE server without the call, and a
// server that has the call but not this flag.
bool FlagRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

// The answers of a file system (or an entry) that takes no hard links.
bool LinkRefused(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK;
}

int LinkThenUnlink(int fromDir, const char* from, int toDir, const char* to) {
    if (::linkat(fromDir, from, toDir, to, 0) != 0) return errno;
    if (::unlinkat(fromDir, from, 0) == 0) return 0;
    // The entry would stand under both names: the new one goes again, so the
    // caller sees the rename fail and the entry where it was.
    const int error = errno;
    (void)::unlinkat(toDir, to, 0);
    return error;
}

// The last way, for a file system without links: the name is looked at and
// the rename made only while nothing is seen there. Only another program
// that makes the name in the moment between the two can lose its file.
int CheckedRename(int fromDir, const char* from, int toDir, const char* to) {
    struct stat st{};
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    // A look that fails otherwise leaves unknown what stands there.
    if (errno != ENOENT) return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

}  // namespace

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (!FlagRefused(errno)) return errno;
    const int linked = LinkThenUnlink(fromDir, from, toDir, to);
    if (!LinkRefused(linked)) return linked;
    return CheckedRename(fromDir, from, toDir, to);
}

}  // namespace platform
