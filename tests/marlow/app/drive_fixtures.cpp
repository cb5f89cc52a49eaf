#include "tests/marlow/app/drive_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace marlowtest {

namespace {

std::string ScriptText(const fs::path& script) {
    std::ifstream in(script);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool BuildDriveDisks(DriveDisks& out) {
    for (const char* tool : {"sgdisk", "sfdisk", "mke2fs", "mkfs.fat", "mcopy", "mkntfs", "blkid"})
        if (!testsupport::RequireTool(tool)) return false;
    const fs::path script = fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/drive_disks.sh";
    const std::string key = std::to_string(std::hash<std::string>{}(ScriptText(script)));
    const fs::path cache = fs::path(QUARNELL_TEST_SCRATCH) / "marlow-window-disks";
    fs::create_directories(cache);
    out.dir = cache / key;
    out.gpt = out.dir / "gpt.img";
    out.mbr = out.dir / "mbr.img";
    const fs::path work = cache / (key + ".work");
    // One process builds, the others wait on the lock and find it made.
    const std::string build = "exec 9>" + ShellQuote((cache / "build.lock").string()) + "; flock 9; [ -s " +
                              ShellQuote((out.dir / "starts").string()) + " ] && exit 0; rm -rf " +
                              ShellQuote(work.string()) + " && bash " + ShellQuote(script.string()) + " " +
                              ShellQuote(work.string()) + " 2>&1 && mv " + ShellQuote(work.string()) + " " +
                              ShellQuote(out.dir.string());
    const auto r = RunCommand(build);
    std::ifstream starts(out.dir / "starts");
    for (int64_t& s : out.starts) starts >> s;
    if (r.status != 0 || !starts) {
        ADD_FAILURE() << "building the window's test disks failed\n" << r.output;
        return false;
    }
    return true;
}

void MakeMachine(const fs::path& root, const std::vector<std::pair<std::string, fs::path>>& disks) {
    fs::create_directories(root / "dev");
    fs::create_directories(root / "proc/self");
    testsupport::WriteTextFile(root / "proc/self/mountinfo", "");
    int minor = 0;
    for (const auto& [name, image] : disks) {
        const fs::path block = root / "sys/block" / name;
        fs::create_directories(block / "device");
        std::error_code ec;
        const auto bytes = image.empty() ? 64u << 20 : fs::file_size(image, ec);
        testsupport::WriteTextFile(block / "size", std::to_string(bytes / 512) + "\n");
        testsupport::WriteTextFile(block / "dev", "8:" + std::to_string(minor) + "\n");
        testsupport::WriteTextFile(block / "removable", "0\n");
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
