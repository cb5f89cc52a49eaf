// What a failed look at a name (stat, lstat, fstatat, open) tells.
#pragma once

#include <cerrno>

namespace platform {

// True when the look's errno says surely nothing lies at the name: it is
// missing, a folder part of it is not a folder, or it is too long for any
// file to have. Any other failure (an I/O error, a folder this user may not
// search) leaves unknown what is there, and must not be taken for "nothing".
inline bool NothingThere(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

}  // namespace platform
