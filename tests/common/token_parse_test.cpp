/*
 * Checks the text scanners and number parsers with tables of input, expected result and expected
 * output. The scanners take a position by reference and move it past what they consumed, so the
 * rows also name where it must end. The parsers take a whole string and must leave the caller's
 * value as it was when they fail.
 */
#include "common/token_parse.h"

#include <gtest/gtest.h>

#include <string>

TEST(TokenParse, ScannersStayInsideTextAndOutput) {
    int position = 2;
    SkipBlanks("ab \t\tc", position);
    EXPECT_EQ(position, 5);
    position = 1;
    SkipBlanks("a  ", position);
    EXPECT_EQ(position, 3);

    struct Case { std::string text; int start; bool ok; std::string out; int end; };
    const Case quoted[] = {
        {"\"abc\" rest", 0, true, "abc", 5},
        {"x 'it''s'", 2, true, "it", 6},
        {"\"abc", 0, false, "abc", 4},               // no closing quote
        {R"("a\"b\\c")", 0, true, "a\"b\\c", 9},   // escaped quote and backslash
        {"'don\"t'", 0, true, "don\"t", 7},         // the other quote is plain
        {"abc", 0, false, "", 0},                   // not at a quote
        {"\"ab\\", 0, false, "ab", 4},              // backslash at the very end
        {"\"a\"", 5, false, "", 5},                 // position past the end
    };
    for (const auto& c : quoted) {
        char out[16] = "garbage";
        int pos = c.start;
        EXPECT_EQ(ReadQuotedString(c.text, out, sizeof out, pos), c.ok) << c.text;
        // A failed call that consumed nothing, as with "abc" at 0, is not held to any output, so
        // the buffer is compared only on success or when the position moved.
        if (c.ok || c.end != c.start) {
            EXPECT_EQ(std::string(out), c.out) << c.text;
        }
        EXPECT_EQ(pos, c.end) << c.text;
    }
    char small[4];
    int pos = 0;
    EXPECT_FALSE(ReadQuotedString("\"too long\" x", small, sizeof small, pos));
    EXPECT_STREQ(small, "too");
    EXPECT_EQ(pos, 10);  // the whole quoted text is consumed

    // The 8-byte buffer below holds seven characters and the terminator: the ten-letter name is
    // cut to "abcdefg" and fails, yet the position passes all ten. Finding no identifier at all
    // counts as success with an empty result.
    const Case identifiers[] = {
        {"TRACK 01", 0, true, "TRACK", 5},
        {"a_1-b", 0, true, "a_1", 3},
        {"  x", 0, true, "", 0},
        {"x", 1, true, "", 1},
        {"abcdefghij", 0, false, "abcdefg", 10},
    };
    for (const auto& c : identifiers) {
        char out[8];
        int p = c.start;
        EXPECT_EQ(ReadIdentifier(c.text, out, sizeof out, p), c.ok) << c.text;
        EXPECT_EQ(std::string(out), c.out) << c.text;
        EXPECT_EQ(p, c.end) << c.text;
    }
}

TEST(TokenParse, NumberParsers) {
    struct DecCase { std::string text; bool ok; int32_t value; };
    // The limit is that of unsigned 32 bits: 4294967295 passes and reads as -1, one more fails.
    const DecCase decimals[] = {
        {"12", true, 12}, {"-12", true, -12}, {"- \t12", true, -12}, {"12 ", false, 0},
        {"-", true, 0}, {"", true, 0}, {" 7", true, 7}, {"1a", false, 0}, {"--1", false, 0},
        {"4294967295", true, -1}, {"4294967296", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const auto& c : decimals) {
        // The preset shows whether a failed parse left the value alone.
        int32_t value = 12345;
        EXPECT_EQ(ParseDecimalNumber(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }

    struct HexCase { std::string text; bool ok; uint32_t value; };
    // Unlike in the decimal table, too many digits are accepted and the low 32 bits stay:
    // 0x123456789 gives 0x23456789.
    const HexCase hexes[] = {
        {"0x", true, 0}, {"0x1F", true, 0x1F}, {"0XaBc", true, 0xABC}, {"12", false, 0},
        {"-0x10", true, 0xFFFFFFF0u}, {"0x1G", false, 0}, {"0x123456789", true, 0x23456789},
        {"x12", false, 0}, {"", false, 0},
    };
    for (const auto& c : hexes) {
        uint32_t value = 777;
        EXPECT_EQ(ParseHexNumber(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 777u) << c.text;
    }

    struct RealCase { std::string text; bool ok; double value; };
    const RealCase reals[] = {
        {"1.5", true, 1.5}, {"-2.25", true, -2.25}, {"1.2.3", false, 0}, {"5.", true, 5.0},
        {".5", true, 0.5}, {"1e5", false, 0}, {"- 3", true, -3.0}, {"", true, 0.0}, {".", true, 0.0},
        {"3 ", false, 0},
    };
    for (const auto& c : reals) {
        double value = 99;
        EXPECT_EQ(ParseReal(c.text, value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 99) << c.text;
    }
    double value = 0;
    EXPECT_FALSE(ParseReal(std::string(400, '9'), value));  // beyond double
}
