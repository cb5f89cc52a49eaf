// The pieces of the UDF writer whose rules readers cannot show alone: how
// text is cut into d-strings and identifiers, and how large data are split
// into allocation descriptors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volumefs/udf_write.h"

using namespace volumefs;

namespace {

// Feeds the UDF writer's helpers tables of input and compares what comes back with exact bytes,
// names or descriptors, without writing an image. Output buffers for strings and identifiers are
// filled with 0xEE first, so a byte that a helper leaves untouched shows up as wrong. Many cases
// sit right at a limit: 31 usable bytes in a short field, 127 units or 254 bytes in a name, a
// sector less than one gibibyte in an extent. In the name test one set of siblings is resolved
// together, so its expected results depend on one another.
const std::u16string kSmiley = u"\U0001F600";

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

}  // namespace

TEST(UdfWriteBuilders, DStringsAreCutOnCharacterBoundaries) {
    struct Case {
        const char* what;
        std::string text;
        size_t field;
        uint8_t id;
        std::vector<uint8_t> head;  // the first bytes
        // The field's final byte: the number of bytes used, the compression id included. A 32-byte
        // field thus has 31 bytes for id and text.
        uint8_t last;
    };
    const std::string smiley = "\xF0\x9F\x98\x80";
    // At 16 bits a unit, 14 letters use 1 + 28 = 29 bytes and the smiley's 4 more would pass 31,
    // so both of its halves are dropped. With 13 letters it ends at exactly 1 + 26 + 4 = 31. Empty
    // text stores not even the id, and its length is 0.
    const Case cases[] = {
        {"label CD", "CD", 32, 16, {16, 0, 'C', 0, 'D', 0}, 5},
        {"20 characters in 32 bytes", "ABCDEFGHIJKLMNOPQRST", 32, 16, {16, 0, 'A'}, 31},
        {"20 characters in 128 bytes", "ABCDEFGHIJKLMNOPQRST", 128, 16, {16, 0, 'A'}, 41},
        {"a pair that does not fit is left out", std::string(14, 'a') + smiley, 32, 16, {16, 0, 'a'}, 29},
        {"a pair that fits", std::string(13, 'a') + smiley, 32, 16, {16, 0, 'a'}, 31},
        {"one byte a character", "1234ABCD", 128, 8, {8, '1', '2', '3', '4'}, 9},
        {"one byte a character, cut", std::string(40, 'z'), 32, 8, {8, 'z'}, 31},
        {"empty", "", 32, 16, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> field(c.field, 0xEE);
        EncodeUdfDString(field.data(), c.text, c.field, c.id);
        EXPECT_EQ(std::vector<uint8_t>(field.begin(), field.begin() + c.head.size()), c.head);
        EXPECT_EQ(field.back(), c.last);
        // Nothing is left behind the used bytes.
        for (size_t i = c.last; i + 1 < c.field; ++i) ASSERT_EQ(field[i], 0) << i;
    }
}

// Names of 16-bit units hold 127 of them; names whose every unit fits in
// one byte are stored so and hold 254.
TEST(UdfWriteBuilders, LongNamesAreCutKeepingTheirExtensionAndMadeUnique) {
    const std::u16string a = u"\u03B1";
    const std::u16string long146 = a + Repeat(u'n', 145) + u".txt";
    const std::u16string long145m = a + Repeat(u'n', 144) + u"m.txt";
    const std::u16string fits = a + Repeat(u'f', 126);
    const std::u16string pairs = Repeat(u'x', 120) + kSmiley + kSmiley + u".txt";
    const std::u16string longExt = a + u"." + Repeat(u'e', 200);
    const std::u16string folder = a + Repeat(u'd', 199);
    // The plain cut of long146 already names a child: the cut clashes.
    const std::u16string taken = a + Repeat(u'n', 122) + u".txt";
    const std::u16string bytes254 = Repeat(u'b', 250) + u".txt";
    const std::u16string latin300 = Repeat(u'\u00E9', 296) + u".txt";
    // The set gets all siblings at once, as a clash shows only against the others. "taken" is
    // listed behind long146 and still keeps its name: a name that needs no cut goes before a
    // shortened one.
    UdfNameSet names({long146, long145m, fits, pairs, longExt, folder, taken, bytes254, latin300});
    struct Case {
        std::u16string in, out;
        size_t room;
    };
    // long146 has 127 - 4 = 123 units left before ".txt", which gives "taken"; the suffix "_1"
    // costs two more, leaving the alpha and 120 n. In "pairs" 123 units would split the second
    // smiley, so it goes whole and 126 units remain. An extension of 200 units cannot be kept, so
    // longExt is simply cut at 127.
    const Case cases[] = {
        {fits, fits, kUdfMaxNameUnits},
        {taken, taken, kUdfMaxNameUnits},
        {long146, a + Repeat(u'n', 120) + u"_1.txt", kUdfMaxNameUnits},
        {long145m, a + Repeat(u'n', 120) + u"_2.txt", kUdfMaxNameUnits},
        {pairs, Repeat(u'x', 120) + kSmiley + u".txt", kUdfMaxNameUnits},
        {longExt, a + u"." + Repeat(u'e', 125), kUdfMaxNameUnits},
        {folder, a + Repeat(u'd', 126), kUdfMaxNameUnits},
        {bytes254, bytes254, kUdfMaxNameBytes},
        {latin300, Repeat(u'\u00E9', 250) + u".txt", kUdfMaxNameBytes},
    };
    for (const Case& c : cases) {
        const std::u16string got = names.Name(c.in);
        EXPECT_EQ(got, c.out) << got.size();
        EXPECT_LE(got.size(), c.room);
    }
}

// An identifier stores a name one byte a character when every character
// fits in one byte, else in 16-bit units; its length byte counts them so.
TEST(UdfWriteBuilders, IdentifiersUseOneByteACharacterWhereTheyCan) {
    struct Case {
        std::u16string name;
        uint8_t compression;
        size_t lengthByte;
    };
    // The length byte counts the compression byte too: two 16-bit units give 1 + 2 * 2 = 5. The
    // longest names of both kinds reach 255, the most a byte holds: 1 + 254 and 1 + 2 * 127.
    const Case cases[] = {
        {Repeat(u'n', 184), 8, 185},
        {Repeat(u'\u00E9', 254), 8, 255},
        {u"a\u03B1", 16, 5},
        {Repeat(u'x', 126) + u"\u03B1", 16, 255},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> fid(UdfFidSize(c.name), 0xEE);
        ASSERT_EQ(BuildUdfFileIdentifier(fid.data(), c.name, false, 7), fid.size());
        EXPECT_EQ(fid[19], c.lengthByte);
        EXPECT_EQ(fid[38], c.compression);
        // Units are stored high byte first, so in 16-bit form a leading ASCII letter puts 0 here.
        EXPECT_EQ(fid[39], c.compression == 8 ? uint8_t(c.name[0]) : 0);
    }
}

TEST(UdfWriteBuilders, ExtentsStayBelowOneGibibyteInWholeBlocks) {
    constexpr uint64_t kGiB = 1ull << 30;
    struct Case {
        const char* what;
        std::vector<UdfWriteExtent> pieces;
        std::vector<UdfLongAd> ads;
    };
    // The limit is one sector short of 1 GiB, so a full extent covers 2^19 - 1 = 524287 blocks and
    // the next one starts right behind it.
    const uint32_t step = static_cast<uint32_t>(kUdfMaxExtentBytes / 2048);
    // Blocks count from sector 16 here: 100 becomes 84 and 5000 becomes 4984. An empty piece still
    // yields one descriptor, of length 0. 4 GiB less one byte fills four extents of 2^30 - 2048
    // bytes and leaves 4 * 2048 - 1 for a fifth.
    const Case cases[] = {
        {"empty", {{100, 0}}, {{0, 84}}},
        {"one block", {{100, 2048}}, {{2048, 84}}},
        {"largest single", {{100, kUdfMaxExtentBytes}}, {{uint32_t(kUdfMaxExtentBytes), 84}}},
        {"1 GiB and a bit", {{100, kGiB + 3 * 2048 + 100}}, {{uint32_t(kUdfMaxExtentBytes), 84}, {4 * 2048 + 100, 84 + step}}},
        {"two pieces kept apart", {{100, 10}, {5000, 4096}}, {{10, 84}, {4096, 4984}}},
        {"4 GiB less one byte",
         {{16, 4 * kGiB - 1}},
         {{uint32_t(kUdfMaxExtentBytes), 0},
          {uint32_t(kUdfMaxExtentBytes), step},
          {uint32_t(kUdfMaxExtentBytes), 2 * step},
          {uint32_t(kUdfMaxExtentBytes), 3 * step},
          {4 * 2048 - 1, 4 * step}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ads = SplitIntoLongAds(c.pieces);
        ASSERT_EQ(ads.size(), c.ads.size());
        for (size_t i = 0; i < ads.size(); ++i) {
            EXPECT_EQ(ads[i].length, c.ads[i].length) << i;
            EXPECT_EQ(ads[i].block, c.ads[i].block) << i;
            // The top two bits of a descriptor's length field hold the extent's type, so a length
            // of 2^30 would be read as another type.
            EXPECT_LT(ads[i].length, kGiB);
        }
    }
    // More descriptors than an entry's block holds is refused.
    UdfEntryFields fields;
    fields.extents.assign(kUdfMaxEntryExtents + 1, UdfLongAd{2048, 0});
    std::vector<uint8_t> block(2048);
    EXPECT_FALSE(BuildUdfFileEntry(block.data(), fields));
    // Exactly the limit must still pass, which pins the boundary from both sides.
    fields.extents.resize(kUdfMaxEntryExtents);
    EXPECT_TRUE(BuildUdfFileEntry(block.data(), fields));
}
