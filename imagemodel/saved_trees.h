// Which trees of a save hold a node. An image's trees may list different
// entries (an autorun file hidden from the Apple volume, an installer only UDF
// lists): the opened image's membership, kept in the node's flags, says which
// trees left it out, and saves keep it so. An entry that no tree the save
// writes would hold goes into the first tree the save writes, so that a save
// with some trees switched off loses nothing.
#pragma once

class QuarnellNodeObject;

enum class SavedTree { kIso, kJoliet, kUdf, kHfs };

// Whether the opened image left the node itself out of that tree.
bool LeftOutOf(const QuarnellNodeObject& node, SavedTree tree);

// Whether the save writes that tree and it holds the node and every folder
// above it as the opened image had them.
bool TreeKeeps(const QuarnellNodeObject& node, SavedTree tree);

// Whether the save writes the node into that tree, once its folder is
// written there: where the opened image had it, or, when no other tree the
// save writes keeps it, into the first tree the save writes (ISO 9660, else
// UDF, else HFS). Joliet never takes what it left out.
bool SaveWritesInto(const QuarnellNodeObject& node, SavedTree tree);
