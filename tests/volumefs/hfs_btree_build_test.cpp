// B-trees built by appending, checked by our own tree check (key order,
// links, index, map bits, counts); the name orders checked against catalogs
// that hfsutils and xorriso built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "byteio/raw_file.h"
#include "common/byte_order.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_tree_check.h"
#include "volumefs/apple_partition_map_write.h"
#include "volumefs/hfs_btree_build.h"
#include "volumefs/hfs_names.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using volumefs::HFSFlavor;
using volumefs::HFSTreeKind;

namespace {

// A catalog leaf record: key (parent, name) and some data bytes.
std::vector<uint8_t> CatalogRecord(HFSFlavor flavor, uint32_t parent, const std::string& name, size_t data) {
    std::vector<uint8_t> r;
    if (flavor == HFSFlavor::HfsPlus) {
        r.assign(8 + 2 * name.size(), 0);
        // The key length leaves out its own two bytes: "ab" makes a 12-byte key with 10 stored
        // here.
        PutBe16(r.data(), static_cast<uint16_t>(6 + 2 * name.size()));
        PutBe32(r.data() + 2, parent);
        PutBe16(r.data() + 6, static_cast<uint16_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i) PutBe16(r.data() + 8 + 2 * i, static_cast<uint8_t>(name[i]));
    } else {
        // Rounds the key up to an even size so that the data starts on an even offset: "ab" needs
        // 9 bytes and gets 10, "abc" needs 10 and keeps 10.
        r.assign((7 + name.size() + 1) & ~size_t(1), 0);
        // Counts neither the length byte itself nor the padding, so "ab" stores 8.
        r[0] = static_cast<uint8_t>(6 + name.size());
        PutBe32(r.data() + 2, parent);
        r[6] = static_cast<uint8_t>(name.size());
        std::memcpy(r.data() + 7, name.data(), name.size());
    }
    // The filler only gives the record its size. Callers pass even sizes, which keeps the whole
    // record even.
    r.resize(r.size() + data, 0x5A);
    return r;
}

std::vector<uint8_t> ExtentRecord(HFSFlavor flavor, uint32_t file, uint32_t firstBlock) {
    // The key takes 12 bytes in HFS+ and 8 in HFS. The data is eight 8-byte extents or three
    // 4-byte ones, left at zero.
    std::vector<uint8_t> r(flavor == HFSFlavor::HfsPlus ? 12 + 64 : 8 + 12, 0);
    if (flavor == HFSFlavor::HfsPlus) {
        // Again without the length field itself. The fork type after it stays 0, the data fork.
        PutBe16(r.data(), 10);
        PutBe32(r.data() + 4, file);
        PutBe32(r.data() + 8, firstBlock);
    } else {
        r[0] = 7;
        PutBe32(r.data() + 2, file);
        PutBe16(r.data() + 6, static_cast<uint16_t>(firstBlock));
    }
    return r;
}

// The node count of the finished tree must be a multiple of `multiple`; four 512-byte nodes make
// one 2048-byte sector. `minDepth` is a lower bound, not the exact depth.
struct BuildCase {
    const char* name;
    HFSFlavor flavor;
    HFSTreeKind tree;
    uint32_t nodeSize;
    int records;
    uint32_t multiple;
    uint32_t minDepth;
};

}  // namespace

TEST(HFSBTreeBuild, AppendedTreesPassTheCheckAtEveryShape) {
    ScratchDir dir;
    const BuildCase cases[] = {
        {"empty catalog", HFSFlavor::HfsPlus, HFSTreeKind::Catalog, 2048, 0, 1, 0},
        {"one leaf", HFSFlavor::HfsPlus, HFSTreeKind::Catalog, 2048, 5, 1, 1},
        // 512-byte nodes of an HFS+ tree: enough leaves for three levels and
        // for map nodes beyond the header's map.
        {"map nodes", HFSFlavor::HfsPlus, HFSTreeKind::Catalog, 512, 30000, 1, 3},
        {"hfs catalog padded to sectors", HFSFlavor::Hfs, HFSTreeKind::Catalog, 512, 3000, 4, 3},
        {"hfs+ extents with index", HFSFlavor::HfsPlus, HFSTreeKind::Extents, 2048, 400, 1, 2},
        {"hfs extents with index", HFSFlavor::Hfs, HFSTreeKind::Extents, 512, 200, 4, 2},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share this path; opening it with "wb" empties it of the previous tree.
        const fs::path path = dir / "tree.tmp";
        CorvinRAWFile* file = RawFileOpen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        volumefs::HFSBTreeBuilder builder(c.flavor, c.tree, c.nodeSize, file);
        // Append demands rising keys. Records 0 to 96 have parent 2 and names from n100000 to
        // n100096, and record 97 starts again at n100000 under parent 3. The six digits have a
        // fixed width, so the added x's never decide the order. Extent records give each file the
        // start blocks 0, 8 and 16.
        for (int i = 0; i < c.records; ++i) {
            // Parents change every 97 records; names of varied length.
            const std::vector<uint8_t> r =
                c.tree == HFSTreeKind::Catalog
                    ? CatalogRecord(c.flavor, 2 + i / 97, "n" + std::to_string(100000 + i % 97) + std::string(i % 7, 'x'),
                                    2 * (i % 40))
                    : ExtentRecord(c.flavor, 17 + i / 3, (i % 3) * 8);
            ASSERT_EQ(builder.Append(r.data(), r.size()), 0) << i;
        }
        // Finish completes the tree in the file, so it must come before the close and the reading
        // back.
        ASSERT_EQ(builder.Finish(c.multiple), 0);
        RawFileClose(file);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.size(), builder.ByteSize());
        EXPECT_EQ(builder.TotalNodes() % c.multiple, 0u);
        const hfstest::TreeSummary s = hfstest::CheckBTree(c.flavor, c.tree, bytes);
        EXPECT_EQ(s.records.size(), size_t(c.records));
        EXPECT_GE(s.depth, c.minDepth);
        // A tree without records is its header node alone, with depth 0.
        if (c.records == 0) {
            EXPECT_EQ(s.totalNodes, 1u);
        }
    }
}

TEST(HFSBTreeBuild, RefusesKeysOutOfOrderAndRecordsNoNodeHolds) {
    ScratchDir dir;
    CorvinRAWFile* file = RawFileOpen((dir / "t.tmp").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    volumefs::HFSBTreeBuilder builder(HFSFlavor::HfsPlus, HFSTreeKind::Catalog, 512, file);
    // The records are made out of order on purpose: "b" goes in first, so "a" is too low and "B"
    // is a duplicate.
    const auto b = CatalogRecord(HFSFlavor::HfsPlus, 2, "b", 4);
    const auto a = CatalogRecord(HFSFlavor::HfsPlus, 2, "a", 4);
    const auto upperB = CatalogRecord(HFSFlavor::HfsPlus, 2, "B", 4);
    // Parent 3 puts this key after "b", so only its size can cause the refusal: a 10-byte key and
    // 600 bytes of data exceed a 512-byte node.
    const auto huge = CatalogRecord(HFSFlavor::HfsPlus, 3, "c", 600);
    EXPECT_EQ(builder.Append(b.data(), b.size()), 0);
    EXPECT_EQ(builder.Append(a.data(), a.size()), 1);
    EXPECT_EQ(builder.Append(upperB.data(), upperB.size()), 1) << "equal under case folding";
    EXPECT_EQ(builder.Append(huge.data(), huge.size()), 1);
    // Refused records do not spoil the builder; the tree with "b" alone can still be finished.
    EXPECT_EQ(builder.Finish(), 0);
    RawFileClose(file);
}

TEST(HFSNames, OrdersAndDecomposition) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Mac Roman bytes: 0x8E e acute, 0x83 E acute, 0x80 A diaeresis, 0x8A a
    // diaeresis, 0xCA no-break space.
    const Case hfs[] = {
        {"a.txt", "Abc", -1}, {"Abc", "aBC", 0}, {"abd", "\x8et\x8e", -1}, {"\x8et\x8e", "\x83t\x8e", 0},
        {"z", "[y", -1},      {"^z", "_x", -1},  {"_x", "~w", -1},          {"\x80", "\x8a", 0},
        {" ", "\xca", 0},     {"ab", "abc", -1}, {"e", "\x8e", -1},         {"\x8e", "f", -1},
    };
    for (const Case& c : hfs) {
        SCOPED_TRACE(c.a + " / " + c.b);
        // The results are matched with the sign itself, so the comparison must return exactly -1,
        // 0 or 1, and swapping the names must negate it.
        EXPECT_EQ(volumefs::CompareHFSNames(c.a, c.b), c.sign);
        EXPECT_EQ(volumefs::CompareHFSNames(c.b, c.a), -c.sign);
        // The keys the pairing of trees looks names up by: equal exactly where the order is.
        EXPECT_EQ(volumefs::HFSNameKey(c.a) == volumefs::HFSNameKey(c.b), c.sign == 0);
    }
    struct PlusCase {
        std::u16string a, b;
        int sign;
    };
    // HFS+ compares in lower case, so "Z" counts as "z" and follows "[", while "_" precedes "a".
    // The joiner U+200D is ignored, and a NUL sorts after every other unit. Names with a NUL are
    // built with a length or a count, since a plain literal would end at it.
    const PlusCase plus[] = {
        {u"abc", u"ABC", 0},       {u"_x", u"a", -1},           {u"Z", u"[", 1},
        {u"\u00C9t", u"\u00E9t", 0}, {u"a\u200Db", u"ab", 0},     {u"a", std::u16string(u"a\0", 2), -1},
        {std::u16string(4, u'\0') + u"HFS+ Private Data", u"\uFFFE", 1}, {u"\u0391", u"\u03B1", 0},
    };
    for (const PlusCase& c : plus) {
        EXPECT_EQ(volumefs::CompareHFSPlusNames(c.a, c.b), c.sign);
        EXPECT_EQ(volumefs::CompareHFSPlusNames(c.b, c.a), -c.sign);
        EXPECT_EQ(volumefs::HFSPlusNameKey(c.a) == volumefs::HFSPlusNameKey(c.b), c.sign == 0);
    }
    // Each e acute becomes two units, the letter and the combining accent U+0301, as HFS+ stores
    // names decomposed.
    EXPECT_EQ(volumefs::TextToHFSPlusUnits("\xC3\xA9t\xC3\xA9"), u"e\u0301te\u0301");
    // Kept composed: a ligature of the compatibility range stays whole.
    EXPECT_EQ(volumefs::TextToHFSPlusUnits("\xEF\xA4\x80"), u"\uF900");
    // Decomposed, this is 254 + 2 = 256 units, one over the limit of 255. Cutting only the accent
    // would turn the last letter into a plain e, so the pair is dropped and 254 remain.
    const std::u16string longName = volumefs::TextToHFSPlusUnits(std::string(254, 'a') + "\xC3\xA9");
    EXPECT_EQ(longName, std::u16string(254, u'a')) << "a cut never leaves a mark without its letter";
}

TEST(HFSNames, HFSOrderAgreesWithAnHfsutilsCatalog) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("hcopy");
    ScratchDir dir;
    const std::string img = ShellQuote((dir / "v.img").string());
    // hfsutils keeps its record of the current volume in the home folder, so HOME points to the
    // scratch folder and the user's own state is left alone.
    std::string script = "export HOME=" + ShellQuote(dir.path().string()) + "; dd if=/dev/zero of=" + img +
                         " bs=1k count=4000 2>/dev/null && hformat " + img + " >/dev/null && echo x > " +
                         ShellQuote((dir / "f").string()) + " && cd " + ShellQuote(dir.path().string());
    // Every Mac Roman byte but ':' as a name, and some longer ones.
    for (int b = 1; b < 256; ++b) {
        // A colon separates the parts of an HFS path, so it cannot stand in a name.
        if (b == ':') continue;
        char name[8];
        // Octal escapes keep quotes and other special bytes out of the shell text: 65 becomes
        // \101, which the shell's printf turns back into the byte.
        std::snprintf(name, sizeof name, "\\%03o", b);
        script += " && hcopy -r f \":$(printf '" + std::string(name) + "')\"";
    }
    for (const char* n : {"Abc", "abd", "a.txt", "_x", "[y", "~w", "ab", "Ab c"}) script += std::string(" && hcopy -r f ':") + n + "'";
    // The commands are joined with &&, so a single failed copy makes the whole script fail.
    const auto made = RunCommand(script + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> v = ReadFileBytes(dir / "v.img");
    // The master directory block of an HFS volume lies 1024 bytes from its start, and its fields
    // are big-endian.
    const uint8_t* mdb = v.data() + 1024;
    const uint32_t blockSize = ReadBe32(mdb + 20);
    // The first allocation block is given in 512-byte units, whatever the allocation block size
    // is.
    const uint64_t base = uint64_t(ReadBe16(mdb + 28)) * 512;
    std::vector<uint8_t> catalog;
    // The block lists the catalog's first three extents as pairs of start and count, two bytes
    // each. An unused extent has count 0 and adds nothing.
    for (int i = 0; i < 3; ++i) {
        const uint64_t start = base + uint64_t(ReadBe16(mdb + 150 + 4 * i)) * blockSize;
        const uint64_t bytes = uint64_t(ReadBe16(mdb + 152 + 4 * i)) * blockSize;
        // Checked before the copy, since iterators past the end of the volume would be undefined
        // behaviour.
        ASSERT_LE(start + bytes, v.size());
        catalog.insert(catalog.end(), v.begin() + static_cast<long>(start), v.begin() + static_cast<long>(start + bytes));
    }
    // The extents are whole allocation blocks, so the joined bytes are cut to the catalog's own
    // length, stored at 146.
    catalog.resize(uint64_t(ReadBe32(mdb + 146)));
    // hfsutils leaves its free nodes out of its map the same way; the order
    // is what is asked here.
    const hfstest::TreeSummary s = hfstest::CheckBTree(HFSFlavor::Hfs, HFSTreeKind::Catalog, catalog);
    // Names that the order holds equal, such as "A" and "a", end up as one file, so there are
    // fewer records than copies and the bound of 125 is loose.
    EXPECT_GT(s.records.size(), 250u / 2);
}

TEST(HFSPartitionMap, EntriesCoverTheImage) {
    struct Case {
        uint32_t usedEnd;
        uint32_t hfsBlocks;
    };
    // The map counts 512-byte blocks, four to a sector. For 100 sectors that is 400: the map fills
    // 1 to 43, the HFS volume 340 blocks from 44 to 383, and the free part the last 16 from 384.
    for (const Case c : {Case{100, 400 - 16 - 44}, Case{5131, 4 * 5131 - 16 - 44}}) {
        uint8_t map[volumefs::kWrittenMapBytes];
        volumefs::BuildApplePartitionMap(map, 44, c.usedEnd, 2048);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(map), 2), "ER");
        // The driver record in block 0 states the size of the whole image, so it equals the end of
        // the last partition.
        EXPECT_EQ(ReadBe32(map + 4), 4 * c.usedEnd);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(map + 512 + 48)), "Apple_partition_map");
        EXPECT_EQ(ReadBe32(map + 512 + 8), 1u);
        EXPECT_EQ(ReadBe32(map + 512 + 12), 43u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(map + 1024 + 48)), "Apple_HFS");
        EXPECT_EQ(ReadBe32(map + 1024 + 8), 44u);
        EXPECT_EQ(ReadBe32(map + 1024 + 12), c.hfsBlocks);
        EXPECT_EQ(ReadBe32(map + 1024 + 88), 0x40000033u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(map + 1536 + 48)), "Apple_Free");
        EXPECT_EQ(ReadBe32(map + 1536 + 8), 4 * c.usedEnd - 16);
        EXPECT_EQ(ReadBe32(map + 1536 + 12), 16u);
        // Every entry repeats the number of entries in the map, so that a reader can learn it from
        // the first one.
        for (int e = 1; e <= 3; ++e) EXPECT_EQ(ReadBe32(map + 512 * e + 4), 3u);
    }
}
