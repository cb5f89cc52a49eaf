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
class QuarnellNodeTree;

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

// Takes what a load binds in place of the folders' children, for a reader
// that keeps less of each entry than a node (QuarnellNodeTree::
// LoadIsoRecordInto). A child that loaded is counted in its folder's
// records as a child is, handed over with where its record lies, then
// deleted: what it counted in the image stays counted, as a kept child's
// does. A folder's children are handed over before the folder. Trees read
// so carry no Rock Ridge entries.
class IsoLoadSink {
public:
    // Where a record lies: its sector, and its offset there.
    struct Place {
        uint32_t sector = 0;
        uint16_t offset = 0;
    };

    virtual ~IsoLoadSink() = default;
    virtual void Take(const QuarnellNodeTree& folder, const QuarnellNodeObject& child, Place place) = 0;
    // The folder gives up what it was handed (it is refused or stopped, or
    // cannot be taken itself): the sink forgets it, giving back what it
    // counted as discarding such children would.
    virtual void Drop(QuarnellNodeTree& folder) = 0;
};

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
