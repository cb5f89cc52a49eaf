// Steps shared by the two image writers (a new image and an update in place)
// once the directory trees are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "volumefs/descriptor_write.h"
#include "volumefs/path_table_write.h"

class CorvinOuputControl;
class QuarnellMemMgr;
class QuarnellNodeTree;

namespace isowrite {

// Directories of the tree, counted up to just past limit: path tables number
// them in 16 bits, so a larger tree cannot be written.
size_t CountDirectories(const QuarnellNodeTree* root, size_t limit);

// Builds the L and M path tables from the writer's level lists, claims their
// sectors, writes them and records where they went in the descriptor layout.
int WritePathTables(CorvinOuputControl& out, QuarnellMemMgr& mm, uint32_t sectorSize,
                    const std::vector<std::vector<_RAW_PATH_ISO*>>& levels, DescriptorLayout& layout);

}  // namespace isowrite
