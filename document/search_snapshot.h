// A copy of a folder's subtree, taken under the document's lock, for a walk
// that runs while the tree changes: each entry in the order a search lists
// hits (a folder's own children, then each subfolder's in turn).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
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

// A descriptor of the image file that is the search's own, so closing or
// replacing the image while a file is read cannot pull the file away under
// the read; closed with the last content that reads through it.
class SearchImageFile {
public:
    explicit SearchImageFile(int fd) : fd_(fd) {}
    ~SearchImageFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SearchImageFile(const SearchImageFile&) = delete;
    SearchImageFile& operator=(const SearchImageFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Where a file's content can be read without the document's lock, taken
// under it shortly before the file's turn: byte runs of the image file, or
// the host file a new node was added from.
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

    From from = From::Nothing;
    std::shared_ptr<const SearchImageFile> image;
    std::vector<Run> runs;
    std::string hostPath;
    uint64_t size = 0;
};
