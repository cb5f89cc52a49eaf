// The HFS and HFS+ record parsers over small hand-made nodes and keys: which
// records of a node are used when its offsets are damaged, how keys bound
// their names and records, and the two formats' dates.
#include "volumefs/hfs_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/byte_order.h"

using namespace volumefs;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kNode = 512;

// A node whose offset table holds `offsets` (records first, then the free
// space offset).
Bytes NodeWithOffsets(const std::vector<uint16_t>& offsets) {
    Bytes node(kNode, 0);
    PutBe16(node.data() + kNdRecordCount, uint16_t(offsets.size() - 1));
    for (size_t i = 0; i < offsets.size(); ++i) PutBe16(node.data() + kNode - 2 * (i + 1), offsets[i]);
    return node;
}

TEST(HfsRecords, NodeRecordsKeepOnlyOffsetsInsideTheRecordArea) {
    struct Case {
        const char* what;
        std::vector<uint16_t> offsets;
        std::vector<std::pair<size_t, size_t>> records;  // start, length
        size_t skipped;
    };
    const Case cases[] = {
        {"in order", {14, 40, 100}, {{14, 26}, {40, 60}}, 0},
        {"one inside the descriptor", {10, 40, 100}, {{40, 60}}, 1},
        {"one inside the offset table", {14, kNode - 4, 100}, {{14, kNode - 4 - 14}}, 1},
        {"going backwards ends at the table", {60, 40, 100}, {{60, kNode - 2 * 2 - 60}, {40, 60}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes node = NodeWithOffsets(c.offsets);
        size_t skipped = 99;
        const auto records = NodeRecords(node, uint16_t(c.offsets.size() - 1), &skipped);
        EXPECT_EQ(skipped, c.skipped);
        ASSERT_EQ(records.size(), c.records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(size_t(records[i].data() - node.data()), c.records[i].first);
            EXPECT_EQ(records[i].size(), c.records[i].second);
        }
    }
    // A count whose offsets would not fit the node uses nothing.
    size_t skipped = 0;
    EXPECT_TRUE(NodeRecords(NodeWithOffsets({14, 20}), 300, &skipped).empty());
    EXPECT_EQ(skipped, 300u);
}

TEST(HfsRecords, CatalogKeysBoundTheirNames) {
    // HFS: key length 7 holds parent and a 1-byte name; the record starts on
    // the next even byte.
    Bytes hfs = {7, 0, 0, 0, 0, 2, 1, 'a', 0xEE};
    CatalogKey key;
    ASSERT_TRUE(ParseHfsCatalogKey(hfs, key));
    EXPECT_EQ(key.parentId, 2u);
    EXPECT_EQ(key.hfsName, Bytes{'a'});
    EXPECT_EQ(key.record.data(), hfs.data() + 8);
    hfs[6] = 5;  // a name longer than its key
    EXPECT_FALSE(ParseHfsCatalogKey(hfs, key));
    EXPECT_FALSE(ParseHfsCatalogKey(Bytes{0, 0, 0, 0, 0, 0, 0, 0}, key));  // deleted record

    // HFS+: key length 8 holds parent and a name of one unit.
    Bytes plus = {0, 8, 0, 0, 0, 2, 0, 1, 0, 'b'};
    ASSERT_TRUE(ParseHfsPlusCatalogKey(plus, key));
    EXPECT_EQ(key.hfsPlusName, u"b");
    EXPECT_EQ(key.record.size(), 0u);
    plus[7] = 2;  // two units do not fit a key of 8
    EXPECT_FALSE(ParseHfsPlusCatalogKey(plus, key));
    plus[1] = 200;  // a key past its record's end
    EXPECT_FALSE(ParseHfsPlusCatalogKey(plus, key));
}

TEST(HfsRecords, PrivateDataFolderNameNeedsItsFourNuls) {
    EXPECT_TRUE(IsHfsPlusPrivateDataName(std::u16string(4, u'\0') + u"HFS+ Private Data"));
    EXPECT_FALSE(IsHfsPlusPrivateDataName(std::u16string(3, u'\0') + u"HFS+ Private Data"));
    EXPECT_FALSE(IsHfsPlusPrivateDataName(u"HFS+ Private Data"));
}

TEST(HfsRecords, HfsDatesAreLocalTimeAndHfsPlusDatesUtc) {
    // 2000-01-01 00:00:00 as a count since 1904.
    constexpr uint32_t kY2k = 3029529600u;
    constexpr int64_t kY2kUnix = 946684800;
    EXPECT_EQ(HfsDateToUnixTime(kY2k, false), kY2kUnix);
    EXPECT_EQ(UnixTimeToHfsDate(kY2kUnix, false), kY2k);
    const char* old = std::getenv("TZ");
    const std::string kept = old ? old : "";
    setenv("TZ", "UTC+5", 1);
    tzset();
    // A wall-clock midnight five hours behind UTC is 05:00 UTC.
    EXPECT_EQ(HfsDateToUnixTime(kY2k, true), kY2kUnix + 5 * 3600);
    EXPECT_EQ(UnixTimeToHfsDate(kY2kUnix + 5 * 3600, true), kY2k);
    if (old) setenv("TZ", kept.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    // Out of the format's range the count stops at its ends.
    EXPECT_EQ(UnixTimeToHfsDate(-kHfsEpochToUnix - 10, false), 0u);
}

}  // namespace
