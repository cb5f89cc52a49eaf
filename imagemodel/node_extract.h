// Extraction of a chosen set of nodes into one host folder, as the console
// does it: each node under the host name MakeHostFileNames gave it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imagemodel/node_file.h"

struct stat;
class HostFolder;

// The bytes of a regular file as extraction delivers them: every extent,
// zisofs blocks expanded, a new file's host file, a provider's data, what a
// node that gives its own data gives. Links
// and special files have none (kErrFailed); a read error is its code.
[[nodiscard]] int ReadNodeData(QuarnellNodeFile* file, const NodeDataSink& sink);

// Where the bytes ReadNodeData delivers lie when they need no decoding:
// runs of the opened image's sectors, in order, or the host file a new node
// was added from. A reader that copies this can read them later without the
// node, which may be gone by then.
struct NodeDataPlace {
    struct Run {
        uint32_t sector = 0;
        uint64_t bytes = 0;
    };
    std::vector<Run> imageRuns;
    // Set for a file added from the host; imageRuns is then empty.
    std::string hostPath;
    uint64_t size = 0;
};

// False when only ReadNodeData can deliver the bytes (a provider, zisofs,
// UDF or HFS allocations) or there are none (a link or special file).
bool PlainDataPlace(const QuarnellNodeFile* file, NodeDataPlace& place);

// The host file at path piece by piece to sink, as ReadNodeData delivers a
// new node's data: kErrLoadFile when it cannot be opened or holds fewer than
// size bytes, kErrReadImageFile on a read error, kErrWriteFile when sink
// stopped. st, when given, gets the file's status.
[[nodiscard]] int ReadHostFileData(const char* path, uint64_t size, const NodeDataSink& sink,
                                   struct stat* st = nullptr);

// Extracts `node` (a file, or a folder with its subtree) into `folder` under
// `hostName`; otherwise as the node's own Extract.
[[nodiscard]] int ExtractNodeAs(QuarnellNodeObject* node, const char* folder, const std::string& hostName, int overwrite,
                  ExtractProgressCallback callback, void* user);
// As ExtractNodeAs, into a folder the caller opened (once for many nodes).
[[nodiscard]] int ExtractNodeInto(QuarnellNodeObject* node, const HostFolder& folder, const std::string& hostName,
                                  int overwrite, ExtractProgressCallback callback, void* user);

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
