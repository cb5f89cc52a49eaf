// The edits a program offers on one folder of the image: hide, delete, make
// folders, extract, add host files. They act on the folder's direct children
// (wildcards match child names only) and return one result per node they
// touched. None prints or asks anything: the program is told of each node as
// the edit reaches it and is asked before an existing node is replaced, so a
// console prints lines and a window shows a dialog over the same edits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"

class QuarnellNodeTree;

enum class NodeEditStatus {
    Done,
    Failed,        // code says why
    NameNotFound,  // a plain name (no wildcard) named no child
    AddsItself,    // the host path is the opened image file
    Kept,          // a node of that name exists and was not replaced
    Quit,          // the overwrite question was answered with quit: the edit stopped
};

// How an extraction's warning about a file left as it was (overwriting off)
// ends: a caller that asked about that very file already may leave it out.
inline constexpr const char* kKeptExistingWarning =
    "was not extracted: a file of that name is already there and overwriting is off";

struct NodeEditResult {
    // The node's name, or the name, path or pattern the user gave when no
    // node answers to it.
    std::string name;
    bool isFolder = false;
    NodeEditStatus status = NodeEditStatus::Done;
    EngineErrorCode code = 0;  // why it failed
    // What was left out or changed on the way (a node renamed on the host).
    std::vector<std::string> warnings;
    // Extraction only: the name the node was written under in the target.
    std::string hostName;
};

enum class OverwriteAnswer { Replace, Keep, Quit };

struct OverwriteQuestion {
    std::string name;
    // Chosen by a wildcard among others rather than named alone.
    bool fromPattern = false;
};

// Asked once per node whose name is taken; without it the node is kept.
using OverwriteCallback = std::function<OverwriteAnswer(const OverwriteQuestion&)>;

// Told as an edit reaches a node and as it is done with it; adding and
// extracting may take long per node.
struct NodeEditProgress {
    std::function<void(const std::string& name)> starting;
    std::function<void(const NodeEditResult&)> finished;
};

// The folder at an image path, always taken from root; null when a name is
// missing or names something that is not a folder.
QuarnellNodeTree* FindImageFolder(QuarnellNodeTree* root, const std::string& path);

// Sets or clears the hidden flag of the matching children ("*.*" or an empty
// pattern: all).
std::vector<NodeEditResult> HideNodes(QuarnellNodeTree* folder, const std::string& pattern, bool hide);

// Removes the matching children, folders with their subtree. A plain name
// that names nothing gives one NameNotFound result.
std::vector<NodeEditResult> DeleteNodes(QuarnellNodeTree* folder, const std::string& pattern);

// Makes each missing folder of a relative path below folder ('/' or '\'
// separate). Fails for "." or "..", a file in the way, or no name at all.
NodeEditResult CreateFolderPath(QuarnellNodeTree* folder, const std::string& path);

// Extracts the matching children (all for an empty pattern) into the host
// folder target, stopping at the first failure. With nothing chosen the
// target is still made; a failure to make it is the one result, named after
// the target and never started.
std::vector<NodeEditResult> ExtractNodes(QuarnellNodeTree* folder, const std::string& target,
                                         const std::string& pattern, const NodeEditProgress& progress = {});

// Adds a host file or folder, or every entry of a host folder whose name
// matches the wildcard in the path's last component. imagePath names the
// opened image file (empty for a new image): it is never added to itself,
// since saving rewrites it while its copy would be read.
std::vector<NodeEditResult> AddHostEntries(QuarnellNodeTree* folder, const std::string& path,
                                           const std::string& imagePath, const OverwriteCallback& askOverwrite,
                                           const NodeEditProgress& progress = {});
