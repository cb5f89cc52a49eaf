// The rules of names the windows apply around the document: the host name a
// node's extract gets, and wildcards in a name the user typed.
#pragma once

#include <string>
#include <string_view>

struct NodeView;

// The name of the host file an extract of the node writes: one path
// component that stays inside the folder it is written to.
std::string HostFileNameOf(const NodeView& node);

// True when the text holds '*' or '?', which a name pattern would take as
// wildcards.
bool HasWildcardCharacter(std::string_view text);
