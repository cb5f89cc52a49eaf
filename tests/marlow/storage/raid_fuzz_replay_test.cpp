// Replays the RAID fuzz targets' entries (tests/fuzz/raid_entry.h) on the
// tails of members mdadm made, on dynamic-disk databases and on mutated
// copies of both, so the harnesses stay compiled and working.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/fuzz/raid_entry.h"
#include "tests/marlow/storage/ldm_disks.h"
#include "tests/marlow/storage/raid_fixtures.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kMutatedCopies = 24;

Bytes Tail(const std::filesystem::path& file, size_t n) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(in.tellg());
    Bytes b(std::min(n, size));
    in.seekg(static_cast<std::streamoff>(size - b.size()));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

void Mutate(Bytes& b, std::mt19937& random, size_t from, size_t span) {
    for (int i = 0; i < 32; ++i) b[from + random() % span] = static_cast<uint8_t>(random());
}

TEST(RaidFuzzReplay, MetadataTailsAndMutations) {
    ASSERT_FALSE(raidtest::VmSets().empty());
    std::mt19937 random(45);
    for (const raidtest::MadeSet& set : raidtest::VmSets()) {
        const Bytes tail = Tail(set.members[0], 2 * kRaidTailBytes);
        EXPECT_TRUE(fuzzentry::RaidMetadataEntry(tail)) << set.name;
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            Bytes mutated = tail;
            // The last 64 KiB hold every format's records.
            Mutate(mutated, random, mutated.size() - 65536, 65536);
            EXPECT_TRUE(fuzzentry::RaidMetadataEntry(mutated)) << set.name;
        }
    }
}

TEST(RaidFuzzReplay, DatabasesAndLayouts) {
    ldmtest::Group g;
    g.volumes = ldmtest::StandardVolumes();
    g.diskGuids = {"a", "b", "c"};
    const Bytes database = ldmtest::DatabaseBytes(g);
    const Bytes area(database.begin() + 512, database.end());
    EXPECT_TRUE(fuzzentry::LdmEntry(area));
    std::mt19937 random(46);
    for (int copy = 0; copy < 64; ++copy) {
        Bytes mutated = area;
        Mutate(mutated, random, 0, mutated.size());
        EXPECT_TRUE(fuzzentry::LdmEntry(mutated));
    }
    for (int copy = 0; copy < 256; ++copy) {
        Bytes input(16 + 512 * (random() % 64));
        for (uint8_t& b : input) b = static_cast<uint8_t>(random());
        EXPECT_TRUE(fuzzentry::RaidLayoutEntry(input));
    }
}

}  // namespace
