// Partitions as users know them, judged by blkid and sgdisk on a disk those
// tools' siblings made: the volume label, else the GPT name, else "Partition
// N" by the place on the disk; the file system's kind; the disk order; and on
// a made-up machine without udev, the mount paths and the user's common
// folders as folders of the partitions they lie on.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "marlow/devices/common_folder.h"
#include "marlow/devices/drive_names.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/fs/hfs_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

std::string Tool(const std::string& command) {
    const auto r = testsupport::RunCommand(command);
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The kind as blkid tells it, in the words the drive list uses.
std::string BlkidKind(const fs::path& disk, int64_t start) {
    const std::string type = Blkid(disk, start, "TYPE");
    if (type == "vfat") return Blkid(disk, start, "VERSION");  // FAT12/FAT16/FAT32
    if (type == "exfat") return "exFAT";
    if (type == "ntfs") return "NTFS";
    if (type == "hfsplus") return "HFS+";
    if (type == "hfs") return "HFS";
    return type;  // ext2, ext3, ext4, swap
}

std::vector<TPartition*> Volumes(TDevice& device) {
    std::vector<TPartition*> out;
    for (TPartition* p : PartitionsInDiskOrder(device))
        if (p->Info.Kind != kPartUnallocated) out.push_back(p);
    return out;
}

TEST(DriveNames, LabelThenGptNameThenPlaceAndTheKindAsBlkidSeesIt) {
    const fs::path disk = BuildNamedDisk();
    ASSERT_FALSE(disk.empty());
    auto manager = MakeManager();
    TStorageWithPartitions* device = OpenByPath(*manager, disk);
    ASSERT_NE(device, nullptr);
    const auto entries = SgdiskEntries(disk);
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<TPartition*> volumes = Volumes(*device);
    ASSERT_EQ(volumes.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [start, gptName] = entries[i];
        SCOPED_TRACE("volume at " + std::to_string(start));
        EXPECT_EQ(volumes[i]->Info.Start, start);
        std::string expected = Blkid(disk, start, "LABEL");
        if (expected.empty()) expected = gptName;
        if (expected.empty()) expected = "Partition " + std::to_string(i + 1);
        std::u16string name;
        manager->GetPartitionName(volumes[i], false, name);
        EXPECT_EQ(WideToUtf8(name), expected);
        EXPECT_EQ(DriveFileSystemText(volumes[i]), BlkidKind(disk, start));
    }
    // The fixture covers each rule: a label over a GPT name, a GPT name alone,
    // neither, and a FAT volume whose boot sector says "NO NAME".
    std::vector<std::string> names;
    for (TPartition* p : volumes) {
        std::u16string n;
        manager->GetPartitionName(p, false, n);
        names.push_back(WideToUtf8(n));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"EFI stuff", "Partition 2", "home", "exchange"}));
}

// The label as blkid reads it; blkid gives a plain HFS name's Mac Roman
// bytes as they stand, which iconv turns into UTF-8.
std::string BlkidLabel(const fs::path& disk, int64_t start) {
    if (Blkid(disk, start, "TYPE") != "hfs") return Blkid(disk, start, "LABEL");
    return Tool("blkid -p -O " + std::to_string(start * 512) + " -s LABEL -o value " +
                testsupport::ShellQuote(disk.string()) + " 2>/dev/null | iconv -f MACINTOSH -t UTF-8");
}

// exFAT keeps its label in a root-directory entry, HFS+ as the root folder's
// name in the catalog and plain HFS in its master directory block: each wins
// over the GPT name, and an exFAT volume made without a label falls back to it.
TEST(DriveNames, ExfatAndHfsLabelsAsBlkidReadsThem) {
    for (const char* tool : {"mkfs.exfat", "xorriso", "sgdisk", "hformat", "iconv"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path src = dir.path() / "src", iso = dir.path() / "x.iso", hfs = dir.path() / "hfs.img";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "a.txt", "a\n");
    // xorriso names the HFS+ volume by the volume ID.
    ASSERT_EQ(testsupport::RunCommand("xorriso -as mkisofs -hfsplus -V 'Photos 2026' -o " +
                                      testsupport::ShellQuote(iso.string()) + " " +
                                      testsupport::ShellQuote(src.string()) + " 2>/dev/null")
                  .status,
              0);
    ASSERT_TRUE(hfstest::CarveApplePartition(iso, "Apple_HFS", hfs));
    const fs::path disk = dir.path() / "disk.img";
    const std::string d = testsupport::ShellQuote(disk.string()), e = testsupport::ShellQuote((dir.path() / "e").string());
    const std::string script =
        "set -e; truncate -s 40M " + d + "; sgdisk -n 1:2048:+12M -c 1:gpt-exfat -n 2:0:+12M -c 2:gpt-plain " +
        "-n 3:0:+4M -c 3:gpt-hfs -n 4:0:+2M -c 4:gpt-oldhfs " + d + " >/dev/null; " +
        "truncate -s 12M " + e + "; mkfs.exfat -L 'Cam Card ä' " + e + " >/dev/null; " +
        "dd if=" + e + " of=" + d + " bs=512 seek=2048 conv=notrunc status=none; rm " + e + "; " +
        "truncate -s 12M " + e + "; mkfs.exfat " + e + " >/dev/null; " +
        "dd if=" + e + " of=" + d + " bs=512 seek=26624 conv=notrunc status=none; " +
        "dd if=" + testsupport::ShellQuote(hfs.string()) + " of=" + d + " bs=512 seek=51200 conv=notrunc status=none; " +
        // A plain HFS volume named in Mac Roman: 0x8E is e with an acute accent.
        "rm " + e + "; truncate -s 2M " + e + "; HOME=" + testsupport::ShellQuote(dir.path().string()) +
        " hformat -l \"$(printf 'Old Disk \\216')\" " + e + " >/dev/null; " +
        "dd if=" + e + " of=" + d + " bs=512 seek=59392 conv=notrunc status=none";
    ASSERT_EQ(testsupport::RunCommand(script).status, 0);
    const auto entries = SgdiskEntries(disk);
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_EQ(entries[2].first, 51200);
    ASSERT_EQ(entries[3].first, 59392);

    auto manager = MakeManager();
    TStorageWithPartitions* device = OpenByPath(*manager, disk);
    ASSERT_NE(device, nullptr);
    const std::vector<TPartition*> volumes = Volumes(*device);
    ASSERT_EQ(volumes.size(), 4u);
    std::vector<std::string> names;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const auto& [start, gptName] = entries[i];
        SCOPED_TRACE("volume at " + std::to_string(start));
        std::string expected = BlkidLabel(disk, start);
        if (expected.empty()) expected = gptName;
        std::u16string name;
        manager->GetPartitionName(volumes[i], false, name);
        EXPECT_EQ(WideToUtf8(name), expected);
        EXPECT_EQ(DriveFileSystemText(volumes[i]), BlkidKind(disk, start));
        names.push_back(WideToUtf8(name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Cam Card ä", "gpt-plain", "Photos 2026", "Old Disk é"}));
}

TEST(DriveNames, MountPathsAndCommonFoldersOfAMachineWithoutUdev) {
    const fs::path disk = BuildNamedDisk();
    ASSERT_FALSE(disk.empty());
    testsupport::ScratchDir root;
    MakeNamedMachine(root.path(), disk);
    ASSERT_FALSE(fs::exists(root.path() / "run/udev"));
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    manager.SetDiskScanRoot(root.path());
    manager.LeaveOutFloppies();
    manager.SetCommonPlaces(UserCommonPlaces(root.path(), "/home/tester", ""));
    manager.Rescan();
    ASSERT_EQ(manager.DeviceCount(), 1);
    const std::vector<TPartition*> volumes = Volumes(*manager.Device(0));
    ASSERT_EQ(volumes.size(), 4u);
    const auto name = [&manager](TStorage* s, bool shortForm) {
        std::u16string n;
        manager.GetPartitionName(s, shortForm, n);
        return WideToUtf8(n);
    };
    EXPECT_EQ(name(volumes[0], false), "EFI stuff (/home/tester/My Papers)");
    EXPECT_EQ(name(volumes[1], false), "Partition 2 (/)");
    EXPECT_EQ(name(volumes[2], false), "home (/home/tester)");
    EXPECT_EQ(name(volumes[2], true), "home");
    EXPECT_EQ(name(volumes[3], false), "exchange");

    struct Expected {
        const char* caption;
        const char* path;
        TPartition* partition;
        const char* folder;
    };
    const Expected expected[] = {
        {"Home", "/home/tester", volumes[2], "\\"},
        {"Desktop", "/home/tester/Desktop", volumes[2], "\\Desktop"},
        {"Documents", "/home/tester/My Papers", volumes[0], "\\"},
    };
    ASSERT_EQ(manager.CommonFolderCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].caption);
        TCommonFolder* folder = manager.CommonFolder(i);
        EXPECT_EQ(folder->Caption, expected[i].caption);
        EXPECT_EQ(folder->GivenPath, expected[i].path);
        EXPECT_EQ(folder->FolderPartition, expected[i].partition);
        EXPECT_EQ(folder->FolderPath, expected[i].folder);
    }
    // The documents folder reads as the FAT volume's root.
    TStorage* papers = manager.CommonFolder(2)->FolderPartition;
    ASSERT_TRUE(manager.OpenFileSystem(papers, false, 18));
    const auto listed = ListThroughManager(manager, papers);
    EXPECT_EQ(listed.count("notes.txt"), 1u);
    // A disk search replaces the partitions; the folders follow them.
    manager.Rescan();
    EXPECT_EQ(manager.CommonFolder(0)->FolderPartition, Volumes(*manager.Device(0))[2]);
}

TEST(DriveNames, UserDirsValues) {
    const std::string file =
        "# XDG_DESKTOP_DIR=\"$HOME/commented\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "  XDG_DOCUMENTS_DIR=\"/data/docs/\"\n"
        "XDG_MUSIC_DIR=\"$HOME\"\n"
        "XDG_VIDEOS_DIR=\"videos\"\n"
        "XDG_PICTURES_DIR=$HOME/unquoted\n";
    const std::pair<const char*, const char*> rows[] = {
        {"XDG_DESKTOP_DIR", "/home/u/Schreibtisch"}, {"XDG_DOCUMENTS_DIR", "/data/docs"},
        {"XDG_MUSIC_DIR", "/home/u"},                {"XDG_VIDEOS_DIR", ""},
        {"XDG_PICTURES_DIR", ""},                    {"XDG_TEMPLATES_DIR", ""},
    };
    for (const auto& [key, value] : rows) EXPECT_EQ(UserDirValue(file, key, "/home/u"), value) << key;
}

}  // namespace
