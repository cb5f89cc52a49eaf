// An Apple volume beside a tree read from Rock Ridge, when another volume of
// the image cannot be read: the Apple volume is still compared, and a Save
// As writes it as the image had it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"

using namespace hfsfixtures;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Breaks the tag checksum of the UDF file entry of the file `name` in the
// root, so that the UDF tree cannot be read.
void BreakUdfFileEntry(const fs::path& image, const std::string& name) {
    auto bytes = testsupport::ReadFileBytes(image);
    const std::string identifier = std::string(1, '\x08') + name;
    const auto at = std::search(bytes.begin(), bytes.end(), identifier.begin(), identifier.end());
    ASSERT_NE(at, bytes.end()) << name;
    // The identifier follows the 38 bytes of its record (no implementation
    // use), whose ICB names the entry's block at 24.
    const size_t record = size_t(at - bytes.begin()) - 38;
    const auto u32 = [&](size_t i) {
        return uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24;
    };
    const uint32_t block = u32(record + 24);
    bool broken = false;
    for (size_t sector = 0; sector + 1 < bytes.size() / 2048; ++sector) {
        const size_t o = sector * 2048;
        if (bytes[o] == 0x05 && bytes[o + 1] == 0x01 && u32(o + 12) == block) {
            bytes[o + 4] ^= 0xFF;
            broken = true;
        }
    }
    ASSERT_TRUE(broken) << name;
    testsupport::WriteFileBytes(image, bytes);
}

TEST(HfsBeside, TheAppleVolumeIsComparedWhateverAnotherTreeReported) {
    for (const char* tool : {"genisoimage", "hls", "hcopy"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "MacApp.txt", "mac\n");
    testsupport::WriteTextFile(src / "autorun.inf", "[autorun]\n");
    testsupport::WriteTextFile(src / "readme.txt", "read\n");
    const fs::path image = dir / "src.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -udf -hfs -hide MacApp.txt -hide-hfs autorun.inf -o " +
                         ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " 2>&1")
                  .status,
              0);
    BreakUdfFileEntry(image, "readme.txt");
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_FALSE(control.loadDiagnostics.Empty());
    control.SetModified(true);
    const fs::path saved = dir / "saved.iso";
    ASSERT_EQ(control.WriteImage(saved.c_str(), nullptr, nullptr), 0);
    const auto listed =
        Hfs(dir.path(), "hmount " + ShellQuote(saved.string()) + " >/dev/null && hls -1a; humount >/dev/null");
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) names.insert(line);
    EXPECT_EQ(names, (std::set<std::string>{"MacApp.txt", "readme.txt"})) << listed.output;
    EXPECT_EQ(HcopyData(dir.path(), saved, 0, ":MacApp.txt"), "mac\n");
}

}  // namespace
