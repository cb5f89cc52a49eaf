/*
 * Builds disk images in memory, writes them to a scratch directory and checks what the UDIF reader
 * makes of them. Payloads come from a generated ISO or a computed byte pattern;
 * dmgtest::SplitIntoChunks turns them into chunk records and stored bytes, and dmgtest::WriteDmg
 * serialises these to a file. A test may change the parts between those two steps, which is how
 * damaged tables and streams arise. The image is then opened through CreateImageFile or directly
 * as CorvinUDIFFile, or handed to an outside program, and the result is compared with the payload.
 */
#include "containers/dmg_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <typeinfo>

#include "containers/cif_file.h"
#include "containers/image_factory.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/containers/image_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using dmgtest::DmgParts;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

namespace {

// SplitIntoChunks tests for raw and for this zlib value and compresses whatever else it is given
// with bzip2, so a new type here needs its own branch there.
constexpr uint32_t kZlib = 0x80000005;
constexpr uint32_t kBzip2 = 0x80000006;

// An empty payload means that no ISO could be made. A test must assert that it is not empty before
// using parts.
struct Fixture {
    fs::path iso;
    std::vector<uint8_t> payload;
    DmgParts parts;
};

// An xorriso ISO cut into 64-sector chunks that cycle through zlib, raw and
// bzip2; its all-zero system area and padding become zero chunks.
Fixture MakeFixture(const fs::path& dir) {
    Fixture f;
    f.iso = imagetest::MakeIso(dir);
    if (f.iso.empty()) return f;
    f.payload = ReadFileBytes(f.iso);
    // The first 32768 bytes of an ISO are its system area, exactly one chunk of 64 sectors. Zero
    // chunks take no turn in the cycle, so the first chunk with data is zlib.
    f.parts = dmgtest::SplitIntoChunks(f.payload, 64, {kZlib, 1, kBzip2});
    return f;
}

// The opened flag tells a refused file from one that opens but yields no bytes, as both return an
// empty vector.
std::vector<uint8_t> OpenAndReadAll(const fs::path& path, bool& opened) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    opened = file->Open(path.c_str(), "rb");
    return opened ? imagetest::ReadAll(*file, 3000) : std::vector<uint8_t>();
}

// Collects the distinct types, marks included, so that a test can check what its fixture really
// covers.
std::set<uint32_t> TypesOf(const DmgParts& parts) {
    std::set<uint32_t> types;
    for (const auto& r : parts.records) types.insert(r.type);
    return types;
}

}  // namespace

TEST(DmgImage, ReadsWhatTheRealConvertersRead) {
    REQUIRE_TOOL("dmg2img");
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    Fixture f = MakeFixture(dir.path());
    ASSERT_FALSE(f.payload.empty());
    // Makes sure that the comparison below exercises each kind. Types 0 and 2 both stand for zeros
    // and are handed out in turn, so the ISO must contain at least two zero chunks for this to
    // hold.
    EXPECT_EQ(TypesOf(f.parts), (std::set<uint32_t>{0, 1, 2, kZlib, kBzip2, 0x7FFFFFFE, 0xFFFFFFFF}));
    const fs::path both = dir / "both.dmg";
    WriteFileBytes(both, dmgtest::WriteDmg(f.parts, true, true));

    // The fixture is a DMG by the word of two independent readers.
    auto r = RunCommand("dmg2img -i " + ShellQuote(both.string()) + " -o " + ShellQuote((dir / "d.img").string()) +
                        " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "d.img"), f.payload) << r.output;
    // Changing directory first puts the output folder, 7z, inside the scratch directory; -y
    // answers prompts so that the run cannot wait for input.
    r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && 7z x -y -tdmg -o7z both.dmg 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<fs::path> extracted;
    for (const auto& e : fs::recursive_directory_iterator(dir / "7z"))
        if (e.is_regular_file()) extracted.push_back(e.path());
    // The image has a single block table, so one extracted file is expected, and the index 0 below
    // relies on that.
    ASSERT_EQ(extracted.size(), 1u) << r.output;
    EXPECT_EQ(ReadFileBytes(extracted[0]), f.payload);

    // Ours reads the binary fork, with or without the list beside it.
    const fs::path binaryOnly = dir / "binary.dmg";
    WriteFileBytes(binaryOnly, dmgtest::WriteDmg(f.parts, true, false));
    for (const fs::path& path : {both, binaryOnly}) {
        SCOPED_TRACE(path.filename());
        std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
        // typeid of the dereferenced pointer gives the class the factory actually created, not the
        // static type CorvinFile.
        EXPECT_EQ(typeid(*file), typeid(CorvinUDIFFile));
        ASSERT_TRUE(file->Open(path.c_str(), "rb"));
        EXPECT_TRUE(file->readOnly);
        EXPECT_EQ(imagetest::ReadAll(*file, 3000), f.payload);
    }
}

TEST(DmgImage, QcliExtractsTheTree) {
    ScratchDir dir;
    Fixture f = MakeFixture(dir.path());
    ASSERT_FALSE(f.payload.empty());
    WriteFileBytes(dir / "disc.dmg", dmgtest::WriteDmg(f.parts, true, true));
    const auto r = qclitest::RunQcli(dir.path(), "disc.dmg -x out");
    EXPECT_EQ(r.status, 0) << r.output;
    // The tree beside the ISO is the reference. diff exits with 0 only if both trees hold the same
    // names and contents, so missing and extra files fail too.
    const auto diff = RunCommand("diff -r " + ShellQuote(f.iso.string() + ".tree") + " " +
                                 ShellQuote((dir / "out").string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
}

TEST(DmgImage, SeeksAndReadsAcrossChunks) {
    ScratchDir dir;
    Fixture f = MakeFixture(dir.path());
    ASSERT_FALSE(f.payload.empty());
    const fs::path path = dir / "x.dmg";
    WriteFileBytes(path, dmgtest::WriteDmg(f.parts, true, false));
    CorvinUDIFFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    const int64_t size = static_cast<int64_t>(f.payload.size());
    // Origin 2 counts from the end, as in fseek, so offset 0 must land on the payload size. The
    // cases below use origins 0 and 2.
    ASSERT_EQ(imagetest::SeekTo(file, 0, 2), 0);
    EXPECT_EQ(file.Tell(), f.payload.size());

    struct Case {
        int64_t offset;
        int origin;
        uint32_t bytes;
        uint64_t expectAt;    // where the read starts after the seek
        uint32_t expectGot;
    };
    const uint64_t chunkBytes = 64 * 512;
    // In the first case the read starts at 32668 and takes 100 bytes from the zero chunk and 200
    // from the next. The second starts at 65529 and takes 7 bytes of zlib, the 32768 of the raw
    // chunk and 32761 of bzip2, 65536 in total. Seeks beyond either end succeed and stop at that
    // end.
    const Case cases[] = {
        {static_cast<int64_t>(chunkBytes) - 100, 0, 300, chunkBytes - 100, 300},  // zero chunk into zlib
        {static_cast<int64_t>(2 * chunkBytes) - 7, 0, 2 * chunkBytes, 2 * chunkBytes - 7,
         static_cast<uint32_t>(2 * chunkBytes)},                                  // zlib, raw, bzip2
        {-2048, 2, 2048, f.payload.size() - 2048, 2048},                           // the last sector
        {0, 2, 2048, f.payload.size(), 0},                                         // at the end
        {100, 2, 10, f.payload.size(), 0},                                         // past the end, clamped
        {-size - 5000, 2, 16, 0, 16},                                              // before the start, clamped
        {size - 10, 0, 4096, f.payload.size() - 10, 10},                           // cut at the end
        {123, 0, 0, 123, 0},                                                       // nothing asked
    };
    // Three chunks, 98304 bytes, leave room for the largest request of 65536.
    std::vector<uint8_t> buffer(3 * chunkBytes);
    // The cases share one open file, so each seek starts from where the previous read stopped and
    // must not depend on it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ASSERT_EQ(imagetest::SeekTo(file, c.offset, c.origin), 0);
        ASSERT_EQ(file.Tell(), c.expectAt);
        ASSERT_EQ(file.Read(buffer.data(), c.bytes), c.expectGot);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expectGot, f.payload.begin() + c.expectAt));
        // The position moves by the bytes delivered, not by those asked for: 10 of 4096 in the
        // case cut at the end.
        EXPECT_EQ(file.Tell(), c.expectAt + c.expectGot);
    }
}

TEST(DmgImage, ExtensionAndTrailerChooseTheClass) {
    ScratchDir dir;
    // Four sectors of a non-zero byte, since zeros would become a zero chunk with nothing stored.
    // Cut by 4 sectors with type 1, they form one raw chunk.
    const std::vector<uint8_t> payload(4 * 512, 0x5A);
    const DmgParts parts = dmgtest::SplitIntoChunks(payload, 4, {1});
    const auto dmg = dmgtest::WriteDmg(parts, true, false);
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        // A reference, because std::type_info cannot be copied; the objects typeid names last
        // until the program ends.
        const std::type_info& kind;
        bool opens;
    };
    // The name is matched without regard to case, and a trailer alone is not enough. The 512 bytes
    // of only-trailer.dmg are the end of a valid image, yet the plain class is expected, and
    // trailer.img has the whole valid content but goes to another class that refuses it.
    const Case cases[] = {
        {"trailer.dmg", dmg, typeid(CorvinUDIFFile), true},
        {"TRAILER.DMG", dmg, typeid(CorvinUDIFFile), true},
        // Without a trailer a .dmg is read as it stands (an HFS or ISO disk).
        {"plain.dmg", std::vector<uint8_t>(4096, 1), typeid(CorvinFile), true},
        // Exactly one trailer long is not a UDIF file.
        {"only-trailer.dmg", std::vector<uint8_t>(dmg.end() - 512, dmg.end()), typeid(CorvinFile), true},
        // The trailer counts only under the .dmg name.
        {"trailer.img", dmg, typeid(CorvinCIFFile), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / c.name, c.content);
        std::unique_ptr<CorvinFile> file(CreateImageFile((dir / c.name).c_str(), 0));
        EXPECT_EQ(typeid(*file), c.kind);
        EXPECT_EQ(file->Open((dir / c.name).c_str(), "rb"), c.opens);
        // Only the UDIF class turns the file back into the payload; the plain class gives the
        // file's own bytes, so it is not compared.
        if (c.opens && c.kind == typeid(CorvinUDIFFile)) {
            EXPECT_EQ(imagetest::ReadAll(*file), payload);
        }
    }
}

TEST(DmgImage, RefusesHostileAndUnsupportedTables) {
    ScratchDir dir;
    std::vector<uint8_t> payload(256 * 512);
    // The pattern keeps each chunk free of being all zeros, so the four chunks take zlib, raw,
    // zlib, raw in that order.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 512);
    const DmgParts good = dmgtest::SplitIntoChunks(payload, 64, {kZlib, 1});
    // The damage functions address records by index: 0 is the +beg mark, 1 and 3 are zlib, 2 and 4
    // are raw. Another chunk size or cycle would aim them at the wrong records.
    ASSERT_EQ(good.records.size(), 6u);  // +beg, four chunks, +end

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table may not capture anything.
        void (*damage)(DmgParts&);
        bool binaryFork = true;
    };
    // Each case breaks one rule. Chunk 4 starts at sector 192, so the 2^31 case raises the total
    // to match and leaves the size itself as the reason to refuse. Moving record 2 from sector 64
    // to 63 overlaps the last sector of record 1; one sector more in record 4 ends it at 257 of
    // 256. The raw chunk is stored with 32767 of its 32768 bytes.
    const Case cases[] = {
        {"chunk of 2^31 sectors", [](DmgParts& p) { p.records[4].sectorCount = 1ull << 31; p.sectorCount = 192 + (1ull << 31); }},
        {"overlapping chunks", [](DmgParts& p) { p.records[2].firstSector -= 1; }},
        {"chunk past the partition", [](DmgParts& p) { p.records[4].sectorCount += 1; }},
        {"stored bytes past the data fork", [](DmgParts& p) { p.records[1].storedOffset = p.dataFork.size() - 10; }},
        {"stored offset with a high half", [](DmgParts& p) { p.records[1].storedOffset |= 1ull << 32; }},
        {"sector count with a high half", [](DmgParts& p) { p.sectorCount |= 1ull << 32; }},
        {"table data offset past the fork", [](DmgParts& p) { p.tableDataOffset = p.dataFork.size(); }},
        {"raw chunk stored short", [](DmgParts& p) { p.records[2].storedLength -= 1; }},
        {"ADC chunk", [](DmgParts& p) { p.records[1].type = 0x80000004; }},
        {"LZFSE chunk", [](DmgParts& p) { p.records[1].type = 0x80000007; }},
        {"comment over sectors", [](DmgParts& p) { p.records[3].type = 0x7FFFFFFE; }},
        {"no +end mark", [](DmgParts& p) { std::memcpy(p.records.back().comment, "+eNd", 4); }},
        {"no +beg mark", [](DmgParts& p) { std::memcpy(p.records.front().comment, "+BEG", 4); }},
        {"resource item of length 0", [](DmgParts& p) { p.leadingItem = {'p', 'l', 's', 't'}; p.leadingItemLength = 0; }},
        {"resource item past the fork", [](DmgParts& p) { p.leadingItem = {'p', 'l', 's', 't'}; p.leadingItemLength = 1u << 30; }},
        {"only the XML list", [](DmgParts&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's damage out of the next.
        DmgParts parts = good;
        c.damage(parts);
        const fs::path path = dir / "hostile.dmg";
        // The XML list is written in each case, built from the same table. In the last case that
        // table is intact and still must not be used in place of the absent binary fork.
        WriteFileBytes(path, dmgtest::WriteDmg(parts, c.binaryFork, true));
        const auto start = std::chrono::steady_clock::now();
        CorvinUDIFFile file;
        EXPECT_FALSE(file.Open(path.c_str(), "rb"));
        // A refused Open must leave the object closed, not half set up.
        EXPECT_FALSE(file.IsOpen());
        // Bounds the time as well as the answer: the largest claimed chunk would be 2^31 sectors
        // of 512 bytes, a tebibyte, so the refusal must not come from working through it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // The undamaged table opens, also behind another resource item, so each
    // refusal above is the damage's doing.
    DmgParts behindItem = good;
    // The length field is left at its default, so the item is written with its true size. It
    // pushes the table's length word from byte 256 of the fork to 256 + 4 + 300 = 560, and the
    // reader must step over it.
    behindItem.leadingItem = std::vector<uint8_t>(300, 'x');
    for (const DmgParts& parts : {good, behindItem}) {
        const fs::path path = dir / "good.dmg";
        WriteFileBytes(path, dmgtest::WriteDmg(parts, true, true));
        bool opened = false;
        EXPECT_EQ(OpenAndReadAll(path, opened), payload);
        EXPECT_TRUE(opened);
    }
}

TEST(DmgImage, DamagedChunkEndsTheReadShort) {
    ScratchDir dir;
    std::vector<uint8_t> payload(192 * 512);
    // The pattern repeats every 251 bytes, which does not divide 512, so neighbouring sectors
    // differ and data from the wrong sector shows up.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251);
    for (uint32_t type : {kZlib, kBzip2}) {
        SCOPED_TRACE(type);
        // 192 sectors cut by 64 give three chunks of the same type, in records 1 to 3 behind the
        // +beg mark.
        DmgParts parts = dmgtest::SplitIntoChunks(payload, 64, {type});
        // The middle chunk's stream is damaged past its header.
        const auto& middle = parts.records[2];
        // XOR with a non-zero value is certain to change the byte. Only the data fork is touched,
        // so the table stays valid and Open still succeeds.
        parts.dataFork[middle.storedOffset + middle.storedLength / 2] ^= 0xFF;
        parts.dataFork[middle.storedOffset + middle.storedLength / 2 + 1] ^= 0x55;
        const fs::path path = dir / "damaged.dmg";
        WriteFileBytes(path, dmgtest::WriteDmg(parts, true, false));
        CorvinUDIFFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb"));
        std::vector<uint8_t> all(payload.size());
        // One call asks for the 98304 bytes of the three chunks. The first chunk must arrive whole
        // and nothing of the second may be counted.
        const uint32_t got = file.Read(all.data(), static_cast<uint32_t>(all.size()));
        EXPECT_EQ(got, 64u * 512) << "the read stops where the damage begins";
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + got, payload.begin()));
        // Sector 128 is the start of the third chunk. The failed read must not leave the file in a
        // state that blocks later ones.
        ASSERT_EQ(imagetest::SeekTo(file, 128 * 512), 0);
        EXPECT_EQ(file.Read(all.data(), 512), 512u) << "chunks after the damage still read";
    }
}
