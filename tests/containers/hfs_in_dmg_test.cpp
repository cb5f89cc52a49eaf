// Apple disk images usually carry an HFS or HFS+ volume. Opened through the
// DMG reader, the engine loads the volume it found: a bare HFS volume opens
// under its own name, and a hybrid records its HFS+ volume's partition.
#include <gtest/gtest.h>

#include "byteio/engine_error.h"
#include "imagemodel/quarnell_control.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr uint32_t kZlib = 0x80000005;

fs::path AsDmg(const fs::path& volume) {
    const fs::path dmg = volume.string() + ".dmg";
    const auto parts = dmgtest::SplitIntoChunks(testsupport::ReadFileBytes(volume), 64, {kZlib, 1});
    testsupport::WriteFileBytes(dmg, dmgtest::WriteDmg(parts, true, true));
    return dmg;
}

TEST(HfsInDmg, TheVolumeInsideIsNamed) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path bare = dir / "bare.img";
    testsupport::WriteFileBytes(bare, std::vector<uint8_t>(1440 * 1024, 0));
    // hfsutils keep their current volume in $HOME, which parallel tests must not share.
    ASSERT_EQ(RunCommand("HOME=" + ShellQuote(dir.path().string()) + " hformat -l Bare " + ShellQuote(bare.string()) +
                         " >/dev/null 2>&1")
                  .status,
              0);
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(AsDmg(bare).c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(c.FileSystems().hfsFound);
        EXPECT_STREQ(c.Texts().volumeLabel, "Bare");
    }

    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "hello\n");
    const fs::path hybrid = dir / "hybrid.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -hfsplus -R -J -o " + ShellQuote(hybrid.string()) + " " +
                         ShellQuote((dir / "src").string()) + " >/dev/null 2>&1").status, 0);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(AsDmg(hybrid).c_str(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(c.FileSystems().hfsPlusFound);
    EXPECT_EQ(c.Image().hfsPlusVolume.partitionStart, 128u);
    c.SetModified(true);
    // The container keeps no system area, where the map and volume start lie.
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrInPlaceAppleOverPartitions);
}

}  // namespace
