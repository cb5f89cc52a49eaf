/*
 * Counts a tree's directories by recursion, and turns the path records gathered while the tree was
 * written into two tables on disc, little-endian first, each in sectors of its own.
 */
#include "imagemodel/iso_section_write.h"

#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"

namespace isowrite {

namespace {

// Trees deeper than this are not counted further; the loaders and host scans
// never build one.
constexpr int kMaxCountDepth = 1024;

size_t CountFrom(const QuarnellNodeTree* dir, size_t limit, int depth) {
    size_t count = 1;
    if (depth > kMaxCountDepth) return count;
    for (const QuarnellNodeObject* child : dir->children) {
        // Each call tests only its own count, so the total can pass limit by more than one;
        // compare it with limit, don't use it as a size.
        if (count > limit) break;
        if (child && child->IsDirectory())
            count += CountFrom(static_cast<const QuarnellNodeTree*>(child), limit, depth + 1);
    }
    return count;
}

}  // namespace

size_t CountDirectories(const QuarnellNodeTree* root, size_t limit) {
    return root ? CountFrom(root, limit, 0) : 0;
}

int WritePathTables(CorvinOuputControl& out, QuarnellMemMgr& mm, uint32_t sectorSize,
                    const std::vector<std::vector<_RAW_PATH_ISO*>>& levels, DescriptorLayout& layout) {
    std::vector<uint8_t> table;
    for (bool bigEndian : {false, true}) {
        uint32_t size = 0;
        // Each record's location is filled in only once its directory has sectors, so the trees
        // must be written before this.
        if (int rc = BuildPathTable(levels, table, size, bigEndian)) return rc;
        SectorRun* run = nullptr;
        uint32_t sector = 0;
        if (mm.AllocateBytes(&run, &sector, size) != 0) return kErrNoImageSpace;
        // Rounds up: with 2,048-byte sectors, 2,049 bytes take 2.
        const uint32_t sectors = (size + sectorSize - 1) / sectorSize;
        // Whole sectors are written, so the table's buffer must reach the last one's end, past
        // size.
        if (out.WriteAt64(table.data(), uint64_t(sector) * sectorSize, size_t(sectors) * sectorSize) != 0)
            return kErrFailed;
        out.AddProgress(sectors);
        layout.pathTableSize = size;
        (bigEndian ? layout.mPathSector : layout.lPathSector) = sector;
    }
    return kErrSuccess;
}

}  // namespace isowrite
