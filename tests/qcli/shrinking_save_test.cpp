// The length of the image file after an in-place save that leaves a smaller
// volume: an image that is its volume alone ends where the new volume ends;
// one whose bytes past the volume belong to something else keeps them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Takes the block count from the text isoinfo -d prints and turns it into bytes, so 175 blocks
// give 358400. Returns 0 when that line is missing, as when isoinfo fails.
uint64_t VolumeBytes(const fs::path& image) {
    const std::string info = RunCommand("isoinfo -d -i " + ShellQuote(image.string())).output;
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("Volume size is: ([0-9]+)"))) return 0;
    return std::stoull(m[1].str()) * 2048;
}

TEST(QcliShrinkingSave, TheFileEndsWithTheVolumeUnlessItsTailBelongsToSomethingElse) {
    for (const char* tool : {"xorriso", "isoinfo", "7z", "mkfs.vfat"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src");
    // Deleting this file is what shrinks the volume: 300000 bytes fill 147 blocks of 2048.
    ASSERT_EQ(RunCommand("head -c 300000 /dev/urandom >" + ShellQuote((dir / "src" / "big.bin").string())).status, 0);
    std::ofstream(dir / "src" / "notes.txt") << "hello\n";
    ASSERT_EQ(RunCommand("truncate -s 1M " + ShellQuote((dir / "part.img").string()) + " && mkfs.vfat " +
                         ShellQuote((dir / "part.img").string()) + " >/dev/null")
                  .status,
              0);
    const std::string part = ShellQuote((dir / "part.img").string());
    const std::string src = ShellQuote((dir / "src").string());

    // With cut set, the file must end at the new volume's end; otherwise its length must not
    // change. The labelled row appends no partition and differs from the plain one by its label
    // option alone, yet must keep its length.
    const struct Row {
        const char* name;
        std::string make;  // xorriso's options before the source folder
        bool cut;
    } rows[] = {
        {"plain.iso", "-R -J", true},
        {"appended.iso", "-R -append_partition 2 0xef " + part, false},
        {"gpt.iso", "-R -append_partition 2 0xef " + part + " -appended_part_as_gpt", false},
        {"labelled.iso", "-R -J --protective-msdos-label", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path image = dir / row.name;
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet " + row.make + " -o " + ShellQuote(image.string()) + " " +
                             src + " 2>/dev/null")
                      .status,
                  0);
        // Both are taken before the run, which edits this same file in place.
        const auto before = ReadFileBytes(image);
        const uint64_t volumeBefore = VolumeBytes(image);
        const auto r = RunQcli(dir.path(), ShellQuote(row.name) + " -d big.bin");
        ASSERT_EQ(r.status, 0) << r.output;
        const uint64_t volume = VolumeBytes(image);
        const auto after = ReadFileBytes(image);
        if (row.cut) {
            // Without a real shrink, the size check below could pass though nothing was cut.
            ASSERT_LT(volume, volumeBefore);
            EXPECT_EQ(after.size(), volume);
            // Both output streams are joined so that a warning on either one is found.
            const std::string listing = RunCommand("7z l " + ShellQuote(image.string()) + " 2>&1").output;
            EXPECT_EQ(listing.find("WARNING"), std::string::npos) << listing;
            EXPECT_NE(listing.find("notes.txt"), std::string::npos) << listing;
        } else {
            // Whatever lay past the old volume is still there, byte for byte.
            ASSERT_EQ(after.size(), before.size());
            // The comparison starts at the old volume's end, since the save may rewrite anything
            // before it. The equal sizes asserted above keep the read of after in bounds.
            EXPECT_TRUE(std::equal(before.begin() + volumeBefore, before.end(), after.begin() + volumeBefore));
        }
        // Every row is made with -R, so the Rock Ridge listing shows the name in its original
        // lower case.
        EXPECT_EQ(RunCommand("isoinfo -R -f -i " + ShellQuote(image.string())).output, "/notes.txt\n");
    }
}

}  // namespace
