/*
 * Prepares what window tests run on: cached disk images, and a root directory laid out like a
 * Linux machine's sys, dev and proc trees. BuildDriveDisks fills in the image paths, which a test
 * can then hand to MakeMachine as disks.
 */
#include "tests/marlow/app/drive_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace marlowtest {

bool BuildDriveDisks(DriveDisks& out) {
    for (const char* tool : {"sgdisk", "sfdisk", "mke2fs", "mkfs.fat", "mcopy", "mkntfs", "blkid"})
        if (!testsupport::RequireTool(tool)) return false;
    out.dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/drive_disks.sh",
                                              "marlow-window-disks", "", "the window's test disks");
    if (out.dir.empty()) return false;
    out.gpt = out.dir / "gpt.img";
    out.mbr = out.dir / "mbr.img";
    std::ifstream starts(out.dir / "starts");
    // The array's order is the order of the numbers in the file, so the two must change together.
    for (int64_t& s : out.starts) starts >> s;
    return true;
}

void MakeMachine(const fs::path& root, const std::vector<std::pair<std::string, fs::path>>& disks) {
    fs::create_directories(root / "dev");
    fs::create_directories(root / "proc/self");
    // An empty mount table makes no disk look mounted.
    testsupport::WriteTextFile(root / "proc/self/mountinfo", "");
    int minor = 0;
    for (const auto& [name, image] : disks) {
        const fs::path block = root / "sys/block" / name;
        fs::create_directories(block / "device");
        std::error_code ec;
        // A disk without an image counts as 64 MiB, which the next line writes as 131072 sectors
        // of 512 bytes.
        const auto bytes = image.empty() ? 64u << 20 : fs::file_size(image, ec);
        testsupport::WriteTextFile(block / "size", std::to_string(bytes / 512) + "\n");
        testsupport::WriteTextFile(block / "dev", "8:" + std::to_string(minor) + "\n");
        testsupport::WriteTextFile(block / "removable", "0\n");
        // Linux gives each SCSI disk 16 minor numbers, so the disks become 8:0, 8:16, 8:32.
        minor += 16;
        if (!image.empty()) fs::create_symlink(image, root / "dev" / name);
    }
}

std::string ToolOutput(const std::string& command) {
    const auto r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

}  // namespace marlowtest
