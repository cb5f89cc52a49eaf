// ISO 9660 identifiers beside a tree loaded from another volume (UDF, HFS)
// or directory tree (Joliet): the forms writers make identifiers from names
// in, which the pairing of the ISO 9660 tree with the loaded one compares
// (see MarkIsoMembership), and the pairing of a node the ISO 9660 tree lent
// another tree (named by its identifier) with the entry its name was made
// from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QuarnellNodeObject;

// The keys of the identifiers ISO 9660 writers make from a node's name (see
// IsoNameKey): letters upper case, one '_' for each character but letters,
// digits and '_' (a letter with its combining accents one character, so a
// name composed and decomposed make one), or one for each byte it takes
// composed; cut to 8.3, or to 31 or 37 characters keeping the extension
// whole or its first 3 characters (a name without one to 30 or 36), or
// whole; a folder's also with every dot '_'. A file name of 31 characters
// without extension (an Apple volume's cut) also gives a key whose
// extension is unknown, which IsoMadeFrom compares.
void IsoNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys);
// The same keys of a name and its kind (a NodeKind).
void IsoNameKeys(std::string_view name, uint32_t kind, std::vector<std::string>& keys);
// The key of an ISO 9660 entry's name (read without its version): its
// characters as ISO 9660 holds them, so that identifiers a writer made with
// other characters (lower case, spaces, ISO 9660:1999's) compare too.
std::string IsoNameKey(std::string_view name);
// For an entry whose name a writer numbered (digits in place of the end of
// its stem, or after it: "PLACE000.TXT", "DOCS0", "DOCS_1", genisoimage's
// count past nine "PLACE00A.TXT"), the start of the keys it may have been
// made from; for an identifier at a cut (8.3, or near 31 or 37 characters),
// its stem; else empty.
std::string IsoMadeFromLead(std::string_view name);
// Whether the entry's name may have been made from a node's name of that
// key: numbered (the extension the same, the digits after the key or in
// place of its end at a cut), or cut in a writer's own way (its stem and
// extension begin the key's), or cut with an extension an Apple volume's cut
// of the name dropped.
bool IsoMadeFrom(std::string_view name, std::string_view key);

// Pairs ISO 9660 identifiers (read without their versions) with the names
// of `named` (each with its kind) they were made from, one to one: an
// identifier with the one name it may have been made from (one of the
// name's keys, IsoNameKeys, is
// the identifier's, IsoNameKey, or the identifier was numbered or cut from
// one of them, IsoMadeFrom) where no other identifier may have been made
// from that name; never by order. may(name, identifier) refuses a pair
// (another kind, data that lie apart), which then weighs for neither.
// Returns (name, identifier) pairs. Past a budget of comparisons (a hostile
// folder of very many names) nothing is paired.
std::vector<std::pair<size_t, size_t>> PairIdentifiersWithNames(
    const std::vector<std::pair<std::string_view, uint32_t>>& named, const std::vector<std::string_view>& identifiers,
    const std::function<bool(size_t name, size_t identifier)>& may);
