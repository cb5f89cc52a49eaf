// Names and paths as users type them: wildcard matching of child names and
// the splitting of a folder path inside the image.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Glob match that ignores the case of ASCII letters: '*' any run of
// characters (also none), '?' exactly one character.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// True when the text holds '*' or '?'.
bool HasWildcard(std::string_view text);

// Splits a folder path inside the image into its names. Both '\' and '/'
// separate; one leading separator is skipped; an empty path is the root (no
// names). A path in double quotes is taken up to its last quote. False for a
// missing closing quote or an empty name (doubled or trailing separator).
bool SplitImagePath(std::string_view path, std::vector<std::string>& components);
