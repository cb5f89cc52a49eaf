/*
 * Answers membership from the control's switches for the trees a save writes and from the node's
 * own leave-out flags. TreeKeeps applies both along the whole parent chain. SaveWritesInto looks
 * at the node's own flags first and asks TreeKeeps about the other trees only for a node that was
 * left out.
 */
#include "imagemodel/saved_trees.h"

#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

namespace {

bool Written(const QuarnellControl& c, SavedTree tree) {
    switch (tree) {
    case SavedTree::kIso: return c.iso9660On;
    case SavedTree::kJoliet: return c.jolietOn == 1;
    case SavedTree::kUdf: return c.udfOn;
    case SavedTree::kHfs: return c.hfsOn || c.hfsPlusOn;
    }
    return false;
}

// The tree that takes what no other tree the save writes would hold.
bool TakesTheHomeless(const QuarnellControl& c, SavedTree tree) {
    if (c.iso9660On) return tree == SavedTree::kIso;
    if (c.udfOn) return tree == SavedTree::kUdf;
    return tree == SavedTree::kHfs;
}

}  // namespace

bool LeftOutOf(const QuarnellNodeObject& node, SavedTree tree) {
    switch (tree) {
    case SavedTree::kIso: return node.notInIso;
    case SavedTree::kJoliet: return node.notInJoliet;
    case SavedTree::kUdf: return node.notInUdf || node.isoTreesOnly;
    case SavedTree::kHfs: return node.notInHfs || node.isoTreesOnly;
    }
    return false;
}

bool TreeKeeps(const QuarnellNodeObject& node, SavedTree tree) {
    if (!Written(*node.owner, tree)) return false;
    // The walk starts at the node itself, and one left-out folder above it is enough to lose it.
    for (const QuarnellNodeObject* at = &node; at; at = at->Parent())
        if (LeftOutOf(*at, tree)) return false;
    return true;
}

bool SaveWritesInto(const QuarnellNodeObject& node, SavedTree tree) {
    const QuarnellControl& c = *node.owner;
    if (!Written(c, tree)) return false;
    if (!LeftOutOf(node, tree)) return true;
    // With only UDF written, a node flagged notInUdf is kept by no other tree, so the loop passes
    // and UDF takes it.
    for (SavedTree other : {SavedTree::kIso, SavedTree::kJoliet, SavedTree::kUdf, SavedTree::kHfs})
        if (other != tree && TreeKeeps(node, other)) return false;
    return TakesTheHomeless(c, tree);
}
