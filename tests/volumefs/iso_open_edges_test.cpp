// OpenImage on images that are too small, lack descriptors, or carry a
// supplementary descriptor that is not Joliet; what it records in the control.
#include <gtest/gtest.h>

#include <cstring>

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes LabelledImage(const testsupport::ScratchDir& dir, const std::string& options) {
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "file.txt", "x");
    const fs::path iso = dir / "labelled.iso";
    EXPECT_EQ(testsupport::RunCommand("genisoimage -quiet " + options + " -V 'MY LABEL' -o " +
                                      testsupport::ShellQuote(iso.string()) + " " +
                                      testsupport::ShellQuote((dir / "src").string()) + " 2>/dev/null").status, 0);
    return testsupport::ReadFileBytes(iso);
}

int Open(const testsupport::ScratchDir& dir, const Bytes& bytes, QuarnellControl& control) {
    const fs::path path = dir / "case.iso";
    testsupport::WriteFileBytes(path, bytes);
    return control.OpenImage(path.c_str(), 0, nullptr, nullptr);
}

}  // namespace

TEST(IsoOpenEdges, SizesAndMissingDescriptors) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    QuarnellControl control;
    // Volume recognition descriptors only: without an NSR descriptor there is
    // no volume at all; with one, a UDF volume whose anchor is missing.
    auto recognition = [](std::initializer_list<const char*> ids) {
        Bytes b(40 * 2048, 0);
        uint32_t sector = 16;
        for (const char* id : ids) {
            std::memcpy(&b[sector * 2048 + 1], id, 5);
            b[sector++ * 2048 + 6] = 1;
        }
        return b;
    };
    EXPECT_EQ(Open(dir, recognition({"BEA01", "TEA01"}), control), kErrNoPrimaryVolume);
    EXPECT_EQ(Open(dir, recognition({"BEA01", "NSR02", "TEA01"}), control), kErrUdfNoAnchor);
    EXPECT_FALSE(control.HasImage());
    EXPECT_EQ(Open(dir, Bytes(40 * 2048, 0), control), kErrNotImageFile);
    EXPECT_EQ(control.OpenImage((dir / "absent.iso").c_str(), 0, nullptr, nullptr), kErrNotImageFile);

    Bytes image = LabelledImage(dir, "-J");
    // The terminator is the third descriptor; without it the set is incomplete.
    ASSERT_EQ(image[18 * 2048], 255);
    image[18 * 2048 + 1] = 'X';
    EXPECT_EQ(Open(dir, image, control), kErrNoTerminatorVolume);
    EXPECT_FALSE(control.HasImage());
    EXPECT_EQ(control.imageFile, nullptr);
}

TEST(IsoOpenEdges, JolietAndPlainDescriptors) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const Bytes joliet = LabelledImage(dir, "-J");
    QuarnellControl control;
    ASSERT_EQ(Open(dir, joliet, control), 0);
    EXPECT_EQ(control.pvdSector, 16u);
    EXPECT_EQ(control.svdSector, 17u);
    EXPECT_EQ(control.terminatorSector, 18u);
    EXPECT_EQ(control.jolietOn, 1u);
    EXPECT_STREQ(control.volumeLabel, "MY LABEL");
    EXPECT_STREQ(control.root->name.Text(), "MY LABEL");
    EXPECT_NE(control.memMgr.FindUsedRun(18), nullptr);  // the descriptor area is claimed
    EXPECT_NE(control.svdSerial, 0u);
    EXPECT_EQ(std::memcmp(control.pvdTexts, "MY LABEL", 8), 0);
    ASSERT_EQ(control.root->children.Count(), 1);
    EXPECT_STREQ(control.root->children[0]->name.Text(), "file.txt");

    // A supplementary descriptor that is not Joliet is recorded but not used.
    Bytes other = joliet;
    other[17 * 2048 + 90] = 'F';
    ASSERT_EQ(Open(dir, other, control), 0);
    EXPECT_EQ(control.svdSector, 17u);
    EXPECT_EQ(control.jolietOn, 0u);
    EXPECT_STREQ(control.root->children[0]->name.Text(), "FILE.TXT");

    // Reopening replaces what the control held.
    ASSERT_EQ(Open(dir, joliet, control), 0);
    EXPECT_EQ(control.jolietOn, 1u);
    control.CloseImage();
    EXPECT_FALSE(control.HasImage());
}
