// Loading an opened image's ISO 9660, Joliet or Rock Ridge tree into nodes:
// the Rock Ridge test of an image, the names of loaded records, and the
// Rock Ridge data a node keeps. The loaders themselves are the nodes'
// LoadIsoRecord operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/array.h"
#include "volumefs/rock_ridge.h"

class QuarnellControl;
class QuarnellNodeObject;

// A directory tree deeper than this is refused.
constexpr int kIsoMaxDirectoryDepth = 128;
// A file is read in at most this many extents.
constexpr size_t kIsoMaxExtentsPerFile = 1024;
// One directory holds at most this many bytes of records.
constexpr uint32_t kIsoMaxDirectoryBytes = 64u << 20;

// Reads single sectors of the control's opened image.
volumefs::SectorReadFn ImageSectorReader(QuarnellControl* control);

// Whether the tree whose root record (34 bytes) is given carries Rock Ridge:
// its "." record starts with a valid "SP" followed by Rock Ridge entries.
bool HasRockRidge(QuarnellControl* control, const uint8_t* rootRecord);

// The Rock Ridge name of a record; 0 when found, kErrRockRidgeName otherwise.
int GetRockRidgeName(QuarnellControl* control, std::span<const uint8_t> record, std::string* out);

// Claims the continuation sectors a record's Rock Ridge entries lie in, one
// run each, into the node's extraRuns (cleared first).
int ClaimContinuationAreas(QuarnellControl* control, const volumefs::RockRidgeEntries& entries, QuarnellNodeObject* node);

// Binds a file node to the records of a file in several extents (the first
// and each later one, in order), as a folder's load binds such a file.
[[nodiscard]] int LoadIsoRecordChain(QuarnellNodeObject* node, const std::vector<std::vector<uint8_t>>& chain);

// While it lives, records of one tree are loaded as on an image with the
// given Joliet and Rock Ridge state: their names and identifiers read as
// that tree gives them. What a load learns from names about the whole image
// (its ISO level, whether identifiers carry versions) is given back as the
// loaded tree set it.
class RecordsReadAs {
public:
    RecordsReadAs(QuarnellControl& control, uint32_t jolietOn, bool rockRidgeFound);
    ~RecordsReadAs();
    RecordsReadAs(const RecordsReadAs&) = delete;
    RecordsReadAs& operator=(const RecordsReadAs&) = delete;

private:
    QuarnellControl& control_;
    const uint32_t joliet_;
    const bool rockRidge_;
    const uint32_t level_;
    const bool versions_;
};
