// Every argument error of qcli's option table, run through the built program:
// the message, the exit code, and that the options after a stopping error
// never run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ScratchDir;

namespace {

struct OptionCase {
    const char* args;
    int exitCode;
    std::vector<const char*> printed;
    std::vector<const char*> notPrinted;
};

// The scratch folder holds boot.img (2 KiB), big.img (sparse, 4 GiB) and
// bad.iso (a text file that is no image); new.iso never exists.
void MakeInputs(const fs::path& dir) {
    testsupport::WriteFileBytes(dir / "boot.img", std::vector<uint8_t>(2048, 0x90));
    const int fd = open((dir / "big.img").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x100000000LL), 0);
    close(fd);
    testsupport::WriteTextFile(dir / "bad.iso", "this is no image\n");
}

const OptionCase kCases[] = {
    {"new.iso -q -l X", 1, {"Error: Unknown command -q\n"}, {"Set Volume Label"}},
    {"new.iso -A", 1, {"Error: Unknown command -A\n"}, {}},
    {"new.iso tools -l X", 1, {"Error: Unknown command tools\n"}, {"Set Volume Label"}},
    {"new.iso '\"-zz\"'", 1, {"Error: Unknown command -zz\n"}, {}},
    {"new.iso -f", 1, {"Error: Uncompleted command -f\n"}, {}},
    {"new.iso -a", 1, {"Error: Uncompleted command -a\n"}, {}},
    {"new.iso -x", 1, {"Error: Uncompleted command -x\n"}, {}},
    {"new.iso -c", 1, {"Error: Uncompleted command -c\n"}, {}},
    {"new.iso -h+", 1, {"Error: Uncompleted command -h+\n"}, {}},
    {"new.iso -h-", 1, {"Error: Uncompleted command -h-\n"}, {}},
    {"new.iso -d", 1, {"Error: Uncompleted command -d\n"}, {}},
    {"new.iso -l", 1, {"Error: Uncompleted command -l\n"}, {}},
    {"new.iso -ab", 1, {"Error: Uncompleted command -ab\n"}, {}},
    {"new.iso -f nothere -l X", 1, {"Error: Path 'nothere' is not exist\n"}, {"Set Volume Label"}},
    {"new.iso -f 'a\\\\b'", 1, {"Error: Path 'a\\\\b' is not exist\n"}, {}},
    {"new.iso -ab missing.img -l X", 1,
     {"Set bootable file 'missing.img': Can't open bootable image file.\n"}, {"Set Volume Label"}},
    {"new.iso -ab big.img -l X", 1,
     {"Set bootable file 'big.img': Bootable image file is too large to load.\n"}, {"Set Volume Label"}},
    {"new.iso -conv ISO a.mds -l X", 1, {"Invalid target format, It must be iso nrg or cue\n"}, {"Set Volume Label"}},
    {"new.iso -conv iso", 1, {"Error: Uncompleted command -conv\n"}, {}},
    {"new.iso -conv", 1, {"Error: Uncompleted command -conv\n"}, {}},
    {"new.iso -conv iso -py", 1, {"Error: Uncompleted command -conv\n"}, {}},
    {"new.iso -i -pn", 1, {"Error: Uncompleted command -i\n"}, {"Unknown command"}},
    {"new.iso -mnt j:", 1, {"Error: Uncompleted command -mnt\n"}, {}},
    {"new.iso -umnt", 1, {"Error: Uncompleted command -umnt\n"}, {}},
    {"new.iso -sdrv", 1, {"Error: Uncompleted command -sdrv\n"}, {}},
    // A wrong format is named before a missing source; -i at the very end has
    // no drive to ask for and does nothing.
    {"new.iso -conv ISO", 1, {"Invalid target format"}, {"Uncompleted"}},
    {"new.iso -i", 0, {}, {"Uncompleted", "Creating"}},
    // No drive on this machine.
    {"new.iso -b", 1, {"Failed to open device!"}, {}},
    {"new.iso -be 2", 1, {"Failed to open device!"}, {"Unknown command"}},
    {"new.iso -e 1", 1, {"Failed to open device!"}, {"Unknown command"}},
    {"new.iso -sdrv 3a", 1, {"Error: invalid number\n"}, {}},
    {"new.iso -conv iso a.mds", 1, {"Can't find the file or file isn't CD image file!\n"}, {}},
    // A wildcard that matches nothing adds nothing and is no failure; a plain
    // path that names nothing is one.
    {"new.iso -a 'nomatch*'", 0, {}, {"Adding", "Creating"}},
    {"new.iso -a missing.txt", 1, {"Adding 'missing.txt': error - Can't load the specified file"}, {"Creating"}},
    // Options that need no image run without one and leave no file behind.
    {"new.iso", 0, {"Quarnell Console v3.1.113"}, {"Creating"}},
    {"new.iso -py -pn", 0, {}, {"Error", "Creating"}},
    // An existing file that is no image: only the options that need no image
    // are let through.
    {"bad.iso -l X", 1, {"Error: "}, {"Set Volume Label", "Saving", "Creating"}},
    {"bad.iso -q", 1, {"Error: "}, {"Unknown command"}},
    {"bad.iso -conv ISO a.mds", 1, {"Invalid target format"}, {"Saving", "Creating"}},
};

TEST(QcliOptionTable, EveryArgumentErrorHasItsMessageAndExitCode) {
    REQUIRE_TOOL(qclitest::QcliBinary());
    ScratchDir dir;
    MakeInputs(dir.path());
    for (const OptionCase& c : kCases) {
        SCOPED_TRACE(c.args);
        const auto result = RunQcli(dir.path(), c.args);
        EXPECT_EQ(result.status, c.exitCode) << result.output;
        for (const char* text : c.printed) EXPECT_NE(result.output.find(text), std::string::npos) << result.output;
        for (const char* text : c.notPrinted) EXPECT_EQ(result.output.find(text), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / "new.iso")) << "no failing or unchanged run writes an image";
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "bad.iso").size(), 17u) << "a file that is no image stays untouched";
}

TEST(QcliOptionTable, NoImageNamedPrintsUsageAndFails) {
    ScratchDir dir;
    const auto result = RunQcli(dir.path(), "");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Usage: qcli Imagefile [commands]\n"), std::string::npos);
    EXPECT_NE(result.output.find("  -conv [fmt] SrcFile Converting CD/DVD image\n"), std::string::npos);
    EXPECT_NE(result.output.find("  -vlist             List all virtual drives. \n"), std::string::npos);
    // The last example is followed by an empty line too.
    const std::string last = "     Please notes: qcli.exe ignores the \"NULL\" parameters.\n\n";
    ASSERT_GE(result.output.size(), last.size());
    EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last);
    EXPECT_EQ(result.output.find("\033["), std::string::npos) << "no colour codes when output is not a terminal";
}

}  // namespace

TEST(QcliOptionTable, DriveListLeavesTheImageAlone) {
    ScratchDir dir;
    const std::string drives = "QUARNELL_EMULATED_DRIVES=" + testsupport::ShellQuote(";,vendor=EMPTY");
    const auto result = RunQcli(dir.path(), "new.iso -cd", "", drives);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("The following is all of the present CD/DVD drivers.\n\n[1] "), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("[2] EMPTY"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\n* Red is CD/DVD recordable driver.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "new.iso"));
}

// On a terminal the save percentage is rewritten in place with backspaces and
// colours are on; `script` gives qcli a terminal.
TEST(QcliOptionTable, TerminalOutputRewritesThePercentageInPlace) {
    REQUIRE_TOOL("script");
    ScratchDir dir;
    const std::string inner = "cd " + testsupport::ShellQuote(dir.path().string()) + " && QUARNELL_CONFIG_DIR=" +
                              testsupport::ShellQuote((dir / ".config").string()) + " " +
                              testsupport::ShellQuote(qclitest::QcliBinary()) + " new.iso -c tools </dev/null";
    const auto result = testsupport::RunCommand("script -qec " + testsupport::ShellQuote(inner) + " /dev/null");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Creating 'new.iso':   0%"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\b\b\b\b100%"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\b\b\b\bok    "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\033[32m"), std::string::npos) << "the banner is green";
}
