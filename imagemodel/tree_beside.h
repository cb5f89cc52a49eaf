// What the loads that compare an image's trees (ISO 9660, Joliet, UDF) ask
// of a node and of the image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QuarnellControl;
class QuarnellNodeObject;

// Where a node's data start: a node read from an ISO 9660 or Joliet record
// lies where that record points, in front of any extended attribute record
// it names; other nodes' records are blank.
uint32_t NodeDataStart(const QuarnellNodeObject* node);

// The boot catalog's sector as the image's El Torito boot record names it;
// 0 when the image has none (or it cannot be read).
uint32_t BootCatalogSector(QuarnellControl& control);

class QuarnellNodeTree;

// A name with its accented characters decomposed, as HFS+ keeps them: a
// name one writer composed and another decomposed is one name so.
std::string DecomposedName(std::string_view name);
// Whether a name is all ASCII, which every form of a name leaves as it is.
bool AsciiName(std::string_view name);

// Whether the node is a fork of a file rather than a file: an ISO 9660
// associated file (where Mac writers keep a resource fork) beside the file
// of the same name. No other tree lists it as a file of its own.
bool IsForkNode(const QuarnellNodeObject* node);

// Whether the node is, or lies in, an entry the ISO 9660 tree lent a tree
// read from UDF or the Apple volume (one hidden from that volume, marked
// isoTreesOnly): named as that tree names it until a PC tree that names it
// better is compared.
bool LentByIsoTree(const QuarnellNodeObject* node);

// How an entry that only a volume beside the loaded tree holds (a UDF or
// Apple volume's) becomes part of the tree.
// Entry: how the pairing holds that volume's entries (a node, or the Joliet
// tree's light entry).
template <class Entry>
struct BesideOnlyOf {
    // The volume's name in reports: "UDF", "HFS".
    const char* volume;
    // Where a file of that volume keeps its data: true with the first sector
    // when they lie in one stretch of sectors.
    bool (*dataStretch)(const Entry& entry, uint32_t* first);
    // Marks a node made from such an entry with the trees that left it out.
    void (*markLeftOut)(QuarnellNodeObject& node);
    // Keeps on the node what the volume's own record says of the entry
    // beyond name, date and mode (an Apple catalog's Finder information);
    // may be null.
    void (*keepRecord)(QuarnellNodeObject& node, const Entry& entry) = nullptr;
};
using BesideOnly = BesideOnlyOf<QuarnellNodeObject>;

// Loads `entry` into `folder`: a file as a node over its data where they lie,
// a folder with everything below it, each node marked by how.markLeftOut.
// A file whose data lie in pieces (or, in UDF, within its entry) becomes a
// node read as its own volume's loader makes it (through its UDF entry, or
// its Apple catalog record's extents); a save in place cannot keep it where it
// lies, so it is reported as not kept. A file larger than one ISO 9660 record
// names is left out and reported as not kept, with the reason, so that no
// save in place drops it silently.
void AdoptBesideEntry(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, const BesideOnly& how, int depth = 0);
