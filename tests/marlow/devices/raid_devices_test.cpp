// RAID sets reached through the device manager: listed after the disks,
// opened with their file system's reader, warned about when damaged, and
// read file by file as sleuthkit reads the image written onto them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "marlow/base/wide_text.h"
#include "marlow/devices/drive_facts.h"
#include "marlow/storage/hard_drive.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/raid/raid_info.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/storage/raid_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;

namespace {

const raidtest::MadeSet& Set(const std::string& name) {
    for (const raidtest::MadeSet& s : raidtest::VmSets())
        if (s.name == name) return s;
    static const raidtest::MadeSet none{};
    ADD_FAILURE() << "no set " << name;
    return none;
}

TEST(RaidDevices, ListedAfterTheDisksAndReadLikeTheImage) {
    ASSERT_FALSE(raidtest::VmSets().empty());
    const std::map<std::string, std::string> fls = FlsAllocated(raidtest::VmImage(), 0);
    ASSERT_FALSE(fls.empty());
    // sleuthkit reads every file of the image in one run: the sets all hold
    // the same image, and an icat for each file of each set cost the most.
    const std::filesystem::path recovered = raidtest::VmImage().parent_path().parent_path() / "recovered";
    std::filesystem::remove_all(recovered);
    const auto tsk = testsupport::RunCommand("tsk_recover -a " + testsupport::ShellQuote(raidtest::VmImage().string()) +
                                             " " + testsupport::ShellQuote(recovered.string()) + " 2>&1");
    ASSERT_EQ(tsk.status, 0) << tsk.output;
    struct Case {
        const char* set;
        size_t withheld;  // member index left out, or none
        const char* warning;
    };
    const Case cases[] = {
        {"l5ls", SIZE_MAX, nullptr},
        {"r1", 0, ": RAID is damaged. Recovery is possible."},
        {"l4", 2, ": RAID is damaged. Recovery is possible, but some data may be lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const raidtest::MadeSet& set = Set(c.set);
        auto manager = MakeManager();
        std::vector<std::string> prompts;
        manager->SetPromptHandler([&](const TPrompt& p) {
            prompts.push_back(p.Title + "|" + p.Text);
            return kAnswerOk;
        });
        int32_t disks = 0;
        std::vector<TStorage*> opened;
        for (size_t i = 0; i < set.members.size(); ++i) {
            if (i == c.withheld) continue;
            auto* disk = dynamic_cast<THardDrive*>(OpenByPath(*manager, set.members[i]));
            ASSERT_NE(disk, nullptr);
            if (i < set.serials.size()) disk->Serial = set.serials[i];
            opened.push_back(disk);
            ++disks;
        }
        manager->Rescan();
        ASSERT_EQ(manager->DeviceCount(), disks + 1);
        auto* device = dynamic_cast<TRaidDevice*>(manager->Device(disks));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(manager->Device(disks + 1), nullptr);
        ASSERT_GE(device->PartitionCount(), 1);
        TPartition* volume = device->Partition(0);
        // What the drive properties show: the set's page for the set, the set
        // as its volume's disk, its level, the members that are there, and
        // the set each member disk belongs to.
        EXPECT_EQ(DriveRolesOf(*device).Raid, device);
        EXPECT_EQ(DriveRolesOf(*volume).Disk, device);
        TRaidFacts facts;
        ASSERT_TRUE(RaidFactsOf(*device, facts));
        EXPECT_EQ(facts.TypeName, RaidTypeName(set.type, true));
        std::vector<TStorage*> members;
        for (const TRaidMemberFacts& member : facts.Members)
            if (member.Storage) members.push_back(member.Storage);
        EXPECT_EQ(members.size(), opened.size());
        for (TStorage* disk : opened) {
            EXPECT_NE(std::find(members.begin(), members.end(), disk), members.end());
            EXPECT_EQ(RaidSetsHolding(*manager, disk), std::vector<TStorage*>{device});
        }
        ASSERT_TRUE(manager->OpenFileSystem(volume, false, 18));
        if (c.warning) {
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0], "Warning|" + WideToUtf8(device->StorageName()) + c.warning);
        } else {
            EXPECT_TRUE(prompts.empty());
        }
        const std::map<std::string, TFileRecord> listed = ListThroughManager(*manager, volume);
        size_t files = 0;
        for (const auto& [path, address] : fls) {
            auto it = listed.find(path);
            ASSERT_NE(it, listed.end()) << path;
            if (it->second.Attributes & kAttrDirectory) continue;
            // tsk_recover leaves empty files out: icat reads those.
            std::string theirs;
            if (std::filesystem::is_regular_file(recovered / path)) {
                const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(recovered / path);
                theirs.assign(bytes.begin(), bytes.end());
            } else {
                theirs = Icat(raidtest::VmImage(), 0, address);
            }
            EXPECT_EQ(ReadThroughManager(*manager, it->second), theirs) << path;
            ++files;
        }
        EXPECT_GT(files, 40u);
    }
}

}  // namespace
