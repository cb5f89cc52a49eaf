// What the writers of an Apple volume make of names it takes for one (case,
// its cut, characters it lacks): each keeps one such name and renames the
// others in its own form ("_" after the name, "_N", "#N"), and a rename may
// be another entry's real name. Which name of a folder is which entry of the
// volume is told by predicting each writer's renames, never by an exact
// name alone nor by order.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imagemodel/tree_pairing.h"

class QuarnellNodeObject;
class QuarnellNodeTree;

// Names of one folder (indexes into `names`) that a writer of the volume may
// have renamed one onto another: names that are one to the volume, and a
// name bearing a writer's mark with the names it may have been made from.
// Only groups where that may have happened are returned: two or more names
// of one side (`written[i]` tells the volume's names from the others).
std::vector<std::vector<size_t>> RenameGroups(RenamingVolume volume, const std::vector<std::string_view>& names,
                                              const std::vector<bool>& written);

// For one such group, the names a tree holds (`real`) and those the volume
// holds (`written`): for each real name, the written name that every
// writer's prediction reproducing `written` exactly gives it; npos where
// none reproduces it or they disagree. `weighed` counts the names weighed
// for one folder; past its budget nothing more is proven.
std::vector<size_t> ProvenRenames(RenamingVolume volume, const std::vector<std::string_view>& real,
                                  const std::vector<std::string_view>& written, size_t& weighed);

// The children of `loaded` a writer of the volume (how.renaming) may have
// renamed one onto another's name among `entries` (the volume's files and
// folders of that folder, neither forks nor its own). In groups where a name
// is both a node's and an entry's, each such node with the entry the
// writers' forms prove it is, null where they prove none (`proven`). Where
// the loaded tree bears the renamed names and the other volume names none
// of them as they are (its own characters, case, cut), the folders whose
// names the writer may have renamed one onto another: the key of such a
// name proves nothing, what the folders hold may (`unkeyed`).
// For each node of `proven`, the entries of its group (`group`): those it
// may be where the forms prove none.
template <class Entry>
struct RenamedNodes {
    std::unordered_map<const QuarnellNodeObject*, Entry*> proven;
    std::unordered_map<const QuarnellNodeObject*, std::vector<Entry*>> group;
    std::unordered_set<const QuarnellNodeObject*> unkeyed;
};
template <class Entry>
RenamedNodes<Entry> RenamedBeside(const QuarnellNodeTree* loaded, const std::vector<Entry*>& entries,
                                  const BesidePairingOf<Entry>& how);
