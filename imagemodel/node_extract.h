// Extraction of a chosen set of nodes into one host folder, as the console
// does it: each node under the host name MakeHostFileNames gave it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imagemodel/node_object.h"

class QuarnellNodeFile;

// Takes a file's bytes piece by piece; false stops the read (kErrWriteFile).
using NodeDataSink = std::function<bool(const uint8_t* data, size_t size)>;

// The bytes of a regular file as extraction delivers them: every extent,
// zisofs blocks expanded, a new file's host file, a provider's data. Links
// and special files have none (kErrFailed); a read error is its code.
[[nodiscard]] int ReadNodeData(QuarnellNodeFile* file, const NodeDataSink& sink);

// Extracts `node` (a file, or a folder with its subtree) into `folder` under
// `hostName`; otherwise as the node's own Extract.
[[nodiscard]] int ExtractNodeAs(QuarnellNodeObject* node, const char* folder, const std::string& hostName, int overwrite,
                  ExtractProgressCallback callback, void* user);

// Host names for entries of one folder, in order (MakeHostFileNames): an
// associated file (a resource fork) is extracted as its name with '_' added,
// so the data file it goes with keeps the name.
std::vector<std::string> ExtractionHostNames(const std::vector<QuarnellNodeObject*>& nodes, std::vector<bool>* renamed);

// Whether extracting the other entries goes on after one failed with `code`:
// a damaged file must not cost the sound ones beside it, but a target that
// cannot take more bytes (or memory that ran out) stops everything. The
// failure is still the result of the whole.
bool ExtractionGoesOnAfter(int code);

// Tells the owner's extraction warning callback, when there is one.
void WarnExtraction(QuarnellNodeObject* node, const std::string& text);
