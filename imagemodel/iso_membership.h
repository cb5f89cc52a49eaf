// Which entries of a tree loaded from Joliet (or from a UDF or Apple volume)
// the image's ISO 9660 tree leaves out (entries hidden from ISO 9660), and
// which entries only the ISO 9660 tree holds (entries hidden from the other
// tree, such as an autorun file or tools meant for DOS): saves keep each in
// the trees it was in, or are refused.
#pragma once

#include <cstdint>

class QuarnellControl;

// Walks the ISO 9660 tree whose root record (34 bytes) is given beside the
// loaded tree, after KeepIsoIdentifiersBeside: in each folder pair, a node
// that kept an identifier is that record's. What is left pairs by kind, in
// the order both sides list it: files whose data start at the same sector,
// empty files, folders (whose entries are compared in turn); paired nodes
// take their records' identifiers. A file left over in the loaded tree is
// marked notInIso. A record left over is, beside Joliet (fromJoliet), loaded
// as a node of the ISO 9660 tree alone (notInJoliet, a folder with all below
// it, its data where they are); beside another volume, whose saves would
// write it there too, it is reported as damage, as is what cannot be kept in
// its one tree (a folder only Joliet holds, a file of several extents only
// ISO 9660 holds) or cannot be read, so that no save in place writes the
// trees without it. Nothing is done after a load that already reported
// damage.
void MarkIsoMembership(QuarnellControl* control, const uint8_t* pvdRootRecord, bool fromJoliet);
