// Sets mdadm made in the fixture VM read through the RAID manager from their
// member files alone: byte for byte the image written onto them, whole and
// with members withheld.
#include <gtest/gtest.h>

#include "marlow/storage/partition_types.h"
#include "tests/marlow/storage/raid_fixtures.h"
#include "tests/support/fixtures.h"

using namespace raidtest;

namespace {

// Scans member files of ready-made RAID sets and compares what the resulting device reads with the
// image once written onto the set. A Scan takes the files and their serials, and Only gives the
// device to check for type, state and contents. One test uses whole sets, the other looks sets up
// by name with Find, which gives null for an unknown name, and leaves members out.
const MadeSet* Find(const std::string& name) {
    for (const MadeSet& s : VmSets())
        if (s.name == name) return &s;
    return nullptr;
}

TEST(RaidSets, EverySetReadsAsTheImageWrittenOntoIt) {
    // Without sets the loop would check nothing and the test would still pass.
    ASSERT_FALSE(VmSets().empty());
    const std::vector<uint8_t> image = testsupport::ReadFileBytes(VmImage());
    // An empty image would equal an empty read.
    ASSERT_FALSE(image.empty());
    for (const MadeSet& set : VmSets()) {
        SCOPED_TRACE(set.name);
        Scan scan(set.members, set.serials);
        TRaidDevice* device = scan.Only();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Info.Type, set.type);
        EXPECT_EQ(device->RaidState, kRaidOk);
        EXPECT_FALSE(device->Hidden);
        // The device may be larger than the image, so only the image's length is compared.
        EXPECT_GE(device->ByteSize, image.size());
        EXPECT_TRUE(ReadSet(*device, image.size()) == image);
        // Linux sets are one volume holding the file system; the others
        // carry their own table (here none: one whole-device volume).
        const bool linux = set.name[0] == 'l';
        EXPECT_EQ(dynamic_cast<TRaidVolume*>(device) != nullptr, linux);
        ASSERT_GE(device->PartitionCount(), 1);
        EXPECT_TRUE(IsLinuxPartitionType(device->Partition(0)->PartitionType)) << int(device->Partition(0)->PartitionType);
    }
}

TEST(RaidSets, WithheldMembersGiveTheirStates) {
    ASSERT_FALSE(VmSets().empty());
    const std::vector<uint8_t> image = testsupport::ReadFileBytes(VmImage());
    struct Case {
        const char* set;
        std::vector<size_t> withheld;
        uint8_t state;
        bool readable;
    };
    // State and readability are separate: l4 without member 1 counts as broken and still reads
    // correctly, while l5ls without two members gives no data.
    const Case cases[] = {
        {"l1", {0}, kRaidRecoverable, true},   {"l5la", {1}, kRaidRecoverable, true},
        {"l5ra", {0}, kRaidRecoverable, true}, {"l5ls", {2}, kRaidRecoverable, true},
        {"r5", {0}, kRaidRecoverable, true},   {"d5", {2}, kRaidRecoverable, true},
        {"l5ls", {0, 1}, kRaidBroken, false},  {"l4", {1}, kRaidBroken, true},
        {"r0", {1}, kRaidBroken, false},       {"lin", {0}, kRaidBroken, false},
    };
    for (const Case& c : cases) {
        const MadeSet* set = Find(c.set);
        ASSERT_NE(set, nullptr) << c.set;
        SCOPED_TRACE(std::string(c.set) + " without " + std::to_string(c.withheld.size()));
        std::vector<std::filesystem::path> files;
        std::vector<std::string> serials;
        for (size_t i = 0; i < set->members.size(); ++i) {
            if (std::find(c.withheld.begin(), c.withheld.end(), i) != c.withheld.end()) continue;
            files.push_back(set->members[i]);
            // Serials are collected in step with the files so that each stays with its member; a
            // set may have fewer serials than members.
            if (i < set->serials.size()) serials.push_back(set->serials[i]);
        }
        Scan scan(files, serials);
        TRaidDevice* device = scan.Only();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->RaidState, c.state);
        const std::vector<uint8_t> read = ReadSet(*device, image.size());
        if (c.readable)
            EXPECT_TRUE(read == image);
        else
            EXPECT_TRUE(read.empty());
    }
}

}  // namespace
