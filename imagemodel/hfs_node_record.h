// The record a node loaded from HFS or HFS+ keeps of its catalog entry: the
// Finder and BSD information and dates the writers carry over, and where
// each fork's extents lie in the image with the allocator runs claimed for
// them. HFS nodes keep it in `hfsRecord`, HFS+ nodes in `hfsPlusRecord`.
#pragma once

#include <cstdint>
#include <vector>

#include "volumefs/hfs_record.h"

class QuarnellNodeObject;
struct SectorRun;

namespace volumefs {

// One extent of a fork: its bytes in the image (whole allocation blocks) and
// the sectors claimed for them.
struct HfsForkPiece {
    uint64_t imageByte = 0;
    uint64_t bytes = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    SectorRun* run = nullptr;
};

struct HfsFork {
    uint64_t length = 0;
    std::vector<HfsForkPiece> pieces;

    uint64_t CoveredBytes() const;
};

struct HfsNodeRecord : HfsCatalogAttributes {
    bool plus = false;
    // The HFS+ folder that holds hard-link targets.
    bool privateData = false;
    uint32_t catalogId = 0;
    HfsFork data;
    HfsFork resource;
};

bool HasHfsRecord(const QuarnellNodeObject* node);
bool GetHfsRecord(const QuarnellNodeObject* node, HfsNodeRecord* out);
// Stores the record in the node's buffer of its kind and empties the other.
int SetHfsRecord(QuarnellNodeObject* node, const HfsNodeRecord& record);
void ClearHfsRecord(QuarnellNodeObject* node);

}  // namespace volumefs
