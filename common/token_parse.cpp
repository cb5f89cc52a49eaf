/*
 * Reads small tokens in two ways. Some functions walk a text by an index that they move forward,
 * so a caller can chain them, each going on where the last one stopped. The others take a whole
 * text as one number: StripSign takes off the sign, the rest is checked character by character,
 * and the sign is applied at the end. No state is kept between calls.
 */
#include "common/token_parse.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Both letter cases give 10 to 15; -1 marks any other character.
int HexDigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits off the optional leading minus and the blanks after it.
std::string_view StripSign(std::string_view text, bool& negative) {
    // Only a minus at the very front counts: "- 5" is read as -5, while " -5" loses its blank and
    // then fails on the minus.
    negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// A position equal to the size is outside, so the text may be indexed whenever this holds.
bool PositionInside(std::string_view text, int position) {
    return position >= 0 && static_cast<size_t>(position) < text.size();
}

}  // namespace

void SkipBlanks(std::string_view text, int& position) {
    if (position < 0) return;
    while (PositionInside(text, position) && IsBlank(text[static_cast<size_t>(position)])) ++position;
}

bool ReadQuotedString(std::string_view text, char* out, size_t outSize, int& position) {
    if (!PositionInside(text, position)) return false;
    const char quote = text[static_cast<size_t>(position)];
    if (quote != '"' && quote != '\'') return false;
    size_t written = 0;
    bool fits = true;
    auto put = [&](char c) {
        // One byte stays reserved for the terminator: with outSize 4, three characters fit and the
        // fourth clears fits.
        if (written + 1 < outSize) out[written++] = c;
        else fits = false;
    };
    size_t i = static_cast<size_t>(position) + 1;
    bool closed = false;
    while (i < text.size()) {
        char c = text[i];
        if (c == quote) {
            closed = true;
            ++i;
            break;
        }
        // An escaped quote is copied and so does not close the text; a backslash at the very end
        // leaves it unclosed.
        if (c == '\\') {
            if (++i >= text.size()) break;
            c = text[i];
        }
        put(c);
        ++i;
    }
    if (outSize > 0) out[written] = '\0';
    // Moved on failure too: past the closing quote, or to the end of an unclosed text.
    position = static_cast<int>(i);
    return closed && fits;
}

bool ReadIdentifier(std::string_view text, char* out, size_t outSize, int& position) {
    size_t written = 0;
    bool fits = true;
    if (position >= 0) {
        while (PositionInside(text, position) && IsIdentifierChar(text[static_cast<size_t>(position)])) {
            if (written + 1 < outSize) out[written++] = text[static_cast<size_t>(position)];
            else fits = false;
            ++position;
        }
    }
    if (outSize > 0) out[written] = '\0';
    // Without room for the terminator the result is false even for an empty run.
    return fits && outSize > 0;
}

bool ParseReal(std::string_view text, double& out) {
    bool negative;
    const std::string_view number = StripSign(text, negative);
    int dots = 0;
    for (char c : number) {
        if (c == '.') {
            if (++dots > 1) return false;
        } else if (!IsDigit(c)) {
            return false;
        }
    }
    double value = 0.0;
    // A text without digits, such as "" or ".", skips the conversion and gives zero.
    if (number.find_first_of("0123456789") != std::string_view::npos) {
        // strtod follows the locale's decimal point; from_chars does not.
        std::string digits(number);
        if (digits.front() == '.') digits.insert(digits.begin(), '0');
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::fixed);
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return false;
    }
    out = negative ? -value : value;
    return true;
}

bool ParseHexNumber(std::string_view text, uint32_t& out) {
    bool negative;
    std::string_view number = StripSign(text, negative);
    if (number.size() < 2 || number[0] != '0' || (number[1] != 'x' && number[1] != 'X')) return false;
    number.remove_prefix(2);
    uint32_t value = 0;
    for (char c : number) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return false;
        value = (value << 4) + static_cast<uint32_t>(digit);
    }
    out = negative ? 0u - value : value;
    return true;
}

bool ParseDecimalNumber(std::string_view text, int32_t& out) {
    bool negative;
    const std::string_view number = StripSign(text, negative);
    uint64_t value = 0;
    for (char c : number) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is.
        if (value > UINT32_MAX) return false;
    }
    const uint32_t magnitude = static_cast<uint32_t>(value);
    // For "-1" this is 0 - 1 = 0xFFFFFFFF, which is -1 as int32_t.
    out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}
