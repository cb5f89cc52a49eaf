// qcli -au and -au+: new images with a UDF bridge or UDF alone, read back by
// udfinfo, 7z and xorriso.
#include <gtest/gtest.h>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using qclitest::Contains;
using qclitest::InFolder;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Builds four files and, counting the image's root, four folders (root, tree, Sub Folder, empty);
// the numfiles and numdirs checks below rest on these counts, so change them together. The empty
// file and empty folder hold no data, so only their entries can carry them.
void MakeTree(const fs::path& dir) {
    fs::create_directories(dir / "tree/Sub Folder/empty");
    testsupport::WriteTextFile(dir / "tree/Readme.txt", "read me\n");
    testsupport::WriteTextFile(dir / "tree/Ünïcödé naïve name.txt", "unicode\n");
    testsupport::WriteTextFile(dir / "tree/nothing.dat", "");
    std::vector<uint8_t> data(70000);
    // 253 shares no factor with 2048, so each of the 35 sectors this file fills starts at another
    // byte value (0, 24, 48, ...) and a swapped or repeated sector shows in the diff.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 253);
    testsupport::WriteFileBytes(dir / "tree/Sub Folder/Setup.EXE", data);
}

}  // namespace

TEST(QcliUdf, BridgeAndUdfAloneAreReadByOtherPrograms) {
    for (const char* tool : {"udfinfo", "7z", "xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeTree(dir.path());
    struct Case {
        const char* options;
        bool udf;
        bool iso;  // an ISO 9660 tree with Rock Ridge names
    };
    const Case cases[] = {
        {"-au -ar -aj", true, true},
        {"-au+", true, false},
        // Rock Ridge brings ISO 9660 back.
        {"-au+ -ar", true, true},
        {"-au -ar -ru", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        // The cases share one folder: a leftover new.iso would be opened and saved rather than
        // created, and a leftover x would mix old files into the diff.
        fs::remove_all(dir / "new.iso");
        fs::remove_all(dir / "x");
        const auto made = RunQcli(dir.path(), std::string("new.iso -a tree -l UDFTEST ") + k.options);
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_TRUE(Contains(made.output, "Creating 'new.iso': ok")) << made.output;

        const std::string udfinfo = InFolder(dir.path(), "udfinfo new.iso");
        const std::string isoinfo = InFolder(dir.path(), "isoinfo -d -i new.iso");
        if (k.udf) {
            EXPECT_TRUE(Contains(udfinfo, "udfrev=1.50")) << udfinfo;
            EXPECT_TRUE(Contains(udfinfo, "lvid=UDFTEST")) << udfinfo;
            EXPECT_TRUE(Contains(udfinfo, "numfiles=4")) << udfinfo;
            EXPECT_TRUE(Contains(udfinfo, "numdirs=4")) << udfinfo;
            // -tudf makes 7z read the UDF tree even on a bridge; SAME is printed only if
            // extraction and diff both succeed.
            const std::string x = InFolder(dir.path(), "7z x -tudf -y -ox new.iso && diff -r tree x/tree && echo SAME");
            EXPECT_TRUE(Contains(x, "SAME")) << x;
            // xorriso extracts into the same x, where files left by 7z could hide ones missing
            // from the ISO 9660 tree.
            fs::remove_all(dir / "x");
        } else {
            EXPECT_FALSE(Contains(udfinfo, "udfrev=")) << udfinfo;
        }
        if (k.iso) {
            EXPECT_TRUE(Contains(isoinfo, "Rock Ridge signatures")) << isoinfo;
            // The chmod keeps modes restored from the image from stopping diff or the later
            // removal of x.
            const std::string x = InFolder(dir.path(), "xorriso -osirrox on -indev new.iso -extract / x && chmod -R u+rwx x"
                                                  " && diff -r tree x/tree && echo SAME");
            EXPECT_TRUE(Contains(x, "SAME")) << x;
        } else {
            EXPECT_TRUE(Contains(isoinfo, "NOT in ISO 9660 format")) << isoinfo;
        }
    }
}
