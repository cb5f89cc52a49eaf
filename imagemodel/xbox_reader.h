// Loading the Xbox DVD volume of an opened image into nodes: the root table
// the volume header names and, through each folder's search tree, every
// folder and file below it.
#pragma once

#include <cstdint>

#include "byteio/sector_geometry.h"
#include "volumefs/xbox_record.h"
#include "volumefs/xbox_volume.h"

class CorvinFile;
class QuarnellControl;
class QuarnellNodeObject;
struct XboxLoad;

// The name the root of an Xbox volume and its label take.
inline constexpr char kXboxRootName[] = "XBOX DVD";
// Folders nested deeper than this are left out.
inline constexpr int kXboxMaxFolderDepth = 128;
// A folder table larger than this cannot be a table of 16-bit offsets.
inline constexpr uint32_t kXboxMaxTableBytes = volumefs::kXboxMaxEntryOffset + 2 * kUserDataSize;

// Makes the volume's tree the control's root (named "XBOX DVD") and switches
// the control to Xbox: ISO 9660 and UDF off, xboxFound and xboxOn on. 0, or
// the root's load error (kErrInvalidDirectory for a root table that cannot
// be followed, kErrInvalidFileEntry for one outside the image, kErrFailed
// when its sectors cannot be claimed, read errors).
int LoadXboxVolume(QuarnellControl* control, CorvinFile* file, uint64_t imageSectors,
                   const volumefs::XboxVolumeHeader& header);

// Binds a node to an Xbox entry: its size, sectors (claimed in the image's
// allocator), name (cut at the first ';'), attributes and, for a folder,
// its children through the folder's table. The root's entry (flag 1) keeps
// the node's name.
int LoadXboxEntry(QuarnellNodeObject* node, const volumefs::XboxEntry& entry, int flag, XboxLoad& load);
