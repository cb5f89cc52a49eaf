// The ISO 9660 tree of an image read from Joliet, UDF or the Apple volume
// (no Rock Ridge), paired with the loaded tree by data first and by the
// identifiers ISO 9660 writers make second: folders one name apart but for
// case or a writer's '_', an empty file hidden from the Apple volume, two
// names of one file's data, accented names. And entries a PC volume's writer
// numbered (UDF, Joliet, ISO 9660) where nothing else tells them apart.
// Judged by isoinfo (Rock Ridge, ISO 9660 and Joliet), 7z (UDF) and hls
// (HFS) on images genisoimage, xorriso and qcli made.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::CommandResult;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

// Named apart: the test programs compile their files in batches.
namespace isobeside {

CommandResult Shell(const fs::path& dir, const std::string& script) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && { " + script + " ; } 2>&1");
}

std::set<std::string> Lines(const fs::path& dir, const std::string& script) {
    std::set<std::string> out;
    std::istringstream lines(Shell(dir, script).output);
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
}

// What each tree of src.iso lists, by peer tools.
std::set<std::string> IsoPaths(const fs::path& dir) { return Lines(dir, "timeout 60 isoinfo -f -i src.iso"); }
std::set<std::string> JolietPaths(const fs::path& dir) { return Lines(dir, "timeout 60 isoinfo -J -f -i src.iso"); }
std::set<std::string> UdfPaths(const fs::path& dir) {
    return Lines(dir, "timeout 60 7z l -slt -tudf src.iso | grep '^Path = '");
}
std::set<std::string> HfsPaths(const fs::path& dir) {
    return Lines(dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hls -a1R; timeout 60 humount");
}

// The names in the root of a tree of src.iso as isoinfo lists them ("-R",
// "-J" or "" for ISO 9660 identifiers), without the leading '/' or ";1".
std::set<std::string> RootNames(const fs::path& dir, const std::string& tree) {
    std::set<std::string> out;
    for (std::string path : Lines(dir, "timeout 60 isoinfo " + tree + " -f -i src.iso")) {
        if (path.ends_with(";1")) path.resize(path.size() - 2);
        if (path.size() > 1) out.insert(path.substr(1));
    }
    return out;
}

std::set<std::string> Extracted(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
}

// Gives the record named `identifier` (as its directory holds it, e.g.
// "A.TXT;1" or a Joliet name's UCS-2 bytes) an extended attribute record of
// one sector: the first sector of its data becomes that record, the data
// start one sector later and are that much shorter. Renames it to `rename`
// (as many bytes) where not empty.
void GiveExtendedAttributeRecord(std::vector<uint8_t>& image, const std::string& identifier,
                                 const std::string& rename = "") {
    const std::string named = std::string(1, char(identifier.size())) + identifier;
    const auto at = std::search(image.begin(), image.end(), named.begin(), named.end());
    ASSERT_NE(at, image.end());
    ASSERT_EQ(std::search(at + 1, image.end(), named.begin(), named.end()), image.end());
    const size_t record = size_t(at - image.begin()) - 32;
    image[record + 1] = 1;
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | image[record + 10 + i];
    ASSERT_GT(length, 2048u);
    length -= 2048;
    for (int i = 0; i < 4; ++i) {
        image[record + 10 + i] = uint8_t(length >> (8 * i));
        image[record + 17 - i] = uint8_t(length >> (8 * i));
    }
    if (!rename.empty()) std::copy(rename.begin(), rename.end(), image.begin() + long(record + 33));
}

std::string Ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {'\0', c};
    return out;
}

// What a folder holds, whatever a tree names it: each file by its bytes,
// each folder as one, the Apple volume's desktop database left out.
std::multiset<std::string> Entries(const fs::path& root) {
    std::multiset<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory()) out.insert("(folder)");
        else if (name != "Desktop DB" && name != "Desktop DF") out.insert(testsupport::ReadTextFile(e.path()));
    }
    return out;
}

// The last part of each path a tool lists, one a line (after `prefix`),
// without an ISO 9660 version; the folder "s" the files were added in and
// the image itself (7z's first path) are left out.
std::set<std::string> Leaves(const fs::path& dir, const std::string& script, const std::string& prefix = "") {
    std::set<std::string> out;
    std::istringstream lines(Shell(dir, script).output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        line.erase(0, prefix.size());
        if (line.ends_with(";1")) line.resize(line.size() - 2);
        const std::string leaf = line.substr(line.rfind('/') + 1);
        if (!leaf.empty() && leaf != "s" && leaf != "S" && leaf != "src.iso") out.insert(leaf);
    }
    return out;
}

// What a tree of src.iso lists: "-R", "-J", "" (ISO 9660) by isoinfo,
// "udf" by 7z.
std::set<std::string> TreeNames(const fs::path& dir, const std::string& tree) {
    if (tree == "udf") return Leaves(dir, "timeout 60 7z l -slt -tudf src.iso", "Path = ");
    if (tree == "hfs") {
        // The Finder's desktop files are the volume's own, which saves make
        // again or leave out.
        std::set<std::string> names = Lines(
            dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && timeout 60 hls -a1R | grep -av ':$'; timeout 60 humount");
        std::erase_if(names, [](const std::string& name) { return name.empty() || name == "s" || name.starts_with("Desktop D"); });
        return names;
    }
    return Leaves(dir, "timeout 60 isoinfo " + tree + " -f -i src.iso");
}

std::set<std::string> ExtractedLeaves(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() != "s") out.insert(e.path().filename().string());
    return out;
}

// Makes each of `names` empty in `folder` (a trailing '/' for a folder);
// returns the names made.
std::set<std::string> MakeEmpty(const fs::path& folder, const std::vector<std::string>& names) {
    std::set<std::string> made;
    for (std::string name : names) {
        if (name.ends_with('/')) {
            name.pop_back();
            fs::create_directories(folder / name);
        } else {
            testsupport::WriteTextFile(folder / name, "");
        }
        made.insert(name);
    }
    return made;
}

// Whether a tree's name is the one `mark` picks: a name holding it, or
// with a leading '!' one not holding the rest.
bool Picks(const std::string& name, const std::string& mark) {
    return mark.starts_with('!') ? name.find(mark.substr(1)) == std::string::npos : name.find(mark) != std::string::npos;
}

}  // namespace isobeside

TEST(QcliIsoBeside, TheIsoTreePairsByDataThenByTheIdentifiersWritersMake) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "7z", "hls"}) REQUIRE_TOOL(tool);
    // Files under top/ ("name:" empty, "name=other" another name of other's
    // data); genisoimage's -cache-inodes gives both names one extent.
    const std::vector<std::string> pc = {"Docs/a.txt", "docs/b.txt", "docs_/c.txt", "win.flg:", "one.txt",
                                         "two.txt=one.txt", "readme.txt"};
    // Beside the Apple volume and Joliet, without docs_: Joliet's own
    // pairing of a real "docs_" is another matter.
    const std::vector<std::string> mac = {"Docs/a.txt", "docs/b.txt", "win.flg:", "one.txt", "two.txt=one.txt",
                                          "readme.txt"};
    const std::vector<std::string> accents = {"src/Café/Sous-dossier/a.txt", "src/Müller/leer.txt:",
                                              "src/Résumé.txt:", "src/Fiancé.txt:", "src/one.txt"};
    // Folders (a trailing '/') that names alone tell apart, which writers
    // number ("EMPTY0", "EMPTY1", "EMPTY2").
    const std::vector<std::string> alike = {"Empty/", "empty/", "EMPTY/", "a.txt"};
    // Empty files whose identifiers each writer cuts its own way.
    const std::vector<std::string> cuts = {"A very long file name with many words in it.document:",
                                           "Some.Dotted.Name.With.Many.Parts.In.It.txt:",
                                           "Long name with a very long extension.abcdefghijklmnop:", "a.txt"};
    const std::vector<std::string> boot = {"boot.img", "a.txt"};
    const struct {
        std::string make;  // a shell command in the folder, or qcli's arguments
        bool qcli;
        const std::vector<std::string>& files;
        bool joliet, udf, hfs;
        // What -d takes (the loaded tree's names: -f folder -d name), and the
        // ISO 9660 paths that go with it.
        std::string deletes;
        std::set<std::string> isoGone;
        // What ISO 9660 alone holds, which -x brings out too.
        std::vector<std::string> isoOnly = {};
    } rows[] = {
        {"genisoimage -quiet -hfs -hide-hfs win.flg -o src.iso top", false, pc, false, false, true,
         "-d docs_ -d WIN.FLG -d two.txt", {"/DOCS000", "/DOCS000/B.TXT;1", "/WIN.FLG;1", "/TWO.TXT;1"}},
        {"genisoimage -quiet -J -udf -cache-inodes -o src.iso top", false, pc, true, true, false,
         "-d docs -d win.flg -d two.txt", {"/DOCS000", "/DOCS000/B.TXT;1", "/WIN.FLG;1", "/TWO.TXT;1"}},
        {"genisoimage -quiet -J -cache-inodes -hide-joliet win.flg -o src.iso top", false, pc, true, false, false,
         "-d docs_ -d WIN.FLG -d one.txt", {"/DOCS_", "/DOCS_/C.TXT;1", "/WIN.FLG;1", "/ONE.TXT;1"}},
        {"genisoimage -quiet -J -hfs -hide-hfs win.flg -o src.iso top", false, mac, true, false, true,
         "-d docs_ -d win.flg -d two.txt", {"/DOCS000", "/DOCS000/B.TXT;1", "/WIN.FLG;1", "/TWO.TXT;1"}},
        {"genisoimage -quiet -J -udf -hfs -hide-hfs win.flg -o src.iso top", false, mac, true, true, true,
         "-d docs_ -d win.flg -d one.txt", {"/DOCS000", "/DOCS000/B.TXT;1", "/WIN.FLG;1", "/ONE.TXT;1"}},
        // genisoimage gives each byte of an accented letter its own '_'.
        {"genisoimage -quiet -input-charset utf-8 -J -udf -o src.iso top", false, accents, true, true, false,
         "-f src/Müller -d leer.txt -f src -d Résumé.txt", {"/SRC/M__LLER/LEER.TXT;1", "/SRC/R__SUM__.TXT;1"}},
        {"xorriso -as mkisofs --norock -J -o src.iso top", false, alike, true, false, false,
         "-d Empty -d empty -d EMPTY", {"/EMPTY0", "/EMPTY1", "/EMPTY2"}},
        {"genisoimage -quiet -J -l -o src.iso top", false, cuts, true, false, false,
         "-d 'A very long file name with many words in it.document' -d 'Some.Dotted.Name.With.Many.Parts.In.It.txt'",
         {"/A_VERY_LONG_FILE_NAME_.DOCUMENT;1", "/SOME_DOTTED_NAME_WITH_MANY_.T;1"}},
        {"xorriso -as mkisofs --norock -J -iso-level 2 -o src.iso top", false, cuts, true, false, false,
         "-d 'A very long file name with many words in it.document' -d 'Some.Dotted.Name.With.Many.Parts.In.It.txt'",
         {"/A_VERY_LONG_FILE_NAME_WITH_.DOC;1", "/SOME_DOTTED_NAME_WITH_MANY_.TXT;1"}},
        // The boot catalog's record, hidden from Joliet, stays in ISO 9660.
        {"genisoimage -quiet -J -hide-joliet boot.cat -no-emul-boot -b boot.img -c boot.cat -o src.iso top", false,
         boot, true, false, false, "-d a.txt", {"/A.TXT;1"}, {"/BOOT.CAT;1"}},
        {"src.iso -aj -a top/src", true, accents, true, false, false,
         "-f src/Müller -d leer.txt -f src -d Résumé.txt", {"/SRC/M_LLER/LEER.TXT", "/SRC/R_SUM_.TXT"}},
        {"src.iso -au -a top/src", true, accents, false, true, false,
         "-f src/Müller -d leer.txt -f src -d Résumé.txt", {"/SRC/M_LLER/LEER.TXT", "/SRC/R_SUM_.TXT"}},
        // Read from HFS+, whose names are decomposed.
        {"src.iso -aj -au -ah+ -a top/src", true, accents, true, true, false,
         "-f src/Mu\u0308ller -d leer.txt -f src -d Re\u0301sume\u0301.txt -d Cafe\u0301",
         {"/SRC/M_LLER/LEER.TXT", "/SRC/R_SUM_.TXT", "/SRC/CAF_", "/SRC/CAF_/SOUS_D_0", "/SRC/CAF_/SOUS_D_0/A.TXT"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        for (std::string file : row.files) {
            const size_t same = file.find('=');
            const std::string other = same == std::string::npos ? "" : file.substr(same + 1);
            const bool empty = file.back() == ':';
            file = file.substr(0, std::min(same, file.size() - (empty ? 1 : 0)));
            fs::create_directories((dir / "top" / file).parent_path());
            if (file.back() == '/') fs::create_directories(dir / "top" / file);
            else if (!other.empty()) fs::create_hard_link(dir / "top" / other, dir / "top" / file);
            else testsupport::WriteTextFile(dir / "top" / file, empty ? "" : "in " + file + "\n");
        }
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const CommandResult made = row.qcli ? RunQcli(dir.path(), row.make) : isobeside::Shell(dir.path(), row.make);
        ASSERT_EQ(made.status, 0) << made.output;
        const fs::path image = dir / "src.iso";
        fs::copy_file(image, dir / "made.iso");

        // Every entry once, under the loaded tree's name.
        const CommandResult x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(x.output.find("warning"), std::string::npos) << x.output;
        auto entries = isobeside::Entries(dir / "top");
        for (const std::string& path : row.isoOnly)
            entries.insert(isobeside::Shell(dir.path(), "isoinfo -i src.iso -x " + ShellQuote(path)).output);
        EXPECT_EQ(isobeside::Entries(dir / "out"), entries) << x.output;

        // An add keeps every identifier and name each tree had.
        const std::set<std::string> none;
        const auto iso = isobeside::IsoPaths(dir.path());
        const auto joliet = row.joliet ? isobeside::JolietPaths(dir.path()) : none;
        const auto udf = row.udf ? isobeside::UdfPaths(dir.path()) : none;
        const auto hfs = row.hfs ? isobeside::HfsPaths(dir.path()) : none;
        const CommandResult add = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(add.status, 0) << add.output;
        auto isoAfter = isobeside::IsoPaths(dir.path());
        EXPECT_EQ(isoAfter.erase("/ADD.TXT;1") + isoAfter.erase("/ADD.TXT"), 1u);
        EXPECT_EQ(isoAfter, iso);
        if (row.joliet) {
            auto after = isobeside::JolietPaths(dir.path());
            EXPECT_EQ(after.erase("/add.txt"), 1u);
            EXPECT_EQ(after, joliet);
        }
        if (row.udf) {
            auto after = isobeside::UdfPaths(dir.path());
            EXPECT_EQ(after.erase("Path = add.txt"), 1u);
            EXPECT_EQ(after, udf);
        }
        if (row.hfs) {
            auto after = isobeside::HfsPaths(dir.path());
            EXPECT_EQ(after.erase("add.txt"), 1u);
            EXPECT_EQ(after, hfs);
        }

        // A delete takes the entry's own records off ISO 9660, and no other.
        fs::copy_file(dir / "made.iso", image, fs::copy_options::overwrite_existing);
        const CommandResult gone = RunQcli(dir.path(), "src.iso " + row.deletes);
        ASSERT_EQ(gone.status, 0) << gone.output;
        std::set<std::string> expected;
        std::set_difference(iso.begin(), iso.end(), row.isoGone.begin(), row.isoGone.end(),
                            std::inserter(expected, expected.end()));
        EXPECT_EQ(expected.size() + row.isoGone.size(), iso.size());
        EXPECT_EQ(isobeside::IsoPaths(dir.path()), expected);
    }
}

// A file whose records (ISO 9660 and Joliet) name an extended attribute
// record in front of its data; the other tree names it otherwise in every
// form (patched in, as no writer at hand makes such records). Only where its
// data start tells that both records are one file: -x brings it out once,
// with its data, and a delete takes it from both trees.
TEST(QcliIsoBeside, ARecordWithAnExtendedAttributeRecordPairsByWhereItsDataStart) {
    for (const char* tool : {"genisoimage", "isoinfo"}) REQUIRE_TOOL(tool);
    const struct {
        std::string make;
        std::string loaded, beside;  // isoinfo's tree options
        bool renameJoliet;           // else the ISO 9660 identifier
    } rows[] = {
        {"genisoimage -quiet -R -J -o src.iso top", "-R", "-J", true},
        {"genisoimage -quiet -J -o src.iso top", "-J", "", false},
    };
    const std::string data = "the data past the attribute record\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        fs::create_directories(dir / "top");
        testsupport::WriteTextFile(dir / "top" / "a.txt", std::string(2048, '\0') + data);
        testsupport::WriteTextFile(dir / "top" / "other.txt", "other\n");
        ASSERT_EQ(isobeside::Shell(dir.path(), row.make).status, 0);
        auto image = testsupport::ReadFileBytes(dir / "src.iso");
        isobeside::GiveExtendedAttributeRecord(image, "A.TXT;1", row.renameJoliet ? "" : "Q.TXT;1");
        isobeside::GiveExtendedAttributeRecord(image, isobeside::Ucs2("a.txt"),
                                                  row.renameJoliet ? isobeside::Ucs2("q.txt") : "");
        testsupport::WriteFileBytes(dir / "src.iso", image);
        const std::set<std::string> loaded = {"a.txt", "other.txt"};
        const std::string otherBeside = row.renameJoliet ? "other.txt" : "OTHER.TXT";
        const std::set<std::string> beside = {row.renameJoliet ? "q.txt" : "Q.TXT", otherBeside};
        ASSERT_EQ(isobeside::RootNames(dir.path(), row.loaded), loaded);
        ASSERT_EQ(isobeside::RootNames(dir.path(), row.beside), beside);

        const CommandResult x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(qclitest::Contains(x.output, "warning")) << x.output;
        EXPECT_EQ(isobeside::Extracted(dir / "out"), loaded) << x.output;
        EXPECT_EQ(testsupport::ReadTextFile(dir / "out" / "a.txt"), data);

        const CommandResult d = RunQcli(dir.path(), "src.iso -d a.txt");
        ASSERT_EQ(d.status, 0) << d.output;
        EXPECT_EQ(isobeside::RootNames(dir.path(), row.loaded), std::set<std::string>{"other.txt"});
        EXPECT_EQ(isobeside::RootNames(dir.path(), row.beside), std::set<std::string>{otherBeside});
    }
}

// Two empty files alike in their first 127 UTF-16 units (a character past
// ASCII in them) or their first 64, three empty folders one name but for
// case. `-x` writes
// each once under the name Rock Ridge, else Joliet, gives it; `-d` of one
// removes its entry from every tree, under whatever name each tree numbered
// it, and leaves the other's. Our UDF writer numbers the second name in
// name order, our Joliet writer in the order the names were added (as their
// 8.3 identifiers), xorriso every Joliet name it cut to 64 units and every
// 8.3 identifier from 0 in the order of the names' bytes. genisoimage
// numbers in its host's listing order, which nothing in the image tells:
// its identifiers pair as the trees list them, each once, and a delete
// takes one of them.
TEST(QcliNumberedBeside, EntriesPairOnlyAsTheWritersNumberingProves) {
    using namespace isobeside;
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo", "7z"}) REQUIRE_TOOL(tool);
    std::string lead;
    for (int i = 0; i < 40; ++i) lead += "€";
    lead += std::string(90, 'y');
    const std::string one = lead + "one.txt", two = lead + "two.txt";
    const std::string cutOne = std::string(70, 'a') + "one.txt", cutTwo = std::string(70, 'a') + "two.txt";
    const struct {
        std::string make;                    // qcli's arguments, else a tool's command, run in top/
        bool qcli;
        std::vector<std::string> names;      // made in top/s, a trailing '/' for a folder
        std::string deleted;                 // deleted with -d
        std::map<std::string, std::string> gone;  // per tree: what picks the deleted one's name there
    } rows[] = {
        {"../src.iso -ar -au -a s", true, {one, two}, one, {{"-R", "one.txt"}, {"udf", "!_1"}}},
        {"../src.iso -ar -aj -au -a s/" + ShellQuote(one) + " -a s/" + ShellQuote(two), true, {one, two}, one,
         {{"-R", "one.txt"}, {"-J", "!_1"}, {"udf", "!_1"}}},
        {"../src.iso -ar -aj -au -a s/" + ShellQuote(two) + " -a s/" + ShellQuote(one), true, {one, two}, one,
         {{"-R", "one.txt"}, {"-J", "_1"}, {"udf", "!_1"}}},
        {"xorriso -as mkisofs -R -J -o ../src.iso s", false, {cutOne, cutTwo}, cutOne,
         {{"-R", "one.txt"}, {"-J", "0.txt"}}},
        {"xorriso -as mkisofs --norock -J -o ../src.iso s", false, {"Empty/", "empty/", "EMPTY/"}, "Empty",
         {{"-J", "Empty"}, {"", "EMPTY1"}}},
        {"genisoimage -quiet -J -o ../src.iso s", false, {"docs.txt", "Docs.txt"}, "docs.txt",
         {{"-J", "docs.txt"}, {"", "(one)"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        fs::create_directories(dir / "top" / "s");
        const std::set<std::string> names = MakeEmpty(dir / "top" / "s", row.names);
        const auto made = row.qcli ? RunQcli(dir / "top", row.make) : Shell(dir / "top", row.make + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        std::map<std::string, std::set<std::string>> before;
        for (const auto& [tree, mark] : row.gone) before[tree] = TreeNames(dir.path(), tree);

        // Each entry once, under the name the user sees first.
        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(ExtractedLeaves(dir / "out"), names) << x.output;

        const std::string folder = row.make.ends_with(" -a s") ? " -f s" : "";
        const auto d = RunQcli(dir.path(), "src.iso" + folder + " -d " + ShellQuote(row.deleted));
        ASSERT_EQ(d.status, 0) << d.output;
        EXPECT_FALSE(qclitest::Contains(d.output, "warning")) << d.output;
        for (const auto& [tree, mark] : row.gone) {
            SCOPED_TRACE("tree " + tree);
            std::set<std::string> expected = before[tree];
            if (mark == "(one)") {
                const std::set<std::string> after = TreeNames(dir.path(), tree);
                EXPECT_EQ(after.size() + 1, expected.size()) << testing::PrintToString(after);
                EXPECT_TRUE(std::includes(expected.begin(), expected.end(), after.begin(), after.end()));
                continue;
            }
            size_t picked = 0;
            for (auto name = expected.begin(); name != expected.end();)
                if (Picks(*name, mark)) ++picked, name = expected.erase(name);
                else ++name;
            EXPECT_EQ(picked, 1u) << testing::PrintToString(before[tree]);
            EXPECT_EQ(TreeNames(dir.path(), tree), expected);
        }
    }
}

// Empty entries that only their writer's host order tells apart, alike but
// for their names: two empty files HFS cuts to one name, a name composed
// and decomposed side by side, two names alike but for case, two empty
// folders one name but for case in ISO 9660, a dozen and more names one to
// ISO 9660 (more than 64 too), two names alike but for case whose short
// extension an Apple writer's rename mark follows. Each pairs with an entry of its set in every tree: `-x` writes
// each once, and `-d` of one takes exactly one of the set from every tree.
TEST(QcliNumberedBeside, EntriesAlikeButForTheirNamesPairAsOneSet) {
    using namespace isobeside;
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo", "7z", "hls"}) REQUIRE_TOOL(tool);
    const std::vector<std::string> cut = {"Placeholder for the chapter draft one.txt",
                                          "Placeholder for the chapter draft two.txt"};
    const std::string cutOnMac = "Placeholder for the chapter dra";
    const std::vector<std::string> cafe = {"Caf\xc3\xa9.txt", "Cafe\xcc\x81.txt"};
    // `count` names alike to ISO 9660, numbered from 001: genisoimage
    // counts 8.3 names past nine in letters ("CHAPT00A").
    const auto alike = [](const std::string& stem, int count) {
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) names.push_back(stem + std::to_string(1000 + i).substr(1) + ".txt");
        return names;
    };
    const std::string draft = "Placeholder for the chapter draft ";
    const std::vector<std::string> thumbs = {"Thumbs.db", "thumbs.db"};
    const struct {
        std::string make;                 // qcli's arguments, else a tool's command, run in top/
        std::vector<std::string> names;   // made in top/s, a trailing '/' for a folder
        std::string deleted;              // deleted with -d, as the tree read names it
        std::vector<std::string> trees;   // isoinfo options, "udf" or "hfs"
    } rows[] = {
        {"genisoimage -quiet -J -hfs -o ../src.iso s", cut, cutOnMac, {"-J", "", "hfs"}},
        {"genisoimage -quiet -udf -hfs -o ../src.iso s", cut, cutOnMac, {"udf", "", "hfs"}},
        {"../src.iso -aj -ah -a s", cut, cutOnMac, {"-J", "", "hfs"}},
        {"../src.iso -ah -a s", cafe, cafe[0], {"-J", "", "hfs"}},
        {"../src.iso -ah -a s", {"docs.txt", "Docs.txt"}, "docs.txt", {"-J", "", "hfs"}},
        {"../src.iso -ar -ah -a s", cafe, cafe[0], {"-R", "-J", "", "hfs"}},
        {"xorriso -as mkisofs --norock -J -o ../src.iso s", cafe, cafe[0], {"-J", ""}},
        // ISO 9660 numbers the second "E1000": digits after the name's own.
        {"genisoimage -quiet -J -o ../src.iso s", {"E1/", "e1/"}, "e1", {"-J", ""}},
        {"genisoimage -quiet -J -o ../src.iso s", alike("Chapter ", 12), "Chapter 005.txt", {"-J", ""}},
        {"genisoimage -quiet -J -o ../src.iso s", alike("Chapter ", 40), "Chapter 005.txt", {"-J", ""}},
        {"genisoimage -quiet -J -hfs -o ../src.iso s", alike("Chapter ", 12), "Chapter 005.txt", {"-J", "", "hfs"}},
        // More than 64 alike, in one set however large.
        {"../src.iso -aj -a s", alike(draft, 100), draft + "005.txt", {"-J", ""}},
        {"../src.iso -aj -ah -a s", alike(draft, 100), draft + "005.txt", {"-J", "", "hfs"}},
        // Alike but for case, a short extension the Apple writers' rename
        // mark follows ("thumbs.db_", "Thumbs.db#1"), without Rock Ridge.
        {"../src.iso -aj -ah -a s", thumbs, "thumbs.db", {"-J", "", "hfs"}},
        {"../src.iso -aj -au -ah -a s", thumbs, "thumbs.db", {"-J", "", "udf", "hfs"}},
        {"../src.iso -aj -au -ah+ -a s", thumbs, "thumbs.db", {"-J", "", "udf"}},
        {"genisoimage -quiet -J -hfs -o ../src.iso s", thumbs, "thumbs.db", {"-J", "", "hfs"}},
        {"xorriso -as mkisofs --norock -J -hfsplus -o ../src.iso s", thumbs, "thumbs.db", {"-J", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.make);
        ScratchDir dir;
        fs::create_directories(dir / "top" / "s");
        testsupport::WriteTextFile(dir / "top" / "s" / "readme.txt", "kept\n");
        MakeEmpty(dir / "top" / "s", row.names);
        const bool qcli = row.make.starts_with("../");
        const auto made = qcli ? RunQcli(dir / "top", row.make) : Shell(dir / "top", row.make + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.output;
        std::map<std::string, std::set<std::string>> before;
        for (const std::string& tree : row.trees) before[tree] = TreeNames(dir.path(), tree);

        const auto x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        std::set<std::string> leaves = ExtractedLeaves(dir / "out");
        std::erase_if(leaves, [](const std::string& name) { return name.starts_with("Desktop D"); });
        EXPECT_EQ(leaves.size(), row.names.size() + 1) << testing::PrintToString(leaves);

        const auto d = RunQcli(dir.path(), "src.iso" + std::string(qcli ? " -f s" : "") + " -d " + ShellQuote(row.deleted));
        ASSERT_EQ(d.status, 0) << d.output;
        for (const std::string& tree : row.trees) {
            SCOPED_TRACE("tree " + tree);
            const std::set<std::string> after = TreeNames(dir.path(), tree);
            EXPECT_EQ(after.size() + 1, before[tree].size()) << testing::PrintToString(after);
            EXPECT_TRUE(std::includes(before[tree].begin(), before[tree].end(), after.begin(), after.end()))
                << testing::PrintToString(after);
            // A tree that held the deleted name holds it no more.
            if (before[tree].contains(row.deleted)) {
                EXPECT_FALSE(after.contains(row.deleted));
            }
        }
    }
}
