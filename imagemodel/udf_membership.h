// Which entries of a tree loaded from Rock Ridge the image's UDF volume
// leaves out (entries its maker hid from it, the folder deep trees were
// relocated into) and which names UDF gives the others: saves write the UDF
// tree as the image had it.
#pragma once

class QuarnellControl;

// Reads the image's UDF tree beside the loaded one and pairs, folder by
// folder, by name (the node's own or its Joliet name), then by where a
// file's data start. A node left unpaired is marked notInUdf; a paired one
// whose UDF name is not its own keeps that name for saves. A UDF entry left
// unpaired, which saves could not keep in UDF alone, is reported as damage
// (but for the boot catalog, which saves write again); so is a UDF tree
// that cannot be read. Nothing is done after a load that already reported
// damage, nor without UDF.
void MarkUdfMembership(QuarnellControl* control);
