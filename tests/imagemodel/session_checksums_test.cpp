// The root's pointer to a session checksum array, as its writer documents
// it, and values that must not be taken for one.
#include <gtest/gtest.h>

#include <vector>

#include "imagemodel/session_checksums.h"

namespace {

TEST(SessionChecksums, ArrayPointerValues) {
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        bool parsed;
        uint32_t start, end, count;
    };
    // Each number is a length byte followed by that many big-endian bytes, in the order start,
    // end, count, digest size, with the digest's name filling the rest. In the first row 3, 15,
    // 66, 64 gives 15 * 65536 + 66 * 256 + 64 = 1000000, and 2, 2, 8 gives 520.
    const Case cases[] = {
        {"short numbers", {1, 32, 3, 15, 66, 64, 2, 2, 8, 1, 16, 'M', 'D', '5'}, true, 32, 1000000, 520},
        {"leading zero bytes",
         {4, 0, 0, 0, 32, 4, 0, 15, 66, 64, 4, 0, 0, 2, 8, 1, 16, 'M', 'D', '5'}, true, 32, 1000000, 520},
        {"another digest", {1, 32, 1, 40, 1, 3, 1, 20, 'S', 'H', 'A', '1'}, false, 0, 0, 0},
        {"a digest size that is not MD5's", {1, 32, 1, 40, 1, 3, 1, 20, 'M', 'D', '5'}, false, 0, 0, 0},
        {"fewer entries than the two overall ones", {1, 32, 1, 40, 1, 1, 1, 16, 'M', 'D', '5'}, false, 0, 0, 0},
        {"a range that goes backwards", {1, 40, 1, 32, 1, 3, 1, 16, 'M', 'D', '5'}, false, 0, 0, 0},
        {"a number longer than its value", {1, 32, 9, 0, 0}, false, 0, 0, 0},
        {"a number of no bytes", {0, 1, 40, 1, 3, 1, 16, 'M', 'D', '5'}, false, 0, 0, 0},
        {"an array past block 2^32", {1, 0, 5, 1, 0, 0, 0, 0, 1, 3, 1, 16, 'M', 'D', '5'}, false, 0, 0, 0},
        {"nothing", {}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so numbers parsed from an earlier row cannot satisfy a later
        // one.
        sessionsums::ChecksumArray array;
        EXPECT_EQ(sessionsums::ParseArrayAttribute(c.value, array), c.parsed) << c.what;
        // The zeros in rejected rows are only fillers and are never compared.
        if (!c.parsed) continue;
        EXPECT_EQ(array.start, c.start) << c.what;
        EXPECT_EQ(array.end, c.end) << c.what;
        EXPECT_EQ(array.count, c.count) << c.what;
        // 520 * 16 = 8320 bytes fill four sectors of 2048 (8192) and run 128 bytes into a fifth,
        // so the count must round up.
        EXPECT_EQ(sessionsums::ArraySectors(array, 2048), 5u) << c.what;  // 520 entries of 16 bytes
    }
}

}  // namespace
