// Mac Roman conversions checked against the system's iconv table and against
// names as other systems spell them (composed and decomposed accents).
#include "platform/mac_roman.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/fixtures.h"

using namespace platform;

namespace {

TEST(MacRoman, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const std::string utf8 = MacRomanToUtf8(std::span(&byte, 1));
        std::string back;
        ASSERT_TRUE(Utf8ToMacRoman(utf8, back)) << b;
        ASSERT_EQ(back, std::string(1, static_cast<char>(b))) << b;
    }
}

TEST(MacRoman, HighHalfMatchesIconv) {
    REQUIRE_TOOL("iconv");
    testsupport::ScratchDir dir;
    std::vector<uint8_t> high;
    for (int b = 0x80; b < 0x100; ++b) high.push_back(static_cast<uint8_t>(b));
    testsupport::WriteFileBytes(dir / "high", high);
    const auto iconv =
        testsupport::RunCommand("iconv -f MACINTOSH -t UTF-8 " + testsupport::ShellQuote((dir / "high").string()));
    ASSERT_EQ(iconv.status, 0);
    // The C library's table predates two of the current assignments: 0xC6 is
    // the increment sign (not Greek delta) and 0xF0 the private-use logo.
    std::string expected;
    size_t pos = 0;
    for (int b = 0x80; b < 0x100; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const std::string ours = MacRomanToUtf8(std::span(&byte, 1));
        size_t len = 1;
        while (pos + len < iconv.output.size() && (static_cast<uint8_t>(iconv.output[pos + len]) & 0xC0) == 0x80)
            ++len;
        const std::string theirs = iconv.output.substr(pos, len);
        pos += len;
        if (b == 0xC6 || b == 0xF0) continue;
        EXPECT_EQ(ours, theirs) << std::hex << b;
    }
    EXPECT_EQ(pos, iconv.output.size());
}

TEST(MacRoman, Utf8ToMacRomanCases) {
    struct Case {
        const char* utf8;
        bool ok;
        std::string bytes;
        char32_t badCharacter;
        size_t badOffset;
    };
    const Case cases[] = {
        {"plain.txt", true, "plain.txt", 0, 0},
        {"Caf\xC3\xA9", true, "Caf\x8E", 0, 0},                  // composed é
        {"Cafe\xCC\x81", true, "Caf\x8E", 0, 0},                 // e + combining acute
        {"A\xCC\x8A" "b", true, "\x81" "b", 0, 0},               // A + ring
        {"x\xCC\x81", false, "", 0x0301, 1},                     // no Mac Roman x-acute
        {"\xE2\x82\xAC" "5", true, "\xDB" "5", 0, 0},           // euro sign
        {"ab\xE6\x97\xA5", false, "", 0x65E5, 2},                // CJK
        {"a\xFF" "b", false, "", 0xFFFD, 1},                     // not UTF-8
        {"a\xC0\xAF", false, "", 0xFFFD, 1},                     // overlong slash
        {"\xED\xA0\x80", false, "", 0xFFFD, 0},                  // surrogate
        {"ab\xC3", false, "", 0xFFFD, 2},                        // cut sequence
        {"", true, "", 0, 0},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        MacRomanFailure failure;
        EXPECT_EQ(Utf8ToMacRoman(c.utf8, out, &failure), c.ok) << c.utf8;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.utf8;
        } else {
            EXPECT_EQ(out, "unchanged") << c.utf8;
            EXPECT_EQ(failure.character, c.badCharacter) << c.utf8;
            EXPECT_EQ(failure.offset, c.badOffset) << c.utf8;
        }
    }
}

}  // namespace
