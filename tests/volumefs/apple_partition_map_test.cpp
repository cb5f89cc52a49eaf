// The Apple partition map and HFS volume search over small hand-made images:
// where a volume is found, which map entries lead to it, and that damaged
// maps end the search without a hang or a read outside the bytes.
#include "volumefs/apple_partition_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"

using namespace volumefs;
using Bytes = std::vector<uint8_t>;

namespace {

// Cases place things in units of 512 bytes. The case with 2048-byte blocks scales its offsets
// itself.
constexpr size_t kBlock = 512;

// Both numbers count blocks of the map's own size from the map's base, not bytes. A start of 32 in
// a 2048-byte map means byte 65536 after the base.
struct Entry {
    uint32_t start;
    uint32_t count;
    const char* type;
};

// Grows the image with zero bytes when the range ends past it and otherwise overwrites in place,
// so pieces may be put down in any order and a later one wins. The growth may reallocate, so
// `bytes` must not point into `image`.
void Put(Bytes& image, size_t at, const void* bytes, size_t n) {
    if (image.size() < at + n) image.resize(at + n);
    std::memcpy(image.data() + at, bytes, n);
}

void PutSignature(Bytes& image, uint64_t at, uint16_t signature) {
    uint8_t be[2];
    PutBe16(be, signature);
    Put(image, at, be, 2);
}

// A driver descriptor naming `blockSize` and a "PM" map of the entries, the
// first one claiming `claimed` entries (their own number unless given).
void PutMap(Bytes& image, uint64_t base, uint32_t blockSize, const std::vector<Entry>& entries,
            uint32_t claimed = 0) {
    uint8_t dd[kDdHeaderSize] = {};
    PutBe16(dd, kDriverDescriptorSignature);
    PutBe16(dd + kDdBlockSize, blockSize);
    Put(image, base, dd, sizeof dd);
    // Block 0 of the map is the descriptor, so entry i lies in block 1 + i. With 2048-byte blocks
    // the second entry starts 4096 bytes after the base.
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t e[kApmEntrySize] = {};
        PutBe16(e, kMapEntrySignature);
        // Each entry carries the count, not just the first. Because 0 selects the real number, a
        // map claiming 0 entries has to be patched after this call.
        PutBe32(e + kPmMapEntries, claimed ? claimed : static_cast<uint32_t>(entries.size()));
        PutBe32(e + kPmStartBlock, entries[i].start);
        PutBe32(e + kPmBlockCount, entries[i].count);
        // strncpy fills the rest of the field with zeros and cannot run past it, though a type as
        // long as the field would be left without a terminator.
        std::strncpy(reinterpret_cast<char*>(e + kPmType), entries[i].type, kPmTextSize);
        Put(image, base + (1 + i) * blockSize, e, sizeof e);
    }
}

// A volume signature at byte 1024 of a volume starting at `at`, and the rest
// of its first kilobytes so the header reads whole.
void PutVolume(Bytes& image, uint64_t at, uint16_t signature, uint16_t embedded = 0) {
    PutSignature(image, at + kHfsSignatureOffset, signature);
    // The embedded signature is placed relative to the outer one, not to the volume start; 0
    // leaves it out.
    if (embedded) PutSignature(image, at + kHfsSignatureOffset + kMdbEmbedSignature, embedded);
    // Only ever grows the image, so a volume put down in front of other data does not cut that
    // data off.
    if (image.size() < at + 4096) image.resize(at + 4096);
}

// An image and what the search must report for it. `mapNamesHfs` is independent of `kind`: a map
// can name an HFS partition that holds no readable volume, and then the kind is None while the
// flag is true.
struct SearchCase {
    const char* name;
    Bytes image;
    HFSKind kind;
    uint64_t startByte;
    bool wraps;
    bool mapNamesHfs;
};

// Builds the images afresh on each call. Where no volume is expected, the start byte is expected
// to be 0.
std::vector<SearchCase> SearchCases() {
    std::vector<SearchCase> cases;
    auto add = [&](const char* name, Bytes image, HFSKind kind, uint64_t start, bool wraps, bool names) {
        cases.push_back({name, std::move(image), kind, start, wraps, names});
    };
    // HFSX has its own signature but is reported as HfsPlus. None of these images has a map, so
    // the last flag stays false.
    for (auto [name, sig, kind] : {std::tuple{"hfs at start", kHfsSignature, HFSKind::Hfs},
                                   std::tuple{"hfs+ at start", kHfsPlusSignature, HFSKind::HfsPlus},
                                   std::tuple{"hfsx at start", kHfsxSignature, HFSKind::HfsPlus}}) {
        Bytes b;
        PutVolume(b, 0, sig);
        add(name, b, kind, 0, false, false);
    }
    {
        Bytes b;
        // The outer signature decides the kind; the embedded one only sets the wrapping flag.
        PutVolume(b, 0, kHfsSignature, kHfsPlusSignature);
        add("hfs wrapping hfs+ is hfs", b, HFSKind::Hfs, 0, true, false);
    }
    {
        Bytes b;
        // The HFS entry comes last, behind the map's own entry and a free one, so the search has
        // to step over both to reach byte 64 * 512 = 32768.
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {4, 60, "Apple_Free"}, {64, 100, "Apple_HFS"}});
        PutVolume(b, 64 * kBlock, kHfsPlusSignature);
        add("third entry of a 512-byte map", b, HFSKind::HfsPlus, 64 * kBlock, false, true);
    }
    {
        Bytes b;
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {8, 100, "Apple_HFS_Hybrid"}});
        PutVolume(b, 8 * kBlock, kHfsSignature);
        add("type only begins with Apple_HFS", b, HFSKind::Hfs, 8 * kBlock, false, true);
    }
    {
        Bytes b;
        // The block size scales the entries' places as well as the partition start: the entries
        // lie at bytes 2048 and 4096, the volume at 32 * 2048 = 65536.
        PutMap(b, 0, 2048, {{1, 3, "Apple_partition_map"}, {32, 13, "Apple_HFS"}});
        PutVolume(b, 32 * 2048, kHfsPlusSignature);
        add("map of 2048-byte blocks", b, HFSKind::HfsPlus, 32 * 2048, false, true);
    }
    {
        // The descriptor names 2048, yet the entries lie in 512-byte blocks.
        Bytes b;
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {16, 40, "Apple_HFS"}});
        uint8_t size[2];
        PutBe16(size, 2048);
        // Overwrites the size PutMap has just written, so it must come after that call. The
        // entries stay at bytes 512 and 1024, and byte 2048, where the named size would put the
        // first one, holds zeros. The start is expected in 512-byte units too: 16 * 512 = 8192.
        Put(b, kDdBlockSize, size, 2);
        PutVolume(b, 16 * kBlock, kHfsSignature);
        add("descriptor size that the entries do not use", b, HFSKind::Hfs, 16 * kBlock, false, true);
    }
    {
        // A map inside the partition of a map: the starts add up.
        Bytes b;
        PutMap(b, 0, 512, {{1, 2, "Apple_partition_map"}, {8, 200, "Apple_HFS"}});
        // The inner start of 16 counts from the inner map at block 8, which puts the volume at
        // block 8 + 16 = 24.
        PutMap(b, 8 * kBlock, 512, {{1, 2, "Apple_partition_map"}, {16, 100, "Apple_HFS"}});
        PutVolume(b, 24 * kBlock, kHfsPlusSignature);
        add("map within a partition", b, HFSKind::HfsPlus, 24 * kBlock, false, true);
    }
    {
        // Old one-block map: the first usable "TFS1" entry.
        Bytes b(8 * kBlock);
        PutSignature(b, kBlock, kOldMapSignature);
        // Each row is start, count and id. The first row has the right id but start 0, the second
        // a different id, so the third, at block 30, is the first usable one.
        const uint32_t entries[][3] = {{0, 5, kOldMapHfsId}, {20, 10, 0x41424344}, {30, 10, kOldMapHfsId},
                                       {50, 10, kOldMapHfsId}};
        for (size_t i = 0; i < 4; ++i)
            for (size_t f = 0; f < 3; ++f) {
                uint8_t be[4];
                PutBe32(be, entries[i][f]);
                Put(b, kBlock + kOldMapFirstEntry + i * kOldMapEntrySize + f * 4, be, 4);
            }
        // Both candidates hold a real volume, of different kinds, so choosing the later entry
        // would show in the kind as well as in the start.
        PutVolume(b, 30 * kBlock, kHfsSignature);
        PutVolume(b, 50 * kBlock, kHfsPlusSignature);
        add("old map takes the first hfs entry", b, HFSKind::Hfs, 30 * kBlock, false, true);
    }
    {
        Bytes b;
        // Only two entries exist; block 3, where a third would lie, is zero bytes. The false count
        // must neither hide the real partition nor send the search on without end.
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {8, 100, "Apple_HFS"}}, 0xFFFFFFFF);
        PutVolume(b, 8 * kBlock, kHfsSignature);
        add("huge entry count still finds the partition", b, HFSKind::Hfs, 8 * kBlock, false, true);
    }
    {
        Bytes b;
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {8, 100, "Apple_HFS"}});
        // The first entry claims none.
        PutBe32(b.data() + kBlock + kPmMapEntries, 0);
        // The volume is intact and the second entry names it, so finding nothing comes from the
        // zero count alone.
        PutVolume(b, 8 * kBlock, kHfsSignature);
        add("entry count 0 finds nothing", b, HFSKind::None, 0, false, false);
    }
    {
        Bytes b;
        // The start is byte 4000000 * 512 = 2048000000 of an image 1536 bytes long. The entry's
        // type was still read, so the map counts as naming HFS.
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {4000000, 100, "Apple_HFS"}}, 0xFFFFFFFF);
        add("hfs entry past the end", b, HFSKind::None, 0, false, true);
    }
    {
        Bytes b;
        // Start 0 is the block of the map's own descriptor, so following the entry finds the same
        // map again. The search has to give up rather than go round.
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {0, 100, "Apple_HFS"}});
        add("hfs entry leading back to its own map", b, HFSKind::None, 0, false, true);
    }
    {
        Bytes b;
        PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {4, 60, "Apple_Free"}, {64, 100, "ISO9660_data"}});
        // Makes the last partition, blocks 64 to 163, fully readable, so its type is the reason it
        // is passed over, not a short image.
        b.resize(200 * kBlock);
        add("map without hfs", b, HFSKind::None, 0, false, false);
    }
    add("empty file", Bytes{}, HFSKind::None, 0, false, false);
    return cases;
}

TEST(AppleVolumeSearch, FindsTheVolumeItsMapPointsAt) {
    for (const SearchCase& c : SearchCases()) {
        SCOPED_TRACE(c.name);
        const HFSVolumeLocation found = FindHFSVolume(SpanReader(c.image));
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.startByte, c.startByte);
        EXPECT_EQ(found.wrapsHfsPlus, c.wraps);
        EXPECT_EQ(found.mapNamesHfs, c.mapNamesHfs);
    }
}

TEST(AppleVolumeSearch, AnHfsPartitionWithoutVolumeIsReportedWithItsPlace) {
    Bytes b;
    PutMap(b, 0, 512, {{1, 3, "Apple_partition_map"}, {8, 100, "Apple_HFS"}});
    b.resize(200 * kBlock);  // readable, but no signature there
    const HFSVolumeLocation found = FindHFSVolume(SpanReader(b));
    EXPECT_EQ(found.kind, HFSKind::None);
    EXPECT_TRUE(found.mapFound);
    // The place is given in bytes from the start of the image: 8 blocks make 4096, 100 blocks make
    // 51200.
    EXPECT_EQ(found.unreadPartition.startByte, 8 * kBlock);
    EXPECT_EQ(found.unreadPartition.bytes, 100 * kBlock);
}

TEST(AppleVolumeSearch, MapsNestedWithoutEndStopAtTheDepthCap) {
    // Every partition holds another map one block further on.
    Bytes b;
    // Forty maps stand four blocks apart, and start 4 in each leads to the base of the next. Each
    // takes three blocks, so they do not overlap.
    for (uint64_t base = 0; base < 40 * 4 * kBlock; base += 4 * kBlock)
        PutMap(b, base, 512, {{1, 2, "Apple_partition_map"}, {4, 100, "Apple_HFS"}});
    int reads = 0;
    const ImageReadFn inner = SpanReader(b);
    const HFSVolumeLocation found = FindHFSVolume([&](uint64_t at, std::span<uint8_t> out) {
        // The wrapper counts reads, since a result of None alone would not show how far the search
        // went.
        ++reads;
        return inner(at, out);
    });
    EXPECT_EQ(found.kind, HFSKind::None);
    // Allows fewer than ten reads for each permitted level. If the search reads more per map, this
    // factor has to follow.
    EXPECT_LT(reads, 10 * (kMaxNestedMaps + 1));
}

// A read that fails is treated like an image without a volume: the search returns a result with
// nothing found.
TEST(AppleVolumeSearch, AFailingSourceFindsNothing) {
    const HFSVolumeLocation found = FindHFSVolume([](uint64_t, std::span<uint8_t>) { return false; });
    EXPECT_EQ(found.kind, HFSKind::None);
    EXPECT_FALSE(found.mapFound);
}

TEST(ApplePartitionRecords, ShortOrUnsignedBlocksAreRefused) {
    Bytes entry(kApmEntrySize, 0);
    PutBe16(entry.data(), kMapEntrySignature);
    PartitionMapEntry parsed;
    EXPECT_TRUE(ParsePartitionMapEntry(entry, parsed));
    // One byte less than a whole entry is refused even though the signature is intact.
    EXPECT_FALSE(ParsePartitionMapEntry(std::span(entry).first(kApmEntrySize - 1), parsed));
    entry[0] = 'X';
    EXPECT_FALSE(ParsePartitionMapEntry(entry, parsed));
    std::vector<OldMapEntry> old;
    EXPECT_FALSE(ParseOldPartitionMap(Bytes(100, 0), old));
    // Block sizes a descriptor may name: powers of two from 512 to 4096 only.
    for (auto [named, used] : {std::pair{512, 512}, {2048, 2048}, {4096, 4096}, {1536, 512}, {8192, 512}, {0, 512}}) {
        Bytes dd(kApmEntrySize, 0);
        PutBe16(dd.data(), kDriverDescriptorSignature);
        PutBe16(dd.data() + kDdBlockSize, named);
        // A size outside the range falls back to 512 instead of failing: 1536 is no power of two,
        // 8192 is too large, and 0 names nothing.
        EXPECT_EQ(MapBlockSize(dd), static_cast<uint32_t>(used)) << named;
    }
}

}  // namespace
