/*
 * Turns the path text from a node's owner into strings, reading null text as the root.
 */
#include "imagemodel/node_path.h"

#include "common/buffer_ptr.h"
#include "imagemodel/node_object.h"
#include "imagemodel/quarnell_control.h"

std::string NodePath(const QuarnellNodeObject* node) {
    _bufferPtr<char> text;
    node->owner->GetNodePath(node, &text);
    return text.Text() ? std::string(text.Text()) : std::string("\\");
}

std::string ChildPath(const QuarnellNodeObject* dir, const std::string& name) {
    std::string path = NodePath(dir);
    // The root is already a separator, so "a" there becomes "\a".
    if (path != "\\") path += '\\';
    return path + name;
}
