/*
 * Walks the node tree depth first, ending at the first hit, and turns the answer into one output
 * flag.
 */
#include "imagemodel/image_output_settings.h"

#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"

bool AnyNodeHasXa(const QuarnellNodeObject* node) {
    if (node->versionSuffix) return true;
    if (!node->IsDirectory()) return false;
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(node)->children)
        if (AnyNodeHasXa(child)) return true;
    return false;
}

void TakeImageOutputSettings(const QuarnellControl& c, CorvinOuputControl& out) {
    // The root is tested first because the walk dereferences its node unchecked.
    out.xaOnEveryRecord = c.rockRidgeOn && c.root && AnyNodeHasXa(c.root);
}
