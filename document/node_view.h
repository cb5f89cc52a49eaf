// What a listing shows of one node of an image document: a copy, so it stays
// valid however the document changes after it was taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A Mac file's resource fork is listed as an entry of its file's name (an
// ISO 9660 associated file); its path is its file's with this part after
// it. No file holds children, so no other node's path ends so, and a row of
// either names its own node.
inline constexpr std::string_view kForkPathPart = "\\:fork";
inline std::string ForkImagePath(const std::string& filePath) { return filePath + std::string(kForkPathPart); }
// Whether path names a fork so; filePath (when given) receives its file's.
inline bool IsForkImagePath(std::string_view path, std::string* filePath = nullptr) {
    if (path.size() <= kForkPathPart.size() + 1 || !path.ends_with(kForkPathPart)) return false;
    if (filePath) *filePath = std::string(path.substr(0, path.size() - kForkPathPart.size()));
    return true;
}
