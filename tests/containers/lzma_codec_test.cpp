// The LZMA block coders against the xz tool's own .lzma and raw LZMA1 streams,
// and their bounds on damaged input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "containers/lzma_codec.h"
#include "tests/support/fixtures.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

// Text-like, random and zero data, and a piece of a real x86 program, so both
// matches and literals and the branch filter's call/jump rewriting are met.
std::vector<std::vector<uint8_t>> Samples() {
    std::vector<std::vector<uint8_t>> samples;
    std::string text;
    // The numbers run 0, 919, 838 and so on, and repeat after 1000 lines because 7919 and 1000
    // share no factor. The text thus has short matches within neighbouring lines and long ones
    // about 23000 bytes back.
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    samples.emplace_back(text.begin(), text.end());
    std::vector<uint8_t> random(70001);
    std::mt19937 gen(5);
    for (auto& b : random) b = static_cast<uint8_t>(gen());
    samples.push_back(random);
    // A mebibyte of zeros exercises very long runs, and the single byte after it the smallest
    // nonempty input.
    samples.emplace_back(1 << 20, 0);
    samples.emplace_back(1, 'x');
    std::vector<uint8_t> program = ReadFileBytes("/bin/sh");
    // Cuts a large program down to 120000 bytes; the minimum keeps a smaller one from being padded
    // with zeros.
    program.resize(std::min<size_t>(program.size(), 120000));
    samples.push_back(program);
    return samples;
}

// Pipes the input through a shell command by way of the files "in" and "out" in dir. Both are
// reused, so calls sharing a folder must run one after another. The command is passed to the shell
// unquoted because it carries its own options. The shell empties "out" before the command starts,
// so a failed run cannot hand back the previous result, though the caller still goes on after the
// recorded failure.
std::vector<uint8_t> RunFilter(const testsupport::ScratchDir& dir, const std::string& command,
                               const std::vector<uint8_t>& input) {
    WriteFileBytes(dir / "in", input);
    const auto result = RunCommand(command + " <" + ShellQuote((dir / "in").string()) + " >" +
                                   ShellQuote((dir / "out").string()));
    EXPECT_EQ(result.status, 0) << command;
    return ReadFileBytes(dir / "out");
}

std::vector<uint8_t> Encode86(const std::vector<uint8_t>& data) {
    // Data that does not compress grows a little, and even one byte needs the header, so the room
    // is one and a half times the input plus 4096: 4097 bytes for the one-byte sample.
    std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
    // length carries the room in and the block's size out; the buffer is then cut to that size.
    size_t length = out.size();
    EXPECT_EQ(Lzma86BlockEncode(out.data(), &length, data.data(), data.size(), 9), kLzmaOk);
    out.resize(length);
    return out;
}

TEST(Lzma86, OurBlocksDecodeWithXzAsLzmaFiles) {
    REQUIRE_TOOL("xz");
    testsupport::ScratchDir dir;
    for (const auto& sample : Samples()) {
        const auto block = Encode86(sample);
        ASSERT_GE(block.size(), kLzma86HeaderSize);
        EXPECT_EQ(block[0], 0);                             // no x86 filter
        // The byte packs (pb * 5 + lp) * 9 + lc, here 93. It follows the filter byte, with the
        // window size in bytes 2 to 5 and the data size in bytes 6 to 13.
        EXPECT_EQ(block[1], (2 * 5 + 0) * 9 + 3);           // lc 3, lp 0, pb 2
        EXPECT_EQ(ReadLe64(block.data() + 6), sample.size());  // size known, no end marker
        const uint32_t window = ReadLe32(block.data() + 2);
        // The window has to cover the whole sample, up to the 16 MiB cap. The samples here are far
        // smaller than that, so the lower bound is the sample's own size.
        EXPECT_TRUE(window >= std::min<size_t>(sample.size(), 16u << 20) && window <= (16u << 20)) << window;
        // Less the filter byte, the block is a .lzma file.
        const std::vector<uint8_t> alone(block.begin() + 1, block.end());
        EXPECT_TRUE(RunFilter(dir, "xz --format=lzma -dc", alone) == sample);
        // And our own decoder reads it back.
        std::vector<uint8_t> back(sample.size());
        // Both counts go in as limits and come out as the amounts used. The output room is exactly
        // the sample's size, and the whole block must be consumed.
        size_t produced = back.size(), consumed = block.size();
        EXPECT_EQ(Lzma86BlockDecode(back.data(), &produced, block.data(), &consumed), kLzmaOk);
        EXPECT_EQ(produced, sample.size());
        EXPECT_EQ(consumed, block.size());
        EXPECT_TRUE(back == sample);
    }
}

TEST(Lzma86, XzStreamsWithEndMarkerDecode) {
    REQUIRE_TOOL("xz");
    testsupport::ScratchDir dir;
    for (const auto& sample : Samples()) {
        // xz writes an unknown size and an end marker; with the size patched in,
        // the marker then follows the known size. Both decode.
        const auto alone = RunFilter(dir, "xz --format=lzma -6 -c", sample);
        ASSERT_GE(alone.size(), 13u);
        for (bool knownSize : {false, true}) {
            // One zero byte, meaning no x86 filter, in front of xz's 13-byte header gives the
            // LZMA86 layout.
            std::vector<uint8_t> block{0};
            block.insert(block.end(), alone.begin(), alone.end());
            // Confirms that the size field really lies at byte 6 and is unknown before it gets
            // patched.
            ASSERT_EQ(ReadLe64(block.data() + 6), kLzmaUnknownSize);
            if (knownSize) PutLe64(block.data() + 6, sample.size());
            // With 100 bytes to spare, a result of exactly the sample's size shows that the marker
            // or the known size ended the decoding, and not a full buffer.
            std::vector<uint8_t> back(sample.size() + 100, 0xEE);
            size_t produced = back.size(), consumed = block.size();
            ASSERT_EQ(Lzma86BlockDecode(back.data(), &produced, block.data(), &consumed), kLzmaOk) << knownSize;
            EXPECT_EQ(produced, sample.size());
            back.resize(produced);
            EXPECT_TRUE(back == sample);
        }
    }
}

TEST(LzmaRaw, XzRawStreamsWithAndWithoutX86Filter) {
    REQUIRE_TOOL("xz");
    testsupport::ScratchDir dir;
    for (const auto& sample : Samples()) {
        for (bool x86 : {false, true}) {
            // A raw stream has no header, so the coder settings are spelled out here and must
            // agree with props below. The x86 filter comes first in the chain, before the
            // compression.
            const std::string filters = std::string(x86 ? "--x86 " : "") + "--lzma1=preset=6,lc=3,lp=0,pb=2";
            const auto raw = RunFilter(dir, "xz --format=raw " + filters + " -c", sample);
            // The four bytes after the settings byte are the window size in little-endian order:
            // 0x00800000 is 8 MiB.
            const uint8_t props[5] = {(2 * 5 + 0) * 9 + 3, 0, 0, 0x80, 0};  // 8 MiB window
            std::vector<uint8_t> back(sample.size());
            size_t produced = back.size(), consumed = raw.size();
            ASSERT_EQ(LzmaRawBlockDecode(back.data(), &produced, raw.data(), &consumed, props, x86), kLzmaOk);
            EXPECT_EQ(produced, sample.size());
            EXPECT_TRUE(back == sample) << "x86 " << x86;

            // The same stream behind an LZMA86 header with the filter byte set.
            std::vector<uint8_t> block(kLzma86HeaderSize);
            // Here the filter choice travels in the block, whereas the raw call above takes it as
            // an argument. Both ways must undo the filter and give the same data.
            block[0] = x86 ? 1 : 0;
            std::copy(props, props + 5, block.begin() + 1);
            PutLe64(block.data() + 6, sample.size());
            block.insert(block.end(), raw.begin(), raw.end());
            std::vector<uint8_t> again(sample.size());
            produced = again.size();
            consumed = block.size();
            ASSERT_EQ(Lzma86BlockDecode(again.data(), &produced, block.data(), &consumed), kLzmaOk);
            EXPECT_TRUE(again == sample);
        }
    }
}

TEST(Lzma86, DamagedBlocksFailWithinTheirRoom) {
    std::vector<uint8_t> text(50000);
    // Since 7 and 9 share no factor, the index visits all nine characters before repeating: 0, 7,
    // 5, 3 and so on. The text therefore has a period of nine bytes and compresses well.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("abcdefgh\n"[i * 7 % 9]);
    const auto good = Encode86(text);

    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        size_t room;
        int expected;
    };
    // Each row damages a copy of one good block. A room of 49999 is one byte short of the stated
    // 50000. A length of 9 ends inside the header. The largest valid settings byte is (4 * 5 + 4)
    // * 9 + 8 = 224, so 225 is the first invalid one, and lc 4 with lp 1 exceeds the permitted sum
    // of 4. With the size marked unknown and no end marker, nothing tells the decoder to stop at
    // 50000, so it reports a full output. An enormous window in the header must not stop a small
    // block from decoding.
    const Case cases[] = {
        {"size above the room", [](std::vector<uint8_t>&) {}, 49999, kLzmaOutputFull},
        {"truncated stream", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, 50000, kLzmaInputEof},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(kLzma86HeaderSize); }, 50000, kLzmaInputEof},
        {"short header", [](std::vector<uint8_t>& b) { b.resize(9); }, 50000, kLzmaInputEof},
        {"filter byte 2", [](std::vector<uint8_t>& b) { b[0] = 2; }, 50000, kLzmaUnsupported},
        {"props byte 225", [](std::vector<uint8_t>& b) { b[1] = 225; }, 50000, kLzmaUnsupported},
        {"lc 4 lp 1", [](std::vector<uint8_t>& b) { b[1] = (2 * 5 + 1) * 9 + 4; }, 50000, kLzmaUnsupported},
        {"huge size", [](std::vector<uint8_t>& b) { PutLe64(b.data() + 6, 1ull << 62); }, 50000, kLzmaOutputFull},
        {"unknown size, no end marker", [](std::vector<uint8_t>& b) { PutLe64(b.data() + 6, kLzmaUnknownSize); },
         50000, kLzmaOutputFull},
        {"4 GiB window", [](std::vector<uint8_t>& b) { PutLe32(b.data() + 2, 0xFFFFFFFFu); }, 50000, kLzmaOk},
    };
    for (const Case& c : cases) {
        auto block = good;
        c.damage(block);
        // The decoder is told of c.room bytes only; the 64 bytes behind them hold 0xEE so that a
        // write past the limit shows.
        std::vector<uint8_t> out(c.room + 64, 0xEE);
        size_t produced = c.room, consumed = block.size();
        EXPECT_EQ(Lzma86BlockDecode(out.data(), &produced, block.data(), &consumed), c.expected) << c.name;
        EXPECT_LE(produced, c.room) << c.name;
        EXPECT_LE(consumed, block.size()) << c.name;
        for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.name;
    }

    // Flipped bytes anywhere in the stream never write past the room.
    std::mt19937 gen(3);
    // The flips stay behind the header, so the stated size of 50000 remains. The XOR value runs
    // from 1 to 255 and is never 0, so a single flip always alters its byte. The return code is
    // ignored because it depends on where the damage falls; the bounds have to hold either way.
    for (int round = 0; round < 200; ++round) {
        auto block = good;
        for (int flips = 0; flips < 3; ++flips)
            block[kLzma86HeaderSize + gen() % (block.size() - kLzma86HeaderSize)] ^= static_cast<uint8_t>(1 + gen() % 255);
        std::vector<uint8_t> out(text.size() + 64, 0xEE);
        size_t produced = text.size(), consumed = block.size();
        (void)Lzma86BlockDecode(out.data(), &produced, block.data(), &consumed);
        EXPECT_LE(produced, text.size());
        for (size_t i = text.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
}

TEST(Lzma86, EncodeRefusesTooSmallRoom) {
    std::vector<uint8_t> random(4096);
    std::mt19937 gen(9);
    for (auto& b : random) b = static_cast<uint8_t>(gen());
    std::vector<uint8_t> out(4096 + 64, 0xEE);
    size_t length = 4096;  // random data does not shrink
    // The header and the coding overhead come on top of 4096 incompressible bytes, so a room of
    // 4096 cannot suffice.
    EXPECT_EQ(Lzma86BlockEncode(out.data(), &length, random.data(), random.size(), 5), kLzmaOutputFull);
    // A refused block must report length 0, so that a caller cannot take a partial one for a
    // result.
    EXPECT_EQ(length, 0u);
    for (size_t i = 4096; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
}

}  // namespace
