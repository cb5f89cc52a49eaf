// Which entries of a tree loaded from Rock Ridge the image's HFS or HFS+
// volume leaves out (an autorun file its maker hid from Macs), and which
// only that volume holds (a Mac application hidden from the other trees):
// saves write the Apple volume as the image had it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imagemodel/tree_pairing.h"

class QuarnellControl;
class QuarnellNodeObject;

// Reads the image's Apple volume beside the loaded tree and pairs, folder
// by folder, as PairWithTreeBeside does, names compared as the volume
// compares them (HFS+: decomposed, case folded; HFS: in Mac Roman as saves
// or a writer told no character set write them, cut to 31 bytes, case
// folded), folders left by what they hold. A node left unpaired is marked notInHfs; a paired
// one keeps the volume's name for it (where not its own) and its catalog's
// Finder information for saves. An entry of the volume left unpaired (but
// for the boot catalog, which saves write again, and the volume's own
// entries: its folder of hard-link targets and the Finder's desktop database)
// becomes a node of the Apple volume alone, a folder with everything below
// it (see AdoptBesideEntry), keeping the same. A volume that cannot be read
// is reported as damage (what another tree reported stops nothing). Nothing
// is done without an Apple volume.
void MarkHfsMembership(QuarnellControl* control);

// Whether an HFS+ entry so named may be one a writer gave the node, as the
// pairing beside an HFS+ volume whose writer names entries after their
// nodes weighs an entry on the node's data start (see
// NamedAfterNodeInSomeForm): the HFS+ writer stamps its volume so only
// where every file's entry is.
bool HfsPlusNamedAfterNode(const QuarnellNodeObject& node, std::string_view name);

// Whether the loaded tree was read from a classic HFS volume (not HFS+).
bool TreeReadFromHfs(const QuarnellControl& control);
// The Apple volume the loaded tree was read from (kNone for another tree).
RenamingVolume AppleVolumeReadFrom(const QuarnellControl& control);

// Beside a tree read from HFS, whose names are cut to 31 characters and
// hold only what Mac Roman holds, another tree's names and the nodes' are
// compared as HFS holds them: the key of a name, and a node's keys.
std::string HfsFormKey(std::string_view name);
void HfsFormNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys);
