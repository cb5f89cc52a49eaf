// Small token readers of the cue-sheet, CCD, translation-text and
// virtual-drive readers. Texts are 8-bit; a position is an index into the text
// that the caller owns. Every reader stays inside the text and inside the
// output room it is given, whatever the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Advances position over blanks and tabs.
void SkipBlanks(std::string_view text, int& position);

// Reads a text in single or double quotes starting at position. False at once
// (position unchanged) unless that character is a quote. A backslash is
// dropped and the character after it copied unchanged. True when the same
// quote closes the text (it is consumed); false when the text ends first or
// the content does not fit into outSize bytes. The output is zero-terminated
// in every case where outSize > 0.
bool ReadQuotedString(std::string_view text, char* out, size_t outSize, int& position);

// Copies the run of ASCII letters, digits and underscores at position to out
// (zero-terminated, possibly empty) and advances past the whole run. False
// when the run did not fit into outSize bytes (the output then holds its
// beginning).
bool ReadIdentifier(std::string_view text, char* out, size_t outSize, int& position);

// Whole-text parsers: an optional leading minus, then blanks and tabs, then
// the number up to the end of the text. out is written only on success.

// Digits with at most one '.'; the decimal value, negated after a minus.
// False for any other character or a value outside the range of double.
bool ParseReal(std::string_view text, double& out);

// "0x" or "0X" then hex digits; each digit shifts the 32-bit value left by 4
// (higher digits fall off), negated (two's complement) after a minus.
bool ParseHexNumber(std::string_view text, uint32_t& out);

// Decimal digits; negated (two's complement) after a minus. A lone minus
// gives 0. False when the magnitude does not fit in 32 bits.
bool ParseDecimalNumber(std::string_view text, int32_t& out);
