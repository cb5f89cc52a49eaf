// File-name masks: a list of masks separated by ";", each a glob where "*"
// matches any run of characters (also an empty one) and "?" one character.
// A name without a dot matches a mask either as it is or with a dot appended,
// so "*." picks the names without extension and "readme" still finds
// "readme". Case is ignored by Marlow's one case rule.
#pragma once

#include <string_view>

// Both texts are limited to this many characters; longer ones are cut.
inline constexpr size_t kMaskTextLimit = 4095;

bool MatchesMaskListW(std::u16string_view name, std::u16string_view maskList);
// One mask against one name, as given (no case folding, no dot rule).
bool WildcardMatchW(std::u16string_view name, std::u16string_view mask);
