/*
 * Builds the disk images and the made-up machine for the device manager's tests, and gives two
 * separate views of the volumes on them. One view goes through TDeviceManager: a manager is made,
 * an image opened by path, a volume opened by its first sector, and its records are then listed
 * and read. The other comes from command-line tools such as blkid, sgdisk, fls and icat, so that
 * tests can compare the two. Volumes are addressed by first sector in units of 512 bytes. Several
 * helpers record a test failure and still return, so callers check for null or empty results.
 */
#include "tests/marlow/devices/device_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "marlow/devices/device_streams.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/base/wide_text.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace devicetest {

namespace {

// The root is depth 0. A folder 32 levels down is still opened; one at level 33 is listed as an
// entry, but its contents are not.
constexpr int kWalkDepthCap = 32;
constexpr uint8_t kModeByType = 18;

// Adds everything below `folder` to `out`. The folder is spelled with backslashes for the manager
// and the prefix with slashes for the keys: "\docs" goes with "docs/". A folder for which
// FindFirst answers -1 adds nothing and raises no failure.
void Walk(TDeviceManager& manager, TStorage* partition, const std::u16string& folder, const std::string& prefix,
          int depth, std::map<std::string, TFileRecord>& out) {
    if (depth > kWalkDepthCap) return;
    TFileRecord record;
    const int32_t h = manager.FindFirst(partition, folder, record);
    if (h == -1) return;
    std::vector<TFileRecord> children;
    do {
        if (!IsDotEntry(record)) children.push_back(record);
    } while (manager.FindNext(h, record));
    // The children are gathered and the search closed before going deeper, so the walk holds one
    // find handle at a time, however deep the tree is.
    manager.FindClose(h);
    for (const TFileRecord& child : children) {
        const std::string path = prefix + Utf8Name(child);
        out[path] = child;
        // A link to a folder is listed but not entered, which keeps the walk out of loops. The
        // root is already a backslash, so a second one is added only below it.
        if ((child.Attributes & kAttrDirectory) && !(child.Attributes & kAttrLink))
            Walk(manager, partition, (folder == u"\\" ? folder : folder + u"\\") + RecordName(child), path + "/",
                 depth + 1, out);
    }
}

// Returns the output without its trailing newlines. The exit status is not looked at, so a command
// that fails without output gives an empty string.
std::string Tool(const std::string& command) {
    std::string out = RunCommand(command).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

std::string Utf8Name(const TFileRecord& record) { return WideToUtf8(RecordName(record)); }

std::string Blkid(const fs::path& disk, int64_t start, const char* tag) {
    // blkid takes the offset in bytes: sector 2048 becomes 1048576. With -p it probes the volume
    // itself and does not answer from its cache.
    return Tool("blkid -p -O " + std::to_string(start * 512) + " -s " + tag + " -o value " +
                ShellQuote(disk.string()) + " 2>/dev/null");
}

std::vector<std::pair<int64_t, std::string>> SgdiskEntries(const fs::path& disk) {
    std::istringstream in(Tool("sgdisk -p " + ShellQuote(disk.string())));
    std::vector<std::pair<int64_t, std::string>> entries;
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Number", 0) == 0) {
            table = true;
            continue;
        }
        std::istringstream f(line);
        int number = 0;
        int64_t first = 0, last = 0;
        std::string size, unit, code;
        // Lines before the "Number" heading and lines that do not parse are passed over. The size
        // takes two words, so "1 2048 34815 16.0 MiB 0700 my data" yields first sector 2048 and,
        // from the rest of the line, the name "my data".
        if (!table || !(f >> number >> first >> last >> size >> unit >> code)) continue;
        std::string name;
        std::getline(f, name);
        // For an entry without a name the search gives npos, and erase then clears whatever is
        // left.
        name.erase(0, name.find_first_not_of(' '));
        entries.emplace_back(first, name);
    }
    // sgdisk lists by entry number; sorting the pairs puts them in order of first sector.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool BuildDisk(int many, FourVolumeDisk& out) {
    for (const char* tool : {"sgdisk", "mke2fs", "mkfs.fat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "mkntfs",
                             "ntfs-3g", "sfdisk", "mmls", "fls", "icat"})
        if (!testsupport::RequireTool(tool)) return false;
    out.dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/four_volume_disk.sh",
                                              "device-disks", std::to_string(many), "the four-volume disk");
    if (out.dir.empty()) return false;
    out.disk = out.dir / "disk.img";
    std::ifstream starts(out.dir / "starts");
    // The sectors are read in file order into the places that the Volume values index, so the two
    // orders must agree.
    for (int64_t& s : out.starts) starts >> s;
    return true;
}

fs::path BuildNamedDisk() {
    for (const char* tool : {"sgdisk", "mke2fs", "mkfs.fat", "mcopy", "mkfs.exfat", "blkid"})
        if (!testsupport::RequireTool(tool)) return {};
    const fs::path dir = testsupport::BuildCachedFixture(
        fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/named_disk.sh", "named-disk", "", "the named disk");
    return dir.empty() ? fs::path() : dir / "disk.img";
}

// Lays out the parts of /sys, /dev and /proc for the disk. root has to be fresh, because
// create_symlink throws when the link already exists.
void MakeNamedMachine(const fs::path& root, const fs::path& disk) {
    const fs::path block = root / "sys/block/vda";
    fs::create_directories(block / "device");
    // The kernel gives this size in 512-byte sectors, whatever the disk's own sector size.
    testsupport::WriteTextFile(block / "size", std::to_string(fs::file_size(disk) / 512) + "\n");
    testsupport::WriteTextFile(block / "dev", "254:0\n");
    testsupport::WriteTextFile(block / "removable", "0\n");
    // Entry number and first sector, as sgdisk wrote them.
    const std::pair<int, int64_t> parts[] = {{1, 40960}, {2, 2048}, {3, 34816}, {4, 57344}};
    // Each partition's device number is 254 with its entry number, so entry 3 is 254:3. The
    // mountinfo lines below name the volumes by the same pairs; entry 4 is not mounted.
    for (const auto& [number, start] : parts) {
        const fs::path part = block / ("vda" + std::to_string(number));
        fs::create_directories(part);
        testsupport::WriteTextFile(part / "partition", std::to_string(number) + "\n");
        testsupport::WriteTextFile(part / "start", std::to_string(start) + "\n");
        testsupport::WriteTextFile(part / "dev", "254:" + std::to_string(number) + "\n");
    }
    fs::create_directories(root / "dev");
    fs::create_symlink(disk, root / "dev/vda");
    // In the mountinfo text that follows, \040 is the kernel's escape for a space, so the third
    // mount point is "/home/tester/My Papers". The tmpfs line has a device number that belongs to
    // no partition here.
    fs::create_directories(root / "proc/self");
    // No device nodes for the partitions: the numbers alone tie them.
    testsupport::WriteTextFile(root / "proc/self/mountinfo",
                               "20 1 254:3 / / rw,relatime - ext2 /dev/vda3 rw\n"
                               "21 20 254:1 / /home/tester rw,relatime - ext4 /dev/vda1 rw\n"
                               "22 21 254:2 / /home/tester/My\\040Papers rw - vfat /dev/vda2 rw\n"
                               "23 20 0:5 / /tmp rw - tmpfs tmpfs rw\n");
    for (const char* folder : {"Desktop", "My Papers", ".config"}) fs::create_directories(root / "home/tester" / folder);
    // By the convention of xdg-user-dirs, an entry that names the home itself, as the music one
    // does, means that there is no such folder.
    testsupport::WriteTextFile(root / "home/tester/.config/user-dirs.dirs",
                               "# written by xdg-user-dirs-update\n"
                               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                               "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n"
                               "XDG_MUSIC_DIR=\"$HOME\"\n");
}

std::unique_ptr<TDeviceManager> MakeManager() {
    auto manager = std::make_unique<TDeviceManager>([](int32_t, const std::string&) { return true; });
    // This folder is shared by every manager made here and must stay empty, or its contents would
    // be taken for host disks.
    const fs::path empty = fs::path(QUARNELL_TEST_SCRATCH) / "no-host-disks";
    fs::create_directories(empty);
    manager->SetDiskScanRoot(empty);
    manager->LeaveOutFloppies();
    return manager;
}

TStorageWithPartitions* OpenByPath(TDeviceManager& manager, const fs::path& path) {
    // The cast gives null for a device that holds no partitions, so callers check the result.
    return dynamic_cast<TStorageWithPartitions*>(manager.FindDevice(Utf8ToWide(path.string())));
}

TPartition* PartitionAt(TStorageWithPartitions& device, int64_t start) {
    // The list also has entries for unallocated space; a sector where only such an entry starts
    // gives null.
    for (const TPartitionInformation& p : device.Partitions)
        if (p.Start == start && p.Kind != kPartUnallocated) return p.Partition;
    return nullptr;
}

TPartition* OpenVolume(TDeviceManager& manager, TStorageWithPartitions& device, int64_t start) {
    TPartition* partition = PartitionAt(device, start);
    EXPECT_NE(partition, nullptr) << "no partition at " << start;
    if (partition == nullptr) return nullptr;
    // A volume that does not open marks the test as failed, but its partition is returned all the
    // same, so a result other than null does not prove that a reader is there.
    EXPECT_TRUE(manager.OpenFileSystem(partition, false, kModeByType)) << "volume at " << start;
    return partition;
}

std::map<std::string, TFileRecord> ListThroughManager(TDeviceManager& manager, TStorage* partition) {
    std::map<std::string, TFileRecord> out;
    Walk(manager, partition, u"\\", "", 0, out);
    return out;
}

std::string ReadThroughManager(TDeviceManager& manager, const TFileRecord& record) {
    // The stream that CreateFromItem returns belongs to the caller, and the unique_ptr frees it.
    std::unique_ptr<TBlockFileStream> stream(TBlockFileStream::CreateFromItem(record, manager));
    std::string data(static_cast<size_t>(stream->GetSize()), '\0');
    const int64_t got = stream->Read(data.data(), stream->GetSize());
    return got == stream->GetSize() ? data : "<short>";
}

std::map<std::string, std::string> FlsAllocated(const fs::path& image, int64_t start) {
    // -u leaves out deleted entries, -r goes through all folders, and -p prints full paths.
    const auto r = RunCommand("fls -r -p -u -o " + std::to_string(start) + " " + ShellQuote(image.string()));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        const size_t space = line.find(' ');
        if (tab == std::string::npos || space == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.find('$') != std::string::npos || path.find("(Volume Label Entry)") != std::string::npos) continue;
        // The address stands between the first space and the tab: "r/r 12:", a tab and
        // "docs/a.txt" give "12:", and dropping the colon leaves "12" for icat.
        std::string address = line.substr(space + 1, tab - space - 1);
        if (!address.empty() && address.back() == ':') address.pop_back();
        out[path] = address;
    }
    return out;
}

std::string Icat(const fs::path& image, int64_t start, const std::string& address) {
    const auto r = RunCommand("icat -o " + std::to_string(start) + " " + ShellQuote(image.string()) + " " + address);
    EXPECT_EQ(r.status, 0) << address;
    // The output is returned as it came, trailing newlines included, because it stands for the
    // file's exact bytes.
    return r.output;
}

}  // namespace devicetest
