// qcli on Xbox and PSP images: files added to an opened image are saved into
// it in its own format, and -x extracts an Xbox image's files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/qcli/qcli_run.h"
#include "tests/volumefs/xbox_fixtures.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ShellQuote;
using namespace xboxfixtures;

namespace {

// Adds a file to a generated Xbox image, parses the result with CheckImage, then extracts it and
// compares the host tree with that same parse.
TEST(QcliConsoleFormats, XboxImageStaysXbox) {
    testsupport::ScratchDir dir;
    const Node tree =
        Folder("", {File("default.xbe", std::string(5000, 'x')), Folder("media", {File("a.wav", "wave")})});
    testsupport::WriteFileBytes(dir / "game.iso", BuildImage(tree, {Shape::kLeftChain, true, false}));
    testsupport::WriteTextFile(dir / "patch.bin", std::string(3000, 'p'));

    // The -f option selects the folder the added file goes into, so patch.bin is expected at
    // /media/patch.bin, not in the root.
    auto r = RunQcli(dir.path(), "game.iso -f media -a patch.bin");
    ASSERT_EQ(r.status, 0) << r.output;
    const Check check = CheckImage(testsupport::ReadFileBytes(dir / "game.iso"), true);
    EXPECT_EQ(check.faults, "");
    // Two original files plus the added one; the count also notices a lost a.wav, which has no
    // content check of its own here.
    EXPECT_EQ(check.files.size(), 3u);
    EXPECT_EQ(check.files.at("/media/patch.bin"), std::string(3000, 'p'));
    EXPECT_EQ(check.files.at("/default.xbe"), std::string(5000, 'x'));

    r = RunQcli(dir.path(), "game.iso -x out");
    ASSERT_EQ(r.status, 0) << r.output;
    const Check extracted = ListHostTree((dir / "out").string());
    // Compares the whole listing, so a missing, extra or altered file fails.
    EXPECT_EQ(extracted.files, check.files);
}

TEST(QcliConsoleFormats, PspImageStaysPsp) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "PSP_GAME");
    testsupport::WriteTextFile(dir / "src" / "PSP_GAME" / "PARAM.SFO", "sfo");
    testsupport::WriteTextFile(dir / "ADDED.TXT", "added");
    // No -J is passed, so the source image has no Joliet tree and the later check shows that
    // saving did not add one.
    ASSERT_EQ(testsupport::RunCommand("genisoimage -quiet -sysid 'PSP GAME' -A 'PSP GAME' -o " +
                                      ShellQuote((dir / "umd.iso").string()) + " " + ShellQuote((dir / "src").string()))
                  .status,
              0);
    const auto r = RunQcli(dir.path(), "umd.iso -a ADDED.TXT");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string info = testsupport::RunCommand("isoinfo -d -i " + ShellQuote((dir / "umd.iso").string())).output;
    EXPECT_NE(info.find("Application id: PSP GAME"), std::string::npos) << info;
    EXPECT_NE(info.find("NO Joliet present"), std::string::npos) << info;
    const std::string list = testsupport::RunCommand("isoinfo -f -i " + ShellQuote((dir / "umd.iso").string())).output;
    // A substring search, so a version suffix such as ";1" after the name does not matter.
    EXPECT_NE(list.find("/ADDED.TXT"), std::string::npos) << list;
    EXPECT_NE(list.find("/PSP_GAME/PARAM.SFO"), std::string::npos) << list;
    const auto bytes = testsupport::ReadFileBytes(dir / "umd.iso");
    // Sectors 14 and 15, bytes 28672 up to 32768, must be all spaces; they end right where the ISO
    // 9660 volume descriptors begin, at sector 16.
    EXPECT_TRUE(std::all_of(&bytes[14 * 2048], &bytes[16 * 2048], [](uint8_t b) { return b == ' '; }));
}

}  // namespace
