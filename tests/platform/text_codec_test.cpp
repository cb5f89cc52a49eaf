#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include "../support/fixtures.h"

using namespace platform;

TEST(TextCodec, RoundTripsAcrossPlanes) {
    const std::string samples[] = {"", "plain.txt", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC",
                                   "\xF0\x9F\x98\x80 emoji"};
    for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);  // one surrogate pair
}

TEST(TextCodec, InvalidInputBecomesReplacement) {
    struct Case { std::string in; std::u16string out; };
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                 // truncated sequence at the end
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextCodec, BigEndianBytes) {
    const uint8_t joliet[] = {0x00, 'A', 0x00, 0xFC, 0x65, 0xE5, 0x00};  // odd tail ignored
    EXPECT_EQ(Utf16BeBytesToUtf8(joliet, sizeof joliet), "A\xC3\xBC\xE6\x97\xA5");
    EXPECT_EQ(Utf8ToUtf16BeBytes("A\xC3\xBC"), std::string("\0A\0\xFC", 4));
}

// A UTF-8 name read as Latin-1, as writers told no character set read names:
// one character a byte, as iconv reads them, and '_' for Latin-1's control
// codes, which name no character.
TEST(TextCodec, Latin1ReadsEachByteAsOneCharacter) {
    REQUIRE_TOOL("iconv");
    testsupport::ScratchDir dir;
    std::string bytes;
    for (int b = 0x20; b < 0x100; ++b)
        if (b < 0x80 || b >= 0xA0) bytes += static_cast<char>(b);
    testsupport::WriteTextFile(dir / "latin1", bytes);
    const auto iconv =
        testsupport::RunCommand("iconv -f LATIN1 -t UTF-8 " + testsupport::ShellQuote((dir / "latin1").string()));
    ASSERT_EQ(iconv.status, 0);
    EXPECT_EQ(Latin1ToUtf8(bytes), iconv.output);
    EXPECT_EQ(Latin1ToUtf8("Caf\xC3\xA9 \xE5\x86\x99"), "Caf\xC3\x83\xC2\xA9 \xC3\xA5__");
}
