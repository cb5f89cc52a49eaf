// A Linux md set read from the members its newest superblock names: a disk
// that dropped out earlier (lower events, its slot marked faulty and
// removed) never lends its old data to the set, whichever order the disks
// come in. Member files written by md_members around an ext4 from mke2fs
// -d, checked by mdadm --examine; the set judged by debugfs. A member disk
// offers no partition built from the set's volume.
#include <gtest/gtest.h>

#include <regex>

#include "tests/marlow/storage/md_members.h"
#include "tests/marlow/storage/raid_fixtures.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

class CurrentMembers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mke2fs", "debugfs", "mdadm"}) REQUIRE_TOOL(tool);
        const fs::path tree = dir_ / "tree";
        fs::create_directories(tree / "docs");
        testsupport::WriteTextFile(tree / "docs/readme.txt", "raid fixture\n");
        testsupport::WriteTextFile(tree / "big.bin", testsupport::PatternBytes(700000, 3));
        ASSERT_TRUE(Run("mke2fs -q -F -t ext4 -b 1024 -L RAIDVOL -d " + Q(tree) + " " + Q(Old()) + " 8M"));
        // The set after one disk dropped out: a new file written without it.
        fs::copy_file(Old(), New());
        testsupport::WriteTextFile(dir_ / "new.bin", testsupport::PatternBytes(1500000, 11));
        ASSERT_TRUE(Run("debugfs -w -R " + Q("write " + (dir_ / "new.bin").string() + " /new.bin") + " " + Q(New())));
        ASSERT_EQ(Cat(New(), "/new.bin"), testsupport::ReadTextFile(dir_ / "new.bin"));
    }
    fs::path Old() const { return dir_ / "old.img"; }
    fs::path New() const { return dir_ / "new.img"; }
    static std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
    static bool Run(const std::string& command) { return testsupport::RunCommand(command + " >/dev/null").status == 0; }
    static std::string Cat(const fs::path& image, const std::string& file) {
        return testsupport::RunCommand("debugfs -R " + ShellQuote("cat " + file) + " " + Q(image) + " 2>/dev/null").output;
    }
    static std::string Examine(const fs::path& member) {
        const testsupport::CommandResult r = testsupport::RunCommand("mdadm --examine " + Q(member) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    testsupport::ScratchDir dir_;
};

TEST_F(CurrentMembers, AMemberThatDroppedOutIsLeftOutWhateverTheOrder) {
    struct Case {
        int level;
        int disks;
        int stale;
    };
    const Case cases[] = {{1, 2, 0}, {5, 3, 1}};
    const std::vector<uint8_t> current = testsupport::ReadFileBytes(New());
    for (const Case& c : cases) {
        const std::string tag = "r" + std::to_string(c.level);
        SCOPED_TRACE(tag);
        const std::vector<fs::path> old = mdtest::WriteMembers(Old(), dir_.path(), tag + "-old", {c.level, c.disks, 10, {}});
        const std::vector<fs::path> now =
            mdtest::WriteMembers(New(), dir_.path(), tag + "-new", {c.level, c.disks, 30, {c.stale}});
        ASSERT_EQ(old.size(), static_cast<size_t>(c.disks));
        ASSERT_EQ(now.size(), static_cast<size_t>(c.disks));
        // md's own tool reads both generations as md wrote them.
        const size_t other = c.stale == 0 ? 1 : 0;
        EXPECT_NE(Examine(old[static_cast<size_t>(c.stale)]).find("Events : 10"), std::string::npos);
        const std::string examined = Examine(now[other]);
        EXPECT_NE(examined.find("Events : 30"), std::string::npos) << examined;
        EXPECT_NE(examined.find("faulty removed"), std::string::npos) << examined;

        // The old set whole reads as the old image (the writer's own check).
        {
            raidtest::Scan scan(old);
            TRaidDevice* device = scan.Only();
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->RaidState, kRaidOk);
            EXPECT_TRUE(raidtest::ReadSet(*device, current.size()) == testsupport::ReadFileBytes(Old()));
        }
        std::vector<fs::path> members;
        for (size_t i = 0; i < now.size(); ++i)
            if (static_cast<int>(i) != c.stale) members.push_back(now[i]);
        for (const bool staleFirst : {true, false}) {
            SCOPED_TRACE(staleFirst ? "stale disk first" : "stale disk last");
            std::vector<fs::path> files = members;
            files.insert(staleFirst ? files.begin() : files.end(), old[static_cast<size_t>(c.stale)]);
            raidtest::Scan scan(files);
            TRaidDevice* device = scan.Only();
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->RaidState, kRaidRecoverable);
            EXPECT_EQ(device->Info.Members[static_cast<size_t>(c.stale)].Storage, nullptr);
            const std::vector<uint8_t> read = raidtest::ReadSet(*device, current.size());
            ASSERT_TRUE(read == current) << "the set does not read as the current image";
            const fs::path assembled = dir_ / (tag + "-assembled.img");
            testsupport::WriteFileBytes(assembled, read);
            EXPECT_EQ(Cat(assembled, "/new.bin"), Cat(New(), "/new.bin"));
            EXPECT_EQ(Cat(assembled, "/big.bin"), testsupport::PatternBytes(700000, 3));
        }
    }
}

// What a member holds is the set's: no member disk offers it as a volume or
// a lost partition, neither a 0.90 member the set is read from (a mirror's
// copy fits the disk; a FAT boot sector opens member 0 of a RAID 5) nor a
// member of a 1.2 set this system does not read, whose volume runs past the
// member's end.
TEST_F(CurrentMembers, MemberDisksOfferNoVolumeOfTheirSet) {
    REQUIRE_TOOL("mkfs.fat");
    const fs::path fat = dir_ / "fat.img";
    ASSERT_TRUE(Run("mkfs.fat -C " + Q(fat) + " 8192"));
    struct Case {
        int level;
        int disks;
        bool v12;
        bool onFat;
    };
    for (const Case& c : {Case{1, 2, false, false}, Case{5, 3, false, false}, Case{5, 3, true, false},
                          Case{1, 2, false, true}, Case{5, 3, false, true}}) {
        const std::string tag = "m" + std::to_string(c.level) + (c.v12 ? "-12" : "-90") + (c.onFat ? "-fat" : "-ext");
        SCOPED_TRACE(tag);
        mdtest::MdSet set{c.level, c.disks, 10, {}};
        set.v12 = c.v12;
        const std::vector<fs::path> files = mdtest::WriteMembers(c.onFat ? fat : New(), dir_.path(), tag, set);
        ASSERT_EQ(files.size(), static_cast<size_t>(c.disks));
        if (c.v12) {
            const std::string examined = Examine(files[0]);
            EXPECT_NE(examined.find("Version : 1.2"), std::string::npos) << examined;
            EXPECT_NE(examined.find("- correct"), std::string::npos) << examined;
        }
        raidtest::Scan scan(files);
        EXPECT_EQ(scan.raid->Count(), c.v12 ? 0 : 1);
        for (int32_t d = 0; d < scan.disks.Count(); ++d) {
            auto* disk = dynamic_cast<TStorageWithPartitions*>(scan.disks.Device(d));
            ASSERT_NE(disk, nullptr);
            for (const TPartitionInformation& p : storagetest::Listed(*disk))
                ADD_FAILURE() << "disk " << d << " offers a volume at " << p.Start << " of " << p.Size << " sectors";
        }
    }
}

// md's usual layout: one partition per disk, of the Linux RAID type or, as
// mirrored /boot partitions often are, of the Linux data type, which md
// assembles by the superblock alike. Running to the disk's end at sector 63,
// the disk's own tail holds no superblock; at 1 MiB the partition's
// superblock lies where a whole-disk member's would, and the disk's table,
// holding the partition that ends there, says it is the partition's. Either
// way the set reads as the image written onto it, judged by debugfs; the
// member partition offers nothing of its own (a FAT boot sector opens member
// 0 of a RAID 5, the rest of that volume lies on the others), and an ext4
// partition beside it is offered as before.
TEST_F(CurrentMembers, SetsOnPartitionsReadAsTheirImage) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("mkfs.fat");
    const fs::path fat = dir_ / "fat.img";
    ASSERT_TRUE(Run("mkfs.fat -C " + Q(fat) + " 8192"));
    const fs::path beside = dir_ / "beside.img";
    ASSERT_TRUE(Run("mke2fs -q -F -t ext4 -L BESIDE " + Q(beside) + " 1M"));
    struct Case {
        int level;
        int disks;
        int64_t start;
        bool gpt;
        const char* type;
        bool besideExt4;
        bool onFat;
    };
    const Case cases[] = {
        {5, 3, 63, false, "fd", false, false},    {5, 3, 2048, false, "fd", false, false},
        {1, 2, 2048, false, "fd", false, false},  {5, 3, 2048, true, "fd00", false, false},
        {1, 2, 2048, false, "83", true, false},   {5, 3, 2048, true, "8300", true, false},
        {5, 3, 2048, false, "83", true, true},
    };
    for (const Case& c : cases) {
        const std::string tag = "p" + std::to_string(c.level) + "-" + std::to_string(c.start) + "-" + c.type +
                                (c.gpt ? "-gpt" : "-mbr") + (c.onFat ? "-fat" : "");
        SCOPED_TRACE(tag);
        const fs::path image = c.onFat ? fat : New();
        const std::vector<uint8_t> current = testsupport::ReadFileBytes(image);
        const std::vector<fs::path> members = mdtest::WriteMembers(image, dir_.path(), tag, {c.level, c.disks, 10, {}});
        ASSERT_EQ(members.size(), static_cast<size_t>(c.disks));
        const int64_t besideSectors = c.besideExt4 ? static_cast<int64_t>(fs::file_size(beside) / 512) : 0;
        std::vector<fs::path> disks;
        int64_t besideAt = 0;
        for (const fs::path& member : members) {
            const fs::path disk = dir_ / (member.stem().string() + "-disk.img");
            const int64_t sectors = static_cast<int64_t>(fs::file_size(member) / 512);
            besideAt = c.start + sectors;
            // GPT keeps its backup table past the partitions.
            const int64_t tail = c.gpt ? 34 : 0;
            ASSERT_TRUE(Run("truncate -s " + std::to_string((besideAt + besideSectors + tail) * 512) + " " + Q(disk)));
            const std::string range = std::to_string(c.start) + ":" + std::to_string(besideAt - 1);
            const std::string second = std::to_string(besideAt) + ":" + std::to_string(besideAt + besideSectors - 1);
            ASSERT_TRUE(Run(c.gpt ? "sgdisk -a 1 -n 1:" + range + " -t 1:" + c.type +
                                        (c.besideExt4 ? " -n 2:" + second + " -t 2:8300 " : " ") + Q(disk)
                                  : "printf 'label: dos\\nstart=" + std::to_string(c.start) + ", size=" +
                                        std::to_string(sectors) + ", type=" + c.type + "\\n" +
                                        (c.besideExt4 ? "start=" + std::to_string(besideAt) + ", size=" +
                                                            std::to_string(besideSectors) + ", type=83\\n"
                                                      : "") +
                                        "' | sfdisk -q " + Q(disk)));
            ASSERT_TRUE(Run("dd if=" + Q(member) + " of=" + Q(disk) + " bs=512 seek=" + std::to_string(c.start) +
                            " conv=notrunc status=none"));
            if (c.besideExt4) {
                ASSERT_TRUE(Run("dd if=" + Q(beside) + " of=" + Q(disk) + " bs=512 seek=" + std::to_string(besideAt) +
                                " conv=notrunc status=none"));
            }
            // What the partition holds is md's own member.
            const std::string examined = Examine(member);
            EXPECT_NE(examined.find("- correct"), std::string::npos) << examined;
            disks.push_back(disk);
        }
        raidtest::Scan scan(disks);
        TRaidDevice* device = scan.Only();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->RaidState, kRaidOk);
        for (const TRaidMember& m : device->Info.Members)
            EXPECT_NE(dynamic_cast<TPartition*>(m.Storage), nullptr) << "a member is not the partition";
        const std::vector<uint8_t> read = raidtest::ReadSet(*device, current.size());
        ASSERT_TRUE(read == current) << "the set does not read as its image";
        if (!c.onFat) {
            const fs::path assembled = dir_ / (tag + "-assembled.img");
            testsupport::WriteFileBytes(assembled, read);
            EXPECT_EQ(Cat(assembled, "/new.bin"), Cat(New(), "/new.bin"));
        }
        // The member disks list their partitions: the member as the set's,
        // hidden, with nothing detected on it; the ext4 beside it offered.
        for (int32_t d = 0; d < scan.disks.Count(); ++d) {
            auto* disk = dynamic_cast<TStorageWithPartitions*>(scan.disks.Device(d));
            ASSERT_NE(disk, nullptr);
            const auto listed = storagetest::Listed(*disk);
            ASSERT_EQ(listed.size(), c.besideExt4 ? 2u : 1u) << "disk " << d;
            EXPECT_EQ(listed[0].Start, c.start);
            const TPartition* member = listed[0].Partition;
            EXPECT_EQ(member->SetPart, TSetPart::LinuxRaid);
            EXPECT_TRUE(member->Hidden);
            EXPECT_EQ(member->FileSystemKind, "") << "disk " << d;
            EXPECT_TRUE(member->VolumeLabel.empty()) << "disk " << d;
            if (!c.besideExt4) continue;
            const TPartition* ext4 = listed[1].Partition;
            EXPECT_EQ(listed[1].Start, besideAt);
            EXPECT_EQ(ext4->SetPart, TSetPart::None);
            EXPECT_FALSE(ext4->Hidden);
            EXPECT_EQ(ext4->FileSystemKind, "ext4");
            EXPECT_TRUE(ext4->VolumeLabel == u"BESIDE");
        }
    }
}

// Sets md assembles: a member one event behind the others (a power cut
// while md wrote the superblocks) is current; a mirror of three reads from
// any one current disk, also from the one that went on after the other two
// dropped out. Each reads as its image, judged by debugfs.
TEST_F(CurrentMembers, SetsMdAssemblesAreRead) {
    struct Case {
        const char* name;
        mdtest::MdSet set;
        std::vector<int> given;  // the member files scanned
        uint8_t state;
    };
    const Case cases[] = {
        {"raid0 member one behind", {0, 4, 12, {}, {2}}, {0, 1, 2, 3}, kRaidOk},
        {"raid0 member one behind, named by an older boot", {0, 4, 12, {}, {1}, true}, {0, 1, 2, 3}, kRaidOk},
        {"raid5 member one behind", {5, 3, 12, {}, {0}}, {0, 1, 2}, kRaidOk},
        {"mirror of three from disk 2", {1, 3, 10, {}}, {2}, kRaidRecoverable},
        {"mirror of three, disks 0 and 1 out", {1, 3, 30, {0, 1}}, {2}, kRaidRecoverable},
    };
    const std::vector<uint8_t> current = testsupport::ReadFileBytes(New());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "a" + std::to_string(&c - cases);
        const std::vector<fs::path> members = mdtest::WriteMembers(New(), dir_.path(), tag, c.set);
        ASSERT_EQ(members.size(), static_cast<size_t>(c.set.disks));
        for (int behind : c.set.behind) {
            const std::string examined = Examine(members[static_cast<size_t>(behind)]);
            EXPECT_NE(examined.find("Events : " + std::to_string(c.set.events - 1)), std::string::npos) << examined;
            EXPECT_NE(examined.find("- correct"), std::string::npos) << examined;
            // md's tool shows the member as that older boot saw it.
            const std::string device = c.set.behindRenamed ? "8 +" + std::to_string(16 * behind + 1)
                                                           : "7 +" + std::to_string(behind);
            const std::regex own("this +" + std::to_string(behind) + " +" + device + " +" + std::to_string(behind) +
                                 " +active sync");
            EXPECT_TRUE(std::regex_search(examined, own)) << examined;
        }
        std::vector<fs::path> files;
        for (int i : c.given) files.push_back(members[static_cast<size_t>(i)]);
        raidtest::Scan scan(files);
        TRaidDevice* device = scan.Only();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Info.DiskCount, c.set.disks);
        EXPECT_EQ(device->RaidState, c.state);
        const std::vector<uint8_t> read = raidtest::ReadSet(*device, current.size());
        ASSERT_TRUE(read == current) << "the set does not read as its image";
        const fs::path assembled = dir_ / (tag + "-assembled.img");
        testsupport::WriteFileBytes(assembled, read);
        EXPECT_EQ(Cat(assembled, "/new.bin"), Cat(New(), "/new.bin"));
    }
}

}  // namespace
