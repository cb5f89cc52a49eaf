// qcli -ah and -ah+: the image carries the Apple volume the switches ask for,
// as hfsutils and sleuthkit read it.
#include <gtest/gtest.h>

#include <sstream>

#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/qcli/mac_binary.h"
#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Runs shell text in `dir` with $HOME there (hfsutils keep the mounted
// volume in it), standard error joined to the output.
testsupport::CommandResult InDir(const fs::path& dir, const std::string& command) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && export HOME=$PWD && { " + command + " ; } 2>&1");
}

// MacBinary with a resource fork of raw bytes.
std::vector<uint8_t> MacBinary(const std::string& name, const char* typeCreator, const std::string& data,
                               const std::vector<uint8_t>& resource) {
    return qclitest::MacBinary(name, typeCreator, data, std::string(resource.begin(), resource.end()));
}

// The first 512-byte block of the image's Apple_HFS partition, as mmls
// lists the map; 0 for a volume at the image's start, without a map.
uint64_t ApplePartitionStart(const fs::path& dir, const std::string& image) {
    const auto listed = InDir(dir, "mmls " + image);
    if (listed.status != 0) return 0;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Apple_HFS") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string slot, part, start;
        fields >> slot >> part >> start;
        return std::stoull(start);
    }
    ADD_FAILURE() << "no Apple_HFS partition in " << image;
    return 0;
}

}  // namespace

TEST(QcliAppleVolume, SwitchesChooseTheVolumeWritten) {
    for (const char* tool : {"hmount", "hcopy", "fsstat", "icat", "ifind"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree/Sub Folder");
    testsupport::WriteTextFile(dir / "tree/Sub Folder/Read Me.txt", "read me\n");
    struct Case {
        const char* options;
        const char* fileSystem;  // as fsstat names it, or empty for HFS
    };
    // HFS+ wins when both are asked for.
    const Case cases[] = {{"-ah", ""}, {"-ah+", "HFS+"}, {"-ah -ah+", "HFS+"}, {"-ah+ -rh+ -ah", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(dir / "new.iso");
        const auto r = RunQcli(dir.path(), std::string("new.iso ") + c.options + " -a 'tree/*'");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string image = ShellQuote((dir / "new.iso").string());
        std::string text;
        if (*c.fileSystem) {
            text = RunCommand("icat -o 44 " + image + " $(ifind -o 44 -n '/Sub Folder/Read Me.txt' " + image + ")")
                       .output;
            EXPECT_NE(RunCommand("fsstat -o 44 " + image).output.find("File System Type: HFS+"), std::string::npos);
        } else {
            text = RunCommand("export HOME=" + ShellQuote(dir.path().string()) + " && hmount " + image +
                              " >/dev/null && hcopy -r ':Sub Folder:Read Me.txt' -")
                       .output;
        }
        EXPECT_EQ(text, "read me\n");
    }
}

// Images opened from a file and saved in place: the Apple volume follows
// the switches (kept, turned into HFS+, removed), and hfsutils, 7z, mmls and
// xorriso read what each save left.
TEST(QcliAppleVolume, OpenedImageSavedInPlace) {
    for (const char* tool : {"genisoimage", "hformat", "hmount", "hcopy", "hls", "7z", "mmls", "xorriso"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree/Sub Folder");
    testsupport::WriteTextFile(dir / "tree/Sub Folder/Read Me.txt", "read me\n");
    testsupport::WriteTextFile(dir / "tree/top.txt", std::string(5000, 't'));
    testsupport::WriteTextFile(dir / "new.txt", "added later\n");
    auto inFolder = [&](const std::string& command) {
        return RunCommand("cd " + ShellQuote(dir.path().string()) + " && export HOME=$PWD && " + command + " 2>&1");
    };
    ASSERT_EQ(inFolder("genisoimage -quiet -hfs -J -o g.iso tree && cp g.iso h.iso && cp -r tree expected && "
                       "cp new.txt expected/").status,
              0);
    // genisoimage's HFS volume holds the Finder's desktop database; where a
    // save carries it is left open here.
    const std::string diff = "diff -r -x 'Desktop D[BF]' expected ";
    auto save = [&](const std::string& image, const std::string& options) {
        const auto r = RunQcli(dir.path(), image + " " + options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Saving '" + image + "': ok"), std::string::npos) << r.output;
    };

    // The volume keeps its creation date (a second passes, so a new one
    // would show), also when the image opens through Rock Ridge and its HFS
    // tree is never loaded; the added file says its type and creator are
    // unknown.
    ASSERT_EQ(inFolder("genisoimage -quiet -hfs -R -J -o rr.iso tree").status, 0);
    auto created = [](const std::string& image) { return "hmount " + image + " | grep created; humount >/dev/null"; };
    const std::string before = inFolder(created("g.iso")).output;
    const std::string beforeRockRidge = inFolder(created("rr.iso") + "; sleep 1").output;
    save("g.iso", "-a new.txt");
    save("rr.iso", "-a new.txt");
    auto r = inFolder("hmount g.iso >/dev/null && hcopy -r :new.txt - && hcopy -r ':Sub Folder:Read Me.txt' -; humount");
    EXPECT_EQ(r.output, "added later\nread me\n");
    EXPECT_EQ(inFolder(created("g.iso")).output, before);
    EXPECT_EQ(inFolder(created("rr.iso")).output, beforeRockRidge);
    r = inFolder("hmount g.iso >/dev/null && hls -l; humount");
    // Two literals: "??/" in one would be read as a trigraph.
    EXPECT_NE(r.output.find("????" "/????"), std::string::npos) << r.output;

    save("g.iso", "-ah+");
    EXPECT_NE(inFolder("hmount g.iso").status, 0) << "an HFS volume is left beside the HFS+ one";
    r = inFolder("7z x -thfs -y -ox g.iso >/dev/null && " + diff + "x/* && echo SAME");
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;

    save("g.iso", "-rh+");
    r = inFolder("mmls g.iso");
    EXPECT_EQ(r.output.find("Apple_HFS"), std::string::npos) << r.output;
    EXPECT_NE(inFolder("7z l -thfs g.iso").status, 0);
    r = inFolder("xorriso -joliet on -osirrox on -indev g.iso -extract / i >/dev/null 2>&1 && chmod -R u+rwx i && " +
                 diff + "i && echo SAME");
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;

    // An hformat volume, Apple-only, stays so: the files and the added one
    // read back by hcopy, then by 7z once it is HFS+.
    ASSERT_EQ(inFolder("head -c 2097152 /dev/zero > v.hfs && hformat -l Plain v.hfs >/dev/null && hmount v.hfs "
                       ">/dev/null && hmkdir ':Sub Folder' && hcopy -r 'tree/Sub Folder/Read Me.txt' ':Sub Folder:' && "
                       "hcopy -r tree/top.txt : ; s=$?; humount; exit $s").status,
              0);
    save("v.hfs", "-a new.txt");
    r = inFolder("hmount v.hfs >/dev/null && hcopy -r :new.txt - && hcopy -r ':Sub Folder:Read Me.txt' -; humount");
    EXPECT_EQ(r.output, "added later\nread me\n");
    save("v.hfs", "-ah+");
    r = inFolder("7z x -thfs -y -ov v.hfs >/dev/null && " + diff + "v/* && echo SAME");
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;

    save("h.iso", "-rh -a new.txt");
    EXPECT_NE(inFolder("hmount h.iso").status, 0) << "the HFS volume is still found";
    r = inFolder("xorriso -joliet on -osirrox on -indev h.iso -extract / j >/dev/null 2>&1 && chmod -R u+rwx j && " +
                 diff + "j && echo SAME");
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
}

// A new image (Save As) keeps every file the Apple volume holds as the Mac
// sees it: a Mac-only application, which lives in its resource fork, and a
// document the other trees share, with both forks, type, creator, flags and
// dates, as hcopy -m (MacBinary) gives them from the opened image.
TEST(QcliAppleVolume, ANewImageKeepsResourceForks) {
    for (const char* tool : {"genisoimage", "hmount", "hcopy"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src");
    std::vector<uint8_t> code(6000);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7 + i / 251);
    testsupport::WriteFileBytes(dir / "src/App.bin", MacBinary("My App", "APPLMYAP", "", code));
    testsupport::WriteFileBytes(dir / "src/Doc.bin",
                                MacBinary("Doc", "TEXTMYAP", "shared text\n", std::vector<uint8_t>(300, 0x5A)));
    testsupport::WriteTextFile(dir / "added.txt", "added\n");
    ASSERT_EQ(InDir(dir.path(), "genisoimage -quiet -R -J -hfs --macbin -hide App.bin -hide-joliet App.bin -o g.iso src")
                  .status,
              0);
    {
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew((dir / "g.iso").string()), kErrSuccess);
        ASSERT_EQ(document.AddHostPathsTo("\\", {(dir / "added.txt").string()}, {}).code, kErrSuccess);
        SaveJob save(document, SaveTarget::Iso, (dir / "new.iso").string());
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    }
    const auto macBinary = [&](const std::string& image, const std::string& file) {
        return InDir(dir.path(), "hmount " + image + " >/dev/null && hcopy -m ':" + file + "' -; humount >/dev/null").output;
    };
    for (const char* file : {"My App", "Doc"}) {
        SCOPED_TRACE(file);
        const std::string source = macBinary("g.iso", file);
        ASSERT_GT(source.size(), 300u) << source;
        EXPECT_EQ(macBinary("new.iso", file), source);
    }
    EXPECT_EQ(InDir(dir.path(), "hmount new.iso >/dev/null && hcopy -r :added.txt -; humount >/dev/null").output, "added\n");
}

// A Mac file is one file however its trees name it: an application whose
// data fork is empty (its code is its resource fork) pairs with its Apple
// entry by where that fork lies, so the Mac name is not extracted beside
// the file (each fork, an ISO 9660 associated file, comes out as NAME_).
TEST(QcliAppleVolume, AMacFileIsExtractedOnceUnderItsOwnName) {
    for (const char* tool : {"genisoimage", "hmount", "hcopy"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteFileBytes(dir / "src/App.bin", MacBinary("My App", "APPLMYAP", "", std::vector<uint8_t>(3000, 0x41)));
    testsupport::WriteFileBytes(dir / "src/Doc.bin",
                                MacBinary("Doc", "TEXTMYAP", "shared text\n", std::vector<uint8_t>(500, 0x5A)));
    ASSERT_EQ(InDir(dir.path(), "genisoimage -quiet -R -J -hfs --macbin -o g.iso src").status, 0);
    const auto extracted = [&](const std::string& image, const std::string& out) {
        const auto r = RunQcli(dir.path(), image + " -x " + out);
        EXPECT_EQ(r.status, 0) << r.output;
        return InDir(dir.path(), "cd " + out + " && find . -type f -printf '%p %s\\n' | sort").output;
    };
    EXPECT_EQ(extracted("g.iso", "x1"), "./App.bin 0\n./App.bin_ 3000\n./Doc.bin 12\n./Doc.bin_ 500\n");
    {
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew((dir / "g.iso").string()), kErrSuccess);
        SaveJob save(document, SaveTarget::Iso, (dir / "new.iso").string());
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    }
    EXPECT_EQ(extracted("new.iso", "x2"), "./App.bin 0\n./App.bin_ 3000\n./Doc.bin 12\n./Doc.bin_ 500\n");
    const auto macBinary = [&](const std::string& image, const std::string& file) {
        return InDir(dir.path(), "hmount " + image + " >/dev/null && hcopy -m ':" + file + "' -; humount >/dev/null").output;
    };
    for (const char* file : {"My App", "Doc"}) {
        SCOPED_TRACE(file);
        const std::string source = macBinary("g.iso", file);
        ASSERT_GT(source.size(), 500u) << source;
        EXPECT_EQ(macBinary("new.iso", file), source);
    }
    const auto names = InDir(dir.path(), "hmount new.iso >/dev/null && hls -1; humount >/dev/null").output;
    EXPECT_EQ(names, "Doc\nMy App\n");
}

// The label the user sets names the Apple volume too, on the save that sets
// it; a save that sets none keeps the Apple volume's own name, the folder
// its Finder information blesses (a bootable disc's) and its serial number.
TEST(QcliAppleVolume, TheLabelNamesTheAppleVolume) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "hmount", "hls", "fsstat", "mmls"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src/System Folder");
    testsupport::WriteTextFile(dir / "src/System Folder/Finder", "finder\n");
    testsupport::WriteTextFile(dir / "src/readme.txt", "read me\n");
    testsupport::WriteTextFile(dir / "add.txt", "add\n");
    const auto isoLabel = [&](const std::string& image) {
        return InDir(dir.path(), "isoinfo -d -i " + image + " | grep '^Volume id:'").output;
    };
    const auto hfsName = [&](const std::string& image) {
        return InDir(dir.path(), "hmount " + image + " | grep '^Volume name'; humount >/dev/null").output;
    };
    const auto plusFacts = [&](const std::string& image) {
        const std::string at = std::to_string(ApplePartitionStart(dir.path(), image));
        return InDir(dir.path(), "fsstat -o " + at + " " + image + " | grep -E '^(Volume Name|Volume Identifier|Bootable Folder ID):'")
            .output;
    };
    for (const char* sw : {"-ah", "-ah+"}) {
        SCOPED_TRACE(sw);
        fs::remove(dir / "n.iso");
        for (const char* label : {"HOLIDAY 2025", "RENAMED"}) {
            const std::string add = std::string(label) == "RENAMED" ? "" : std::string(" -ar ") + sw + " -a add.txt";
            const auto r = RunQcli(dir.path(), "n.iso -l '" + std::string(label) + "'" + add);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(isoLabel("n.iso"), "Volume id: " + std::string(label) + "\n");
            if (std::string(sw) == "-ah")
                EXPECT_EQ(hfsName("n.iso"), "Volume name is \"" + std::string(label) + "\"\n");
            else
                EXPECT_NE(plusFacts("n.iso").find("Volume Name: " + std::string(label) + "\n"), std::string::npos);
        }
    }

    ASSERT_EQ(InDir(dir.path(), "genisoimage -quiet -R -J -hfs -hfs-volid 'My Mac Disc' -hfs-bless 'src/System Folder' "
                         "-o h.iso src && xorriso -as mkisofs -quiet -R -hfsplus -hfs-bless-by p '/System Folder' "
                         "-hfsplus-serial-no 0123456789abcdef -o p.iso src")
                  .status,
              0);
    // The blessed folder of the HFS volume: the first word of its Finder
    // information, against the id hls gives the folder.
    const auto hfsBlessed = [&](const std::string& image) {
        const auto bytes = testsupport::ReadFileBytes(dir / image);
        const size_t at = ApplePartitionStart(dir.path(), image) * 512 + 1024 + 92;
        EXPECT_LT(at + 4, bytes.size());
        if (at + 4 > bytes.size()) return std::string();
        const uint32_t id = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        return std::to_string(id) + " System Folder";
    };
    const auto hlsIds = [&](const std::string& image) {
        return InDir(dir.path(), "hmount " + image + " >/dev/null && hls -i; humount >/dev/null").output;
    };
    const std::string hLabel = isoLabel("h.iso"), pLabel = isoLabel("p.iso"), pFacts = plusFacts("p.iso");
    ASSERT_NE(hlsIds("h.iso").find(hfsBlessed("h.iso")), std::string::npos) << hlsIds("h.iso");
    ASSERT_NE(pFacts.find("0123456789abcdef"), std::string::npos) << pFacts;
    ASSERT_NE(pFacts.find("[/System Folder]"), std::string::npos) << pFacts;
    for (const char* image : {"h.iso", "p.iso"}) {
        const auto r = RunQcli(dir.path(), std::string(image) + " -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(isoLabel("h.iso"), hLabel);
    EXPECT_EQ(hfsName("h.iso"), "Volume name is \"My Mac Disc\"\n");
    EXPECT_NE(hlsIds("h.iso").find(hfsBlessed("h.iso")), std::string::npos) << hlsIds("h.iso");
    EXPECT_EQ(isoLabel("p.iso"), pLabel);
    const std::string after = plusFacts("p.iso");
    // The folder's id is the save's own; the name in brackets is the reader's.
    const auto bracket = [](const std::string& facts) { return facts.substr(std::min(facts.find('['), facts.size())); };
    EXPECT_EQ(after.substr(0, after.find("Bootable")), pFacts.substr(0, pFacts.find("Bootable")));
    EXPECT_EQ(bracket(after), bracket(pFacts)) << after;
}

// ':' separates the parts of an HFS path: a name holding it is stored with
// '/' there, as HFS+ stores it, and read back with ':'.
TEST(QcliAppleVolume, AColonInANameIsStoredAsASlash) {
    for (const char* tool : {"hformat", "hmount", "hcopy", "hls"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    testsupport::WriteTextFile(dir / "Meeting 10:30.txt", "agenda\n");
    auto r = RunQcli(dir.path(), "c.iso -ar -ah -a 'Meeting 10:30.txt'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(InDir(dir.path(), "hmount c.iso >/dev/null && hls -1 && hcopy -r ':Meeting 10/30.txt' -; humount >/dev/null")
                  .output,
              "Meeting 10/30.txt\nagenda\n");
    // A volume hfsutils wrote, read by qcli alone.
    ASSERT_EQ(InDir(dir.path(), "head -c 819200 /dev/zero > v.hfs && hformat -l Plain v.hfs >/dev/null && hmount v.hfs "
                         ">/dev/null && hcopy -r 'Meeting 10:30.txt' ':Notes 1/2.txt'; s=$?; humount; exit $s")
                  .status,
              0);
    r = RunQcli(dir.path(), "v.hfs -x out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(testsupport::ReadTextFile(dir / "out/Notes 1:2.txt"), "agenda\n");
}
