// qcli on images made by xorriso: extraction of all or of matching children,
// extraction that never leaves its target, and images that cannot be opened.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/byte_order.h"
#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

bool Printed(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }
bool Printed(const testsupport::CommandResult& r, const std::string& text) { return Printed(r.output, text); }

std::string Tool(const fs::path& dir, const std::string& command) {
    return testsupport::RunCommand("cd " + ShellQuote(dir.string()) + " && " + command + " 2>&1").output;
}

// A tree with nested folders, mixed-case and long names and a file larger
// than one extraction piece, and its image made by xorriso with Rock Ridge
// and Joliet.
void MakeTreeAndImage(const fs::path& dir) {
    fs::create_directories(dir / "tree/sub/deeper");
    fs::create_directories(dir / "tree/Long Folder Name With Spaces");
    testsupport::WriteTextFile(dir / "tree/readme.txt", "hello\n");
    testsupport::WriteTextFile(dir / "tree/sub/Notes.TXT", "notes\n");
    testsupport::WriteTextFile(dir / "tree/sub/tool.exe", "MZ");
    testsupport::WriteTextFile(dir / "tree/sub/deeper/empty.bin", "");
    std::vector<uint8_t> big(300000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 251);
    testsupport::WriteFileBytes(dir / "tree/Long Folder Name With Spaces/a rather long file name.data", big);
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -R -J -quiet -o " +
                                              ShellQuote((dir / "src.iso").string()) + " " +
                                              ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
}

// Every regular file below `a` is in `b` with the same bytes, and the other
// way round.
void ExpectSameFiles(const fs::path& a, const fs::path& b) {
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(a)) {
        const fs::path rel = fs::relative(entry.path(), a);
        ASSERT_TRUE(fs::exists(b / rel)) << rel;
        if (entry.is_regular_file()) {
            ++files;
            EXPECT_EQ(testsupport::ReadFileBytes(entry.path()), testsupport::ReadFileBytes(b / rel)) << rel;
        }
    }
    size_t other = 0;
    for (const auto& entry : fs::recursive_directory_iterator(b))
        if (entry.is_regular_file()) ++other;
    EXPECT_EQ(files, other);
}

TEST(QcliOpenImage, ExtractsAnXorrisoImageWhole) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    const auto r = RunQcli(dir.path(), "src.iso -x out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "extracting 'readme.txt': ok\n")) << r.output;
    EXPECT_TRUE(Printed(r, "extracting 'sub': ok\n")) << r.output;
    ExpectSameFiles(dir / "tree", dir / "out");
    EXPECT_FALSE(Printed(r, "Saving")) << "extraction changes nothing";
}

// The xorriso image compressed into a UIF file; qcli reads it as the image.
// A password-protected one asks for its password and opens only with it.
TEST(QcliOpenImage, ExtractsAUifImage) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    for (bool password : {false, true}) {
        const std::string name = password ? "locked.uif" : "src.uif";
        CorvinFile source, output;
        ASSERT_TRUE(source.Open((dir / "src.iso").c_str(), "rb"));
        ASSERT_TRUE(output.Create((dir / name).c_str()));
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        options.scheme = 1;
        if (password) {
            options.flags = 1;
            std::snprintf(options.password, sizeof options.password, "%s", "hidden");
        }
        ASSERT_EQ(WriteUIFImage(&source, &output, options), 1) << options.result;
        output.Close();
        const std::string out = password ? "locked_out" : "out";
        const auto r = RunQcli(dir.path(), name + " -x " + out);
        if (password) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_FALSE(fs::exists(dir / out / "readme.txt"));
            EXPECT_EQ(RunQcli(dir.path(), name + " -x " + out, "wrong").status, 1);
            EXPECT_FALSE(fs::exists(dir / out / "readme.txt"));
            const auto typed = RunQcli(dir.path(), name + " -x " + out, "hidden");
            EXPECT_EQ(typed.status, 0) << typed.output;
            EXPECT_NE(typed.output.find("Please enter the password: "), std::string::npos) << typed.output;
            ExpectSameFiles(dir / "tree", dir / out);
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            ExpectSameFiles(dir / "tree", dir / "out");
        }
        EXPECT_TRUE(fs::exists(dir / name)) << "the image file is kept";
    }
}

TEST(QcliOpenImage, ExtractsMatchingChildrenOfTheWorkingFolder) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    auto r = RunQcli(dir.path(), "src.iso -f sub -x out '*.txt' -f / -x out2 -py");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out/Notes.TXT"));
    EXPECT_FALSE(fs::exists(dir / "out/tool.exe"));
    EXPECT_FALSE(fs::exists(dir / "out/deeper"));
    // A wildcard that is not given before the next option takes every child.
    EXPECT_TRUE(fs::exists(dir / "out2/sub/deeper/empty.bin"));

    // "*.*" is no special case for extraction: names without a dot stay.
    r = RunQcli(dir.path(), "src.iso -x out3 '*.*'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out3/readme.txt"));
    EXPECT_FALSE(fs::exists(dir / "out3/sub"));
}

TEST(QcliOpenImage, ExtractionNeverFollowsALinkOutOfTheTarget) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/sub");
    const auto r = RunQcli(dir.path(), "src.iso -x out");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "extracting 'sub': error - '")) << r.output;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "nothing was written through the link";
}

TEST(QcliOpenImage, AFileThatIsNoImageIsLeftAlone) {
    ScratchDir dir;
    testsupport::WriteTextFile(dir / "notes.iso", std::string(5000, 'x'));
    const auto r = RunQcli(dir.path(), "notes.iso -c tools");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "Error: Can't find the file or file isn't CD image file!\n")) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "notes.iso").size(), 5000u);
}

// A plain ISO under a name whose own reader does not take it (xorriso's
// image named ".bin", a new image qcli wrote under a ".cue" name) is read by
// the generic reader: extracted whole and saved in place, as xorriso reads.
TEST(QcliOpenImage, AnImageItsNamesReaderDoesNotTakeOpensAsPlainImage) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    fs::copy_file(dir / "src.iso", dir / "plain.bin");
    auto r = RunQcli(dir.path(), "made.cue -a 'tree/*'");
    ASSERT_EQ(r.status, 0) << r.output;
    testsupport::WriteTextFile(dir / "added.txt", "added\n");
    for (const std::string name : {"plain.bin", "made.cue"}) {
        SCOPED_TRACE(name);
        r = RunQcli(dir.path(), name + " -x out-" + name);
        ASSERT_EQ(r.status, 0) << r.output;
        ExpectSameFiles(dir / "tree", dir / ("out-" + name));
        r = RunQcli(dir.path(), name + " -a added.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Tool(dir.path(), "xorriso -indev " + name + " -osirrox on -extract /added.txt back-" + name +
                                       " >/dev/null 2>&1; cat back-" + name),
                  "added\n");
    }
}

// Containers their own reader recognises and refuses are not read by the
// generic reader, which would show their stored bytes as an image: a DMG
// whose block table is only in XML, one with a chunk kind no decoder was
// built for, an NRG whose CUEX chunk claims 2 GiB. Each DMG's first chunk is
// stored raw and holds the descriptors and folders, so the image's tree
// would be found in the container's bytes; dmg2img reads the XML one whole.
TEST(QcliOpenImage, ARefusedContainerOpensNothingAndKeepsItsReason) {
    for (const char* tool : {"xorriso", "dmg2img"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    std::string numbers;
    for (int i = 0; numbers.size() < 300000; ++i) numbers += std::to_string(i) + "\n";
    testsupport::WriteTextFile(dir / "tree/numbers.txt", numbers);
    ASSERT_EQ(Tool(dir.path(), "xorriso -as mkisofs -R -quiet -o src.iso tree >/dev/null 2>&1 && echo made"), "made\n");
    auto iso = testsupport::ReadFileBytes(dir / "src.iso");
    // A system area that is not all zeros keeps the first chunk in the data fork.
    std::fill(iso.begin(), iso.begin() + 512, uint8_t{'Q'});
    auto parts = dmgtest::SplitIntoChunks(iso, 256, {1, 0x80000005});
    testsupport::WriteFileBytes(dir / "xml.dmg", dmgtest::WriteDmg(parts, false, true));
    for (auto& record : parts.records)
        if (record.type == 0x80000005) record.type = 0x80000007;  // LZFSE
    testsupport::WriteFileBytes(dir / "lzfse.dmg", dmgtest::WriteDmg(parts, true, true));
    Tool(dir.path(), "dmg2img -i xml.dmg -o back.iso");
    ASSERT_EQ(testsupport::ReadFileBytes(dir / "back.iso"), iso) << "dmg2img reads the XML table";
    ASSERT_EQ(RunQcli(dir.path(), "big.nrg -conv nrg src.iso").status, 0);
    auto nrg = testsupport::ReadFileBytes(dir / "big.nrg");
    const uint64_t chunks = ReadBe64(nrg.data() + nrg.size() - 8);
    ASSERT_EQ(std::string(nrg.begin() + chunks, nrg.begin() + chunks + 4), "CUEX");
    PutBe32(nrg.data() + chunks + 4, 0x80000000u);
    testsupport::WriteFileBytes(dir / "big.nrg", nrg);

    for (const std::string name : {"xml.dmg", "lzfse.dmg", "big.nrg"}) {
        SCOPED_TRACE(name);
        const auto r = RunQcli(dir.path(), name + " -x out");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Printed(r, "Error: Can't find the file or file isn't CD image file!\n")) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out")) << r.output;
    }
}

TEST(QcliOpenImage, AddQueriesBeforeReplacing) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    testsupport::WriteTextFile(dir / "readme.txt", "newer\n");
    const auto before = testsupport::ReadFileBytes(dir / "src.iso");

    // No, asked or given in advance: the node stays and the run fails.
    for (const auto& [args, input] : {std::pair<std::string, std::string>{"src.iso -a readme.txt", "n"},
                                      {"src.iso -pn -a readme.txt", ""}}) {
        SCOPED_TRACE(args);
        const auto r = RunQcli(dir.path(), args, input);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Printed(r, "error - 'readme.txt' has already been existed!\n")) << r.output;
    }
    // Quit ends the run at once: nothing is saved, and the run is no success.
    auto r = RunQcli(dir.path(), "src.iso -c newfolder -a readme.txt -l LATER", "q");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):")) << r.output;
    EXPECT_FALSE(Printed(r, "Set Volume Label")) << r.output;
    EXPECT_FALSE(Printed(r, "Saving")) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "src.iso"), before);

    // With -py the node is replaced without a question.
    r = RunQcli(dir.path(), "src.iso -py -a readme.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "Adding 'readme.txt': ok\n")) << r.output;
    EXPECT_FALSE(Printed(r, "Query")) << r.output;
    r = RunQcli(dir.path(), "src.iso -x back");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "back/readme.txt"), testsupport::ReadFileBytes(dir / "readme.txt"));
}


TEST(QcliOpenImage, TheOpenedImageIsNeverAddedToItself) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    testsupport::WriteTextFile(dir / "zz.txt", "z\n");
    const auto r = RunQcli(dir.path(), "src.iso -a src.iso -a './*.iso' -a 'zz*'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "Adding 'src.iso': error - The image file can't be added into itself\n")) << r.output;
    EXPECT_TRUE(Printed(r, "Adding 'zz.txt': ok\n")) << r.output;
    EXPECT_FALSE(Printed(Tool(dir.path(), "xorriso -indev src.iso -find / -name src.iso"), "'/src.iso'"));
}

TEST(QcliOpenImage, ExtractionNeverReplacesTheOpenedImage) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    // The image holds a file of its own name; extracted beside the image it
    // would take the image's place while the image is being read.
    fs::create_directories(dir / "inner");
    testsupport::WriteTextFile(dir / "inner/self.iso", "inner\n");
    testsupport::WriteTextFile(dir / "inner/other.txt", "other\n");
    Tool(dir.path(), "xorriso -as mkisofs -R -quiet -o self.iso inner");
    const auto before = testsupport::ReadFileBytes(dir / "self.iso");
    ASSERT_GT(before.size(), 32768u);
    const auto r = RunQcli(dir.path(), "self.iso -x .");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "extracting 'self.iso': error")) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "self.iso"), before);
}

TEST(QcliOpenImage, EditsAreSavedInPlaceAndReadByOtherTools) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    testsupport::WriteTextFile(dir / "added.txt", "added later\n");
    const auto r = RunQcli(dir.path(), "src.iso -a added.txt -d readme.txt -f sub -h+ '*.exe' -c made/here "
                                       "-f / -l EDITED");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "Deleting file 'readme.txt'\n")) << r.output;
    EXPECT_TRUE(Printed(r, "Saving 'src.iso': ok\n")) << r.output;

    EXPECT_TRUE(Printed(Tool(dir.path(), "isoinfo -d -i src.iso"), "Volume id: EDITED"));
    const std::string found = Tool(dir.path(), "xorriso -indev src.iso -find / -type f");
    EXPECT_TRUE(Printed(found, "'/added.txt'")) << found;
    EXPECT_TRUE(Printed(found, "'/sub/tool.exe'")) << found;
    EXPECT_FALSE(Printed(found, "readme.txt")) << found;
    EXPECT_TRUE(Printed(Tool(dir.path(), "xorriso -indev src.iso -find /sub/made/here -type d"), "here"));
    const std::string listing = Tool(dir.path(), "isoinfo -l -R -i src.iso");
    EXPECT_TRUE(std::regex_search(listing, std::regex(R"(01\]\s+tool\.exe)"))) << listing;

    // Everything that stayed keeps its bytes; the added file reads back.
    const std::string extracted = Tool(dir.path(), "7z x -y -oout src.iso");
    ASSERT_TRUE(Printed(extracted, "Everything is Ok")) << extracted;
    fs::remove(dir / "tree/readme.txt");
    fs::copy_file(dir / "added.txt", dir / "tree/added.txt");
    fs::create_directories(dir / "tree/sub/made/here");
    ExpectSameFiles(dir / "tree", dir / "out");
}

}  // namespace

// A UDF bridge image without Rock Ridge: qcli extracts the UDF tree, whose
// long names the ISO 9660 tree does not hold; -au keeps that tree.
TEST(QcliOpenImage, ExtractsTheUdfTreeOfABridgeImage) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("7z");
    ScratchDir dir;
    fs::create_directories(dir / "tree/sub");
    std::ofstream(dir / "tree" / (std::string(120, 'n') + ".text")) << "long name\n";
    std::ofstream(dir / "tree/sub/Mixed Case.TXT") << std::string(300000, 'm');
    std::ofstream(dir / "tree/empty");
    Tool(dir.path(), "genisoimage -quiet -udf -o udf.iso tree && LC_ALL=C.UTF-8 7z x -tudf -otheirs udf.iso");
    const auto r = RunQcli(dir.path(), "udf.iso -x out");
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectSameFiles(dir / "theirs", dir / "out");
    ExpectSameFiles(dir / "tree", dir / "out");
    const auto saved = RunQcli(dir.path(), "udf.iso -au");
    EXPECT_EQ(saved.status, 0) << saved.output;
    Tool(dir.path(), "LC_ALL=C.UTF-8 7z x -tudf -oafter udf.iso");
    ExpectSameFiles(dir / "tree", dir / "after");
}

// An HFS+ hybrid without Rock Ridge shows its HFS+ tree, as 7z reads it; an
// hformat volume with no ISO 9660 at all opens by its content.
TEST(QcliOpenImage, ExtractsHfsPlusAndHfsTrees) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("hformat");
    ScratchDir dir;
    fs::create_directories(dir / "tree/sub");
    std::ofstream(dir / "tree/sub/Mixed Case.TXT") << std::string(300000, 'm');
    std::ofstream(dir / "tree/a.txt") << "hello\n";
    Tool(dir.path(), "xorriso -as mkisofs -quiet --norock -hfsplus -V Vol -o plus.iso tree 2>/dev/null"
                     " && 7z x -thfs -otheirs plus.iso >/dev/null");
    const auto r = RunQcli(dir.path(), "plus.iso -x out");
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectSameFiles(dir / "theirs" / "Vol", dir / "out");
    ExpectSameFiles(dir / "tree", dir / "out");

    Tool(dir.path(), "export HOME=$PWD && head -c 1048576 /dev/zero > vol.hfs && hformat -l Vol vol.hfs >/dev/null"
                     " && hmount vol.hfs >/dev/null && hcopy -r tree/a.txt : && humount >/dev/null");
    const auto h = RunQcli(dir.path(), "vol.hfs -x hout");
    EXPECT_EQ(h.status, 0) << h.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "hout" / "a.txt"), testsupport::ReadFileBytes(dir / "tree" / "a.txt"));
}

namespace {

TEST(QcliOpenImage, AnHfsHybridIsSavedInPlaceAndReadByHfsutils) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("hcopy");
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    testsupport::WriteTextFile(dir / "tree" / "a.txt", "hello\n");
    testsupport::WriteTextFile(dir / "big.bin", std::string(1000000, 'z'));
    ASSERT_EQ(testsupport::RunCommand("cd " + ShellQuote(dir.path().string()) +
                                      " && genisoimage -quiet -hfs -J -o hfs.iso tree").status, 0);
    const auto r = RunQcli(dir.path(), "hfs.iso -a big.bin");
    EXPECT_EQ(r.status, 0) << r.output;
    const auto copied = testsupport::RunCommand(
        "cd " + ShellQuote(dir.path().string()) +
        " && export HOME=$PWD && hmount hfs.iso >/dev/null && hcopy -r :big.bin big.out && hcopy -r :a.txt a.out; "
        "humount >/dev/null 2>&1");
    EXPECT_EQ(copied.status, 0) << copied.output;
    const auto big = testsupport::ReadFileBytes(dir / "big.out");
    EXPECT_EQ(std::string(big.begin(), big.end()), std::string(1000000, 'z'));
    const auto a = testsupport::ReadFileBytes(dir / "a.out");
    EXPECT_EQ(std::string(a.begin(), a.end()), "hello\n");
}

}  // namespace

// A drive is named only by the block the device layer builds: a file whose
// name has that shape is refused (not an image), never read as a block.
TEST(QcliOpenImage, APathShapedLikeADriveIsRefused) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeTreeAndImage(dir.path());
    const fs::path odd = dir / "?*\\disc.iso";
    fs::copy_file(dir / "src.iso", odd);
    const auto before = testsupport::ReadFileBytes(odd);
    const auto r = RunQcli(dir.path(), "'?*\\disc.iso' -x out");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "Error: ")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out" / "readme.txt"));
    EXPECT_EQ(testsupport::ReadFileBytes(odd), before);
}
