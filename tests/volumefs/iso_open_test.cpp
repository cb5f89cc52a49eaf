// Opening images that real mastering tools made: the loaded tree must be the
// one isoinfo lists, and extraction must give what xorriso and 7z extract.
#include <gtest/gtest.h>

#include "imagemodel/node_file.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_fixtures.h"
#include "tests/volumefs/iso_tree_support.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

struct ImageCase {
    const char* maker;
    bool deep;
    const char* listing;  // isoinfo options that show the tree we load
    bool rockRidge;
    bool joliet;
};

// Makers: xorriso and genisoimage at every ISO level, with and without
// Joliet and Rock Ridge. Deep trees only where the tool keeps them in place.
const ImageCase kImageCases[] = {
    {"xorriso -as mkisofs -R -J", true, "-R", true, true},
    // Rock Ridge is always on in xorriso's mkisofs mode.
    {"xorriso -as mkisofs -J", false, "-R", true, true},
    {"xorriso -as mkisofs -R", true, "-R", true, false},
    {"genisoimage -input-charset utf-8 -iso-level 1", false, "", false, false},
    {"genisoimage -input-charset utf-8 -iso-level 2 -R", false, "-R", true, false},
    {"genisoimage -input-charset utf-8 -iso-level 3 -J", false, "-J", false, true},
    {"genisoimage -iso-level 4 -R -J", false, "-R", true, true},
    {"genisoimage -iso-level 4", false, "", false, false},
};

std::string JolietText(const std::string& name) { return isofixtures::AsIsoinfoJolietText(name); }

}  // namespace

TEST(IsoOpen, LoadedTreeMatchesIsoinfo) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    for (const auto& c : kImageCases) {
        SCOPED_TRACE(c.maker);
        const fs::path image = isofixtures::Image(c.maker, isofixtures::RichTree(c.deep));
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_EQ(control.rockRidgeFound, c.rockRidge);
        EXPECT_EQ(control.jolietOn, c.joliet ? 1u : 0u);
        EXPECT_EQ(control.pvdSector, 16u);
        EXPECT_FALSE(control.modified);
        const std::string listing = c.listing;
        const auto expected = isotest::WithoutFolderSizes(isofixtures::IsoinfoListing(image, listing));
        const auto loaded = isotest::LoadedListing(control.root, listing == "-J" ? JolietText : nullptr);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(loaded, expected);
    }
}

TEST(IsoOpen, ExtractionMatchesXorrisoAnd7z) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    testsupport::ScratchDir dir;
    struct Case {
        const char* maker;
        bool deep;
        const char* reference;  // the extractor that reads the same tree we load
    };
    const Case cases[] = {
        {"xorriso -as mkisofs -R -J", true, "xorriso"},
        {"genisoimage -input-charset utf-8 -iso-level 2 -R", false, "xorriso"},
        // Deep folders relocated by genisoimage ("CL"/"RE") come back in place.
        {"genisoimage -input-charset utf-8 -R", true, "xorriso"},
        {"genisoimage -input-charset utf-8 -J", false, "7z"},
        {"genisoimage -input-charset utf-8 -iso-level 3 -J", false, "7z"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maker);
        const fs::path image = isofixtures::Image(c.maker, isofixtures::RichTree(c.deep));
        const fs::path ours = dir / ("ours" + std::to_string(n));
        const fs::path theirs = dir / ("theirs" + std::to_string(n++));
        const std::string command =
            std::string(c.reference) == "xorriso"
                ? "xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(theirs.string())
                : "LC_ALL=C.UTF-8 7z x -y -o" + ShellQuote(theirs.string()) + " " + ShellQuote(image.string());
        ASSERT_EQ(RunCommand(command + " >/dev/null 2>&1").status, 0);
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_EQ(control.root->Extract(ours.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_EQ(isotest::DiffTrees(ours, theirs), "");
    }
}
