// Which entries of a Rock Ridge tree its image's Joliet tree leaves out
// (entries hidden from Joliet, links, FIFOs and devices, the folder deep
// trees were relocated into), and which files only Joliet holds (entries
// hidden from ISO 9660): saves keep each in the trees it was in.
#pragma once

#include <cstdint>

class QuarnellControl;

namespace volumefs {

// Joliet directories deeper than this are not compared.
constexpr int kJolietMembershipMaxDepth = 128;

// The volume the tree beside the Joliet tree was loaded from.
enum class JolietBeside { kRockRidge, kUdf, kHfs };

// Walks the Joliet tree whose root record (34 bytes) is given beside the
// loaded tree. Entries pair by name, then by data extent, then by a name a
// writer may have made to fit Joliet (characters replaced, cut to 64 units)
// or, beside HFS, by the one Joliet name an HFS name is the cut start of.
// A fork (an associated file) pairs only with a Joliet fork of its name.
// Folders left then pair by the files with data below them (bounded), and
// beside UDF or HFS a node the ISO 9660 tree lent by the identifier the
// Joliet name was made from.
// A paired node keeps its Joliet name for saves; a node left unpaired is
// marked as not in Joliet. Beside Rock Ridge a Joliet file left unpaired
// becomes a node of the Joliet tree alone (notInIso); beside UDF or HFS,
// whose saves would write such a node there too, it is reported as damage,
// as is a Joliet folder left unpaired; neither happens after a load that
// left entries out, since the entry may be the Joliet side of one. A folder
// that cannot be read marks nothing below it.
void MarkJolietMembership(QuarnellControl* control, const uint8_t* jolietRootRecord, JolietBeside loaded);

}  // namespace volumefs
