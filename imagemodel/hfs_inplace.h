// The steps an in-place save takes for an image that holds, or is to hold,
// an HFS or HFS+ volume. The new volume is written by the same section as a
// new image's; what differs is the old one: the files it describes keep
// their sectors when each fork is one run the new volume can name, and the
// old volume's headers and map entries are cleared, so that no reader finds
// a volume describing sectors the save reuses.
#pragma once

#include <cstdint>
#include <vector>

class CorvinFile;
class QuarnellControl;
class QuarnellNodeObject;
class RelocationIo;

namespace volumefs {
struct HfsFork;
}

namespace hfsinplace {

// Whether the container stores the image's first sectors, where the map, the
// boot blocks and the volume start lie: a plain image file does; framed,
// compressed and displaced containers do not.
bool StoresSystemArea(CorvinFile* file);

// One fork of a loaded file that a volume can name where it lies:
// consecutive extents from a sector's start, past the system area.
bool ForkIsOneRun(const volumefs::HfsFork& fork, uint32_t sectorSize);

// Before anything is written, with the switches normalised: 0, or
// kErrInPlaceAppleOverPartitions when an Apple volume is to be written into a
// container that keeps no system area or over an MBR that names partitions
// or a GUID partition table; kErrHfsImage when the tree was not read from
// the Apple volume found (Rock Ridge) and that volume holds resource forks
// (or a catalog that cannot be read whole), which a volume written from the
// tree would drop; or the capacity refusal of the HFS section
// (kErrHfsVolumeTooLarge).
int CheckHfsInPlace(QuarnellControl& control, CorvinFile* file);

// Every file loaded from HFS or HFS+ whose forks are not each one run of
// whole sectors from sector 16 on is moved, both forks, into runs of its
// own, so that the ISO 9660, UDF and new Apple records can name its data
// where they lie.
int MakeHfsForksContiguous(QuarnellControl& control, RelocationIo& io);

// The sector where a kept file loaded from HFS or HFS+ begins its data; false
// when its data fork is not one run (MakeHfsForksContiguous not run).
bool KeptHfsDataSector(const QuarnellNodeObject* file, uint32_t* sector);

// The old volume's structures that name it to readers: its volume header (or
// master directory block), the alternate copy near its end, the header of an
// HFS+ volume an HFS wrapper holds, and the entries of the map at the
// image's start. Byte offsets of 512-byte blocks, each checked to carry its
// signature when it was found.
struct OldAppleVolume {
    std::vector<uint64_t> blocks;
};

// Found before the layout, while the image is still as it was opened.
OldAppleVolume FindOldAppleVolume(QuarnellControl& control, RelocationIo& io);

// Zeroes each block found that lies in the system area or in sectors the
// save leaves free. Checked writes; 0 or kErrFailed.
int ClearOldAppleVolume(QuarnellControl& control, RelocationIo& io, const OldAppleVolume& old);

}  // namespace hfsinplace
