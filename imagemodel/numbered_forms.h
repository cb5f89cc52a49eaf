// What the writers of a PC volume (UDF, Joliet, ISO 9660) make of names it
// takes for one (its cut, case, characters it lacks): each keeps one such
// name or none and numbers the others in its own form ("_N" before the
// extension, digits in place of the end of an 8.3 stem), in its own order.
// Which name of a folder is which entry of the volume is told by predicting
// each writer's numbering, never by an exact name alone nor by order.
#pragma once

#include <unordered_map>
#include <vector>

#include "imagemodel/tree_pairing.h"

class QuarnellNodeObject;
class QuarnellNodeTree;

// The children of `loaded` a writer of the volume (how.numbering) may have
// numbered among `entries` (the volume's files and folders of that folder,
// neither forks nor its own): each with the entry every prediction that
// reproduces those entries' names gives it, null where such predictions
// disagree. A node no prediction reproduces is not listed: what its name
// proves is left to the later passes.
template <class Entry>
std::unordered_map<const QuarnellNodeObject*, Entry*> NumberedBeside(const QuarnellNodeTree* loaded,
                                                                     const std::vector<Entry*>& entries,
                                                                     const BesidePairingOf<Entry>& how);
