// What an unrelated save must leave as the image had it: long names read
// from UDF and Joliet (whole, however many bytes each takes), each volume's
// own label, and the trees a replaced entry was left out of. Judged by 7z,
// isoinfo and udfinfo on images genisoimage made.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::InFolder;
using qclitest::RunQcli;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// 84 kana and "日本語.txt": 87 characters, 253 bytes of UTF-8.
std::string CjkName() {
    std::string name;
    for (int i = 0; i < 80; ++i) {
        const int c = 0x3042 + i;
        name += char(0xE0 | (c >> 12));
        name += char(0x80 | ((c >> 6) & 0x3F));
        name += char(0x80 | (c & 0x3F));
    }
    return name + "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
}

// The file names 7z lists in the image's tree of `type` (udf, or iso for
// Joliet), one each.
std::set<std::string> SevenZipNames(const fs::path& dir, const std::string& image, const std::string& type) {
    std::set<std::string> names;
    std::istringstream lines(InFolder(dir, "7z l -slt -t" + type + " " + image));
    bool listing = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "----------") listing = true;
        if (listing && line.rfind("Path = ", 0) == 0) names.insert(line.substr(7));
    }
    return names;
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// Names of 87 characters (253 bytes) and of 237 characters are kept whole,
// from the UDF tree (read as the image's tree, or beside Rock Ridge) and from
// Joliet: by qcli -x, by a save in place of a label alone or of an unrelated
// add, and by Save As to a new image.
TEST(QcliNamesThroughSaves, LongNamesAreKeptWhole) {
    for (const char* tool : {"genisoimage", "7z"}) REQUIRE_TOOL(tool);
    const std::string cjk = CjkName();
    const std::string ascii = std::string(233, 'n') + ".txt";
    const struct {
        const char* options;
        const char* sevenZipType;
        std::set<std::string> given;
    } rows[] = {
        {"-udf", "udf", {cjk, ascii}},
        {"-R -udf", "udf", {cjk, ascii}},
        {"-J -joliet-long", "iso", {cjk}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        ScratchDir dir;
        fs::create_directories(dir / "src");
        for (const std::string& name : row.given) testsupport::WriteTextFile(dir / "src" / name, name.substr(0, 9));
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const std::string made = InFolder(dir.path(), std::string("genisoimage -quiet -input-charset utf-8 ") +
                                                          row.options + " -o src.iso src && echo made");
        ASSERT_TRUE(Contains(made, "made")) << made;

        auto r = RunQcli(dir.path(), "src.iso -x out");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(FilesIn(dir / "out"), row.given);
        for (const std::string& name : row.given)
            EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / name).size(), 9u) << name;

        r = RunQcli(dir.path(), "src.iso -l NEWLABEL");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(SevenZipNames(dir.path(), "src.iso", row.sevenZipType), row.given);

        r = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        std::set<std::string> saved = row.given;
        saved.insert("add.txt");
        EXPECT_EQ(SevenZipNames(dir.path(), "src.iso", row.sevenZipType), saved);

        {
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew((dir / "src.iso").string()), kErrSuccess);
            SaveJob save(document, SaveTarget::Iso, (dir / "new.iso").string());
            ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        }
        EXPECT_EQ(SevenZipNames(dir.path(), "new.iso", row.sevenZipType), saved);
    }
}

namespace {

// UTF-16 units of UTF-8 text: one a character, two past U+FFFF.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

// The last component of each path isoinfo -R lists, by folder ("" for the
// root).
std::map<std::string, std::set<std::string>> RockRidgeNames(const fs::path& dir, const std::string& image) {
    std::map<std::string, std::set<std::string>> names;
    std::istringstream lines(InFolder(dir, "isoinfo -R -f -i " + image));
    for (std::string line; std::getline(lines, line);) {
        const size_t cut = line.rfind('/');
        if (cut != std::string::npos && cut + 1 < line.size()) names[line.substr(1, cut - (cut ? 1 : 0))].insert(line.substr(cut + 1));
    }
    return names;
}

// The names of one folder ("" for the root) among paths of a 7z listing,
// HFS+'s volume folder left out.
std::set<std::string> InFolderOf(const std::set<std::string>& paths, const std::string& folder, bool apple) {
    std::set<std::string> names;
    for (std::string path : paths) {
        if (apple) {
            const size_t volume = path.find('/');
            if (volume == std::string::npos) continue;
            path = path.substr(volume + 1);
        }
        const size_t cut = path.rfind('/');
        const std::string parent = cut == std::string::npos ? "" : path.substr(0, cut);
        if (parent == folder) names.insert(cut == std::string::npos ? path : path.substr(cut + 1));
    }
    return names;
}

}  // namespace

// A name longer than a tree the save writes can hold, read from another
// tree (HFS+, whose accents are decomposed, three bytes each in UTF-8, or a
// UDF volume whose writer took each byte for a character), is cut by that
// tree's writer to its room with its extension kept, and numbered where two
// such names meet: Rock Ridge to 255 bytes (NAME_MAX: a longer name cannot be
// extracted), HFS+ to 255 units, UDF to its room, Joliet to 110 units, and
// qcli -x to 255 bytes on the host. Judged by isoinfo -R, xorriso's
// extraction, 7z and the host folder.
TEST(QcliNamesThroughSaves, NamesLongerThanATreeHoldsAreCutKeepingTheirExtension) {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "7z"}) REQUIRE_TOOL(tool);
    std::string accented;
    for (int i = 0; i < 120; ++i) accented += "\xC3\xA9";
    const std::string top = accented + ".txt";
    const std::string alike = accented.substr(0, 220) + "A.txt", alikeToo = accented.substr(0, 220) + "B.txt";
    const struct {
        const char* maker;
        const char* options;
        // 7z's type of each tree besides Rock Ridge, and its room in UTF-16 units.
        std::vector<std::pair<std::string, size_t>> trees;
    } rows[] = {
        {"xorriso -as mkisofs --norock -hfsplus", "-ar -au", {{"udf", 127}}},
        {"genisoimage -quiet -udf -input-charset iso8859-1", "-ar -ah+ -aj", {{"hfs", 255}, {"iso", 110}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.maker);
        ScratchDir dir;
        fs::create_directories(dir / "src/dir");
        testsupport::WriteTextFile(dir / "src" / top, "top");
        testsupport::WriteTextFile(dir / "src/dir" / alike, "A");
        testsupport::WriteTextFile(dir / "src/dir" / alikeToo, "B");
        const std::string made = InFolder(dir.path(), std::string(row.maker) + " -o src.iso src && echo made");
        ASSERT_TRUE(Contains(made, "made")) << made;

        // Each tree: its names fit, keep ".txt", are one for each file.
        const auto expectFitting = [](const std::set<std::string>& names, size_t count, auto fits) {
            EXPECT_EQ(names.size(), count);
            for (const std::string& name : names) {
                EXPECT_TRUE(fits(name)) << name.size() << " bytes: " << name;
                EXPECT_TRUE(name.ends_with(".txt")) << name;
            }
        };
        const auto byteFit = [](const std::string& name) { return name.size() <= 255; };
        const auto withoutDir = [](std::set<std::string> names) {
            EXPECT_EQ(names.erase("dir"), 1u);
            return names;
        };

        auto r = RunQcli(dir.path(), "src.iso -x out");
        ASSERT_EQ(r.status, 0) << r.output;
        expectFitting(withoutDir(FilesIn(dir / "out")), 1, byteFit);
        expectFitting(FilesIn(dir / "out/dir"), 2, byteFit);

        r = RunQcli(dir.path(), std::string("src.iso ") + row.options);
        ASSERT_EQ(r.status, 0) << r.output;
        auto rockRidge = RockRidgeNames(dir.path(), "src.iso");
        expectFitting(withoutDir(rockRidge[""]), 1, byteFit);
        ASSERT_EQ(rockRidge["dir"].size(), 2u);
        expectFitting(rockRidge["dir"], 2, byteFit);
        // What xorriso extracts by the Rock Ridge names is each file's own.
        const std::string extracted =
            InFolder(dir.path(), "xorriso -osirrox on -indev src.iso -extract / rr && echo extracted");
        ASSERT_TRUE(Contains(extracted, "extracted")) << extracted;
        std::set<std::string> contents;
        for (const std::string& name : rockRidge["dir"])
            contents.insert(testsupport::ReadTextFile(dir / "rr/dir" / name));
        EXPECT_EQ(contents, (std::set<std::string>{"A", "B"}));
        for (const std::string& name : withoutDir(rockRidge[""]))
            EXPECT_EQ(testsupport::ReadTextFile(dir / "rr" / name), "top");

        for (const auto& [type, room] : row.trees) {
            SCOPED_TRACE(type);
            const std::set<std::string> paths = SevenZipNames(dir.path(), "src.iso", type);
            const auto unitFit = [room](const std::string& name) { return Utf16Units(name) <= room; };
            const bool apple = type == "hfs";
            expectFitting(withoutDir(InFolderOf(paths, "", apple)), 1, unitFit);
            expectFitting(InFolderOf(paths, "dir", apple), 2, unitFit);
        }
    }
}

namespace {

// The Joliet volume identifier as text, its padding dropped: read with dd
// from the descriptor after the primary one (no boot record comes between)
// and decoded by iconv.
std::string JolietLabel(const fs::path& dir, const std::string& image) {
    std::string text = InFolder(dir, "dd if=" + image + " bs=1 skip=" + std::to_string(17 * 2048 + 40) +
                                         " count=32 status=none | iconv -f UTF-16BE -t UTF-8 | tr -d '\\000'");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// Each volume keeps its own label through a save that does not set one, in
// place or as a new image: the ISO 9660 one its 31 characters (Linux live
// discs are found by it), the Joliet one its 16, the UDF one its own. A label
// set with -l goes to each, in each one's room.
TEST(QcliNamesThroughSaves, EachVolumeKeepsItsOwnLabelUntilOneIsSet) {
    for (const char* tool : {"genisoimage", "isoinfo", "udfinfo", "iconv"}) REQUIRE_TOOL(tool);
    const std::string annual = "Annual report of the board 2025";
    const std::string minutes = "Minutes of the general meeting";
    const struct {
        const char* options;
        const char* qcli;  // none: Save As to new.iso
        std::string iso, joliet, udf;
    } rows[] = {
        {"-R -J", "src.iso -a add.txt", annual, annual.substr(0, 16), ""},
        {"-R -J -udf", "src.iso -a add.txt", annual, annual.substr(0, 16), annual},
        {"-J", "src.iso -a add.txt", annual, annual.substr(0, 16), ""},
        {"-R -J -udf", nullptr, annual, annual.substr(0, 16), annual},
        {"-R -J -udf", "src.iso -l \"Minutes of the general meeting\"", minutes, minutes.substr(0, 16), minutes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.options) + " / " + (row.qcli ? row.qcli : "Save As"));
        ScratchDir dir;
        fs::create_directories(dir / "src");
        testsupport::WriteTextFile(dir / "src" / "report.txt", "report\n");
        testsupport::WriteTextFile(dir / "add.txt", "add\n");
        const std::string made = InFolder(dir.path(), "genisoimage -quiet " + std::string(row.options) + " -V " +
                                                          ShellQuote(annual) + " -o src.iso src && echo made");
        ASSERT_TRUE(Contains(made, "made")) << made;
        std::string image = "src.iso";
        if (row.qcli) {
            const auto r = RunQcli(dir.path(), row.qcli);
            ASSERT_EQ(r.status, 0) << r.output;
        } else {
            ImageDocument document;
            ASSERT_EQ(document.OpenOrNew((dir / "src.iso").string()), kErrSuccess);
            SaveJob save(document, SaveTarget::Iso, (dir / "new.iso").string());
            ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
            image = "new.iso";
        }
        const std::string iso = InFolder(dir.path(), "isoinfo -d -i " + image);
        EXPECT_TRUE(Contains(iso, "Volume id: " + row.iso + "\n")) << iso;
        ASSERT_TRUE(Contains(iso, "Joliet")) << iso;
        EXPECT_EQ(JolietLabel(dir.path(), image), row.joliet);
        if (row.udf.empty()) continue;
        const std::string udf = InFolder(dir.path(), "udfinfo " + image);
        EXPECT_TRUE(Contains(udf, "\nlabel=" + row.udf + "\n")) << udf;
        EXPECT_TRUE(Contains(udf, "\nlvid=" + row.udf + "\n")) << udf;
    }
}

// A file left out of one tree and replaced (qcli -py -a) stays out of that
// tree: the new bytes are in the trees that held the old file, and only
// there.
TEST(QcliNamesThroughSaves, AReplacedFileStaysOutOfTheTreesTheOldOneWasLeftOutOf) {
    for (const char* tool : {"genisoimage", "isoinfo"}) REQUIRE_TOOL(tool);
    const struct {
        const char* options;
        const char* file;
        const char* isoPath;
        const char* jolietPath;  // empty: not in that tree
    } rows[] = {
        {"-J -hide-joliet autorun.inf", "autorun.inf", "/AUTORUN.INF;1", ""},
        {"-R -J -hide-joliet autorun.inf", "autorun.inf", "/AUTORUN.INF;1", ""},
        {"-J -hide jonly.txt", "jonly.txt", "", "/jonly.txt"},
        // Beside UDF a file of ISO 9660 alone (an install disc's read-me).
        {"-udf -hide-joliet readme.txt", "readme.txt", "/README.TXT;1", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        ScratchDir dir;
        const std::string made =
            InFolder(dir.path(), std::string("mkdir -p src N && echo both >src/both.txt && echo old >src/") + row.file +
                                     " && echo new >N/" + row.file + " && genisoimage -quiet " + row.options +
                                     " -o src.iso src && echo made");
        ASSERT_TRUE(Contains(made, "made")) << made;
        const auto r = RunQcli(dir.path(), std::string("src.iso -py -a N/") + row.file);
        ASSERT_EQ(r.status, 0) << r.output;
        for (const auto& [options, path, other] :
             {std::tuple{"", row.isoPath, "/BOTH.TXT;1"}, std::tuple{"-J", row.jolietPath, "/both.txt"}}) {
            SCOPED_TRACE(options);
            const std::string listing = InFolder(dir.path(), std::string("isoinfo -f ") + options + " -i src.iso");
            EXPECT_TRUE(Contains(listing, std::string(other) + "\n")) << listing;
            if (*path == '\0') {
                EXPECT_FALSE(Contains(listing, row.file) || Contains(listing, "AUTORUN") || Contains(listing, "JONLY") ||
                             Contains(listing, "README"))
                    << listing;
                continue;
            }
            EXPECT_EQ(InFolder(dir.path(), std::string("isoinfo ") + options + " -i src.iso -x " + ShellQuote(path)),
                      "new\n");
        }
        if (Contains(row.options, "-udf")) {
            const std::string udf = InFolder(dir.path(), "7z l -tudf src.iso");
            EXPECT_TRUE(Contains(udf, "both.txt")) << udf;
            EXPECT_FALSE(Contains(udf, row.file)) << udf;
        }
    }
}
