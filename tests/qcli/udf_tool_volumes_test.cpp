// UDF volumes as mkudffs makes them (extended file entries by default,
// 512- and 4096-byte blocks) and udfclient fills them: qcli extracts what
// was put there and 7z reads, an in-place save keeps a writable volume
// writable for udfinfo and udfclient, and a block size qcli cannot write is
// refused with the image untouched.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/qcli/qcli_run.h"
#include "tests/volumefs/udf_fixtures.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::InFolder;
using qclitest::RunQcli;
using testsupport::ScratchDir;

namespace {

constexpr uint64_t kVolumeBytes = 40ull << 20;

std::string Field(const std::string& info, const std::string& key) {
    const size_t at = info.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return info.substr(from, info.find('\n', from) - from);
}

long Number(const std::string& info, const std::string& key) {
    const std::string text = Field(info, key);
    return text.empty() ? -1 : std::stol(text);
}

bool SameTree(const fs::path& dir, const std::string& a, const std::string& b) {
    return Contains(InFolder(dir, "diff -r " + a + " " + b + " && echo SAME"), "SAME");
}

}  // namespace

TEST(QcliUdfToolVolumes, OpenExtractAndSaveInPlace) {
    for (const char* tool : {"mkudffs", "udfclient", "udfinfo", "7z"}) REQUIRE_TOOL(tool);
    struct Case {
        const char* what;
        const char* options;
        uint32_t block;
        bool sevenZipReads;
        bool savesInPlace;
    };
    const Case cases[] = {
        {"2.01, extended entries", "--udfrev=0x0201", 2048, true, true},
        {"2.01 --noefe, files in extended entries", "--udfrev=0x0201 --noefe", 2048, true, true},
        {"1.50", "--udfrev=0x0150", 2048, true, true},
        {"2.01, 512-byte blocks", "--udfrev=0x0201", 512, true, false},
        {"2.01, 4096-byte blocks", "--udfrev=0x0201", 4096, false, false},
    };
    // udfclient waits three seconds at every start in write mode, idle: the
    // cases run side by side, each in a folder of its own.
    ScratchDir dir;
    const auto run = [&](const Case& c, const fs::path& d) {
        SCOPED_TRACE(c.what);
        fs::create_directories(d);
        const fs::path image = udffixtures::UdfclientVolume(c.options, c.block, kVolumeBytes,
                                                            udffixtures::ToolSource(d / "src"), d / "vol.img");
        const std::string before = InFolder(d, "udfinfo vol.img");
        ASSERT_EQ(Number(before, "numfiles"), 3) << before;

        auto r = RunQcli(d, "vol.img -x out");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(SameTree(d, "src", "out"));
        if (c.sevenZipReads) {
            InFolder(d, "7z x -tudf -y -o7z vol.img");
            EXPECT_TRUE(SameTree(d, "7z", "out"));
        }

        testsupport::WriteTextFile(d / "src" / "added.txt", std::string(5000, 'a'));
        const std::string sumBefore = InFolder(d, "md5sum vol.img");
        r = RunQcli(d, "vol.img -a src/added.txt");
        if (!c.savesInPlace) {
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_EQ(InFolder(d, "md5sum vol.img"), sumBefore);
            return;
        }
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string after = InFolder(d, "udfinfo vol.img");
        EXPECT_EQ(Field(after, "accesstype"), Field(before, "accesstype")) << after;
        EXPECT_EQ(Number(after, "numfiles"), 4) << after;
        EXPECT_FALSE(Contains(after, "overlaps")) << after;
        // The rewrite takes a few blocks more than it gives back (3 for the
        // added data, an entry each, plain entries for files kept inside
        // theirs), never the whole partition.
        const long used = Number(before, "freeblocks") - Number(after, "freeblocks");
        EXPECT_GE(used, 3) << before << after;
        EXPECT_LE(used, 24) << before << after;

        // The volume stays the writer's: udfclient adds to it, and every
        // reader sees both additions.
        testsupport::WriteTextFile(d / "src" / "later.txt", "written after the save\n");
        udffixtures::Udfclient(image, c.block, "lcd " + (d / "src").string() + "\\nput later.txt\\n");
        EXPECT_EQ(Number(InFolder(d, "udfinfo vol.img"), "numfiles"), 5);
        fs::remove_all(d / "out");
        r = RunQcli(d, "vol.img -x out");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(SameTree(d, "src", "out"));
        fs::remove_all(d / "7z");
        InFolder(d, "7z x -tudf -y -o7z vol.img");
        EXPECT_TRUE(SameTree(d, "7z", "out"));
    };
    std::vector<std::thread> runs;
    for (const Case& c : cases) runs.emplace_back(run, std::cref(c), dir / std::to_string(runs.size()));
    for (std::thread& t : runs) t.join();
}
