// A translation text as stored (8-bit, or UTF-16LE after the mark FF FE) made
// into the UTF-8 text the parser takes.
#pragma once

#include <string>
#include <string_view>

std::string TranslationTextFromBytes(std::string_view bytes);
