// The HFS or HFS+ volume a save adds to a new image: catalog and
// extents-overflow B-trees built in a work folder and copied into the image,
// the allocation bitmap, a free area, boot blocks, the master directory block
// or volume header with its alternate copy, and the Apple partition map at
// the image's start. The volume shares every file's data with the ISO 9660,
// Joliet and UDF trees: its extents point where those were put.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QuarnellControl;
class CorvinOuputControl;

// Before any file is made: settles which Apple volume a save writes (HFS+
// wins over HFS) and refuses what cannot be written. kErrInvalidDiskFormat
// for BIN output, which keeps no system area for the map and boot blocks;
// kErrHfsVolumeTooLarge when an HFS volume could not address the image.
int PrepareHFSSave(QuarnellControl& control);

// With the switches normalised: kErrHfsVolumeTooLarge when an HFS volume
// could not address the image at any block size the layout may take.
int CheckHFSCapacity(const QuarnellControl& control);

// Writes the switched-on Apple volume after the ISO 9660 data and
// directories of a layout from sector base; 0 when none is on. Engine error
// code; kErrHfsMultiSession for a layout behind earlier sessions.
int WriteHFSSection(QuarnellControl& control, CorvinOuputControl& out, uint32_t base = 0);

// The last-mounted version an HFS+ volume a save writes carries in its
// header: which of our writers touched it last (a new image's, a save in
// place), and whether every file's entry there is named after its node in
// some form the pairing compares (HfsPlusNamedAfterNode), so that an entry
// on a node's data start named otherwise is another name of those data
// (see NamedAfterNodes in hfs_membership.cpp). Volumes where a file keeps a
// name its Mac header gave carry the first two.
inline constexpr char kHfsPlusNewImageVersion[] = "10.0";
inline constexpr char kHfsPlusInPlaceVersion[] = "QCLI";
inline constexpr char kHfsPlusNewImageNamedVersion[] = "QCNW";
inline constexpr char kHfsPlusInPlaceNamedVersion[] = "QCLN";

// A node's name as a save writes it into HFS: in Mac Roman, '_' for each
// character Mac Roman lacks, cut to the 31 bytes a name holds (before any
// number that tells it from a sibling's name).
std::string HFSNameAsWritten(std::string_view text);
