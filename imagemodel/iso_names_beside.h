// The ISO 9660 identifiers of an image whose tree was loaded from another
// volume (UDF, HFS) or directory tree (Joliet): the nodes that the ISO 9660
// tree also lists keep the identifiers it gives them, so a save does not make
// them anew.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class QuarnellControl;

// Walks the ISO 9660 tree under rootRecord (within its budget) and gives
// each file of control->root whose data start where an ISO 9660 record's do,
// in the folder that corresponds to its own, that record's identifier; a
// folder corresponds to the one its files' (and subfolders') records lie in.
// Files whose data start at one place (hard links) pair by name where one
// fits and then in order, since they hold the same bytes; empty files, and
// folders with no data below them, pair by name alone: nothing else tells
// that an entry of one tree is an entry of the other. Nodes that match
// nothing are left as they are.
void KeepIsoIdentifiersBeside(QuarnellControl* control, const uint8_t* rootRecord);

// Pairs names with ISO 9660 identifiers that can have been made from them
// (the name's stem and extension begin with the identifier's, case and the
// characters ISO 9660 leaves out aside; or its stem does up to the digits a
// writer put in place of its last characters): first a name that fits one
// identifier which no other name fits, then a name that fits one
// identifier, then each identifier in order to the first name it fits; all
// of it first for identifiers that begin a name, then for numbered ones.
// take(name, identifier) makes a pair or refuses it. Returns which names
// were paired. Past a budget of comparisons (a hostile folder of very many
// names) nothing is paired.
std::vector<bool> PairByName(const std::vector<std::string_view>& names,
                             const std::vector<std::string_view>& identifiers,
                             const std::function<bool(size_t name, size_t identifier)>& take);
