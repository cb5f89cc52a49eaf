// Reading the UDF volume of an opened image: partitions and their address
// translation (physical, virtual through the VAT, sparable through the
// sparing table), block and file-data reads, and loading the volume's tree
// into nodes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imagemodel/udf_node_record.h"
#include "volumefs/udf_record.h"

class QuarnellControl;
class QuarnellNodeObject;

namespace volumefs {

// The anchor is looked for at most this many sectors down from the end.
inline constexpr uint32_t kUdfEndSearchSectors = 512;
// Neither the anchor nor the VAT is looked for below this sector.
inline constexpr uint32_t kUdfLowestSearchSector = 16;
// Descriptors of the volume sequence walked at most (pointers included).
inline constexpr uint32_t kUdfMaxSequenceDescriptors = 4096;
// A file entry is read to at most this many bytes of its ICB.
inline constexpr uint32_t kUdfMaxEntryBytes = 65536;
// Indirect entries followed at most before a file entry.
inline constexpr int kUdfMaxIndirectEntries = 32;
// Allocation extent descriptors followed at most for one file.
inline constexpr int kUdfMaxAllocationExtents = 4096;
// A directory tree deeper than this is cut.
inline constexpr int kUdfMaxDirectoryDepth = 128;
// One directory holds at most this many bytes of identifiers.
inline constexpr uint64_t kUdfMaxDirectoryBytes = 64u << 20;
// The largest logical block size accepted (the smallest is 512).
inline constexpr uint32_t kUdfMaxBlockSize = 32768;

// Where a file's data lie: its extents, or the bytes embedded in its entry.
struct UdfFileMap {
    uint64_t length = 0;
    bool embedded = false;
    std::vector<uint8_t> embeddedData;
    std::vector<UdfExtent> extents;
    // Blocks of the allocation extent descriptors the extents continue in.
    std::vector<UdfExtent> descriptorBlocks;
};

int UdfLogicalToPhysical(QuarnellControl* control, uint32_t* sector, uint32_t block, uint32_t partition);
// Reads `count` logical blocks; kErrReadImageFile on any failure.
int UdfReadLogicalBlocks(QuarnellControl* control, void* destination, uint32_t block, uint32_t partition, uint32_t count);

// Lays out a file from its entry (as read by ReadUdfFileEntry);
// kErrInvalidFileEntry for a damaged entry or an allocation descriptor type it
// cannot read, kErrReadImageFile for a broken allocation extent chain.
int MapUdfFile(QuarnellControl* control, std::span<const uint8_t> entry, uint16_t partition, UdfFileMap* out);
// Reads `count` bytes from `offset` of a mapped file into `destination`;
// extents allocated but not recorded read as zeros.
int ReadUdfFileData(QuarnellControl* control, const UdfFileMap& map, uint64_t offset, uint64_t count, void* destination);

// Reads the volume of the opened image and makes its tree the control's root.
int LoadUdfVolume(QuarnellControl* control);
// The UDF volume's label (its logical volume identifier) as the opened image
// holds it, read by a control of its own; empty when none can be read.
std::string ReadUdfVolumeLabel(QuarnellControl& control);

// The file entry of a node loaded from UDF; 1 when the node has none.
int ReadUdfFileEntry(const QuarnellNodeObject* node, std::vector<uint8_t>* out);
// The data map of a node loaded from UDF.
int MapUdfNode(const QuarnellNodeObject* node, UdfFileMap* out);

// A node's share of the allocator as ReleaseData gives it back, and as a
// copy of another node takes it.
void ReleaseUdfData(QuarnellNodeObject* node);
int CopyUdfData(QuarnellNodeObject* node, const QuarnellNodeObject* other);

}  // namespace volumefs
