// The image path of a node as loaders name it in their damage reports:
// "\"-separated from the root, "\" for the root itself.
#pragma once

#include <string>

class QuarnellNodeObject;

std::string NodePath(const QuarnellNodeObject* node);

// The path an entry named `name` would have inside folder `dir`.
std::string ChildPath(const QuarnellNodeObject* dir, const std::string& name);
