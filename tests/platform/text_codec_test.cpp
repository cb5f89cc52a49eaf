#include "platform/text_codec.h"

#include <gtest/gtest.h>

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
