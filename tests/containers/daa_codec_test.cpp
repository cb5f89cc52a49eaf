/*
 * Checks the two DAA block decoders by round trip: one synthetic buffer is coded by an outside
 * coder (the xz tool for LZMA, zlib for deflate), then decoded and compared byte for byte. Each
 * test builds its good blocks first, derives damaged ones from them, and runs all of them through
 * a table of cases. The result code and the output are judged apart, because a decode can succeed
 * and still give other bytes.
 */
#include "containers/daa_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "containers/lzma_codec.h"
#include "tests/support/fixtures.h"

using testsupport::ScratchDir;

namespace {

// An E8 stands at every ninth byte, so the eight bytes between two of them leave room for a
// four-byte displacement. The rest climbs slowly (i = 7 gives 3, i = 700 gives 300, kept as 44).
std::vector<uint8_t> Sample() {
    std::vector<uint8_t> plain(9000);
    // Call-like bytes (E8 and a displacement) give the x86 filter work.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = i % 9 == 0 ? 0xE8 : static_cast<uint8_t>(i * 3 / 7);
    return plain;
}

}  // namespace

TEST(DaaCodec, ShortHeaderBlocksFromTheXzTool) {
    REQUIRE_TOOL("xz");
    ScratchDir dir;
    const auto plain = Sample();
    testsupport::WriteFileBytes(dir / "plain", plain);
    std::vector<uint8_t> blocks[2];
    const char* filters[2] = {"", "--x86 "};
    for (int f = 0; f < 2; ++f) {
        const auto packed = dir / ("packed" + std::to_string(f));
        const auto r = testsupport::RunCommand(std::string("xz --format=raw ") + filters[f] +
                                               "--lzma1=lc=3,lp=0,pb=2,dict=64KiB -c " +
                                               testsupport::ShellQuote((dir / "plain").string()) + " > " +
                                               testsupport::ShellQuote(packed.string()));
        ASSERT_EQ(r.status, 0);
        // The six bytes in front of the raw stream must agree with the xz options: the filter
        // choice, then 0x5D = (2 * 5 + 0) * 9 + 3 for pb 2, lp 0, lc 3, then the dictionary size
        // 0x00010000, little-endian, which is 64 KiB.
        const uint8_t head[6] = {static_cast<uint8_t>(f), 0x5D, 0, 0, 1, 0};
        blocks[f].assign(head, head + 6);
        const auto stream = testsupport::ReadFileBytes(packed);
        blocks[f].insert(blocks[f].end(), stream.begin(), stream.end());
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int result;
        bool decoded;
    };
    std::vector<uint8_t> badFilter = blocks[1];
    badFilter[0] = 2;
    // The LZMA stream itself is intact, so decoding still ends with kLzmaOk. Only the comparison
    // with the plain bytes shows that the x86 conversion was not undone.
    std::vector<uint8_t> wrongFilter = blocks[1];
    wrongFilter[0] = 0;
    const Case cases[] = {
        {"plain LZMA", blocks[0], kLzmaOk, true},
        {"behind the x86 filter", blocks[1], kLzmaOk, true},
        {"filter byte 2", badFilter, kLzmaUnsupported, false},
        {"x86 filter left on", wrongFilter, kLzmaOk, false},
        {"shorter than 14 bytes", std::vector<uint8_t>(blocks[0].begin(), blocks[0].begin() + 13), kLzmaInputEof, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(plain.size());
        size_t produced = out.size(), consumed = c.block.size();
        EXPECT_EQ(LzmaShortBlockDecode(out.data(), &produced, c.block.data(), &consumed), c.result);
        EXPECT_EQ(out == plain, c.decoded);
        if (c.result == kLzmaUnsupported) {
            EXPECT_EQ(produced, 0u);
        }
        if (c.result == kLzmaOk) {
            EXPECT_EQ(consumed, c.block.size());
        }
    }
}

TEST(DaaCodec, MethodOneBlocksAreRawDeflate) {
    const auto plain = Sample();
    z_stream s{};
    // Negative window bits make zlib write bare deflate data, without header or checksum.
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> packed(deflateBound(&s, plain.size()));
    s.next_in = const_cast<Bytef*>(plain.data());
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = packed.data();
    s.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    packed.resize(s.total_out);
    deflateEnd(&s);
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    std::vector<uint8_t> zlibWrapped(compressBound(plain.size()));
    uLongf wrappedSize = zlibWrapped.size();
    // compress() puts a two-byte zlib header before the deflate data, which a raw decoder must
    // refuse.
    ASSERT_EQ(compress(zlibWrapped.data(), &wrappedSize, plain.data(), plain.size()), Z_OK);
    zlibWrapped.resize(wrappedSize);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* block;
        uint32_t room;
        bool ok;
    };
    const Case cases[] = {
        {"whole", &packed, static_cast<uint32_t>(plain.size()), true},
        {"room to spare", &packed, static_cast<uint32_t>(plain.size() + 100), true},
        {"room too small", &packed, static_cast<uint32_t>(plain.size() - 1), false},
        {"stream cut short", &cut, static_cast<uint32_t>(plain.size()), false},
        {"zlib header in front", &zlibWrapped, static_cast<uint32_t>(plain.size()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(c.room);
        uint32_t length = c.room;
        // The length goes in as the room available and comes back as the bytes produced: with 9100
        // bytes of room it must drop to 9000.
        EXPECT_EQ(_libproc_1(out.data(), &length, c.block->data(), static_cast<uint32_t>(c.block->size())) == 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(length, plain.size());
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
        }
    }
}
