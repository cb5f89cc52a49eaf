/*
 * Hands the node's name or the typed text on to the image model's name helpers.
 */
#include "document/name_rules.h"

#include "document/node_view.h"
#include "imagemodel/name_pattern.h"
#include "imagemodel/safe_name.h"

std::string HostFileNameOf(const NodeView& node) { return MakeHostFileName(node.name); }

bool HasWildcardCharacter(std::string_view text) { return HasWildcard(text); }
