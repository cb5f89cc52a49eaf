/*
 * Builds volume descriptors and path tables byte by byte in memory and checks how the parsers read
 * them, so no image file or outside tool is needed. Descriptor makes one sector, and HeadsOf turns
 * a map of such sectors into the read callback that ScanDescriptorSet pulls from. AddPathRecord
 * appends records to a buffer that goes to ParsePathTable in either byte order. The tests pair
 * well-formed input with damaged input, and several reuse one output object to show that earlier
 * results do not leak into later ones.
 */
#include "volumefs/path_table.h"
#include "volumefs/volume_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/volumefs/susp_builders.h"
#include "byteio/engine_error.h"

using namespace volumefs;
using testbytes::Bytes;

namespace {

// The identifier is copied as exactly five bytes without its terminator, so id must have at least
// five characters.
Bytes Descriptor(uint8_t type, const char* id = "CD001") {
    Bytes d(2048, 0);
    d[0] = type;
    std::memcpy(&d[1], id, 5);
    d[6] = 1;
    return d;
}

// The callback holds the map by reference, so the map must outlive it. Sectors missing from the
// map read as zeros, which carry no CD001 and so look like the end of the set.
SectorHeadReadFn HeadsOf(const std::map<uint32_t, Bytes>& sectors, int failAt = -1) {
    return [&sectors, failAt](uint32_t sector, std::span<uint8_t> out) {
        // The braces turn the error into a plain int, because a lambda with a deduced return type
        // needs the same type in both returns.
        if (static_cast<int>(sector) == failAt) return int{kErrReadImageFile};
        auto it = sectors.find(sector);
        if (it == sectors.end()) std::fill(out.begin(), out.end(), 0);
        else std::copy_n(it->second.begin(), out.size(), out.begin());
        return 0;
    };
}

// The length byte counts the identifier without its padding. An odd identifier gets one zero byte
// to keep records even: "A" takes 8 + 1 + 1 = 10 bytes, "BB" takes 8 + 2 = 10.
void AddPathRecord(Bytes& t, const std::string& id, uint32_t extent, uint16_t parent, bool big) {
    t.push_back(static_cast<uint8_t>(id.size()));
    t.push_back(0);
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(extent >> (big ? 24 - 8 * i : 8 * i)));
    for (int i = 0; i < 2; ++i) t.push_back(static_cast<uint8_t>(parent >> (big ? 8 - 8 * i : 8 * i)));
    t.insert(t.end(), id.begin(), id.end());
    if (id.size() % 2) t.push_back(0);
}

}  // namespace

TEST(VolumeDescriptors, ScanFindsTheSet) {
    std::map<uint32_t, Bytes> s = {{16, Descriptor(1)}, {17, Descriptor(0)}, {18, Descriptor(2)},
                                   {19, Descriptor(2)}, {20, Descriptor(255)}, {21, Descriptor(1)}};
    DescriptorSet set;
    ASSERT_EQ(ScanDescriptorSet(100, HeadsOf(s), set), 0);
    EXPECT_EQ(set.pvdSector, 16u);
    EXPECT_EQ(set.bootRecordSector, 17u);
    // Of the two type 2 descriptors at 18 and 19 the later one is reported. The scan stops behind
    // the terminator at 20, so the second primary at 21 does not replace the one at 16.
    EXPECT_EQ(set.svdSector, 19u);
    EXPECT_EQ(set.terminatorSector, 20u);
    EXPECT_EQ(set.endSector, 21u);

    std::map<uint32_t, Bytes> noTerm = {{16, Descriptor(1)}, {17, Descriptor(2, "BEA01")}};
    ASSERT_EQ(ScanDescriptorSet(100, HeadsOf(noTerm), set), 0);
    EXPECT_EQ(set.pvdSector, 16u);
    // The same set held 20 here after the first scan, so the scan has to reset its output.
    EXPECT_EQ(set.terminatorSector, 0u);
    EXPECT_EQ(set.endSector, 17u);

    EXPECT_EQ(ScanDescriptorSet(100, HeadsOf(s, 18), set), kErrReadImageFile);

    // Every sector a descriptor: the scan still ends.
    std::map<uint32_t, Bytes> endless;
    for (uint32_t i = 16; i < 2000; ++i) endless[i] = Descriptor(3);
    ASSERT_EQ(ScanDescriptorSet(5000, HeadsOf(endless), set), 0);
    EXPECT_EQ(set.terminatorSector, 0u);
    EXPECT_EQ(set.endSector, kFirstDescriptorSector + kMaxDescriptorSectors);

    // Sectors that do not exist are not read.
    ASSERT_EQ(ScanDescriptorSet(18, HeadsOf(s), set), 0);
    // An image of 18 sectors ends with sector 17, so the terminator at 20 is out of reach.
    EXPECT_EQ(set.terminatorSector, 0u);
}

TEST(VolumeDescriptors, FieldsJolietLevelsAndTexts) {
    Bytes d = Descriptor(2);
    testbytes::PutBoth32(d, 80, 1234);
    d[128] = 0x00;
    d[129] = 0x08;
    d[88] = 0x25;
    d[89] = 0x2F;
    d[90] = 0x45;
    std::memcpy(&d[40], "VOLUME", 6);
    std::memcpy(&d[776], "BIBLIO", 6);
    VolumeDescriptor vd;
    ASSERT_TRUE(ParseVolumeDescriptor(d, vd));
    EXPECT_EQ(vd.volumeSpaceSize, 1234u);
    EXPECT_EQ(vd.logicalBlockSize, 2048);
    EXPECT_EQ(vd.jolietLevel, 3);
    for (auto [byte, level] : {std::pair{0x40, 1}, {0x43, 2}, {0x45, 3}, {0x44, 0}}) {
        const Bytes esc = {0x25, 0x2F, static_cast<uint8_t>(byte)};
        EXPECT_EQ(JolietLevelOfEscapes(esc), level);
    }
    EXPECT_FALSE(ParseVolumeDescriptor(Descriptor(1, "BEA01"), vd));
    EXPECT_FALSE(ParseVolumeDescriptor(Bytes(100, 0), vd));

    // Filled with 0xAA so that the zeros expected below must have been written by the copy.
    Bytes texts(kDescriptorTextsSize, 0xAA);
    CopyDescriptorTexts(d, texts);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&texts[0]), 6), "VOLUME");
    EXPECT_EQ(texts[32], 0);
    EXPECT_EQ(texts[33], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&texts[666]), 6), "BIBLIO");
    EXPECT_EQ(texts[704], 0);
}

TEST(PathTable, ThreeLevelsInBothOrders) {
    for (bool big : {false, true}) {
        Bytes t;
        AddPathRecord(t, std::string(1, '\0'), 20, 1, big);
        AddPathRecord(t, "A", 21, 1, big);
        AddPathRecord(t, "BB", 22, 1, big);
        AddPathRecord(t, "A1", 23, 2, big);
        AddPathRecord(t, "A2", 24, 2, big);
        AddPathRecord(t, "B1", 25, 3, big);
        // Taken before the resize, so the zeros that fill up the sector are not parsed as records.
        const uint32_t size = static_cast<uint32_t>(t.size());
        t.resize(2048, 0);
        std::vector<PathTableRecord> records;
        ASSERT_EQ(ParsePathTable(t, size, big ? PathTableOrder::Big : PathTableOrder::Little, records), kPathTableOk);
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(records[2].identifier, "BB");
        // Parents are record numbers counted from 1: B1 names record 3, which is BB at index 2.
        EXPECT_EQ(records[5].parent, 3);
        EXPECT_EQ(records[5].extent, 25u);
    }
}

TEST(PathTable, RejectsInconsistentTables) {
    auto table = [](uint16_t rootParent, uint16_t childParent) {
        Bytes t;
        AddPathRecord(t, std::string(1, '\0'), 20, rootParent, false);
        AddPathRecord(t, "A", 21, childParent, false);
        return t;
    };
    std::vector<PathTableRecord> records;
    const Bytes good = table(1, 1);
    EXPECT_EQ(ParsePathTable(good, static_cast<uint32_t>(good.size()), PathTableOrder::Little, records), kPathTableOk);
    const Bytes forward = table(1, 2);  // a directory its own parent
    EXPECT_EQ(ParsePathTable(forward, static_cast<uint32_t>(forward.size()), PathTableOrder::Little, records),
              kPathTableInvalid);
    const Bytes badRoot = table(3, 1);
    EXPECT_EQ(ParsePathTable(badRoot, static_cast<uint32_t>(badRoot.size()), PathTableOrder::Little, records),
              kPathTableInvalid);
    EXPECT_EQ(ParsePathTable(good, static_cast<uint32_t>(good.size() + 1), PathTableOrder::Little, records),
              kPathTableInvalid);  // size past the bytes
    Bytes cut = good;
    // Byte 10 is the length byte of the second record, since the root record takes 10 bytes. An
    // identifier of 40 would end at 10 + 8 + 40 = 58 in a table of 20 bytes.
    cut[10] = 40;  // second identifier runs past the table
    EXPECT_EQ(ParsePathTable(cut, static_cast<uint32_t>(cut.size()), PathTableOrder::Little, records),
              kPathTableInvalid);
    // The good table filled the vector earlier, so a rejected table must leave it empty.
    EXPECT_TRUE(records.empty());
}
