// Our own check of the HFS and HFS+ volumes the writer makes, beside what
// hfsutils, sleuthkit and 7z say of them: every B-tree's key order, links,
// index, allocation map and counts, and the catalog's threads, valences and
// extents against the volume header and bitmap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "volumefs/hfs_btree_build.h"

namespace hfstest {

struct TreeSummary {
    uint32_t depth = 0;
    uint32_t totalNodes = 0;
    uint32_t usedNodes = 0;
    // Leaf records in key order, key and data as stored.
    std::vector<std::vector<uint8_t>> records;
};

// Checks one B-tree file (all its nodes, as copied into the volume); adds
// test failures for every fault found.
TreeSummary CheckBTree(volumefs::HFSFlavor flavor, volumefs::HFSTreeKind tree, const std::vector<uint8_t>& bytes);

struct CatalogFile {
    uint32_t id = 0;
    uint64_t size = 0;
    uint32_t startBlock = 0;
    uint32_t blocks = 0;
    // Where in the image the data fork's first extent begins.
    uint64_t dataByte = 0;
};

struct VolumeSummary {
    bool plus = false;
    // Files by path below the root, "/"-separated, names as stored (HFS+:
    // UTF-8 of the stored units; HFS: the Mac Roman bytes).
    std::map<std::string, CatalogFile> files;
    TreeSummary catalog;
    TreeSummary extents;
};

// Checks the Apple volume at image sector 11 of a written image.
VolumeSummary CheckWrittenVolume(const std::filesystem::path& image);

}  // namespace hfstest
