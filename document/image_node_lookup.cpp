/*
 * Finds the node an image path names and builds the path a listed node is named by. FindImageNode
 * tries the whole path through NamedNode first and takes it for a fork's path only when that
 * fails. ChildPathOf goes the other way.
 */
#include "document/image_node_lookup.h"

#include "document/node_view.h"
#include "imagemodel/node_edit.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/tree_beside.h"

namespace {

// A cut of npos makes the whole path the name and leaves the folder part empty.
QuarnellNodeObject* ChildAt(QuarnellNodeTree* root, const std::string& path, size_t cut) {
    const std::string folderPart = cut == std::string::npos ? std::string() : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    QuarnellNodeTree* folder = FindImageFolder(root, folderPart);
    return folder && !name.empty() ? folder->FindTypedChild(name.c_str()) : nullptr;
}

QuarnellNodeObject* NamedNode(QuarnellNodeTree* root, const std::string& path, bool slashes) {
    if (QuarnellNodeTree* folder = FindImageFolder(root, path)) return folder;
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos && !slashes) return nullptr;
    // The backslash split comes first so that a name holding '/' wins: "\a\b/c" is looked up as
    // "b/c" in "\a", and only then as "c" in "\a\b".
    if (QuarnellNodeObject* node = ChildAt(root, path, cut)) return node;
    return slashes ? ChildAt(root, path, path.find_last_of("/\\")) : nullptr;
}

}  // namespace

QuarnellNodeObject* FindImageNode(QuarnellNodeTree* root, const std::string& path, bool slashes) {
    if (QuarnellNodeObject* node = NamedNode(root, path, slashes)) return node;
    std::string filePath;
    if (!IsForkImagePath(path, &filePath)) return nullptr;
    QuarnellNodeObject* file = NamedNode(root, filePath, slashes);
    QuarnellNodeTree* folder = file ? file->Parent() : nullptr;
    return folder ? folder->ForkOf(file) : nullptr;
}

std::string ChildPathOf(const QuarnellNodeObject& child, const std::string& folderPath) {
    const std::string path = ChildImagePath(folderPath, child.name.Text() ? child.name.Text() : "");
    const QuarnellNodeTree* folder = child.Parent();
    return IsForkNode(&child) && folder && folder->FileOfFork(&child) ? ForkImagePath(path) : path;
}
