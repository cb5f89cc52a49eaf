// Extraction of a chosen set of nodes into one host folder, as the console
// does it: each node under the host name MakeHostFileNames gave it.
#pragma once

#include <string>

#include "imagemodel/node_object.h"

// Extracts `node` (a file, or a folder with its subtree) into `folder` under
// `hostName`; otherwise as the node's own Extract.
int ExtractNodeAs(QuarnellNodeObject* node, const char* folder, const std::string& hostName, int overwrite,
                  ExtractProgressCallback callback, void* user);

// Tells the owner's extraction warning callback, when there is one.
void WarnExtraction(QuarnellNodeObject* node, const std::string& text);
