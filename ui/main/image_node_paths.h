// Image paths as the page views name nodes: "\" the root, "\a\b" below it.
#pragma once

#include <string>

#include "document/node_view.h"

// The folder that holds the node at path; the root for a top-level node. A
// fork lies in its file's folder.
inline std::string ParentImagePath(const std::string& named) {
    std::string path = named;
    (void)IsForkImagePath(named, &path);
    const size_t cut = path.find_last_of('\\');
    return cut == std::string::npos || cut == 0 ? std::string("\\") : path.substr(0, cut);
}

// Whether path is folder or lies below it.
inline bool IsAtOrUnder(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "\\") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '\\';
}
