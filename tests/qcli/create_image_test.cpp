// New images written by qcli, one switch at a time, read back by isoinfo,
// xorriso and 7z.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using qclitest::Contains;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Each name has a use: mixed case shows what a level or -k switch does to it, the space tests a
// folder name, and the 46-character name is past the limit of both levels tested below. The
// pattern 'secret.*' hides secret.dat and nothing else here.
void MakeTree(const fs::path& dir) {
    fs::create_directories(dir / "tree/Sub Folder");
    testsupport::WriteTextFile(dir / "tree/Readme.txt", "read me\n");
    testsupport::WriteTextFile(dir / "tree/a_very_long_file_name_for_level_two_names.text", "long\n");
    testsupport::WriteTextFile(dir / "tree/secret.dat", "hidden\n");
    std::vector<uint8_t> data(70000);
    // 70000 bytes fill 34 sectors of 2048 and 368 bytes of a 35th. Since 2048 is not a multiple of
    // 253, neighbouring sectors start on different values (0, 24, 48), so a misplaced or repeated
    // sector shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 253);
    testsupport::WriteFileBytes(dir / "tree/Sub Folder/Setup.EXE", data);
}

// Runs inside the scratch folder so commands can name new.iso without a path. The exit status is
// dropped: callers judge the tool by its text, in which stderr is mixed.
std::string Tool(const fs::path& dir, const std::string& command) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && " + command + " 2>&1").output;
}

// Names of the plain ISO 9660 tree as isoinfo lists them ("/NAME").
std::vector<std::string> IsoNames(const fs::path& dir) {
    std::istringstream lines(Tool(dir, "isoinfo -f -i new.iso"));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

// An empty list checks nothing, so a row fills in just what its switch should change.
struct SwitchCase {
    const char* options;
    std::vector<const char*> descriptorHas;  // isoinfo -d
    std::vector<const char*> descriptorLacks;
    std::vector<const char*> isoNames;       // isoinfo -f, plain ISO names
};

// The isoNames are prefixes: "/SUB" stands for the folder however level 1 shortens "Sub Folder".
// Rows with two opposite switches, such as "-rj -aj", expect the later one to win. The newline
// that ends the label texts pins the cut: 40 digits must come back as exactly the first 31.
const SwitchCase kSwitches[] = {
    {"", {"Joliet with UCS level 3 found", "NO Rock Ridge present"}, {}, {"/README.TXT"}},
    {"-ar", {"Rock Ridge signatures version 1 found", "Joliet with UCS level 3 found"}, {}, {}},
    {"-rj", {"NO Joliet present"}, {"Joliet with UCS"}, {}},
    {"-rj -aj", {"Joliet with UCS level 3 found"}, {}, {}},
    {"-ar -rr", {"NO Rock Ridge present"}, {}, {}},
    {"-l1 -k1", {}, {}, {"/README.TXT", "/SUB"}},
    {"-l \"MY LABEL\"", {"Volume id: MY LABEL"}, {}, {}},
    // Labels keep at most 31 characters.
    {"-l 0123456789012345678901234567890123456789", {"Volume id: 0123456789012345678901234567890\n"}, {}, {}},
    {"-l 0123456789012345678901234567890", {"Volume id: 0123456789012345678901234567890\n"}, {}, {}},
    {"-k2", {}, {}, {"/Readme.txt"}},
    {"-k3", {}, {}, {"/readme.txt"}},
};

TEST(QcliCreateImage, EachSwitchIsWrittenAsAsked) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    MakeTree(dir.path());
    for (const SwitchCase& c : kSwitches) {
        SCOPED_TRACE(c.options);
        fs::remove(dir / "new.iso");
        // The image is removed before each run because qcli would otherwise add to the one the
        // last row left. The quoted pattern reaches qcli unexpanded, so its own matching is
        // tested, and the files land in the root rather than under /tree.
        const auto r = RunQcli(dir.path(), std::string("new.iso ") + c.options + " -a 'tree/*'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, "Creating 'new.iso': ok\n")) << r.output;
        const std::string descriptors = Tool(dir.path(), "isoinfo -d -i new.iso");
        for (const char* text : c.descriptorHas) EXPECT_TRUE(Contains(descriptors, text)) << descriptors;
        for (const char* text : c.descriptorLacks) EXPECT_FALSE(Contains(descriptors, text)) << descriptors;
        const std::vector<std::string> names = IsoNames(dir.path());
        for (const char* want : c.isoNames) {
            bool found = false;
            // rfind with position 0 can match only at the start, so this is a starts-with test; a
            // version suffix such as ";1" does not matter.
            for (const std::string& n : names) found = found || n.rfind(want, 0) == 0;
            EXPECT_TRUE(found) << want;
        }
    }
}

TEST(QcliCreateImage, LevelsKeepNamesWithinTheirLength) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    MakeTree(dir.path());
    struct Level {
        const char* option;
        // 12 is eight characters, the dot and three more; the dot counts in the 31 of level 2 too.
        size_t longest;  // of a plain ISO name without ";1"
    };
    for (const Level& level : {Level{"-l1", 12}, Level{"-l2", 31}}) {
        SCOPED_TRACE(level.option);
        fs::remove(dir / "new.iso");
        ASSERT_EQ(RunQcli(dir.path(), std::string("new.iso ") + level.option + " -a 'tree/*'").status, 0);
        for (const std::string& path : IsoNames(dir.path())) {
            // "/DIR/NAME.EXT;1" becomes "NAME.EXT". Without a ';', find gives npos and substr
            // keeps the whole name.
            std::string name = path.substr(path.rfind('/') + 1);
            name = name.substr(0, name.find(';'));
            EXPECT_LE(name.size(), level.longest) << path;
        }
    }
}

TEST(QcliCreateImage, WholeTreeReadsBackThroughXorrisoAnd7z) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    MakeTree(dir.path());
    // One -c has to make both levels of the path, and nothing is added to that folder, so it is in
    // the image through -c alone.
    const auto r = RunQcli(dir.path(), "new.iso -ar -c 'back up/quarnell' -a 'tree/*' -h+ 'secret.*'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Hiding 'secret.dat'\n")) << r.output;

    // secret.dat is expected here as well: hiding sets a flag and must not drop the file.
    const std::string found = Tool(dir.path(), "xorriso -indev new.iso -find / -type f");
    for (const char* name : {"/Readme.txt", "/Sub Folder/Setup.EXE", "/secret.dat"})
        EXPECT_TRUE(Contains(found, name)) << found;
    EXPECT_TRUE(Contains(Tool(dir.path(), "xorriso -indev new.iso -find '/back up/quarnell' -type d"),
                         "'/back up/quarnell'"));

    // The hidden flag is bit 0 of the file flags, shown by isoinfo -l.
    const std::string listing = Tool(dir.path(), "isoinfo -l -i new.iso");
    EXPECT_TRUE(std::regex_search(listing, std::regex(R"(01\]\s+SECRET\.DAT\b)"))) << listing;
    // The file that the pattern does not match must keep its flags at 00, which shows that -h+ did
    // not hide everything.
    EXPECT_TRUE(std::regex_search(listing, std::regex(R"(00\]\s+README\.TXT\b)"))) << listing;

    const std::string extracted = Tool(dir.path(), "7z x -y -oout new.iso");
    ASSERT_TRUE(Contains(extracted, "Everything is Ok")) << extracted;
    // The plain ISO names are upper case, so finding this path with its case and space also shows
    // that 7z read one of the longer name sets.
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/Sub Folder/Setup.EXE"),
              testsupport::ReadFileBytes(dir / "tree/Sub Folder/Setup.EXE"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/Readme.txt"), testsupport::ReadFileBytes(dir / "tree/Readme.txt"));
}

TEST(QcliCreateImage, NoChangeWritesNothingAndTheFolderCommandsAloneDo) {
    ScratchDir dir;
    auto r = RunQcli(dir.path(), "new.iso -py");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(dir / "new.iso"));
    r = RunQcli(dir.path(), "new.iso -c tools");
    EXPECT_EQ(r.status, 0) << r.output;
    // Both messages are matched as one string, so the save has to follow directly after the folder
    // command.
    EXPECT_TRUE(Contains(r.output, "creating folder 'tools': ok\nCreating 'new.iso':")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Creating 'new.iso': 100%\n")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "new.iso"));
}

TEST(QcliCreateImage, AnOptionErrorStillSavesWhatCameBefore) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    MakeTree(dir.path());
    const auto r = RunQcli(dir.path(), "new.iso -a tree/Readme.txt -q -a tree/secret.dat");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error: Unknown command -q\n")) << r.output;
    const auto names = IsoNames(dir.path());
    // Comparing the whole list shows two things: the file before -q was saved, and secret.dat
    // after it was never added.
    EXPECT_EQ(names, std::vector<std::string>{"/README.TXT"});
}

TEST(QcliCreateImage, BootImagesAreReportedByXorriso) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    testsupport::WriteFileBytes(dir / "boot.img", std::vector<uint8_t>(2048, 0xEB));
    // 1474560 bytes is 2880 sectors of 512, a 1.44 MB floppy. Both files go through the same -ab,
    // so the emulation has to be chosen from the file itself.
    testsupport::WriteFileBytes(dir / "floppy.img", std::vector<uint8_t>(1474560, 0xF6));
    struct Boot {
        const char* file;
        const char* emulation;
        // Counted in 512-byte sectors: 4 covers the whole 2048-byte boot.img, while the floppy
        // loads just its first sector.
        const char* loadSize;
    };
    for (const Boot& boot : {Boot{"boot.img", "none", "4"}, Boot{"floppy.img", "fd1.4", "1"}}) {
        SCOPED_TRACE(boot.file);
        fs::remove(dir / "new.iso");
        const auto r = RunQcli(dir.path(), std::string("new.iso -ab ") + boot.file);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Contains(r.output, std::string("Set bootable file '") + boot.file + "': ok\n")) << r.output;
        const std::string report = Tool(dir.path(), "xorriso -indev new.iso -report_el_torito plain");
        // The match points into report, which therefore has to be a named string that outlives it.
        std::smatch line;
        ASSERT_TRUE(std::regex_search(report, line, std::regex("El Torito boot img :[^\n]*"))) << report;
        const std::string img = line.str();
        EXPECT_TRUE(Contains(img, boot.emulation)) << img;
        // The whitespace on both sides makes the load size a column of its own, so "4" is not
        // found inside a longer number.
        EXPECT_TRUE(std::regex_search(img, std::regex(std::string("\\s") + boot.loadSize + "\\s"))) << img;
    }
    // Removing the boot image before the save leaves no boot record.
    fs::remove(dir / "new.iso");
    // With the loop's image gone, -rb can act only on the boot file set earlier in this same run.
    const auto r = RunQcli(dir.path(), "new.iso -ab boot.img -rb");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Remove bootable information\n"));
    EXPECT_FALSE(Contains(Tool(dir.path(), "xorriso -indev new.iso -report_el_torito plain"), "El Torito boot img"));
}

}  // namespace
