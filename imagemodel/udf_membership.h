// Which entries of a tree loaded from Rock Ridge or the Apple volume the
// image's UDF volume leaves out (entries its maker hid from it, the folder
// deep trees were relocated into) and which names UDF gives the others:
// saves write the UDF tree as the image had it.
#pragma once

class QuarnellControl;

// Reads the image's UDF tree beside the loaded one and pairs, folder by
// folder, by name (the node's own or its Joliet name), then by where a
// file's data start. A node left unpaired is marked notInUdf; a paired one
// whose UDF name is not its own keeps that name for saves. A UDF entry left
// unpaired (but for the boot catalog, which saves write again) is an entry
// hidden from the other trees: it becomes a node of the UDF tree alone, a
// folder with everything below it (see AdoptBesideEntry). A UDF tree that
// cannot be read is reported as damage (what another tree reported stops
// nothing). Nothing is done without UDF. Beside a tree read from the Apple
// volume (besideApple), a UDF entry left unpaired is kept out of that volume
// too, and one the ISO 9660 tree lent the tree goes to UDF as well.
void MarkUdfMembership(QuarnellControl* control, bool besideApple = false);
