// In-place saves of UDF bridges that free the sectors lying last in the
// image. 7z sizes a UDF volume by the structures it reads and accepts only
// zeros and anchors after them, so neither a deleted file's old bytes nor a
// long freed tail may stay there; udfinfo and isoinfo must read the image too.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::CommandResult;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Shell text run inside `dir`, standard error joined to the output.
CommandResult In(const fs::path& dir, const std::string& script) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && { " + script + " ; } 2>&1", {std::chrono::seconds(120)});
}

// 7z tests img.iso with neither error nor warning and extracts exactly the
// files of expected/; udfinfo and isoinfo read it.
void ExpectReadersAccept(const fs::path& dir) {
    CommandResult r = In(dir, "7z t img.iso");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "WARNING")) << r.output;
    r = In(dir, "rm -rf x && 7z x -y -ox img.iso >/dev/null && diff -r expected x && echo SAME");
    EXPECT_TRUE(Contains(r.output, "SAME")) << r.output;
    r = In(dir, "udfinfo img.iso");
    EXPECT_EQ(r.status, 0) << r.output;
    r = In(dir, "isoinfo -d -i img.iso");
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

TEST(QcliUdfFreedTail, DeletingTheFileThatLiesLastThenAddingKeepsTheImageReadable) {
    for (const char* tool : {"genisoimage", "7z", "udfinfo", "isoinfo"}) REQUIRE_TOOL(tool);
    const struct {
        const char* options;
        size_t lastBytes;
    } cases[] = {
        // The freed sectors lie inside the volume the save leaves.
        {"-R -J -udf", 300000},
        {"-J -udf", 300000},
        {"-R -udf", 300000},
        // More sectors freed than 7z looks at past a volume's end.
        {"-R -J -udf", 5000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + ", last file of " + std::to_string(c.lastBytes) + " bytes");
        ScratchDir dir;
        const fs::path expected = dir / "expected";
        fs::create_directories(expected);
        testsupport::WriteTextFile(expected / "a.txt", "a\n");
        testsupport::WriteTextFile(expected / "b.bin", testsupport::PatternBytes(100000, 1));
        // Its name sorts last, so its data come last in the image.
        testsupport::WriteTextFile(expected / "z_last.bin", testsupport::PatternBytes(c.lastBytes, 2));
        testsupport::WriteTextFile(dir / "added.bin", testsupport::PatternBytes(70000, 3));
        ASSERT_EQ(In(dir.path(), std::string("genisoimage -quiet ") + c.options + " -o img.iso expected").status, 0);

        CommandResult r = RunQcli(dir.path(), "img.iso -d z_last.bin");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(Contains(r.output, "Saving 'img.iso': ok")) << r.output;
        fs::remove(expected / "z_last.bin");
        {
            SCOPED_TRACE("after the delete");
            ExpectReadersAccept(dir.path());
        }

        r = RunQcli(dir.path(), "img.iso -a added.bin");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(Contains(r.output, "Saving 'img.iso': ok")) << r.output;
        fs::copy_file(dir / "added.bin", expected / "added.bin");
        {
            SCOPED_TRACE("after a later add");
            ExpectReadersAccept(dir.path());
        }
    }
}
