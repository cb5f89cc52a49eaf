// What pairs an entry of one tree with the loaded tree's node: where its
// data start, past an extended attribute record. Judged by isoinfo (ISO
// 9660, Joliet, Rock Ridge) on images genisoimage made and the test patched.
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
namespace pairingproof {

CommandResult Shell(const fs::path& dir, const std::string& script) {
    return RunCommand("cd " + ShellQuote(dir.string()) + " && { " + script + " ; } 2>&1");
}

// The lines a command prints, without a trailing ";1" version.
std::set<std::string> Lines(const fs::path& dir, const std::string& script) {
    std::set<std::string> out;
    std::istringstream lines(Shell(dir, script).output);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(";1")) line.resize(line.size() - 2);
        if (!line.empty()) out.insert(line);
    }
    return out;
}

// The file names in the root of each tree of src.iso, by peer tools.
std::set<std::string> Tree(const fs::path& dir, const std::string& tree) {
    if (tree == "udf") {
        // 7z names the archive itself first.
        std::set<std::string> out =
            Lines(dir, "LC_ALL=C.UTF-8 timeout 60 7z l -slt -tudf src.iso | sed -n 's/^Path = //p' | grep -v /");
        out.erase("src.iso");
        return out;
    }
    if (tree == "hfs") {
        // The Finder's desktop database is the volume's own.
        std::set<std::string> out = Lines(dir, "export HOME=.; timeout 60 hmount src.iso >/dev/null && "
                                               "timeout 60 hls -a1; timeout 60 humount");
        out.erase("Desktop DB"), out.erase("Desktop DF");
        return out;
    }
    // "-R", "-J" or "" (ISO 9660 identifiers): isoinfo's paths from '/'.
    std::set<std::string> out;
    for (const std::string& path : Lines(dir, "timeout 60 isoinfo " + tree + " -f -i src.iso")) out.insert(path.substr(1));
    return out;
}

std::set<std::string> Extracted(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace pairingproof

namespace pairingproof {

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

}  // namespace pairingproof

// A file whose records (ISO 9660 and Joliet) name an extended attribute
// record in front of its data; the other tree names it otherwise in every
// form (patched in, as no writer at hand makes such records). Only where its
// data start tells that both records are one file: -x brings it out once,
// with its data, and a delete takes it from both trees.
TEST(QcliPairing, ARecordWithAnExtendedAttributeRecordPairsByWhereItsDataStart) {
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
        ASSERT_EQ(pairingproof::Shell(dir.path(), row.make).status, 0);
        auto image = testsupport::ReadFileBytes(dir / "src.iso");
        pairingproof::GiveExtendedAttributeRecord(image, "A.TXT;1", row.renameJoliet ? "" : "Q.TXT;1");
        pairingproof::GiveExtendedAttributeRecord(image, pairingproof::Ucs2("a.txt"),
                                                  row.renameJoliet ? pairingproof::Ucs2("q.txt") : "");
        testsupport::WriteFileBytes(dir / "src.iso", image);
        const std::set<std::string> loaded = {"a.txt", "other.txt"};
        const std::string otherBeside = row.renameJoliet ? "other.txt" : "OTHER.TXT";
        const std::set<std::string> beside = {row.renameJoliet ? "q.txt" : "Q.TXT", otherBeside};
        ASSERT_EQ(pairingproof::Tree(dir.path(), row.loaded), loaded);
        ASSERT_EQ(pairingproof::Tree(dir.path(), row.beside), beside);

        const CommandResult x = RunQcli(dir.path(), "src.iso -x out");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_FALSE(qclitest::Contains(x.output, "warning")) << x.output;
        EXPECT_EQ(pairingproof::Extracted(dir / "out"), loaded) << x.output;
        EXPECT_EQ(testsupport::ReadTextFile(dir / "out" / "a.txt"), data);

        const CommandResult d = RunQcli(dir.path(), "src.iso -d a.txt");
        ASSERT_EQ(d.status, 0) << d.output;
        EXPECT_EQ(pairingproof::Tree(dir.path(), row.loaded), std::set<std::string>{"other.txt"});
        EXPECT_EQ(pairingproof::Tree(dir.path(), row.beside), std::set<std::string>{otherBeside});
    }
}
