// Which entries of a tree loaded from Joliet (or from a UDF or Apple volume)
// the image's ISO 9660 tree leaves out (entries hidden from ISO 9660), and
// which entries only the ISO 9660 tree holds (entries hidden from the other
// tree, such as an autorun file, tools meant for DOS or an install disc's
// README): saves keep each in the trees it was in.
#pragma once

#include <cstdint>

class QuarnellControl;

// Walks the ISO 9660 tree whose root record (34 bytes) is given beside the
// loaded tree, after KeepIsoIdentifiersBeside: in each folder pair, a node
// that kept an identifier is that record's. What is left pairs only where
// something ties a node to a record: files whose data start at the same
// sector, in the order both sides list them; empty files and folders (whose
// entries are compared in turn) by the names their identifiers were made
// from. Paired nodes take their records' identifiers. A node left over
// (a folder with everything below it) is marked notInIso. A record left over
// is loaded as a node of the ISO 9660 trees alone, a folder with all below
// it, its data where they are: beside Joliet (fromJoliet) marked notInJoliet,
// beside a UDF or Apple volume marked isoTreesOnly (a file in several
// extents with all of them). What cannot be read is reported, so that no
// save in place writes the trees without it. Nothing is done after a load that
// already reported damage.
void MarkIsoMembership(QuarnellControl* control, const uint8_t* pvdRootRecord, bool fromJoliet);
