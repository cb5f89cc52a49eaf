// Structures that lie inside an opened ISO 9660 volume although no directory
// tree names them. An in-place update may only write into sectors the
// loaders account for, so after the trees are loaded these are held, marked
// for blanking, or make the update refuse the image:
// - the backup GUID partition table of a hybrid image: held, so the update
//   never places data over it;
// - the rest of a boot image hidden from every tree, beyond what its boot
//   catalog entry loads: held;
// - a partition starting inside the volume with a descriptor set and a
//   tree of its own, which the update would leave stale: refused;
// - checksum tags that cover the descriptors and directories: the update
//   makes them stale, and a reader that checks them then refuses the whole
//   image, so the update blanks those it did not reuse;
// - an Apple partition that a map calls HFS but where no HFS volume was
//   found: refused, unless the loaders already account for all of it (the
//   EFI boot image of many hybrid images is such a partition).
#pragma once

#include <cstdint>

class CorvinFile;
class CorvinOuputControl;
class QuarnellControl;

namespace volumefs {

// Run once an image's trees are loaded.
void AccountForStructuresBesideTrees(QuarnellControl& control, CorvinFile* file);

// Part of an in-place update, after its layout: zeroes each checksum tag
// sector the layout left free. 0, or the write's code.
int BlankChecksumTags(QuarnellControl& control, CorvinOuputControl& out);

}  // namespace volumefs
