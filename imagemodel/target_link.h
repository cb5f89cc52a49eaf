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

// The folder part and the name part of a path ("." and the path when there
// is no slash; "/" for a name in the root).
std::string TargetFolderOf(const std::string& path);
std::string TargetNameOf(const std::string& path);
