// A copy of a folder's subtree, taken under the document's lock, for a walk
// that runs while the tree changes: each entry in the order a search lists
// hits (a folder's own children, then each subfolder's in turn).
#pragma once

#include <string>

#include "document/node_view.h"

struct SearchItem {
    NodeView view;
    // The image path of the folder that holds it.
    std::string location;
    // A node the user may not rename, replace, delete or move.
    bool system = false;
};

// Folders below the start folder deeper than this are not entered.
inline constexpr size_t kSearchDepthCap = 256;
