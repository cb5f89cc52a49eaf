/*
 * Compares the byte where a file's data end with the image's length, using HFS fork pieces first,
 * then listed extents, else startSector and size.
 */
#include "imagemodel/node_bounds.h"

#include "imagemodel/hfs_node_record.h"
#include "imagemodel/node_object.h"

bool DataPastImageEnd(const QuarnellNodeObject* node, uint32_t sectorSize, uint64_t imageBytes) {
    if (!node->IsFile() || node->size == 0) return false;
    volumefs::HfsNodeRecord hfs;
    if (volumefs::GetHfsRecord(node, &hfs)) {
        // A fragmented fork says nothing by its first sector and size.
        for (const volumefs::HfsFork* fork : {&hfs.data, &hfs.resource})
            for (const volumefs::HfsForkPiece& piece : fork->pieces)
                if (piece.imageByte + piece.bytes > imageBytes) return true;
        return false;
    }
    // Widened before multiplying: sector 2097152 of 2048 bytes starts at 4294967296, which 32 bits
    // would wrap to 0. Ending exactly at imageBytes still fits.
    if (node->Extras().extents.empty()) return uint64_t{node->startSector} * sectorSize + node->size > imageBytes;
    for (const DataExtent& extent : node->Extras().extents)
        if (uint64_t{extent.DataSector()} * sectorSize + extent.bytes > imageBytes) return true;
    return false;
}
