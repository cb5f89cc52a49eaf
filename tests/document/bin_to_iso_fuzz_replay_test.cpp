// The BIN-to-ISO fuzz target's entry over crafted raw files: descriptors at
// every header length, at a record's edges, behind a wrong type byte, cut by
// the end of the file, and random mutations of them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/fuzz/bin_to_iso_entry.h"
#include "tests/support/fixtures.h"

namespace {

constexpr size_t kRecord = 2352;

std::vector<uint8_t> WithDescriptor(size_t records, size_t at, uint8_t type) {
    std::vector<uint8_t> raw(records * kRecord, 0);
    raw[at] = type;
    std::copy_n("CD001", 5, raw.begin() + at + 1);
    return raw;
}

TEST(BinToIsoFuzzReplay, CraftedAndMutatedRawFilesConvertOrFailCleanly) {
    testsupport::ScratchDir dir;
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t at : {16 * kRecord + 15, 16 * kRecord + 23, 20 * kRecord, 3 * kRecord + 2345, 17 * kRecord + 2000})
        for (uint8_t type : {uint8_t{1}, uint8_t{2}}) inputs.push_back(WithDescriptor(24, at, type));
    auto cut = WithDescriptor(18, 17 * kRecord + 2000, 1);
    inputs.push_back(cut);
    cut.resize(cut.size() - 100);
    inputs.push_back(cut);
    inputs.push_back({});
    inputs.push_back(std::vector<uint8_t>(kRecord - 1, 'C'));
    std::mt19937 random(57);
    for (int copy = 0; copy < 40; ++copy) {
        std::vector<uint8_t> mutated = inputs[copy % 10];
        for (int i = 0; i < 16; ++i) mutated[random() % mutated.size()] = "CD001\x01"[random() % 6];
        if (copy % 3 == 0) mutated.resize(random() % mutated.size());
        inputs.push_back(std::move(mutated));
    }
    int n = 0;
    for (const auto& input : inputs) {
        const auto work = dir / ("w" + std::to_string(n++));
        std::filesystem::create_directories(work);
        EXPECT_TRUE(fuzzentry::BinToIsoEntry(input, work)) << "input " << n - 1;
    }
}

}  // namespace
