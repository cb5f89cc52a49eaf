// Replays the RAID fuzz targets' entries (tests/fuzz/raid_entry.h) on the
// tails of members mdadm made, on dynamic-disk databases and on mutated
// copies of both, so the harnesses stay compiled and working.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/fuzz/raid_entry.h"
#include "tests/marlow/storage/ldm_disks.h"
#include "tests/marlow/storage/md_members.h"
#include "tests/marlow/storage/raid_fixtures.h"
#include "tests/support/fixtures.h"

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

// Several members in one input: md sets whose members disagree (one event
// behind, further behind, slots out), whole and with their superblocks'
// events and states changed, so the choice between members is reached.
TEST(RaidFuzzReplay, SetsOfSeveralMembers) {
    testsupport::ScratchDir dir;
    const std::filesystem::path image = dir / "data.img";
    testsupport::WriteTextFile(image, testsupport::PatternBytes(768 << 10, 5));
    const mdtest::MdSet sets[] = {
        {0, 4, 12, {}, {2}}, {5, 3, 12, {}, {0}}, {1, 3, 30, {0, 1}}, {1, 2, 7, {}, {1}}, {5, 3, 9, {2}, {0}},
    };
    std::mt19937 random(47);
    for (const mdtest::MdSet& set : sets) {
        const std::vector<std::filesystem::path> members =
            mdtest::WriteMembers(image, dir.path(), "set" + std::to_string(&set - sets), set);
        ASSERT_EQ(members.size(), static_cast<size_t>(set.disks));
        std::vector<Bytes> tails;
        for (const std::filesystem::path& member : members) tails.push_back(Tail(member, kRaidTailBytes));
        const auto joined = [](const std::vector<Bytes>& parts) {
            Bytes input;
            for (const Bytes& part : parts) {
                if (!input.empty()) input.insert(input.end(), fuzzentry::kMemberSeparator.begin(), fuzzentry::kMemberSeparator.end());
                input.insert(input.end(), part.begin(), part.end());
            }
            return input;
        };
        ASSERT_EQ(fuzzentry::MemberParts(joined(tails)).size(), tails.size());
        EXPECT_TRUE(fuzzentry::RaidMetadataEntry(joined(tails)));
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            std::vector<Bytes> mutated = tails;
            // The 0.90 superblock opens the last 64 KiB: events, states, descriptors.
            for (Bytes& tail : mutated) Mutate(tail, random, tail.size() - 65536, 4096);
            EXPECT_TRUE(fuzzentry::RaidMetadataEntry(joined(mutated)));
        }
    }
}

}  // namespace
