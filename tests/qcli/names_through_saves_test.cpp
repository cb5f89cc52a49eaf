// What an unrelated save must leave as the image had it: long names read
// from UDF and Joliet (up to 200 characters, however many bytes each takes),
// and the trees a replaced entry was left out of. Judged by 7z and isoinfo on
// images genisoimage made.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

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

// A name of 87 characters (253 bytes) is kept whole from UDF and from
// Joliet, by qcli -x and by an unrelated add. One of 204 characters read from
// UDF is held to 200 by -x and by the save (a UDF name of one-byte
// characters holds 254), its extension kept both times.
TEST(QcliNamesThroughSaves, LongNamesAreHeldToTwoHundredCharacters) {
    for (const char* tool : {"genisoimage", "7z"}) REQUIRE_TOOL(tool);
    const std::string cjk = CjkName();
    const struct {
        const char* options;
        const char* sevenZipType;
        std::set<std::string> given, extracted, saved;
    } rows[] = {
        {"-udf",
         "udf",
         {cjk, std::string(200, 'n') + ".txt"},
         {cjk, std::string(196, 'n') + ".txt"},
         {cjk, std::string(196, 'n') + ".txt", "add.txt"}},
        {"-J -joliet-long", "iso", {cjk}, {cjk}, {cjk, "add.txt"}},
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
        EXPECT_EQ(FilesIn(dir / "out"), row.extracted);
        for (const std::string& name : row.extracted)
            EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / name).size(), 9u) << name;

        r = RunQcli(dir.path(), "src.iso -a add.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(SevenZipNames(dir.path(), "src.iso", row.sevenZipType), row.saved);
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
