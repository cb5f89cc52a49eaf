// Where a save, a conversion, a copy or an extraction writes when the name it
// was given is a symbolic link. Our code follows such a link itself, so the
// kernel's guard for links in shared folders never sees it: the same rule is
// applied here. A link is followed only when it belongs to the user (or to
// root) and sits in a folder whose owner is the user (or root) and that
// nobody else may change (not writable by group or others, or sticky, where
// only an entry's owner may replace it). Any other link could have been put
// there, or swapped in, by another user to make us write over a file of
// theirs choosing.
#pragma once

#include <string>

struct TargetLink {
    // The name to write: the target itself when it is no link, else where its
    // links lead (each hop checked), with no trailing slash.
    std::string path;
    // Set when a link on the way may not be followed: that link's path. path
    // is then empty.
    std::string refused;
};

// Follows the links standing at the last component of target (not the
// folders above it, which the kernel resolves under its own rules).
TargetLink ResolveTargetLink(const std::string& target);

// A file reached through its name one component at a time, every link on
// the way (folders too) followed only under the rule above. Opening an image
// that a later save writes in place goes through here, so that the save
// writes the file that was checked, whatever is put under the name since.
struct HeldName {
    // An O_PATH descriptor of the file itself (never a link), or -1. The
    // caller owns it.
    int fd = -1;
    // The name it was reached by, with no link in it.
    std::string path;
    // Set when a link on the way may not be followed: that link's path.
    std::string refused;
    // The system's reason when the name could not be walked otherwise.
    int error = 0;
};

HeldName WalkToFile(const std::string& path);

// The folder part and the name part of a path ("." and the path when there
// is no slash; "/" for a name in the root).
std::string TargetFolderOf(const std::string& path);
std::string TargetNameOf(const std::string& path);
