/*
 * Tests the parsing beneath the DAA reader: the bit reader, the field widths, the part names and
 * the block table are called directly, while damaged headers and split records go through
 * CorvinDAAFile::Open. The damage cases start from a valid archive and change a field or a few
 * bytes, so a refusal can be laid to that change, and the intact archive is read as a control.
 * Crafted method fields are also handed to qcli, to see that a failed open leaves no output
 * behind.
 */
#include "containers/daa_header.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "common/byte_order.h"
#include "containers/daa_file.h"
#include "tests/containers/daa_fixtures.h"
#include "tests/containers/image_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

TEST(DaaHeader, ReadBitsLeastSignificantFirstAcrossBytes) {
    const uint8_t data[] = {0b10110100, 0b01101001, 0xFF, 0x00, 0x80};
    struct Case {
        uint32_t width;
        uint64_t bit;
        uint32_t expect;
    };
    // For width 4 at bit 6, bits 6 and 7 of the first byte (0, 1) come first and bits 0 and 1 of
    // the second (1, 0) follow above them, giving 0b0110. Fields may start at any bit and reach 32
    // bits; a width of 0 or 33 gives 0.
    const Case cases[] = {
        {0, 3, 0},         {1, 2, 1},          {3, 2, 0b101},     {4, 6, 0b0110},
        {16, 0, 0x69B4},   {32, 0, 0x00FF69B4}, {32, 8, 0x8000FF69}, {33, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadBits(c.width, data, c.bit), c.expect) << c.width << "@" << c.bit;
}

TEST(DaaHeader, Format2LengthWidth) {
    struct Case {
        uint32_t blockSize, methodWidth;
        bool valid;
        uint32_t lengthWidth;
    };
    // The width is log2 of the block size, less log2 of the method width, less that width's whole
    // bytes in bits: 2^26 with 8 gives 26 - 3 - 8 = 15. For 16384 with 16 the sum falls below
    // zero, and 1 is expected instead. A method width that is 0, 3 or 64, or a block size that is
    // no power of two, is refused.
    const Case cases[] = {
        {16384, 1, true, 14}, {65536, 2, true, 15}, {1u << 26, 8, true, 15}, {16384, 16, true, 1},
        {16384, 3, false, 0}, {16384, 0, false, 0}, {16384 * 3, 2, false, 0}, {16384, 64, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t width = 0;
        EXPECT_EQ(daa::Format2Widths(c.blockSize, c.methodWidth, width), c.valid) << c.blockSize << "/" << c.methodWidth;
        // The width is looked at only for accepted pairs; after a refusal its value means nothing.
        if (c.valid) {
            EXPECT_EQ(width, c.lengthWidth) << c.blockSize << "/" << c.methodWidth;
        }
    }
}

TEST(DaaHeader, PartNames) {
    struct Volume {
        const char* path;
        const char* main;
    };
    // The main file's path keeps the volume's digit count and letter case: .PART12.DAA leads to
    // .PART01.DAA, and .D15 to .DAA. An empty result means that the name leads to no main file.
    const Volume volumes[] = {
        {"/d/image.part03.daa", "/d/image.part01.daa"},
        {"/d/image.part003.daa", "/d/image.part001.daa"},
        {"/d/IMAGE.PART12.DAA", "/d/IMAGE.PART01.DAA"},
        {"/d/image.d02", "/d/image.daa"},
        {"/d/IMAGE.D15", "/d/IMAGE.DAA"},
        {"/d/image.daa", ""},             // no part number
        {"/d/image.part3.daa", ""},       // one digit
        {"/d/image.part0003.daa", ""},    // four digits
        {"/d/image.partx3.daa", ""},
        {"/d/image.d2", ""},
        {"/d.part02.daa/image", ""},      // the dot lies in a folder name
    };
    for (const Volume& v : volumes) EXPECT_EQ(daa::MainPathOfVolume(v.path), v.main) << v.path;

    struct Part {
        const char* main;
        uint32_t naming, index;
        const char* path;
    };
    // The part number is replaced only when the main file's suffix fits the naming. Otherwise just
    // .daa is taken off and the new suffix added, so set.daa leads to set.part02.daa. A naming
    // other than 0 and 1 gives an empty path.
    const Part parts[] = {
        {"/d/set.part01.daa", 0, 1, "/d/set.part01.daa"},
        {"/d/set.part01.daa", 0, 7, "/d/set.part07.daa"},
        {"/d/set.part001.daa", 1, 12, "/d/set.part012.daa"},
        {"/d/set.daa", 0, 2, "/d/set.part02.daa"},
        {"/d/set.part001.daa", 0, 2, "/d/set.part001.part02.daa"},  // naming and name disagree
        {"/d/set.part01.daa", 2, 2, ""},
    };
    for (const Part& p : parts) EXPECT_EQ(daa::PartPath(p.main, p.naming, p.index), p.path) << p.main;
}

namespace {

// A small format-2 archive of deflated blocks with a 2-bit method field, so
// that a method can be made unknown.
struct Small {
    std::vector<uint8_t> payload;
    daatest::DaaArchive archive;
    daatest::DaaOptions options;
};

// 65636 bytes make four full blocks and one of 100 bytes. The long runs of equal bytes deflate to
// far less than the 8196 bytes that a 13-bit length field can express.
Small MakeSmall(const fs::path& work) {
    Small s;
    s.payload.resize(4 * 16384 + 100);
    for (size_t i = 0; i < s.payload.size(); ++i) s.payload[i] = static_cast<uint8_t>(i / 300);
    s.options.methods = {1};
    s.options.methodWidth = 2;
    s.archive = daatest::BuildDaa(s.payload, s.options, work);
    return s;
}

}  // namespace

TEST(DaaHeader, HostileArchivesFailCleanly) {
    ScratchDir dir;
    const Small small = MakeSmall(dir.path());
    ASSERT_FALSE(small.archive.header.empty());
    const std::vector<uint8_t> good = small.archive.Stream();
    // With no split records the header is 76 bytes. Five entries of 15 bits take 75 bits, so the
    // table fills 10 bytes and ends at offset 86.
    const uint32_t headerSize = static_cast<uint32_t>(small.archive.header.size());
    const uint32_t tableEnd = headerSize + static_cast<uint32_t>(small.archive.table.size());

    // Refused means that Open itself fails. ReadShort means that header and table are in order, so
    // the file opens, and the damage shows only once a block is decoded.
    enum class Expect { Refused, ReadShort };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        Expect expect;
    };
    // The offsets are those BuildDaa writes: 16 header size, 20 format, 24 data offset, 36 block
    // size, 40 image size, 61 method width. Tripling the image size asks for 13 blocks, or 195
    // bits, from a table of 80. A data offset two bytes too low leaves 64 bits for the 75 that are
    // needed.
    const Case cases[] = {
        {"block size 0", [](auto& f) { PutLe32(f.data() + 36, 0); }, Expect::Refused},
        {"format 1 block size 0", [](auto& f) { PutLe32(f.data() + 20, 0x100); PutLe32(f.data() + 36, 0); }, Expect::Refused},
        {"format 1 block size above 64 MiB", [](auto& f) { PutLe32(f.data() + 20, 0x100); PutLe32(f.data() + 36, (64u << 20) + 1); }, Expect::Refused},
        {"unknown format", [](auto& f) { PutLe32(f.data() + 20, 0x120); }, Expect::Refused},
        {"huge header", [](auto& f) { PutLe32(f.data() + 16, 0x7FFFFFFF); }, Expect::Refused},
        {"header before its own fields", [](auto& f) { PutLe32(f.data() + 16, 40); }, Expect::Refused},
        {"data offset inside the header", [=](auto& f) { PutLe32(f.data() + 24, headerSize - 1); }, Expect::Refused},
        {"table bits past the data offset", [=](auto& f) { PutLe32(f.data() + 24, tableEnd - 2); }, Expect::Refused},
        {"data offset past the file", [](auto& f) { PutLe32(f.data() + 24, 0xFFFFFF); }, Expect::Refused},
        {"method width that gives no length", [](auto& f) { f[61] = 3; }, Expect::Refused},
        {"image larger than its blocks", [](auto& f) { PutLe64(f.data() + 40, ReadLe64(f.data() + 40) * 3); }, Expect::Refused},
        {"image of 2^63 bytes", [](auto& f) { PutLe64(f.data() + 40, 1ull << 63); }, Expect::Refused},
        {"stored bytes past the file", [](auto& f) { f.resize(f.size() - 20); }, Expect::Refused},
        {"unknown method", [=](auto& f) {
             // Entry 1's method field (13 length bits, then 2 method bits) becomes 3.
             const uint64_t bit = 1 * 15 + 13;
             // Setting both bits turns method 1 into 3. The field starts at bit 28, so the bits
             // set are 4 and 5 of the table's byte 3.
             for (uint64_t b = bit; b < bit + 2; ++b) f[headerSize + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
         }, Expect::Refused},
        {"damaged deflate stream", [=](auto& f) { for (uint32_t i = 0; i < 8; ++i) f[tableEnd + 3 + i] ^= 0xA5; }, Expect::ReadShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy; otherwise the changes would pile up from row to row.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        const fs::path path = dir / "hostile.daa";
        WriteFileBytes(path, bytes);
        const auto start = std::chrono::steady_clock::now();
        CorvinDAAFile file;
        const bool opened = file.Open(path.c_str(), "rb");
        EXPECT_EQ(opened, c.expect == Expect::ReadShort);
        if (opened) {
            const auto all = imagetest::ReadAll(file, 16384);
            // The damage hits the first block's stream, so the read must end before the full size,
            // and whatever it did return has to match the start of the payload.
            EXPECT_LT(all.size(), small.payload.size());
            EXPECT_TRUE(std::equal(all.begin(), all.end(), small.payload.begin())) << "never zeros for data";
        }
        // Sizes claimed by the header, such as 2^63 bytes, must not turn into a matching amount of
        // work before the file is turned down.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // The control: the same bytes undamaged open and read whole, so the refusals above come from
    // the damage.
    WriteFileBytes(dir / "good.daa", good);
    CorvinDAAFile file;
    ASSERT_TRUE(file.Open((dir / "good.daa").c_str(), "rb"));
    EXPECT_EQ(imagetest::ReadAll(file), small.payload);
}

namespace {

// An archive of one block and five data bytes whose table entry is a length
// field of lengthWidth bits (0: stored length 5) and a method field of
// methodWidth bits.
std::vector<uint8_t> OneBlockArchive(uint32_t blockUnits, uint64_t imageSize, uint32_t lengthWidth,
                                     uint32_t methodWidth, uint32_t method) {
    std::vector<uint8_t> f(76);
    std::memcpy(f.data(), "DAA", 4);
    PutLe32(f.data() + 16, 76);
    PutLe32(f.data() + 20, 0x110);
    // In units of 16 KiB: 8 stands for 131072 bytes and 2048 for 32 MiB. The cases pass an image
    // size equal to one block, which keeps the table at a single entry.
    PutLe32(f.data() + 36, blockUnits);
    PutLe64(f.data() + 40, imageSize);
    f[61] = static_cast<uint8_t>(methodWidth);
    // Rounded up to whole bytes: 1 + 32 bits take 5 bytes, 6 + 8 bits take 2.
    std::vector<uint8_t> table((lengthWidth + methodWidth + 7) / 8);
    // The length field stays zero, which reads as 5 because lengths are kept less 5. The method's
    // bits follow it, lowest first.
    for (uint32_t i = 0, bit = lengthWidth; i < methodWidth; ++i, ++bit)
        if ((method >> i) & 1) table[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    PutLe32(f.data() + 24, static_cast<uint32_t>(76 + table.size()));
    f.insert(f.end(), table.begin(), table.end());
    f.insert(f.end(), {'1', '2', '3', '4', '5'});
    return f;
}

}  // namespace

// A block the table calls stored, or codes by a method we do not know, is
// damage: the file does not open, nothing is read past the stored bytes, and
// a conversion writes nothing and reports the file as no image.
TEST(DaaHeader, MethodFieldsOutsideTheKnownCodersAreRefused) {
    ScratchDir dir;
    // The length field's width follows from the block size and the method
    // width: 1 bit for the 32-bit method fields here, 6 for the 8-bit one.
    struct Case {
        const char* name;
        uint32_t blockUnits;
        uint64_t imageSize;
        uint32_t lengthWidth, methodWidth, method;
    };
    const Case cases[] = {
        {"32-bit all ones: a stored block of 5 bytes for 128 KiB", 8, 131072, 1, 32, 0xFFFFFFFF},
        {"32-bit all ones: a stored block of 5 bytes for 32 MiB", 2048, 32u << 20, 1, 32, 0xFFFFFFFF},
        {"32-bit method with the sign bit", 8, 131072, 1, 32, 0x80000000},
        {"method 2", 8, 131072, 1, 32, 2},
        {"8-bit all ones", 8, 131072, 6, 8, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / "crafted.daa", OneBlockArchive(c.blockUnits, c.imageSize, c.lengthWidth, c.methodWidth, c.method));
        CorvinDAAFile file;
        EXPECT_FALSE(file.Open((dir / "crafted.daa").c_str(), "rb"));
        // The same entry with a method we know opens: the refusal is the
        // method's.
        WriteFileBytes(dir / "known.daa", OneBlockArchive(c.blockUnits, c.imageSize, c.lengthWidth, c.methodWidth, 1));
        // Opening checks the table without decoding a block, so it does not matter here whether
        // the five data bytes form a deflate stream.
        EXPECT_TRUE(file.Open((dir / "known.daa").c_str(), "rb"));
        file.Close();
        // Removed before the folder is listed, so that only the crafted archive lies there when
        // qcli runs.
        fs::remove(dir / "known.daa");

        const auto before = qclitest::NamesBesideQcli(dir.path());
        const auto r = qclitest::RunQcli(dir.path(), "out.iso -conv iso crafted.daa");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(qclitest::Contains(r.output, "Can't find the file or file isn't CD image file!")) << r.output;
        EXPECT_FALSE(qclitest::Contains(r.output, "Ok")) << r.output;
        // Equal lists before and after show that not even an empty or partial out.iso remains.
        EXPECT_EQ(qclitest::NamesBesideQcli(dir.path()), before);
    }
}

TEST(DaaHeader, HostileSplitRecords) {
    ScratchDir dir;
    Small small = MakeSmall(dir.path());
    // Two parts: the second starts inside the data.
    small.options.partData = static_cast<uint32_t>(small.archive.Stream().size() + 300) / 2;
    // The parts hold half of the earlier stream plus 300 bytes. The records for two parts add 56 +
    // 16 + 40 = 112 bytes, which the extra room absorbs, so two parts are enough.
    small.archive = daatest::BuildDaa(small.payload, small.options, dir.path());
    ASSERT_GE(small.archive.parts.size(), 2u);
    const size_t split = 76 + 56;  // the split record follows the naming record
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // At split + 8 lies the part count and at split + 16 + 20 the second part's size. Forty parts
    // would need 16 + 800 bytes, but the record's own size allows for two. A size of 99 is one
    // less than the volume header alone.
    const Case cases[] = {
        {"1000 parts", [=](auto& f) { PutLe32(f.data() + split + 8, 1000); }},
        {"more parts than the record holds", [=](auto& f) { PutLe32(f.data() + split + 8, 40); }},
        {"a part smaller than its volume header", [=](auto& f) { PutLe32(f.data() + split + 16 + 20, 99); }},
        {"unknown naming", [](auto& f) { PutLe32(f.data() + 76 + 48, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parts = small.archive.parts;
        // Only the first part is changed, because both records lie in its header.
        c.damage(parts[0]);
        for (size_t i = 0; i < parts.size(); ++i)
            WriteFileBytes(dir / ("s.part0" + std::to_string(i + 1) + ".daa"), parts[i]);
        CorvinDAAFile file;
        EXPECT_FALSE(file.Open((dir / "s.part01.daa").c_str(), "rb"));
    }
    // With every part in place and undamaged, the set reads whole; without
    // its second part and with no one to ask, it reads short.
    for (size_t i = 0; i < small.archive.parts.size(); ++i)
        WriteFileBytes(dir / ("s.part0" + std::to_string(i + 1) + ".daa"), small.archive.parts[i]);
    CorvinDAAFile file;
    ASSERT_TRUE(file.Open((dir / "s.part01.daa").c_str(), "rb"));
    EXPECT_EQ(imagetest::ReadAll(file), small.payload);
    fs::remove(dir / "s.part02.daa");
    // The same object is opened again without its second part. That succeeds because the header
    // and the table lie in the first part; the read stops when the data runs out.
    ASSERT_TRUE(file.Open((dir / "s.part01.daa").c_str(), "rb"));
    EXPECT_LT(imagetest::ReadAll(file).size(), small.payload.size());
}

TEST(DaaHeader, Format1StoredLengths) {
    // One entry per row: the flag byte F and the u16 L give the stored length.
    struct Case {
        uint8_t flags;
        uint16_t low;
        uint32_t stored;  // 0: the table is refused
    };
    // Bit 3 together with one of bits 4 to 7 shortens the length: bit 7 by 2, bit 6 by 12, bit 5
    // by 22 and bit 4 by 32. For 0xF9 with a low half of 0, bit 0 adds 0x10000 and bit 7 wins over
    // the bits below it, leaving 0xFFFE. For 0x18 with 20 the cut of 32 is larger than the length,
    // so the table is refused.
    const Case cases[] = {
        {0x00, 1000, 1000},
        {0x01, 0x0010, 0x10010},  // any of bits 0-2 adds 64 KiB once
        {0x07, 0x0010, 0x10010},
        {0x08, 1000, 1000},       // bit 3 with F below 16 cuts nothing
        {0x10, 1000, 1000},       // bit 4 without bit 3 cuts nothing
        {0x88, 1000, 998},
        {0x48, 1000, 988},
        {0x28, 1000, 978},
        {0x18, 1000, 968},
        {0xF9, 0x0000, 0xFFFE},   // the highest bit decides
        {0x18, 20, 0},            // cut below zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        daa::Layout layout;
        layout.format = daa::kFormat1;
        // An image of exactly one block makes the three bytes below the whole table, and 128 KiB
        // leaves room for stored lengths above 64 KiB.
        layout.blockSize = 0x20000;
        layout.imageSize = 0x20000;
        const uint8_t table[3] = {c.flags, static_cast<uint8_t>(c.low), static_cast<uint8_t>(c.low >> 8)};
        std::vector<daa::Block> blocks;
        EXPECT_EQ(daa::ParseBlockTable(layout, table, 0x20000, blocks), c.stored != 0);
        if (c.stored) {
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].storedLength, c.stored);
            // Format-1 entries carry no method field, so the parser has to fill in deflate itself.
            EXPECT_EQ(blocks[0].method, daa::kMethodDeflate);
        }
    }
}
