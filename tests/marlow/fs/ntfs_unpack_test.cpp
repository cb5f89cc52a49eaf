// LZNT1 units made by hand: the token split, literals and back-references,
// stored chunks, and damage that must fail instead of reading as zeros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlow/fs/ntfs/ntfs_unpack.h"

namespace {

TEST(NtfsUnpack, TokenSplitFollowsThePositionInTheChunk) {
    const struct {
        uint32_t p;
        int bits;
    } table[] = {{1, 12}, {16, 12}, {17, 11}, {32, 11}, {33, 10}, {2048, 5}, {2049, 4}, {4095, 4}};
    for (const auto& row : table) EXPECT_EQ(Lznt1LengthBits(row.p), row.bits) << row.p;
}

struct UnpackCase {
    const char* name;
    std::vector<uint8_t> source;
    int64_t produced;  // -1: the unit is refused
    std::string head;  // first bytes of the output
};

std::vector<uint8_t> StoredChunk() {
    std::vector<uint8_t> s{0xFF, 0x3F};
    for (int i = 0; i < 4096; ++i) s.push_back(static_cast<uint8_t>('a' + i % 26));
    return s;
}

TEST(NtfsUnpack, HandMadeUnits) {
    const UnpackCase cases[] = {
        {"end marker first", {0x00, 0x00, 0xB0, 0x01}, 0, ""},
        {"stored chunk", StoredChunk(), 4096, "abcdefghij"},
        // Literal "a", then offset 1, length 10: eleven "a".
        {"overlapping copy", {0x03, 0xB0, 0x02, 'a', 0x07, 0x00}, 11, "aaaaaaaaaaa"},
        // "abc", then offset 3, length 6.
        {"pattern", {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, 9, "abcabcabc"},
        // A token at the chunk's start points before it: nothing copied.
        {"reference before the start", {0x03, 0xB0, 0x01, 0x07, 0x00, 'z'}, 1, "z"},
        {"unknown signature", {0x03, 0x50, 0x02, 'a', 0x07, 0x00}, -1, ""},
        {"chunk past its input", {0xFF, 0xB0, 0x00, 'a', 'b'}, -1, ""},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.name);
        TNTFS_Unpack unpack(4096, 65536);
        std::vector<uint8_t> out(65536 + 16, 0xCC);
        const int64_t made = unpack.Decompress(c.source.data(), c.source.size(), 65536, out.data());
        EXPECT_EQ(made, c.produced);
        if (made >= 0) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + c.head.size()), c.head);
            // The rest of the unit is zeros, and nothing past it is touched.
            for (size_t i = c.head.size(); i < 65536 && made <= 4096; ++i)
                if (i >= static_cast<size_t>(made)) {
                    ASSERT_EQ(out[i], 0) << i;
                }
        }
        for (size_t i = 65536; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC);
    }
}

TEST(NtfsUnpack, OutputStopsAtTheDestinationsEnd) {
    // A long run into a destination of 8 bytes.
    const std::vector<uint8_t> source{0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F};
    TNTFS_Unpack unpack(512, 8192);
    std::vector<uint8_t> out(24, 0xCC);
    EXPECT_EQ(unpack.Decompress(source.data(), source.size(), 8, out.data()), 8);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "aaaaaaaa");
    for (size_t i = 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCC);
}

}  // namespace
