// The folder commands of qcli on a new image, seen through what they print:
// wildcard matching of child names, image paths with either separator, the
// folder walk of -c and the failures of -x.
#include <gtest/gtest.h>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::ScratchDir;

namespace {

bool Printed(const testsupport::CommandResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

struct WildcardCase {
    const char* pattern;
    std::vector<const char*> deleted;
    std::vector<const char*> kept;
};

// Folders made first: aba, a, ab, a.exe.exe, setup.exe, xab, readme.
const WildcardCase kWildcards[] = {
    {"*a", {"aba", "a"}, {"ab", "xab", "readme"}},
    {"*.exe", {"a.exe.exe", "setup.exe"}, {"aba", "readme"}},
    {"*.EXE", {"a.exe.exe", "setup.exe"}, {"aba"}},
    {"a?", {"ab"}, {"a", "aba", "xab"}},
    {"*?b", {"ab", "xab"}, {"a", "aba"}},
    {"A*A", {"aba"}, {"a", "ab"}},
    {"*.*", {"aba", "a", "ab", "a.exe.exe", "setup.exe", "xab", "readme"}, {}},
    {"*", {"aba", "a", "ab", "a.exe.exe", "setup.exe", "xab", "readme"}, {}},
};

TEST(QcliEditCommands, DeleteMatchesGlobsIgnoringCase) {
    ScratchDir dir;
    const std::string make = "-c aba -c a -c ab -c a.exe.exe -c setup.exe -c xab -c readme";
    for (const WildcardCase& c : kWildcards) {
        SCOPED_TRACE(c.pattern);
        const auto r = RunQcli(dir.path(), "new.iso -py " + make + " -d " + testsupport::ShellQuote(c.pattern));
        for (const char* name : c.deleted)
            EXPECT_TRUE(Printed(r, std::string("Deleting folder '") + name + "'\n")) << r.output;
        for (const char* name : c.kept)
            EXPECT_FALSE(Printed(r, std::string("Deleting folder '") + name + "'\n")) << r.output;
        fs::remove(dir / "new.iso");
    }
}

TEST(QcliEditCommands, DeleteOfAPlainNameThatNamesNothingFails) {
    ScratchDir dir;
    auto r = RunQcli(dir.path(), "new.iso -py -c keep -d missing -d 'nomatch*'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "Deleting 'missing': error - No file or folder of that name in the image\n")) << r.output;
    EXPECT_FALSE(Printed(r, "Deleting 'nomatch*'")) << r.output;  // a wildcard may match nothing
    r = RunQcli(dir.path(), "new.iso -py -d 'KEEP'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "Deleting folder 'keep'\n")) << r.output;
}

TEST(QcliEditCommands, HideStaysInTheWorkingFolder) {
    ScratchDir dir;
    const auto r = RunQcli(dir.path(), "new.iso -c 'tools/inner' -c other -h+ '*.*' -f tools -h- inner");
    EXPECT_TRUE(Printed(r, "Hiding 'tools'\nHiding 'other'\nUnhiding 'inner'\n")) << r.output;
    EXPECT_FALSE(Printed(r, "Hiding 'inner'")) << r.output;
}

TEST(QcliEditCommands, FolderPathsAcceptEitherSeparator) {
    ScratchDir dir;
    auto r = RunQcli(dir.path(), "new.iso -c 'back up\\quarnell' -c 'back up/quarnell/deep' -f '/back up/quarnell' "
                                 "-c x -f 'back up\\quarnell\\deep' -f '\\' -f '' -d '*'");
    EXPECT_TRUE(Printed(r, "creating folder 'back up\\quarnell': ok\n")) << r.output;
    EXPECT_TRUE(Printed(r, "creating folder 'back up/quarnell/deep': ok\n")) << r.output;
    EXPECT_TRUE(Printed(r, "creating folder 'x': ok\n")) << r.output;
    EXPECT_TRUE(Printed(r, "Deleting folder 'back up'\n")) << r.output;
    EXPECT_FALSE(Printed(r, "is not exist")) << r.output;

    // A trailing or doubled separator, or a file on the way, is no folder.
    for (const char* path : {"'tools\\'", "'tools//sub'", "'tools/readme.txt'", "readme.txt"}) {
        SCOPED_TRACE(path);
        fs::remove(dir / "new.iso");
        testsupport::WriteTextFile(dir / "readme.txt", "text\n");
        r = RunQcli(dir.path(), std::string("new.iso -c 'tools/sub' -a readme.txt -f tools -a readme.txt -f ") +
                                    path + " -l NOT");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Printed(r, "Error: Path '")) << r.output;
        EXPECT_FALSE(Printed(r, "Set Volume Label")) << r.output;
    }
}

TEST(QcliEditCommands, CreateRefusesAFileInTheWay) {
    ScratchDir dir;
    testsupport::WriteTextFile(dir / "tools", "a file\n");
    const auto r = RunQcli(dir.path(), "new.iso -a tools -c 'tools/sub' -c ok/then");
    EXPECT_TRUE(Printed(r, "creating folder 'tools/sub': Can't create path!\n")) << r.output;
    // The failure does not stop the options after it.
    EXPECT_TRUE(Printed(r, "creating folder 'ok/then': ok\n")) << r.output;
    EXPECT_EQ(r.status, 1);
}

TEST(QcliEditCommands, ExtractionIntoATargetThatCannotBeMadeFails) {
    ScratchDir dir;
    testsupport::WriteTextFile(dir / "blocker", "a file\n");
    // Nothing chosen still makes the target, and its failure stands alone;
    // a chosen node's failure ends its own line. Each says why the folder
    // could not be made, and a target that cannot be made ends the walk at
    // its first entry.
    const auto r = RunQcli(dir.path(), "new.iso -c keep -c later -x blocker/out 'nomatch*' -x blocker/out2");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "'later': ok\nerror - Fail to create directory.\n"
                           "warning - the folder 'blocker/out' could not be made (Not a directory)\n"
                           "extracting 'keep': error - 'Fail to create directory.'\n"
                           "warning - the folder 'blocker/out2' could not be made (Not a directory)\n"))
        << r.output;
    EXPECT_FALSE(Printed(r, "extracting 'later'")) << r.output;
}

// The paths a user types carry composed accents; a tree read from HFS+
// holds them decomposed. -f, -x, -d and -c reach such names all the same
// (on xorriso's HFS+ volume without Rock Ridge, and on qcli's own), and an
// image holding both forms gives each its own folder. 7z's HFS+ reader and
// the extracted files judge.
TEST(QcliEditCommands, TypedPathsReachNamesHeldDecomposed) {
    for (const char* tool : {"xorriso", "genisoimage", "7z"}) REQUIRE_TOOL(tool);
    const std::string cafe = "Caf\xC3\xA9", under = "\xC3\x9Cnter", resume = "R\xC3\xA9sum\xC3\xA9.txt";
    const std::string cafeDecomposed = "Cafe\xCC\x81", underDecomposed = "U\xCC\x88nter";
    const struct {
        bool byQcli;
        const char* maker;  // run in the scratch folder, the tree in src
    } rows[] = {
        {false, "xorriso -as mkisofs --norock -hfsplus -o src.iso src"},
        {true, "src.iso -ah+ -a 'src/*'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.maker);
        ScratchDir dir;
        fs::create_directories(dir / "src" / cafe / under);
        testsupport::WriteTextFile(dir / "src" / cafe / "a.txt", "a");
        testsupport::WriteTextFile(dir / "src" / cafe / under / "b.txt", "b");
        testsupport::WriteTextFile(dir / "src" / resume, "r");
        if (row.byQcli) {
            const auto made = RunQcli(dir.path(), row.maker);
            ASSERT_EQ(made.status, 0) << made.output;
        } else {
            const std::string made = qclitest::InFolder(dir.path(), std::string(row.maker) + " && echo made");
            ASSERT_TRUE(Contains(made, "made")) << made;
        }

        auto r = RunQcli(dir.path(), "src.iso -f '" + cafe + "/" + under + "' -x out -f / -x out '" + resume + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(testsupport::ReadTextFile(dir / "out/b.txt"), "b");
        size_t extracted = 0;
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            if (entry.path().filename() != "b.txt") {
                EXPECT_EQ(testsupport::ReadTextFile(entry.path()), "r");
                ++extracted;
            }
        EXPECT_EQ(extracted, 1u);

        r = RunQcli(dir.path(), "src.iso -f '" + cafe + "' -d a.txt -c '" + under + "/new'");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string listed = qclitest::InFolder(dir.path(), "7z l -slt -thfs src.iso | grep '^Path = '");
        const std::string inUnder = cafeDecomposed + "/" + underDecomposed;
        EXPECT_TRUE(Contains(listed, inUnder + "/new\n")) << listed;
        EXPECT_TRUE(Contains(listed, inUnder + "/b.txt\n")) << listed;
        EXPECT_FALSE(Contains(listed, "a.txt")) << listed;
        EXPECT_FALSE(Contains(listed, "/" + cafe)) << listed;
        EXPECT_FALSE(Contains(listed, "/" + under)) << listed;
    }

    // Both forms side by side (Rock Ridge keeps them apart): each is its own.
    ScratchDir dir;
    fs::create_directories(dir / "src" / cafe);
    fs::create_directories(dir / "src" / cafeDecomposed);
    testsupport::WriteTextFile(dir / "src" / cafe / "composed.txt", "c");
    testsupport::WriteTextFile(dir / "src" / cafeDecomposed / "decomposed.txt", "d");
    const std::string made = qclitest::InFolder(dir.path(), "genisoimage -quiet -R -o src.iso src && echo made");
    ASSERT_TRUE(Contains(made, "made")) << made;
    const auto r =
        RunQcli(dir.path(), "src.iso -f '" + cafe + "' -x one -f '/" + cafeDecomposed + "' -x other");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "one/composed.txt"));
    EXPECT_FALSE(fs::exists(dir / "one/decomposed.txt"));
    EXPECT_TRUE(fs::exists(dir / "other/decomposed.txt"));
    EXPECT_FALSE(fs::exists(dir / "other/composed.txt"));
}

// Two photos alike but for case on xorriso's hybrid without Rock Ridge, read
// from HFS+, which names the second "img_0001.jpg_": a name typed as another
// tree holds it exactly (Joliet's "img_0001.jpg") picks that entry, for -d
// and for -f, never the one alike but for case. isoinfo -J judges.
TEST(QcliEditCommands, ANameAnotherTreeHoldsExactlyPicksItsEntryBeforeCase) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src" / "Photos");
    testsupport::WriteTextFile(dir / "src" / "Photos" / "IMG_0001.JPG", "one");
    testsupport::WriteTextFile(dir / "src" / "Photos" / "img_0001.jpg", "two");
    fs::create_directories(dir / "src" / "Album" / "big");
    fs::create_directories(dir / "src" / "album" / "small");
    const std::string made =
        qclitest::InFolder(dir.path(), "xorriso -as mkisofs --norock -J -hfsplus -o src.iso src 2>/dev/null && echo made");
    ASSERT_TRUE(Contains(made, "made")) << made;

    const auto r = RunQcli(dir.path(), "src.iso -f album -x out -f /Photos -d img_0001.jpg");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "small"));
    EXPECT_FALSE(fs::exists(dir / "out" / "big"));
    const std::string joliet = qclitest::InFolder(dir.path(), "isoinfo -J -f -i src.iso");
    EXPECT_TRUE(Contains(joliet, "/Photos/IMG_0001.JPG\n")) << joliet;
    EXPECT_FALSE(Contains(joliet, "/Photos/img_0001.jpg")) << joliet;
}

}  // namespace
