// A copy of a folder's subtree, taken under the document's lock, for a walk
// that runs while the tree changes: each entry in the order a search lists
// hits (a folder's own children, then each subfolder's in turn).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Where a file's content can be read without the document's lock, taken
// under it when the file's turn comes: byte runs of the image file through
// a descriptor of the search's own (so closing or replacing the image
// meanwhile cannot pull the file away under the read), or the host file a
// new node was added from.
struct SearchContent {
    enum class From {
        Nothing,    // no file at that path now: no content
        Document,   // only the document can decode it, under its lock
        ImageFile,  // runs of the image file, read through image
        HostFile,   // hostPath, which must still hold size bytes
    };
    struct Run {
        uint64_t offset = 0;  // in the image file
        uint64_t bytes = 0;
    };

    SearchContent() = default;
    SearchContent(SearchContent&& other) noexcept { *this = std::move(other); }
    SearchContent& operator=(SearchContent&& other) noexcept {
        std::swap(from, other.from);
        std::swap(image, other.image);
        std::swap(runs, other.runs);
        std::swap(hostPath, other.hostPath);
        std::swap(size, other.size);
        return *this;
    }
    ~SearchContent() {
        if (image >= 0) ::close(image);
    }

    From from = From::Nothing;
    int image = -1;
    std::vector<Run> runs;
    std::string hostPath;
    uint64_t size = 0;
};
