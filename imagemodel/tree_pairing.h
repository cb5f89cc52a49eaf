// Pairing a loaded tree with another volume's tree of the same image (UDF,
// HFS, HFS+), folder by folder: which entries both list, which the other
// volume leaves out, and which only it holds.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "imagemodel/tree_beside.h"

class QuarnellNodeObject;
class QuarnellNodeTree;
struct JolietEntry;

// Folders deeper than this are not paired (the loaders cut their trees
// sooner).
inline constexpr int kMaxPairingDepth = 256;

// An Apple volume whose writers rename names it takes for one (see
// rename_forms.h).
enum class RenamingVolume : uint8_t { kNone, kHfs, kHfsPlus };
// A PC volume whose writers number names it takes for one (see
// numbered_forms.h).
enum class NumberingVolume : uint8_t { kNone, kUdf, kJoliet, kIso9660 };

// Entry: how the pairing holds the other volume's entries: nodes of a tree
// loaded from it (QuarnellNodeObject), or the Joliet tree's light entries
// (JolietEntry), which cost a small part of a node.
template <class Entry>
struct BesidePairingOf {
    // How an entry only the other volume holds becomes part of the tree.
    BesideOnlyOf<Entry> only;
    // Where the other volume tells names apart otherwise than by their bytes
    // (its own characters, case, a cut): the keys it compares the names a
    // writer may have given a node there by (one writer's or another's), and
    // the key of an entry's name. Equal keys are one name to that volume.
    // Both null where the volume names entries as the nodes are named.
    void (*nodeKeys)(const QuarnellNodeObject& node, std::vector<std::string>& keys);
    std::string (*entryKey)(std::string_view name);
    // The node is listed by that entry of the other volume.
    void (*paired)(QuarnellNodeObject& node, const Entry& entry);
    // The other volume leaves the node out.
    void (*unpaired)(QuarnellNodeObject& node);
    // An entry of the other volume's own that saves make again (the HFS+
    // folder of hard-link targets); may be null.
    bool (*ownStructure)(const Entry& entry);
    // The boot catalog's sector (0 if none): the other volume's entry for
    // the catalog is one saves write again.
    uint32_t catalogSector;
    // Pairs what every pass left by the other volume's own rules (may be
    // null): fills `pairs` (node, entry indexes) and `maybe` with each node
    // left and entry left it may be, though nothing tells which one.
    void (*pairLeft)(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<Entry*>& entries,
                     std::vector<std::pair<size_t, size_t>>& pairs,
                     std::vector<std::pair<size_t, size_t>>& maybe) = nullptr;
    // Takes the place of AdoptBesideEntry for an entry left unpaired, loading
    // it as the volume's own loader reads it (may be null); `alike` where a
    // node left may be it (pairLeft's `maybe`). AdoptBesideEntry loads
    // nodes only: a pairing of light entries must give one.
    void (*adopt)(QuarnellNodeTree* folder, const Entry& entry, bool alike) = nullptr;
    // The other volume's writer names every entry after the node it lists
    // (or renames it to make it unique there), so an entry on a node's data
    // start whose name agrees with the node's in no form the volume compares
    // is another name of those data (a hard link hidden from the loaded
    // tree), not the node's: the node is left out of that volume and the
    // entry stays its own. Where unset, such an entry pairs (a writer that
    // names a file from its Mac header, whatever the file's name elsewhere).
    bool namesAfterNodes = false;
    // Where the other volume's writers make names from a node's otherwise
    // than its keys tell (digits put in place of a cut name's last
    // characters, an extension another volume's cut dropped): the start of
    // the keys an entry's name may have been made from (empty: none), and
    // whether a key of a node is one it may have been made from. Both null
    // where only "#N", "_N" or "_" after a name or before its extension
    // numbers it.
    std::string (*madeFromLead)(std::string_view name) = nullptr;
    bool (*madeFrom)(std::string_view name, std::string_view key) = nullptr;
    // Where the other volume lists a file's fork as an entry of its own (an
    // ISO 9660 or Joliet associated file, where Mac writers keep a resource
    // fork), never a file: which entries are forks (none where null), and
    // how they pair. Set aside, a fork pairs with nothing and is never
    // adopted; else it pairs only with a fork node of its name (or its
    // key), and one left is adopted as any entry left is.
    struct Forks {
        bool (*isFork)(const Entry& entry) = nullptr;
        bool setAside = false;
    } forks = {};
    // Where the other volume keeps a file's resource fork beside its data
    // (the Apple volume): true with the fork's first sector. A file whose
    // data fork is empty pairs by where its fork node's data start (a Mac
    // application lives in its resource fork); may be null.
    bool (*forkStretch)(const Entry& entry, uint32_t* first) = nullptr;
    // What a node keeps of the entry it pairs with beside its name (an Apple
    // file's type and creator), as bytes to compare; may be null.
    std::string (*kept)(const Entry& entry) = nullptr;
    // Where one of the two trees was written to a volume whose writers
    // rename names it takes for one: that volume, and whether it is the
    // loaded tree's (whose names are then the renamed ones). Names such a
    // writer may have renamed one onto another pair only as its forms prove.
    RenamingVolume renaming = RenamingVolume::kNone;
    bool loadedRenamed = false;
    // Where the other volume's writers number, too, names alike but for
    // ASCII case ("_N" after the name or before its extension, as Joliet
    // writers do), so that neither tree may hold such a name as it was.
    bool besideNumbersCase = false;
    // Where the other volume is a PC volume whose writers number names it
    // takes for one: that volume. Nodes such a writer may have numbered pair
    // as its forms prove, before any other pass.
    NumberingVolume numbering = NumberingVolume::kNone;
};
using BesidePairing = BesidePairingOf<QuarnellNodeObject>;

// Whether `name`, an entry's name in the other volume, may be one a writer
// gave the node there, as the pairing weighs an entry on a node's data
// start beside a volume whose writer names entries after their nodes: the
// node's own or Joliet name, or alike to one in some form the volume
// compares (how.nodeKeys, how.entryKey) or a writer makes (a number or cut
// to make it unique, the letters and digits a writer keeps).
template <class Entry>
bool NamedAfterNodeInSomeForm(const QuarnellNodeObject& node, std::string_view name, const BesidePairingOf<Entry>& how);

// Pairs the children of `loaded` with those of `beside`, proof before
// names: files with data by where their data start (of entries sharing a
// start, hard links, the one of the node's name or key first; beside a
// volume whose writer names entries after their nodes, only one whose name
// agrees with the node's in some form); folders by
// the files with data anywhere below them (bounded), the one named as the
// node first among equals; only then by name (the node's own, then its
// Joliet name; a name the other volume's writers may have renamed another
// onto, only as their forms prove: rename_forms.h), by the key of a name the other volume may have given the
// node, where the key is one node's alone or the data say which, and what
// is left, folders by what they hold and empty entries by a name a writer
// numbered or cut to make it unique there. Nothing pairs by the order of
// either tree: nodes and entries that may be one another though nothing
// tells which pair only as a set alike (as many of each, any of them
// possibly any other, alike but for their names and holding no data), in
// which whichever pairs with which leaves every tree as it was. A name
// never pairs two files whose data lie apart. A fork (IsForkNode) pairs
// with nothing (the other volume leaves it out) but, where the volume pairs
// its forks (how.forks), its fork of that name. What is left may go to how.pairLeft; then a node
// the ISO 9660 tree lent, named by its identifier, pairs with the one entry
// left whose name that identifier was made from (IsoNodeKeys), where no
// other node left may be that entry and their data do not lie apart.
// Paired folders are compared in turn. A node left unpaired is given to
// how.unpaired; an entry left unpaired is adopted (how.adopt, else
// AdoptBesideEntry).
// `beside` is the other volume's folder: a QuarnellNodeTree, or a Joliet
// folder's entry.
template <class Entry>
void PairWithTreeBeside(QuarnellNodeTree* loaded, const std::type_identity_t<Entry>* beside,
                        const BesidePairingOf<Entry>& how, int depth = 0);
