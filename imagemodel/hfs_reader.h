// Reading the HFS or HFS+ volume of an opened image: loading its catalog into
// the node tree, reading the forks of its files, and a node's share of the
// allocator as its data are released or copied.
#pragma once

#include <cstdint>

#include "imagemodel/hfs_node_record.h"

class QuarnellControl;
class QuarnellNodeObject;

namespace volumefs {

// Folders nested deeper than this are left out.
inline constexpr int kHfsMaxFolderDepth = 128;
// Leaf nodes walked at most in one tree, whatever its header claims.
inline constexpr uint32_t kHfsMaxLeafNodes = 1u << 20;
// Catalog entries loaded at most; a catalog that claims more is damaged or
// made to exhaust memory.
inline constexpr size_t kHfsMaxCatalogEntries = size_t{1} << 21;
// Extents-overflow records followed at most for one fork.
inline constexpr uint32_t kHfsMaxOverflowRecords = 4096;
// A fork this long or longer does not fit a node's size.
inline constexpr uint64_t kHfsForkSizeLimit = uint64_t{1} << 32;

// Make the volume's tree the control's root; the volume is the one the Apple
// partition map search finds. 0, or 5, 14, 56/57, 59/60.
int LoadHfsVolume(QuarnellControl* control);
int LoadHfsPlusVolume(QuarnellControl* control);

// Files of the volume the map search finds (HFS+ or HFS) whose resource
// fork holds bytes, counted from its catalog without loading a tree: 0, or
// the loader's code when the catalog cannot be read whole.
int CountHfsResourceForks(QuarnellControl* control, bool plus, uint64_t* count);

// Reads `count` bytes at `offset` of a fork: 0 when they all came, else
// kErrReadHfsPlus or kErrReadHfs.
int ReadHfsFork(QuarnellControl* control, const HfsFork& fork, bool plus, uint64_t offset, uint64_t count,
                void* buffer);

// The data fork of a node loaded from HFS or HFS+.
int ReadHfsNodeData(const QuarnellNodeObject* node, uint64_t offset, uint64_t count, void* buffer);

// Gives back the runs of both forks and what the node counted in the image.
void ReleaseHfsData(QuarnellNodeObject* node);
// Keeps on a node of a tree read beside the Apple volume what the volume's
// entry holds that the tree lacks: its catalog attributes and id, and its
// resource fork, whose extents are claimed in the node's image (a fork they
// cannot be claimed for is not kept).
void KeepHfsBesideRecord(QuarnellNodeObject* node, const HfsNodeRecord& record);
// Gives back the claims of the resource fork KeepHfsBesideRecord kept.
void ReleaseHfsBesideFork(QuarnellNodeObject* node);
// Makes `node` share the resource fork `other` kept so: its extents are
// claimed again (a fork they cannot be claimed for is not kept).
void CopyHfsBesideFork(QuarnellNodeObject* node, const QuarnellNodeObject* other);
// Makes `node` share the forks of `other`: each extent is claimed again.
int CopyHfsData(QuarnellNodeObject* node, const QuarnellNodeObject* other);

// The sectors a fork extent of `bytes` at image byte `imageByte` covers.
bool HfsPieceSectors(uint64_t imageByte, uint64_t bytes, uint32_t sectorSize, uint32_t* first, uint32_t* count);

}  // namespace volumefs
