// The ISO 9660 identifiers of an image whose tree was loaded from another
// volume (UDF, HFS) or directory tree (Joliet): the nodes that the ISO 9660
// tree also lists keep the identifiers it gives them, so a save does not make
// them anew.
#pragma once

#include <cstdint>

class QuarnellControl;

// Walks the ISO 9660 tree under rootRecord (within its budget) and gives
// each file of control->root whose data start where an ISO 9660 record's do,
// in the folder that corresponds to its own, that record's identifier; a
// folder corresponds to the one its files' (and subfolders') records lie in.
// Files whose data start at one place (hard links), and empty files, pair
// by name where one fits and then in order, since they hold the same bytes;
// folders with no data below them pair by name alone. Nodes that match
// nothing are left as they are.
void KeepIsoIdentifiersBeside(QuarnellControl* control, const uint8_t* rootRecord);
