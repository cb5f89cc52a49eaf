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
    // A system object: the views refuse to rename or delete it.
    bool locked = false;
    // The host file a new node's data come from; empty otherwise.
    std::string hostPath;
    uint64_t size = 0;
    // First sector of its data in the opened image; 0 for a new node.
    uint32_t sector = 0;
    // Seconds since 1970 (UTC) of its recorded date.
    int64_t modifiedTime = 0;
    size_t childCount = 0;
    // A folder's sum of its direct children's sizes.
    uint64_t childBytes = 0;
    // "%d-%02d-%02d %02d:%02d" of its date; empty when it has none.
    std::string dateText;
};

// The image path of a child named name in the folder at folder.
inline std::string ChildImagePath(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}
