// Pairing a loaded tree with another volume's tree of the same image (UDF,
// HFS, HFS+), folder by folder: which entries both list, which the other
// volume leaves out, and which only it holds.
#pragma once

#include <cstdint>
#include <string>

#include "imagemodel/tree_beside.h"

class QuarnellNodeObject;
class QuarnellNodeTree;

// Folders deeper than this are not paired (the loaders cut their trees
// sooner).
inline constexpr int kMaxPairingDepth = 256;

struct BesidePairing {
    // How an entry only the other volume holds becomes part of the tree.
    BesideOnly only;
    // The name the other volume gives a node when it is neither the node's
    // own nor its Joliet name (one cut to the volume's limit); empty when
    // there is none.
    std::string (*besideName)(const QuarnellNodeObject& node);
    // The node is listed by that entry of the other volume.
    void (*paired)(QuarnellNodeObject& node, const QuarnellNodeObject& entry);
    // The other volume leaves the node out.
    void (*unpaired)(QuarnellNodeObject& node);
    // An entry of the other volume's own that saves make again (the HFS+
    // folder of hard-link targets); may be null.
    bool (*ownStructure)(const QuarnellNodeObject& entry);
    // The boot catalog's sector (0 if none): the other volume's entry for
    // the catalog is one saves write again.
    uint32_t catalogSector;
};

// Pairs the children of `loaded` with those of `beside` by name (the node's
// own, its Joliet name, then how.besideName), then files by where their data
// start; paired folders are compared in turn. A name never pairs two files
// whose data lie apart, and a cut name (how.besideName) that several nodes
// share pairs only the node whose data are the entry's. A node left unpaired
// is given to how.unpaired; an entry left unpaired is adopted
// (AdoptBesideEntry).
void PairWithTreeBeside(QuarnellNodeTree* loaded, const QuarnellNodeTree* beside, const BesidePairing& how,
                        int depth = 0);
