// Which entries of a Rock Ridge tree its image's Joliet tree leaves out
// (entries hidden from Joliet, links, FIFOs and devices, the folder deep
// trees were relocated into): such nodes are marked, and saves keep them
// out of the Joliet tree they write.
#pragma once

#include <cstdint>

class QuarnellControl;

namespace volumefs {

// Joliet directories deeper than this are not compared.
constexpr int kJolietMembershipMaxDepth = 128;

// Walks the Joliet tree whose root record (34 bytes) is given beside the
// loaded tree. A node is marked only on evidence: neither its name nor its
// data extent is in the Joliet folder, and no Joliet entry of its kind is
// left unpaired there (Joliet names may be shortened). A tree that cannot
// be read marks nothing.
void MarkJolietMembership(QuarnellControl* control, const uint8_t* jolietRootRecord);

}  // namespace volumefs
