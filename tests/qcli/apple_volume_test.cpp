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
