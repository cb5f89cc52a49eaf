// Which entries of a tree loaded from Joliet (or from a UDF or Apple volume)
// the image's ISO 9660 tree leaves out (entries hidden from ISO 9660), which
// identifiers it gives the others, and which entries only the ISO 9660 tree
// holds (entries hidden from the other tree, such as an autorun file, tools
// meant for DOS or an install disc's README): saves keep each in the trees
// it was in, under the identifiers it had.
#pragma once

#include <cstdint>

class QuarnellControl;

// Reads the ISO 9660 tree whose root record (34 bytes) is given, as plain
// identifiers, on its own (its sectors claimed apart from the loaded tree's),
// and pairs it with the loaded tree (PairWithTreeBeside): files by where
// their data start, names deciding among entries that share a start;
// folders by the files below them; then by the identifiers ISO 9660 writers
// make from a name (IsoNodeKeys), numbered or cut. An associated file is a
// fork and pairs with nothing. A paired node takes its record's identifier
// for saves. A node left over (a folder with everything below it) is marked
// notInIso. A record left over is loaded as a node of the ISO 9660 trees
// alone, a folder with all below it, its data where they are: beside Joliet
// (fromJoliet) marked notInJoliet, beside a UDF or Apple volume marked
// isoTreesOnly (a file in several extents with all of them). What cannot be
// read or loaded is reported, so that no save in place writes the trees
// without it. After a load that already reported damage, paired nodes take
// their identifiers and nothing else is done.
void MarkIsoMembership(QuarnellControl* control, const uint8_t* pvdRootRecord, bool fromJoliet);
