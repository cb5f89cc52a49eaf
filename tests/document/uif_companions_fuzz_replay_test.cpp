// The "blss" split of decompression over crafted records: every kind, CCD
// lengths at and past the record's end, cut and empty records, and random
// mutations of them; each is refused or split inside the record.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/byte_order.h"
#include "tests/fuzz/uif_companions_entry.h"

namespace {

// A record is its kind as four bytes, low byte first, followed by the payload as given.
std::vector<uint8_t> Record(uint32_t kind, std::vector<uint8_t> rest) {
    std::vector<uint8_t> record(4);
    PutLe32(record.data(), kind);
    record.insert(record.end(), rest.begin(), rest.end());
    return record;
}

// The two lengths are written as told, whatever number of bytes really follows, so a row can claim
// more than its record holds.
std::vector<uint8_t> Ccd(uint32_t ccd, uint32_t sub, size_t bytes) {
    std::vector<uint8_t> rest(8 + bytes, 'x');
    PutLe32(rest.data(), ccd);
    PutLe32(rest.data() + 4, sub);
    return Record(3, rest);
}

TEST(UifCompanionsFuzzReplay, CraftedAndMutatedRecordsSplitInsideOrAreRefused) {
    struct Row {
        std::vector<uint8_t> record;
        bool split;
        size_t companions;
    };
    // Ccd(3, 2, 5) fills its five bytes exactly, while Ccd(3, 3, 5) claims six and is refused.
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a sum kept in that width would wrongly fit. A zero
    // length adds no companion.
    const std::vector<Row> rows = {
        {Record(1, {'F', 'I', 'L', 'E'}), true, 1},  {Record(2, {'M'}), true, 1},
        {Record(4, {}), true, 0},                    {Ccd(3, 2, 5), true, 2},
        {Ccd(5, 0, 5), true, 1},                     {Ccd(0, 0, 0), true, 0},
        {Ccd(3, 3, 5), false, 0},                    {Ccd(0xFFFFFFFF, 2, 5), false, 0},
        {Ccd(2, 0xFFFFFFFF, 5), false, 0},           {Record(3, {1, 2, 3}), false, 0},
        {Record(5, {'x'}), false, 0},                {{1, 0, 0}, false, 0},
        {{}, false, 0},
    };
    std::vector<std::vector<uint8_t>> inputs;
    for (const Row& row : rows) {
        std::vector<UifCompanion> companions;
        std::string extension;
        EXPECT_EQ(SplitUifCompanions(row.record.data(), row.record.size(), companions, extension), row.split);
        if (row.split) {
            EXPECT_EQ(companions.size(), row.companions);
        }
        inputs.push_back(row.record);
    }
    // The fixed seed gives the same mutations on every run, so a failing index can be reproduced.
    std::mt19937 random(58);
    for (int copy = 0; copy < 200; ++copy) {
        // The index stays within the first nine crafted rows, so mutated records appended below
        // are never mutated again.
        std::vector<uint8_t> mutated = inputs[copy % 9];
        for (int i = 0; i < 4 && !mutated.empty(); ++i) mutated[random() % mutated.size()] = uint8_t(random());
        // The remainder is always less than the size, so a cut drops at least one byte and may
        // leave none.
        if (copy % 3 == 0 && !mutated.empty()) mutated.resize(random() % mutated.size());
        inputs.push_back(std::move(mutated));
    }
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(fuzzentry::UifCompanionsEntry(inputs[i])) << i;
}

}  // namespace
