// qcli -au and -ru on images opened from a file, and the ISO 9660 names of
// images loaded from another tree, saved in place: read back by udfinfo, 7z,
// xorriso and isoinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using qclitest::Contains;
using qclitest::InFolder;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// A tree with one file large enough to cover sector 256 of the image.
void MakeTree(const fs::path& dir) {
    fs::create_directories(dir / "tree/Sub Folder");
    testsupport::WriteTextFile(dir / "tree/Readme.txt", "read me\n");
    std::vector<uint8_t> data(300 * 2048);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    testsupport::WriteFileBytes(dir / "tree/Sub Folder/big.bin", data);
}

// Whether any sector a reader looks at for a UDF anchor, or the area
// after sector 16, still names a UDF volume.
bool AnyUdfLeft(const fs::path& image) {
    const auto bytes = testsupport::ReadFileBytes(image);
    const size_t sectors = bytes.size() / 2048;
    for (size_t s = 16; s < 64 && s < sectors; ++s)
        if (std::memcmp(&bytes[s * 2048 + 1], "NSR0", 4) == 0) return true;
    for (size_t s : {size_t{256}, size_t{512}, sectors - 1, sectors - 257})
        if (s < sectors && bytes[s * 2048] == 2 && bytes[s * 2048 + 1] == 0) return true;
    return false;
}

}  // namespace

TEST(QcliUdfInPlace, UdfAddedToAnIsoAndRemovedFromABridge) {
    for (const char* tool : {"udfinfo", "7z", "xorriso"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    MakeTree(dir.path());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && xorriso -as mkisofs -quiet -R -o x.iso tree 2>&1").status,
              0);

    auto r = RunQcli(dir.path(), "x.iso -au");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Saving 'x.iso': ok")) << r.output;
    const std::string info = InFolder(dir.path(), "udfinfo x.iso");
    EXPECT_TRUE(Contains(info, "udfrev=1.50")) << info;
    EXPECT_TRUE(Contains(info, "start=256, blocks=1, type=ANCHOR")) << info;
    std::string x = InFolder(dir.path(), "7z x -tudf -y -ou x.iso && diff -r tree u && echo SAME");
    EXPECT_TRUE(Contains(x, "SAME")) << x;
    x = InFolder(dir.path(), "xorriso -osirrox on -indev x.iso -extract / i && chmod -R u+rwx i && diff -r tree i && echo SAME");
    EXPECT_TRUE(Contains(x, "SAME")) << x;

    r = RunQcli(dir.path(), "x.iso -ru");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Saving 'x.iso': ok")) << r.output;
    EXPECT_FALSE(AnyUdfLeft(dir.path() / "x.iso"));
    EXPECT_FALSE(Contains(InFolder(dir.path(), "udfinfo x.iso"), "udfrev="));
    fs::remove_all(dir.path() / "i");
    x = InFolder(dir.path(), "xorriso -osirrox on -indev x.iso -extract / i && chmod -R u+rwx i && diff -r tree i && echo SAME");
    EXPECT_TRUE(Contains(x, "SAME")) << x;
}

// An in-place add keeps the ISO 9660 names' versions as the image had them,
// whichever tree (ISO 9660 or UDF) the image was loaded from; UDF still reads.
TEST(QcliUdfInPlace, AddKeepsTheIsoNamesVersions) {
    for (const char* tool : {"genisoimage", "isoinfo", "udfinfo", "7z"}) REQUIRE_TOOL(tool);
    const struct {
        const char* options;
        bool udf, versions;
    } cases[] = {{"", false, true}, {"-udf", true, true}, {"-udf -N", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ScratchDir dir;
        MakeTree(dir.path());
        testsupport::WriteTextFile(dir.path() / "added.txt", "added\n");
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && genisoimage -quiet " + c.options +
                             " -o p.iso tree 2>&1").status,
                  0);
        const auto r = RunQcli(dir.path(), "p.iso -a added.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(Contains(r.output, "Saving 'p.iso': ok")) << r.output;
        const std::string listing = InFolder(dir.path(), "isoinfo -l -i p.iso");
        for (const char* name : {"README.TXT", "BIG.BIN", "ADDED.TXT"}) {
            const std::string shown = std::string(name) + (c.versions ? ";1" : "") + " \n";
            EXPECT_TRUE(Contains(listing, shown)) << name << "\n" << listing;
        }
        if (!c.udf) continue;
        EXPECT_TRUE(Contains(InFolder(dir.path(), "udfinfo p.iso"), "numfiles=3"));
        const std::string x = InFolder(dir.path(), "7z x -tudf -y -ou p.iso && cp added.txt tree/ && diff -r tree u && echo SAME");
        EXPECT_TRUE(Contains(x, "SAME")) << x;
    }
}

// A save in place writes the UDF tree anew, even for a label alone: names
// whose every character fits in one byte stay whole up to 254 characters
// (one byte a character, as the image held them); a name of more than 127
// characters past what one byte holds is cut to what an identifier holds,
// keeping its extension.
TEST(QcliUdfInPlace, ALabelChangeKeepsLongNamesWhole) {
    for (const char* tool : {"genisoimage", "7z", "udfinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    const std::string ascii = std::string(180, 'n') + ".txt";
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "\xc3\xa9";
    accented += ".txt";
    const std::string alpha = "\xce\xb1";
    const std::string wide = alpha + std::string(140, 'w') + ".txt";
    testsupport::WriteTextFile(dir / "tree" / ascii, "ascii\n");
    testsupport::WriteTextFile(dir / accented, "accented\n");
    testsupport::WriteTextFile(dir / wide, "wide\n");
    ASSERT_EQ(InFolder(dir.path(), "genisoimage -quiet -R -udf -o img.iso tree >/dev/null 2>&1 && echo MADE"), "MADE\n");
    const auto udfNames = [&] {
        std::map<std::string, std::string> names;
        fs::remove_all(dir / "u");
        const std::string x = InFolder(dir.path(), "7z x -tudf -y -ou img.iso >/dev/null && echo DONE");
        EXPECT_TRUE(Contains(x, "DONE")) << x;
        if (fs::exists(dir / "u"))
            for (const auto& e : fs::recursive_directory_iterator(dir / "u"))
                if (e.is_regular_file()) names[e.path().filename().string()] = testsupport::ReadTextFile(e.path());
        return names;
    };
    auto r = RunQcli(dir.path(), "img.iso -l NEWLABEL");
    ASSERT_TRUE(Contains(r.output, "Saving 'img.iso': ok")) << r.output;
    EXPECT_TRUE(Contains(InFolder(dir.path(), "udfinfo img.iso"), "NEWLABEL"));
    EXPECT_EQ(udfNames(), (std::map<std::string, std::string>{{ascii, "ascii\n"}}));
    r = RunQcli(dir.path(), "img.iso -a " + ShellQuote(accented) + " -a " + ShellQuote(wide));
    ASSERT_TRUE(Contains(r.output, "Saving 'img.iso': ok")) << r.output;
    EXPECT_EQ(udfNames(), (std::map<std::string, std::string>{{ascii, "ascii\n"},
                                                               {accented, "accented\n"},
                                                               {alpha + std::string(122, 'w') + ".txt", "wide\n"}}));
}

// A volume of 512-byte blocks (mkudffs's own default) is read but not saved
// in place: the refusal says why and how to keep the change, and the image
// is left as it was.
TEST(QcliUdfInPlace, AVolumeOfSmallBlocksIsRefusedWithItsReason) {
    for (const char* tool : {"mkudffs", "cmp"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    testsupport::WriteTextFile(dir / "f.txt", "f\n");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) +
                         " && truncate -s 20M u.img && mkudffs u.img >/dev/null && cp u.img before.img")
                  .status,
              0);
    const auto r = RunQcli(dir.path(), "u.img -a f.txt");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Saving 'u.img': error - 'The image's UDF volume uses blocks of other than 2048 "
                                   "bytes; such a volume is read but not saved in place. Nothing was written; save "
                                   "it as a new image file instead.'"))
        << r.output;
    EXPECT_EQ(InFolder(dir.path(), "cmp u.img before.img && echo SAME"), "SAME\n");
}

namespace {

// Where a file lies as isoinfo -l lists it: its first sector and its size.
struct Extent {
    uint64_t sector = 0, size = 0;
};

// Every name isoinfo -l lists in the ISO 9660 tree (no Joliet, no Rock
// Ridge), or in the tree `tree` (-J, -R) names, as "/folder/NAME", and
// whether it is a folder; where each lies, into *extents.
std::map<std::string, bool> IsoNames(const fs::path& dir, const std::string& image, const std::string& tree = "",
                                     std::map<std::string, Extent>* extents = nullptr) {
    std::istringstream text(InFolder(dir, "isoinfo " + tree + " -l -i " + image));
    std::map<std::string, bool> names;
    std::string folder;
    const std::string heading = "Directory listing of ";
    for (std::string line; std::getline(text, line);) {
        if (line.rfind(heading, 0) == 0) {
            folder = line.substr(heading.size());
            continue;
        }
        const size_t close = line.find("]  ");
        if (close == std::string::npos) continue;
        std::string name = line.substr(close + 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == "..") continue;
        names[folder + name] = line.rfind('d', 0) == 0;
        // "... SIZE Mon DD YYYY [ SECTOR FLAGS]  NAME"
        const size_t open = line.rfind('[', close);
        std::istringstream where(line.substr(open + 1));
        std::istringstream fields(line.substr(0, open));
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        Extent extent;
        where >> extent.sector;
        if (words.size() >= 4) extent.size = std::stoull(words[words.size() - 4]);
        if (extents) (*extents)[folder + name] = extent;
    }
    return names;
}

// A file's bytes where isoinfo's listing of the ISO 9660 tree puts them
// (what isoinfo -x reads, without a run of it for every file).
std::string IsoFileBytes(const fs::path& image, const Extent& extent) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(extent.sector * 2048));
    std::string bytes(extent.size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in.gcount() == static_cast<std::streamsize>(bytes.size()) ? bytes : std::string();
}

}  // namespace

// An in-place save of an image whose tree was loaded from UDF, HFS or Joliet
// (no Rock Ridge) keeps every ISO 9660 identifier it did not change, whatever
// the level made them: cut, mangled, long, in lower case, with ";1" or a
// trailing dot; empty files (which share one extent, several with numbered
// identifiers, `zero` beside `zero.dat`), hard links (which share their
// data) and empty folders too. One run adds a file, deletes one and replaces
// one by a file of its name: the replacement's new bytes answer to the old
// identifier, and only the added file has a new one. Names that differ only
// in case (not on HFS, which folds case) are other files: the delete and a
// replace take the exact name alone, and the Joliet and Rock Ridge trees keep
// every name as it was. Rock Ridge, which loads the ISO 9660 tree itself, is
// the control. UDF and Joliet still read the whole tree.
TEST(QcliUdfInPlace, EditsKeepEveryIsoIdentifierOfTheUdfHfsOrJolietTree) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "7z"}) REQUIRE_TOOL(tool);
    // The HFS volume's desktop files, which only HFS lists, are not counted
    // among the new names there, nor compared.
    const struct {
        const char* make;
        bool udf, hfs;
    } cases[] = {{"genisoimage -quiet -udf -J -iso-level 1", true, false},
                 {"genisoimage -quiet -udf -J -iso-level 3", true, false},
                 {"genisoimage -quiet -udf -J -iso-level 4", true, false},
                 {"genisoimage -quiet -hfs -J", false, true},
                 {"genisoimage -quiet -J", false, false},
                 {"genisoimage -quiet -J -iso-level 3", false, false},
                 {"genisoimage -quiet -J -l", false, false},
                 {"xorriso -as mkisofs -quiet -J", false, false},
                 {"genisoimage -quiet -R -J", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        ScratchDir dir;
        const fs::path tree = dir.path() / "tree";
        fs::create_directories(tree / "deep_folder_name/inner");
        fs::create_directories(tree / "empty_folder_name");
        testsupport::WriteTextFile(tree / "a_rather_long_name.txt", "long\n");
        testsupport::WriteTextFile(tree / "a_rather_longer_name.txt", "longer\n");
        testsupport::WriteTextFile(tree / "a.txt", "a\n");
        testsupport::WriteTextFile(tree / "readme", "read me\n");
        testsupport::WriteTextFile(tree / "deep_folder_name/Mixed.Case.Name.txt", "mixed\n");
        testsupport::WriteTextFile(tree / "deep_folder_name/inner/x.dat", "x\n");
        testsupport::WriteTextFile(tree / "empty_one.txt", "");
        testsupport::WriteTextFile(tree / "empty_two.txt", "");
        for (const char* empty : {"emptyfile1.txt", "emptyfile2.txt", "emptyfile3.txt", "zero", "zero.dat"})
            testsupport::WriteTextFile(tree / empty, "");
        fs::create_hard_link(tree / "a_rather_longer_name.txt", tree / "a_rather_longer_twin.txt");
        const bool variants = !c.hfs;
        if (variants) {
            testsupport::WriteTextFile(tree / "A.txt", "A\n");
            testsupport::WriteTextFile(tree / "A.TXT", "AT\n");
        }
        fs::create_directories(dir.path() / "new");
        testsupport::WriteTextFile(dir.path() / "added.txt", "added\n");
        testsupport::WriteTextFile(dir.path() / "new/a_rather_long_name.txt", "replaced\n");
        if (variants) testsupport::WriteTextFile(dir.path() / "new/A.txt", "new A\n");
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + c.make + " -o p.iso tree 2>&1").status,
                  0);
        std::map<std::string, Extent> extents;
        const std::map<std::string, bool> before = IsoNames(dir.path(), "p.iso", "", &extents);
        ASSERT_EQ(before.size(), variants ? 19u : 17u);
        std::map<std::string, std::string> bytes;
        for (const auto& [name, folder] : before)
            if (!folder) bytes[name] = IsoFileBytes(dir / "p.iso", extents[name]);
        // The trees that carry the names as they were given.
        std::vector<std::string> nameTrees = {"-J"};
        if (Contains(c.make, " -R")) nameTrees.push_back("-R");
        std::map<std::string, std::map<std::string, bool>> namesBefore;
        for (const std::string& t : nameTrees) namesBefore[t] = IsoNames(dir.path(), "p.iso", t);

        const auto r = RunQcli(dir.path(), std::string("p.iso -py -a added.txt -d a.txt -a new/a_rather_long_name.txt") +
                                               (variants ? " -a new/A.txt" : ""));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(Contains(r.output, "Saving 'p.iso': ok")) << r.output;
        const std::map<std::string, std::string> replaced = {{"long\n", "replaced\n"}, {"A\n", "new A\n"}};
        extents.clear();
        std::map<std::string, bool> after = IsoNames(dir.path(), "p.iso", "", &extents);
        for (const auto& [name, folder] : before) {
            const std::string& old = bytes[name];
            const bool deleted = !folder && old == "a\n";
            EXPECT_EQ(after.erase(name), deleted ? 0u : 1u) << name;
            if (folder || deleted) continue;
            const auto now = replaced.find(old);
            EXPECT_EQ(IsoFileBytes(dir / "p.iso", extents[name]), now == replaced.end() ? old : now->second) << name;
        }
        for (const std::string& t : nameTrees) {
            SCOPED_TRACE(t);
            std::map<std::string, bool> expected = namesBefore[t];
            ASSERT_EQ(expected.erase("/a.txt"), 1u);
            expected["/added.txt"] = false;
            std::map<std::string, bool> names = IsoNames(dir.path(), "p.iso", t);
            if (c.hfs) std::erase_if(names, [](const auto& entry) { return entry.first.rfind("/Desktop D", 0) == 0; });
            EXPECT_EQ(names, expected);
        }
        const auto isAdded = [](const auto& entry) {
            std::string name = entry.first;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return name.rfind("/added.txt", 0) == 0;
        };
        EXPECT_EQ(std::count_if(after.begin(), after.end(), isAdded), 1);
        EXPECT_TRUE(c.hfs || after.size() == 1) << after.size();

        const std::string expect = "cp -r tree expect && rm expect/a.txt && cp added.txt new/* expect/";
        const std::string compare = c.hfs ? "diff -r -x 'Desktop D[BF]' expect " : "diff -r expect ";
        std::string x = InFolder(dir.path(), expect + " && 7z x -tiso -y -oj p.iso && " + compare + "j && echo SAME");
        EXPECT_TRUE(Contains(x, "SAME")) << x;
        if (!c.udf) continue;
        x = InFolder(dir.path(), "7z x -tudf -y -ou p.iso && diff -r expect u && echo SAME");
        EXPECT_TRUE(Contains(x, "SAME")) << x;
    }
}
