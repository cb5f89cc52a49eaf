/*
 * Prepares a disk image with three volumes, opens each volume through a device manager, and parses
 * sleuthkit's listing of a volume into a map for tests to compare with. OpenSearchDisk comes
 * first, because it fills in the image path and the start of each volume that FlsBody needs. The
 * position of a volume in the arrays is its SearchVolume value, and it also picks the reader.
 * FlsBody runs fls on the image itself, so its result does not depend on the opened volumes.
 */
#include "tests/marlow/app/search_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "marlow/storage/storage_with_partitions.h"
#include "tests/marlow/app/drive_fixtures.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace marlowtest {

namespace {
constexpr uint8_t kReaderByCode = 21;
// The reader that lists deleted entries too ("Open as" the recovering reader).
constexpr uint8_t kDeletedReaders = 19;
}  // namespace

// The tools are checked before the script runs. The disk is filled step by step, so after a false
// answer it may be partly filled and is fit just for deleting.
bool OpenSearchDisk(SearchDisk& disk) {
    for (const char* tool : {"sgdisk", "mke2fs", "debugfs", "mkfs.fat", "mcopy", "mdel", "mkntfs", "ntfs-3g",
                             "setfattr", "getfattr", "fls", "fsstat", "ntfscat"})
        if (!testsupport::RequireTool(tool)) return false;
    disk.dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/search_disk.sh",
                                               "marlow-search-disk", "", "the search disk");
    if (disk.dir.empty()) return false;
    disk.disk = disk.dir / "disk.img";
    std::ifstream starts(disk.dir / "starts");
    // The file must list the three starts in SearchVolume's order, because the same index later
    // selects the volume and its reader.
    for (int64_t& s : disk.starts) starts >> s;
    disk.manager = devicetest::MakeManager();
    TStorageWithPartitions* device = devicetest::OpenByPath(*disk.manager, disk.disk);
    if (!device) {
        ADD_FAILURE() << "the search disk does not open";
        return false;
    }
    for (size_t i = 0; i < disk.starts.size(); ++i) {
        // As the window opens a volume: the reader by the file-system code;
        // FAT with the reader of deleted entries.
        const uint8_t mode = i == kSearchFat ? kDeletedReaders : kReaderByCode;
        disk.volumes[i] = devicetest::PartitionAt(*device, disk.starts[i]);
        if (!disk.volumes[i] || !disk.manager->OpenFileSystem(disk.volumes[i], false, mode)) {
            ADD_FAILURE() << "volume " << i << " does not open";
            return false;
        }
    }
    return true;
}

std::map<std::string, FlsEntry> FlsBody(const fs::path& image, int64_t start) {
    std::map<std::string, FlsEntry> out;
    // "-m /" asks for the body format with "/" in front of each path, "-r" goes into subfolders,
    // and "-o" gives the volume's start in sectors.
    std::istringstream lines(
        ToolOutput("fls -m / -r -o " + std::to_string(start) + " " + testsupport::ShellQuote(image.string())));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
        // Fields are split at "|": 1 is the path, 3 the mode, 6 the size and 7 to 10 the times. At
        // least 11 are needed before f[10] may be read, so shorter lines are skipped.
        if (f.size() < 11 || f[3].empty() || f[3][0] == 'v' || f[3][0] == 'V') continue;
        if (f[1].find("(Volume Label Entry)") != std::string::npos) continue;
        FlsEntry e;
        e.path = f[1];
        const std::string deletedMark = " (deleted)";
        // The mark is a suffix of the path field: "/a.txt (deleted)" is stored as "/a.txt" with
        // deleted set.
        if (e.path.ends_with(deletedMark)) {
            e.deleted = true;
            e.path.resize(e.path.size() - deletedMark.size());
        }
        e.folder = f[3][0] == 'd';
        e.size = std::stoll(f[6]);
        for (int i = 0; i < 4; ++i) e.times[i] = std::stoll(f[7 + i]);
        // The path without its mark is the key, so a later line with the same path replaces the
        // earlier one.
        out[e.path] = e;
    }
    return out;
}

}  // namespace marlowtest
