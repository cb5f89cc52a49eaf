// qcli -ah and -ah+: the image carries the Apple volume the switches ask for,
// as hfsutils and sleuthkit read it.
#include <gtest/gtest.h>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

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
