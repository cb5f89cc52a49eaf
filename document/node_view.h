// What a listing shows of one node of an image document: a copy, so it stays
// valid however the document changes after it was taken.
#pragma once

#include <cstdint>
#include <string>

struct NodeView {
    std::string name;
    // The image path, "\" for the root.
    std::string path;
    bool isFolder = false;
    bool hidden = false;
    // Added since the image was opened (not yet saved into it).
    bool isNew = false;
    uint64_t size = 0;
    // First sector of its data in the opened image; 0 for a new node.
    uint32_t sector = 0;
    // Seconds since 1970 (UTC) of its recorded date.
    int64_t modifiedTime = 0;
    size_t childCount = 0;
};

// The image path of a child named name in the folder at folder.
inline std::string ChildImagePath(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}
