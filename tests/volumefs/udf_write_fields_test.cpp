// The values the UDF writer puts into each descriptor of a new image, read
// from the image's bytes, and the places udfinfo agrees on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_write_support.h"
#include "volumefs/el_torito.h"
#include "volumefs/udf_record.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using namespace isowritetest;

namespace {

// Saves small images through QuarnellControl and checks their descriptors byte by byte at fixed
// offsets. Read follows the chain a UDF reader takes, from the anchor at sector 256 to the
// descriptor sequence, the partition, the file set and the root's entry; DirectoryData and
// Identifiers go on from there into folders. Positions on disc come in two kinds, absolute sectors
// and blocks counted from the partition's start, and the helpers turn blocks into sectors as they
// read. Where a tag lies inside the partition, the tests subtract the start again. Outside tools
// then confirm part of the result.
constexpr size_t kSector = 2048;
using Bytes = std::vector<uint8_t>;

// at() throws when the offset lies past the end, so an image that is too short fails the test
// instead of yielding stray bytes.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
// The high half is widened before the shift; as a plain int, a set top bit would be shifted into
// the sign.
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | (uint32_t(Le16(b, at + 2)) << 16); }
uint64_t Le64(const Bytes& b, size_t at) { return Le32(b, at) | (uint64_t(Le32(b, at + 4)) << 32); }
std::string Text(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }

// A descriptor's tag: identifier, location, and a checksum and CRC that
// hold over its whole CRC length.
void ExpectTag(const Bytes& image, size_t at, uint16_t id, uint32_t location, uint16_t crcLength) {
    SCOPED_TRACE("tag at " + std::to_string(at));
    EXPECT_EQ(Le16(image, at), id);
    // The tag's descriptor version, 2, belongs with the "NSR02" of the recognition sequence.
    EXPECT_EQ(Le16(image, at + 2), 2);
    EXPECT_EQ(Le32(image, at + 12), location);
    EXPECT_EQ(Le16(image, at + 10), crcLength);
    // The checksum covers the 16 tag bytes except byte 4, where it is stored itself.
    EXPECT_EQ(image[at + 4], volumefs::UdfTagChecksum(image.data() + at));
    // The CRC starts behind the tag, so a CRC length is the descriptor's length less 16: 496 for
    // one of 512 bytes.
    EXPECT_EQ(Le16(image, at + 8), volumefs::UdfCrc16(image.data() + at + 16, crcLength));
}

// All positions here are absolute sectors; f and root, stored on disc as blocks, already have p
// added.
struct Written {
    Bytes image;
    uint32_t s = 0;     // descriptor area
    uint32_t f = 0;     // file set descriptor
    uint32_t root = 0;  // the root's file entry sector
    uint32_t p = 0;     // the partition's first sector
    uint32_t lvid = 0;  // the integrity sequence
};

// Relies on the partition descriptor being third in the sequence and the logical volume descriptor
// fourth, without looking at their tags. p has to be read before f and root, which are relative to
// it. The integrity sequence lies outside the partition, so its sector is taken as it stands.
Written Read(const fs::path& path) {
    Written w;
    w.image = ReadFileBytes(path);
    w.s = Le32(w.image, 256 * kSector + 20);
    const size_t lvd = (w.s + 3) * kSector;
    w.p = Le32(w.image, (w.s + 2) * kSector + 188);
    w.f = Le32(w.image, lvd + 252) + w.p;
    w.root = Le32(w.image, w.f * kSector + 404) + w.p;
    w.lvid = Le32(w.image, lvd + 436);
    return w;
}

// Directory data of the entry at sector `entry`: its bytes and first sector.
std::pair<Bytes, uint32_t> DirectoryData(const Bytes& image, uint32_t entry, uint32_t partition) {
    const size_t at = entry * kSector;
    // The mask drops the two type bits above the 30-bit length. Offset 176 is the first allocation
    // descriptor when the entry has no extended attributes; just that one is followed, so the
    // folder's data must lie in one extent.
    const uint32_t length = Le32(image, at + 176) & 0x3FFFFFFF;
    const uint32_t sector = Le32(image, at + 180) + partition;
    return {Bytes(image.begin() + sector * kSector, image.begin() + sector * kSector + length), sector};
}

// offset counts from the start of the directory data, so a caller can work out the block an
// identifier's tag must name. entry is absolute.
struct Fid {
    size_t offset;
    uint8_t characteristics;
    std::u16string name;
    uint32_t entry;  // sector
};

std::vector<Fid> Identifiers(const Bytes& data, uint32_t partition) {
    std::vector<Fid> out;
    for (size_t at = 0; at + 38 <= data.size();) {
        // The name's length in bytes with its compression byte; 0 for the parent's identifier,
        // which has no name.
        const uint8_t lfi = data[at + 19];
        Fid fid{at, data[at + 18], {}, Le32(data, at + 24) + partition};
        // Compression 8: one byte a character; 16: big-endian units.
        const bool bytes = lfi > 0 && data[at + 38] == 8;
        // Starts at 1 to pass the compression byte. A length of 5 in 16-bit form gives units at 1
        // and 3; a single odd byte left at the end would be ignored.
        for (size_t i = 1; i < lfi && (bytes || i + 1 < lfi); i += bytes ? 1 : 2)
            fid.name.push_back(bytes ? char16_t{data[at + 38 + i]}
                                     : static_cast<char16_t>((data[at + 38 + i] << 8) | data[at + 38 + i + 1]));
        out.push_back(fid);
        // Identifiers are padded to a multiple of 4: the nameless parent takes 38 + 3 = 41,
        // rounded down to 40, and a one-letter name with length 2 also takes 40.
        at += (38 + Le16(data, at + 36) + lfi + 3) & ~size_t{3};
    }
    return out;
}

std::unique_ptr<QuarnellControl> NewUdfImage(const char* label, bool joliet) {
    auto c = std::make_unique<QuarnellControl>();
    // ASSERT_EQ cannot be used here, since it returns without a value and this function returns
    // one.
    EXPECT_EQ(c->NewImage(), 0);
    c->jolietWanted = joliet ? 1 : 0;
    c->udfOn = true;
    c->SetVolumeLabel(label);
    return c;
}

}  // namespace

TEST(UdfWriteFields, RootOnlyImageLabelledCd) {
    REQUIRE_TOOL("udfinfo");
    ScratchDir dir;
    auto c = NewUdfImage("CD", true);
    const fs::path path = Save(*c, dir.path(), "root.iso");
    ASSERT_FALSE(path.empty());
    const Written w = Read(path);
    const Bytes& b = w.image;
    const uint32_t sectors = static_cast<uint32_t>(b.size() / kSector);

    // PVD, Joliet SVD, terminator, then the recognition sequence.
    EXPECT_EQ(b[16 * kSector], 1);
    EXPECT_EQ(b[17 * kSector], 2);
    EXPECT_EQ(b[18 * kSector], 255);
    const char* const recognition[] = {"BEA01", "NSR02", "TEA01"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b[(19 + i) * kSector], 0);
        EXPECT_EQ(Text(b, (19 + i) * kSector + 1, 5), recognition[i]);
        EXPECT_EQ(b[(19 + i) * kSector + 6], 1);
    }

    // Anchors at 256, 512 and the last 300 sectors, all naming both sequences.
    std::vector<uint32_t> anchors = {256, 512};
    // The last 300 sectors each hold an anchor, so a reader that looks at the last sector or 256
    // before it finds one.
    for (uint32_t i = sectors - 300; i < sectors; ++i) anchors.push_back(i);
    for (uint32_t at : anchors) {
        ExpectTag(b, at * kSector, 2, at, 496);
        // Both sequences are 16 sectors long, and the reserve one starts right behind the main
        // one.
        EXPECT_EQ(Le32(b, at * kSector + 16), 16 * kSector);
        EXPECT_EQ(Le32(b, at * kSector + 20), w.s);
        EXPECT_EQ(Le32(b, at * kSector + 24), 16 * kSector);
        EXPECT_EQ(Le32(b, at * kSector + 28), w.s + 16);
    }

    // The partition opens with the file set, in the descriptor area's
    // sector behind the recognition sequence.
    constexpr uint32_t kPartitionStart = 22;
    EXPECT_EQ(w.f, kPartitionStart);
    // The partition ends where the trailing anchors begin, so they are not part of it.
    const uint32_t partitionLength = sectors - 300 - kPartitionStart;
    // Marks rows whose offset counts from w.lvid rather than from the main sequence; no real
    // sector offset in the table comes near it.
    constexpr uint32_t kLvid = ~0u;  // the integrity descriptor's sector
    struct Field {
        const char* what;
        uint32_t sectorOffset;  // from S, or kLvid
        size_t offset;
        uint32_t size;  // bytes
        uint64_t value;
    };
    // Revision 1.50 is stored as 0x0150. The map's type 1 and length 6 are two single bytes, read
    // together as 0x0601. Unique ids start at 16 and the root takes that one, so the next is 17.
    // With one partition the integrity descriptor's implementation use starts at 88, which puts
    // its file count at 88 + 32 = 120.
    const Field fields[] = {
        {"PVD volume sequence number", 0, 56, 2, 1},
        {"PVD max volume sequence number", 0, 58, 2, 1},
        {"PVD interchange level", 0, 60, 2, 2},
        {"PVD max interchange level", 0, 62, 2, 2},
        {"PVD character set list", 0, 64, 4, 1},
        {"IUVD sequence number", 1, 16, 4, 1},
        {"IUVD UDF revision", 1, 44, 2, 0x0150},
        {"IUVD OS class", 1, 46, 1, 5},
        {"PD sequence number", 2, 16, 4, 2},
        {"PD flags", 2, 20, 2, 1},
        {"PD access type", 2, 184, 4, 1},
        {"PD start", 2, 188, 4, kPartitionStart},
        {"PD length", 2, 192, 4, partitionLength},
        {"LVD sequence number", 3, 16, 4, 3},
        {"LVD block size", 3, 212, 4, 2048},
        {"LVD domain revision", 3, 240, 2, 0x0150},
        {"LVD domain flags", 3, 242, 1, 3},
        {"LVD file set length", 3, 248, 4, 2048},
        {"LVD file set block", 3, 252, 4, 0},
        {"LVD map table length", 3, 264, 4, 6},
        {"LVD map count", 3, 268, 4, 1},
        {"LVD integrity length", 3, 432, 4, 4 * 2048},
        {"LVD map type and length", 3, 440, 2, 0x0601},
        {"LVD map volume sequence", 3, 442, 2, 1},
        {"LVD map partition", 3, 444, 2, 0},
        {"USD sequence number", 4, 16, 4, 4},
        {"USD descriptors", 4, 20, 4, 0},
        {"LVID type closed", kLvid, 28, 4, 1},
        {"LVID next unique id", kLvid, 40, 8, 17},
        {"LVID partitions", kLvid, 72, 4, 1},
        {"LVID implementation use length", kLvid, 76, 4, 46},
        {"LVID free space", kLvid, 80, 4, 0},
        {"LVID size", kLvid, 84, 4, partitionLength},
        {"LVID files", kLvid, 120, 4, 0},
        {"LVID directories", kLvid, 124, 4, 1},
        {"LVID min read revision", kLvid, 128, 2, 0x0150},
        {"LVID min write revision", kLvid, 130, 2, 0x0150},
        {"LVID max write revision", kLvid, 132, 2, 0x0150},
    };
    for (const Field& f : fields) {
        const size_t at = (f.sectorOffset == kLvid ? w.lvid : w.s + f.sectorOffset) * kSector + f.offset;
        const uint64_t got = f.size == 1 ? b[at] : f.size == 2 ? Le16(b, at) : f.size == 4 ? Le32(b, at) : Le64(b, at);
        EXPECT_EQ(got, f.value) << f.what;
    }
    EXPECT_EQ(Le32(b, w.lvid * kSector + 32), 0u) << "no next integrity extent";
    // Before both sequences: a reader that takes the reserve sequence's end
    // as the volume's end must find nothing but zeros behind it.
    EXPECT_EQ(w.lvid + 4, w.s);
    // These texts start one byte into their fields: behind the flags byte of an entity identifier,
    // or the type byte of a character set.
    EXPECT_EQ(Text(b, (w.s + 2) * kSector + 25, 6), "+NSR02");
    EXPECT_EQ(Text(b, (w.s + 3) * kSector + 217, 19), "*OSTA UDF Compliant");
    EXPECT_EQ(Text(b, (w.s + 1) * kSector + 21, 12), "*UDF LV Info");
    EXPECT_EQ(Text(b, w.s * kSector + 389, 15), "*Quarnell Maker");
    EXPECT_EQ(Text(b, w.s * kSector + 201, 23), "OSTA Compressed Unicode");

    // The label "CD" in the 32-byte field, and in the 128-byte ones: one
    // byte a character, since each fits in one.
    const uint8_t cd32[32] = {8, 'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(0, std::memcmp(&b[w.s * kSector + 24], cd32, 32));
    EXPECT_EQ(b[(w.s + 3) * kSector + 84], 8);
    EXPECT_EQ(b[(w.s + 3) * kSector + 84 + 127], 3);

    // Tags: volume descriptors carry their own sector, the reserve copy
    // its own, the file set its block.
    const uint16_t ids[6] = {1, 4, 5, 6, 7, 8};
    // Two descriptors end early: the logical volume's 440 bytes and one 6-byte map give 446 - 16 =
    // 430, and the unallocated space's 24 bytes without extents give 8.
    const uint16_t crcLengths[6] = {496, 496, 496, 430, 8, 496};
    for (uint32_t i = 0; i < 6; ++i) {
        ExpectTag(b, (w.s + i) * kSector, ids[i], w.s + i, crcLengths[i]);
        ExpectTag(b, (w.s + 16 + i) * kSector, Le16(b, (w.s + i) * kSector), w.s + 16 + i, crcLengths[i]);
        // The bodies must match, but the 16 tag bytes cannot: each tag names its own sector, which
        // changes the checksum too.
        EXPECT_EQ(0, std::memcmp(&b[(w.s + i) * kSector + 16], &b[(w.s + 16 + i) * kSector + 16], 2032)) << i;
    }
    // The integrity descriptor has 88 bytes before its 46 of implementation use, so 134 - 16 =
    // 118. A terminator follows it.
    ExpectTag(b, w.lvid * kSector, 9, w.lvid, 118);
    ExpectTag(b, (w.lvid + 1) * kSector, 8, w.lvid + 1, 496);
    ExpectTag(b, w.f * kSector, 256, 0, 496);
    EXPECT_EQ(Le16(b, w.f * kSector + 28), 3);
    EXPECT_EQ(b[w.f * kSector + 304], 8);  // file set identifier

    // The root: its own parent, 40 bytes of data in one sector, the last id.
    ExpectTag(b, w.root * kSector, 261, w.root - w.p, 176);
    const size_t e = w.root * kSector;
    EXPECT_EQ(b[e + 27], 4);
    // The low three bits are 1, which selects long allocation descriptors, in line with the 16
    // bytes expected at offset 172.
    EXPECT_EQ(Le16(b, e + 34), 0x231);
    // The value 5, read and execute, in each of three groups of five bits: 5 + (5 << 5) + (5 <<
    // 10) = 0x14A5.
    EXPECT_EQ(Le32(b, e + 44), 0x14A5u);
    EXPECT_EQ(Le16(b, e + 48), 1);
    EXPECT_EQ(Le64(b, e + 56), 40u);
    EXPECT_EQ(Le64(b, e + 64), 1u);
    EXPECT_EQ(Le64(b, e + 160), 16u);
    EXPECT_EQ(Le32(b, e + 172), 16u);
    const auto [data, dataSector] = DirectoryData(b, w.root, w.p);
    ASSERT_EQ(data.size(), 40u);
    ExpectTag(Bytes(b.begin() + dataSector * kSector, b.begin() + (dataSector + 1) * kSector), 0, 257,
              dataSector - w.p, 24);
    // 2 for a directory plus 8 for the parent's identifier.
    EXPECT_EQ(data[18], 10);
    EXPECT_EQ(Le32(data, 24) + w.p, w.root);

    const std::string info = Tool("udfinfo " + ShellQuote(path.string()));
    EXPECT_NE(info.find("numfiles=0"), std::string::npos) << info;
    EXPECT_NE(info.find("numdirs=1"), std::string::npos) << info;
    EXPECT_NE(info.find("vid=CD"), std::string::npos) << info;
}

TEST(UdfWriteFields, EntriesAndIdentifiersOfATree) {
    for (const char* tool : {"udfinfo", "7z"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src" / "three");
    for (const char* sub : {"x", "y", "z"}) fs::create_directories(dir / "src" / "three" / sub);
    WriteText(dir / "src" / "b", "b\n");
    WriteText(dir / "src" / "A", "A\n");
    WriteText(dir / "src" / "empty", "");
    fs::create_directories(dir / "src" / "big");
    // Enough identifiers to run into a second sector.
    for (int i = 0; i < 40; ++i) WriteText(dir / "src" / "big" / ("identifier number " + std::to_string(i)), "");
    // 20 characters, one byte each: all fit the 32-byte fields.
    auto c = NewUdfImage("ABCDEFGHIJKLMNOPQRST", false);
    c->iso9660On = false;
    // The directory iterator gives no fixed order, so the sorted names checked below must come
    // from the tree.
    for (const auto& entry : fs::directory_iterator(dir / "src")) ASSERT_EQ(AddHost(*c, c->root, entry.path()), 0);
    const fs::path path = Save(*c, dir.path(), "tree.iso");
    ASSERT_FALSE(path.empty());
    const Written w = Read(path);
    const Bytes& b = w.image;

    // Without ISO 9660 the recognition sequence starts at 16, and the
    // partition with the file set behind it.
    EXPECT_EQ(Text(b, 16 * kSector + 1, 5), "BEA01");
    EXPECT_EQ(w.p, 19u);
    EXPECT_EQ(w.f, w.p);
    // 20 characters and the compression byte.
    EXPECT_EQ(b[w.s * kSector + 24 + 31], 21);
    EXPECT_EQ(b[(w.s + 3) * kSector + 84 + 127], 21);

    const auto [rootData, rootSector] = DirectoryData(b, w.root, w.p);
    const auto root = Identifiers(rootData, w.p);
    std::vector<std::u16string> names;
    // Index 0 is the nameless parent identifier.
    for (size_t i = 1; i < root.size(); ++i) names.push_back(root[i].name);
    // Case-insensitive order, kept by the tree too.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"b", u"big", u"empty", u"three"}));
    EXPECT_STREQ(c->root->children[0]->name.Data(), "A");
    EXPECT_STREQ(c->root->children[1]->name.Data(), "b");
    EXPECT_EQ(Le16(b, w.root * kSector + 48), 3);  // 1 + big + three

    for (const Fid& fid : root) {
        if (fid.name == u"three") {
            EXPECT_EQ(fid.characteristics, 2);
            // 1 plus the folders x, y and z: a folder's link count grows with each subfolder's
            // parent identifier that points back at it.
            EXPECT_EQ(Le16(b, fid.entry * kSector + 48), 4);
            const auto [data, sector] = DirectoryData(b, fid.entry, w.p);
            const auto subs = Identifiers(data, w.p);
            ASSERT_EQ(subs.size(), 4u);
            EXPECT_EQ(subs[0].characteristics, 10);
            EXPECT_EQ(subs[0].entry, w.root);
            for (size_t i = 1; i < subs.size(); ++i) {
                const auto [subData, subSector] = DirectoryData(b, subs[i].entry, w.p);
                const auto parent = Identifiers(subData, w.p);
                EXPECT_EQ(parent[0].characteristics, 10);
                EXPECT_EQ(parent[0].entry, fid.entry);
            }
        } else if (fid.name == u"empty") {
            EXPECT_EQ(fid.characteristics, 0);
            const size_t e = fid.entry * kSector;
            ExpectTag(b, e, 261, fid.entry - w.p, 176);
            EXPECT_EQ(b[e + 27], 5);
            EXPECT_EQ(Le64(b, e + 56), 0u);
            EXPECT_EQ(Le64(b, e + 64), 0u);
            EXPECT_EQ(Le32(b, e + 176), 0u);
            // Even with no data the descriptor names a block inside the image, and not block 0,
            // which holds the file set.
            const uint32_t block = Le32(b, e + 180);
            EXPECT_GE(block, 1u);
            EXPECT_LT(block + w.p, b.size() / kSector);
        } else if (fid.name == u"big") {
            const auto [data, sector] = DirectoryData(b, fid.entry, w.p);
            ASSERT_GT(data.size(), kSector);
            bool crossed = false;
            for (const Fid& child : Identifiers(data, w.p)) {
                // A tag names the block where its identifier starts. The parent takes 40 bytes and
                // each child 60, so the one at 40 + 33 * 60 = 2020 runs to 2080 across the sector
                // boundary and still names the first block.
                const uint32_t block = static_cast<uint32_t>(sector - w.p + child.offset / kSector);
                Bytes fidBytes(data.begin() + child.offset, data.end());
                // Pads the copy to at least a sector near the end of the data; max keeps it from
                // being shortened.
                fidBytes.resize(std::max<size_t>(fidBytes.size(), 2048));
                // "identifier number 7" has length byte 20, so 38 + 20 pads to 60 and the CRC
                // covers 44 bytes.
                ExpectTag(fidBytes, 0, 257, block, static_cast<uint16_t>(((38 + data[child.offset + 19] + 3) & ~3) - 16));
                crossed |= child.offset >= kSector;
            }
            EXPECT_TRUE(crossed);
        }
    }
    // The unique ids: post-order, the root's the last.
    const uint64_t next = Le64(b, w.lvid * kSector + 40);
    EXPECT_EQ(Le64(b, w.root * kSector + 160), next - 1);
    // 40 files in big and three beside it make 43; big, three, x, y, z and the root make 6. The
    // next id is 65, so the root holds 64.
    EXPECT_EQ(next, 16u + 43u + 6u);  // files and folders, root included

    const std::string info = Tool("udfinfo " + ShellQuote(path.string()));
    EXPECT_NE(info.find("lvid=ABCDEFGHIJKLMNOPQRST"), std::string::npos) << info;
    // The leading newline keeps "vid=" from matching inside "lvid=".
    EXPECT_NE(info.find("\nvid=ABCDEFGHIJKLMNOPQRST\n"), std::string::npos) << info;
    const fs::path x = dir / "x";
    Tool("7z x -tudf -y -o" + ShellQuote(x.string()) + " " + ShellQuote(path.string()));
    ExpectSameTree(x, dir / "src");
}

// With a boot record and Joliet the recognition sequence follows all four
// ISO 9660 descriptors, and the file set follows it.
TEST(UdfWriteFields, BootableBridgeKeepsTheDescriptorOrder) {
    for (const char* tool : {"udfinfo", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path boot = dir / "boot.img";
    WriteText(boot, std::string(2048, 'b'));
    auto c = NewUdfImage("BOOT", true);
    ASSERT_EQ(c->SetBootImage(boot.c_str(), 0, 0, 4), 0);
    const fs::path path = Save(*c, dir.path(), "boot.iso");
    ASSERT_FALSE(path.empty());
    const Bytes b = ReadFileBytes(path);
    // Primary descriptor, boot record, Joliet descriptor and terminator, in sectors 16 to 19. El
    // Torito wants its boot record at 17, so Joliet has to come after it.
    const uint8_t types[] = {1, 0, 2, 255};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(b[(16 + i) * kSector], types[i]) << i;
    EXPECT_EQ(Text(b, 17 * kSector + 7, 23), volumefs::kElToritoSystemId);
    const char* const recognition[] = {"BEA01", "NSR02", "TEA01"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Text(b, (20 + i) * kSector + 1, 5), recognition[i]);
    // Then the file set, where the partition starts.
    ExpectTag(b, 23 * kSector, 256, 0, 496);
    const std::string info = Tool("udfinfo " + ShellQuote(path.string()));
    EXPECT_NE(info.find("udfrev=1.50"), std::string::npos) << info;
    const std::string iso = Tool("isoinfo -d -i " + ShellQuote(path.string()));
    EXPECT_NE(iso.find("El Torito"), std::string::npos) << iso;
}
