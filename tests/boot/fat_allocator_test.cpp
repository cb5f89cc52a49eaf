// The cluster allocator against a reference model of a FAT: allocations take
// the lowest free clusters in order, frees give a chain back, and the table
// bytes (FAT12 entries sharing bytes included) match the model's after every
// step.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "boot/fat_mem_mgr.h"

namespace {

// The reference: entry values by number, written into a table at the end.
struct ModelFat {
    uint32_t type;
    std::vector<uint32_t> entries;

    int64_t Allocate(uint32_t count) {
        std::vector<uint32_t> free;
        for (uint32_t n = 2; n < entries.size() && free.size() < count; ++n)
            if (entries[n] == 0) free.push_back(n);
        if (free.size() < count || count == 0) return -1;
        for (size_t i = 0; i < free.size(); ++i) entries[free[i]] = i + 1 < free.size() ? free[i + 1] : FatEndMark(type);
        return free[0];
    }
    void FreeChain(uint32_t first) {
        uint32_t at = first;
        while (at >= 2 && at < entries.size() && entries[at] != 0) {
            const uint32_t next = entries[at];
            entries[at] = 0;
            if (!FatContinues(type, next)) break;
            at = next;
        }
    }
    std::vector<uint8_t> Table(size_t bytes, const std::vector<uint8_t>& start) const {
        std::vector<uint8_t> table = start;
        table.resize(bytes);
        for (uint32_t n = 2; n < entries.size(); ++n) SetFatEntryIn(table.data(), bytes, type, n, entries[n]);
        return table;
    }
};

TEST(FatAllocator, NewFloppyChainOfThree) {
    std::vector<uint8_t> table(9 * 512, 0);
    table[0] = 0xF0;
    table[1] = table[2] = 0xFF;
    CorvinFATMemMgr allocator(table.data(), table.size(), table.size(), 12, 512, 2847 + 2);
    EXPECT_EQ(allocator.FreeCount, 2847u);
    EXPECT_EQ(allocator.LowestFree, 2);
    EXPECT_EQ(allocator.Allocate(3), 2);
    const uint8_t expected[] = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), allocator.Table.begin()));
    EXPECT_EQ(allocator.LowestFree, 5);
    // More than is free: -1 and nothing changes.
    const std::vector<uint8_t> before = allocator.Table;
    EXPECT_EQ(allocator.Allocate(2845), -1);
    EXPECT_EQ(allocator.Table, before);
    EXPECT_EQ(allocator.FreeCount, 2844u);
}

struct AllocatorCase {
    uint32_t type;
    uint32_t entries;
};

class FatAllocatorModel : public ::testing::TestWithParam<AllocatorCase> {};

TEST_P(FatAllocatorModel, RandomStepsMatchTheModel) {
    const AllocatorCase c = GetParam();
    const size_t bytes = c.type == 12 ? (c.entries * 3 + 1) / 2 + 1 : c.entries * (c.type / 8);
    std::vector<uint8_t> start(bytes, 0);
    start[0] = 0xF8;
    start[1] = 0xFF;
    start[2] = 0xFF;
    if (c.type != 12) start[3] = 0xFF;
    CorvinFATMemMgr allocator(start.data(), bytes, bytes, c.type, 512, c.entries);
    ModelFat model{c.type, std::vector<uint32_t>(c.entries, 0)};
    std::vector<uint32_t> chains;
    std::mt19937 random(c.entries);
    for (int step = 0; step < 400; ++step) {
        if (chains.empty() || random() % 3 != 0) {
            const uint32_t count = 1 + random() % 9;
            const int64_t ours = allocator.Allocate(count);
            ASSERT_EQ(ours, model.Allocate(count)) << "step " << step;
            if (ours >= 0) chains.push_back(uint32_t(ours));
        } else if (random() % 2) {
            const size_t pick = random() % chains.size();
            allocator.FreeChain(chains[pick]);
            model.FreeChain(chains[pick]);
            chains.erase(chains.begin() + long(pick));
        } else {
            const uint32_t first = chains[random() % chains.size()];
            const uint32_t count = 1 + random() % 4;
            const int64_t added = allocator.ExtendChain(first, count);
            uint32_t last = first;
            while (FatContinues(c.type, model.entries[last])) last = model.entries[last];
            const int64_t modelAdded = model.Allocate(count);
            ASSERT_EQ(added, modelAdded);
            if (modelAdded >= 0) model.entries[last] = uint32_t(modelAdded);
        }
        ASSERT_EQ(allocator.Table, model.Table(bytes, start)) << "step " << step;
        uint32_t free = 0;
        int64_t lowest = -1;
        for (uint32_t n = 2; n < c.entries; ++n)
            if (model.entries[n] == 0) {
                ++free;
                if (lowest < 0) lowest = n;
            }
        ASSERT_EQ(allocator.FreeCount, free);
        ASSERT_EQ(allocator.LowestFree, lowest);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FatAllocatorModel,
                         ::testing::Values(AllocatorCase{12, 301}, AllocatorCase{16, 257}, AllocatorCase{32, 263}));

TEST(FatAllocator, FreeingADamagedChainStopsAtTheFirstValueOutsideTheVolume) {
    std::vector<uint8_t> table(64, 0);
    table[0] = 0xF8;
    table[1] = table[2] = table[3] = 0xFF;
    // 2 -> 3 -> 2: a loop; 4 -> 900: outside the 20 managed entries.
    SetFatEntryIn(table.data(), table.size(), 16, 2, 3);
    SetFatEntryIn(table.data(), table.size(), 16, 3, 2);
    SetFatEntryIn(table.data(), table.size(), 16, 4, 900);
    CorvinFATMemMgr allocator(table.data(), table.size(), table.size(), 16, 512, 20);
    allocator.FreeChain(2);
    allocator.FreeChain(4);
    EXPECT_EQ(allocator.Get(0), 0xFFF8u);
    EXPECT_EQ(allocator.Get(1), 0xFFFFu);
    EXPECT_EQ(allocator.FreeCount, 18u);
    EXPECT_EQ(allocator.LowestFree, 2);
}

}  // namespace
