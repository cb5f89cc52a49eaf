// A window's document object stays while opens and New replace what it
// holds: a failed open changes nothing, and every replacement is told.
#include <gtest/gtest.h>

#include "document/image_document.h"
#include "tests/document/document_fixture.h"

namespace {

using testsupport::ScratchDir;

struct ResetCounter : DocumentObserver {
    int resets = 0;
    void DocumentReset() override { ++resets; }
};

TEST(DocumentOpenReplace, AFailedOpenKeepsTheImageAndASuccessReplacesIt) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto image = documenttest::MakeImage(dir.path());
    testsupport::WriteTextFile(dir / "junk.iso", std::string(50000, 'j'));
    ImageDocument document;
    ResetCounter counter;
    document.AddObserver(&counter);
    ASSERT_EQ(document.OpenImageFile(image.string()), kErrSuccess);
    EXPECT_EQ(counter.resets, 1);
    EXPECT_TRUE(document.Node("\\sub\\c.txt").has_value());
    EXPECT_FALSE(document.InPlaceNeedsNewName());

    struct Case {
        const char* what;
        std::string path;
    };
    const Case failures[] = {{"not an image", (dir / "junk.iso").string()},
                             {"missing", (dir / "none.iso").string()},
                             {"a folder", dir.path().string()}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(document.OpenImageFile(c.path), kErrSuccess);
        EXPECT_EQ(document.Path(), image.string());
        EXPECT_TRUE(document.Node("\\sub\\c.txt").has_value());
    }
    EXPECT_EQ(counter.resets, 1);

    ASSERT_EQ(document.New(), kErrSuccess);
    EXPECT_EQ(counter.resets, 2);
    EXPECT_TRUE(document.Path().empty());
    EXPECT_FALSE(document.Node("\\sub").has_value());
    document.RemoveObserver(&counter);
}

}  // namespace
