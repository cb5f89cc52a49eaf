// Whether two host paths name one file: the same device and inode, links
// followed. An editor asks it before it adds a host path to the image it has
// open, since a save would then read the file while it rewrites it.
#pragma once

#include <string>

// False when either path is empty or cannot be looked up.
bool SameHostFile(const std::string& a, const std::string& b);
