// Deep trees that genisoimage relocated (rr_moved, CL/PL/RE) keep their
// relocation through an in-place save and a Save As: Rock Ridge readers see
// the real tree, the ISO 9660 tree stays within eight levels, the Joliet
// tree keeps the real hierarchy without the relocation folder, and a deep
// folder the user adds is relocated the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

std::string Listing(const std::string& command, const fs::path& image) {
    return RunCommand(command + " " + ShellQuote(image.string()) + " 2>/dev/null | sort").output;
}

// Path components of the deepest entry of the plain ISO 9660 tree.
size_t IsoDepth(const fs::path& image) {
    std::istringstream lines(Listing("isoinfo -f -i", image));
    size_t deepest = 0;
    for (std::string line; std::getline(lines, line);)
        deepest = std::max<size_t>(deepest, static_cast<size_t>(std::count(line.begin(), line.end(), '/')));
    return deepest;
}

void MakeDeep(const fs::path& top, int levels, const std::string& file) {
    fs::path at = top;
    for (int i = 0; i < levels; ++i) at /= std::string(1, char('a' + i));
    fs::create_directories(at);
    testsupport::WriteTextFile(at / "f.txt", file);
}

TEST(DeepRelocation, RelocatedFoldersStayRelocatedAfterSaves) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    MakeDeep(src, 11, "deep\n");
    // A second folder named "h" at the relocation depth: two moved folders
    // that need distinct names in the relocation folder.
    MakeDeep(src / "x", 10, "other\n");
    testsupport::WriteTextFile(src / "top.txt", "top\n");
    MakeDeep(dir / "added" / "new", 10, "added\n");
    const fs::path original = dir / "g.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(original.string()) + " " +
                         ShellQuote(src.string()))
                  .status,
              0);
    ASSERT_LE(IsoDepth(original), 8u);
    const std::string jolietBefore = Listing("isoinfo -J -f -i", original);
    ASSERT_EQ(jolietBefore.find("rr_moved"), std::string::npos);

    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "save as");
        const fs::path image = dir / (inPlace ? "inplace.iso" : "opened.iso");
        fs::copy_file(original, image, fs::copy_options::overwrite_existing);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_EQ(c.root->AddHostPath((dir / "added" / "new").c_str(), nullptr), 0);
        const fs::path saved = inPlace ? image : dir / "saved.iso";
        ASSERT_EQ(inPlace ? c.UpdateImage(nullptr, nullptr) : c.WriteImage(saved.c_str(), nullptr, nullptr), 0);

        EXPECT_LE(IsoDepth(saved), 8u);
        // The Joliet tree: the real hierarchy with the added folder, no rr_moved.
        const std::string joliet = Listing("isoinfo -J -f -i", saved);
        EXPECT_EQ(joliet.find("rr_moved"), std::string::npos) << joliet;
        EXPECT_NE(joliet.find("/new/a/b/c/d/e/f/g/h/i/j/f.txt"), std::string::npos) << joliet;
        EXPECT_NE(joliet.find("/a/b/c/d/e/f/g/h/i/j/k/f.txt"), std::string::npos) << joliet;
        // Rock Ridge: xorriso follows the relocation back to the real tree.
        const fs::path out = dir / (inPlace ? "x-inplace" : "x-saveas");
        ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(saved.string()) + " -extract / " +
                             ShellQuote(out.string()) + " >/dev/null 2>&1")
                      .status,
                  0);
        EXPECT_EQ(RunCommand("diff -r " + ShellQuote(src.string()) + " " + ShellQuote(out.string()) +
                             " -x rr_moved -x new 2>&1")
                      .output,
                  "");
        EXPECT_EQ(RunCommand("diff -r " + ShellQuote((dir / "added" / "new").string()) + " " +
                             ShellQuote((out / "new").string()) + " 2>&1")
                      .output,
                  "");
        // The root keeps its mode.
        EXPECT_NE(RunCommand("xorriso -indev " + ShellQuote(saved.string()) + " -lsdl / 2>/dev/null").output.find(
                      "drwxr-xr-x"),
                  std::string::npos);
        // Our own reader finds the moved folders at their places again.
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(saved.c_str(), 0, nullptr, nullptr), 0);
        QuarnellNodeObject* at = reopened.root;
        for (const char* name : {"new", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "f.txt"}) {
            ASSERT_TRUE(at && at->IsDirectory()) << name;
            at = static_cast<QuarnellNodeTree*>(at)->FindChild(name);
        }
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->size, 6u);
    }
}

}  // namespace
