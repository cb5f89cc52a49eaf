// How an image path names a node of the image document's tree: "\" the
// root, "\a\b" below it, a fork as its file's path with kForkPathPart.
#pragma once

#include <string>

class QuarnellNodeObject;
class QuarnellNodeTree;

// The node at path, or none. The last name is parted at the last backslash
// (the views' paths, whose names read from an image may hold a '/'); with
// slashes a caller's path is also parted at its last '/', and a name
// without a folder names a child of the root.
QuarnellNodeObject* FindImageNode(QuarnellNodeTree* root, const std::string& path, bool slashes);

// The path the views name a node by, given its folder's path: a fork
// listed beside its file is named by the file's path with kForkPathPart.
std::string ChildPathOf(const QuarnellNodeObject& child, const std::string& folderPath);
