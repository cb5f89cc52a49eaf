// Replays the function the append-TOC fuzz target calls (tests/fuzz/
// append_toc_entry.h) on a disc's full TOC and mutated copies, and checks
// that a moved, added or missing track makes the disc another one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/fuzz/append_toc_entry.h"

namespace {

// Builds one 11-byte full TOC descriptor. Frame counts become minute, second, frame at 75 frames a
// second and 4500 a minute: 24900 gives 5, 32, 0. `next` fills the first such triple, `frames` the
// second.
std::vector<uint8_t> Descriptor(uint8_t session, uint8_t point, uint32_t frames, uint8_t adr = 0x14,
                                uint32_t next = 0) {
    return {session, adr, 0, point, static_cast<uint8_t>(next / 4500), static_cast<uint8_t>(next / 75 % 60),
            static_cast<uint8_t>(next % 75), 0, static_cast<uint8_t>(frames / 4500),
            static_cast<uint8_t>(frames / 75 % 60), static_cast<uint8_t>(frames % 75)};
}

// The big-endian length in the first two bytes leaves itself out: seven descriptors make 4 + 77 =
// 81 bytes, so it holds 79. Bytes 2 and 3 are the first and last session.
std::vector<uint8_t> Answer(const std::vector<std::vector<uint8_t>>& descriptors) {
    std::vector<uint8_t> answer{0, 0, 1, 2};
    for (const auto& d : descriptors) answer.insert(answer.end(), d.begin(), d.end());
    answer[0] = static_cast<uint8_t>((answer.size() - 2) >> 8);
    answer[1] = static_cast<uint8_t>(answer.size() - 2);
    return answer;
}

TEST(AppendTocFuzzReplay, TocsAndMutations) {
    const auto* at = fuzzentry::kAppendTocTrackFrames;
    const std::vector<std::vector<uint8_t>> disc = {
        Descriptor(1, 0xA0, 4500), Descriptor(1, 0xA2, 13500), Descriptor(1, 1, at[0]), Descriptor(1, 2, at[1]),
        Descriptor(2, 0xA0, 13500), Descriptor(2, 3, at[2]), Descriptor(2, 0xB0, 27000, 0x54, 24900)};
    bool matches = false;
    int64_t next = 0;
    ASSERT_TRUE(fuzzentry::AppendTocEntry(Answer(disc), &matches, &next));
    EXPECT_TRUE(matches);
    // The 0xB0 descriptor carries the next address as disc time, which runs 150 frames ahead of
    // the block address: 24900 becomes 24750.
    EXPECT_EQ(next, 24900 - 150);

    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> descriptors;
    };
    auto moved = disc;
    moved[5] = Descriptor(2, 3, at[2] + 1);
    auto added = disc;
    // Index 6 is the 0xB0 descriptor, so the extra track lands right after track 3.
    added.insert(added.begin() + 6, Descriptor(2, 4, at[2] + 900));
    auto missing = disc;
    missing.erase(missing.begin() + 5);
    for (const Case& c : {Case{"moved", moved}, Case{"added", added}, Case{"missing", missing}}) {
        SCOPED_TRACE(c.name);
        // A different disc is still a normal return; the difference shows in `matches` alone.
        EXPECT_TRUE(fuzzentry::AppendTocEntry(Answer(c.descriptors), &matches, &next));
        EXPECT_FALSE(matches);
    }

    std::mt19937 random(17);
    const auto answer = Answer(disc);
    for (int copy = 0; copy < 400; ++copy) {
        std::vector<uint8_t> bytes = answer;
        for (int i = 0; i < 4; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // For the 81-byte answer the new size is 0 to 88: cut anywhere, even inside the header, or
        // grown by up to 7 zero bytes, while the length field is not adjusted.
        bytes.resize(random() % (bytes.size() + 8));
        EXPECT_TRUE(fuzzentry::AppendTocEntry(bytes));
    }
}

}  // namespace
