// ReiserFS volumes made by mkreiserfs (3.6 with tails, 3.6 mounted notail)
// and filled by the kernel's driver in the fixture VM from a host tree:
// our export equals the tree, and reiserfsck and debugreiserfs agree the
// volumes are what the test says.
#include <gtest/gtest.h>

#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/reiser_fixtures.h"
#include "tests/support/fixture_vm.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace reisertest;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// What the kernel copies in: a folder of 400 entries (several directory
// items over several leaves), files with and without a tail, a large file,
// an empty one and nested folders.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "crowd");
    for (int i = 0; i < 400; ++i) testsupport::WriteTextFile(root / "crowd" / ("entry-" + std::to_string(i)), std::to_string(i));
    fs::create_directories(root / "docs/nested/deeper");
    testsupport::WriteTextFile(root / "docs/small", "small file\n");
    testsupport::WriteTextFile(root / "docs/nested/deeper/x.txt", testsupport::PatternBytes(5000, 1));
    testsupport::WriteTextFile(root / "f12388", testsupport::PatternBytes(12388, 2));
    testsupport::WriteTextFile(root / "f2.5m", testsupport::PatternBytes(5 << 19, 3));
    testsupport::WriteTextFile(root / "empty", "");
    testsupport::WriteTextFile(root / "name with é", "accent");
}

constexpr const char* kJob = R"(fill() {
    mkdir -p /mnt/$1
    mount -t reiserfs -o "$2" /dev/$1 /mnt/$1
    cp -a /src/. /mnt/$1/
    ln /mnt/$1/docs/small /mnt/$1/docs/hardlink
    echo gone >/mnt/$1/gone
    sync
    rm /mnt/$1/gone
    umount /mnt/$1
}
fill vda rw
fill vdb notail
)";

class ReiserVmVolumes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        MakeTree(*dir_ / "tree");
        testsupport::WriteTextFile(*dir_ / "job.sh", kJob);
        const std::vector<std::pair<const char*, const char*>> formats = {
            {"tails.img", ""}, {"notail.img", ""}};
        std::vector<fs::path> disks;
        for (const auto& [name, options] : formats) {
            ASSERT_TRUE(MakeEmptyVolume(*dir_ / name, options, "64M"));
            disks.push_back(*dir_ / name);
        }
        made_ = testsupport::RunFixtureVm("mkreiserfs 64M: 3.6, 3.6", *dir_ / "job.sh", *dir_ / "tree", disks);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testsupport::ScratchDir* dir_;
    static bool made_;
};
testsupport::ScratchDir* ReiserVmVolumes::dir_ = nullptr;
bool ReiserVmVolumes::made_ = false;

TEST_F(ReiserVmVolumes, ExportEqualsTheSourceTree) {
    REQUIRE_TOOL("mkreiserfs");
    ASSERT_TRUE(made_);
    for (const char* name : {"tails.img", "notail.img"}) {
        SCOPED_TRACE(name);
        const fs::path image = *dir_ / name;
        EXPECT_EQ(RunCommand("reiserfsck --check --yes " + Q(image) + " >/dev/null 2>&1").status, 0);
        ext2test::FileStorage storage(image);
        auto reader = MountReiser(storage);
        ASSERT_TRUE(reader);
        const fs::path out = *dir_ / (std::string(name) + ".out");
        fs::remove_all(out);
        ASSERT_TRUE(ext2test::ExportAll(*reader, out));
        // The second name of the hard link adds nothing: one of the two is listed.
        const bool small = fs::exists(out / "docs/small"), link = fs::exists(out / "docs/hardlink");
        EXPECT_NE(small, link);
        if (link) fs::rename(out / "docs/hardlink", out / "docs/small");
        // The kernel's folder of extended attributes is on the volume, as
        // stored, though the kernel hides it.
        EXPECT_TRUE(fs::is_directory(out / ".reiserfs_priv"));
        fs::remove_all(out / ".reiserfs_priv");
        const auto diff = RunCommand("diff -r " + Q(*dir_ / "tree") + " " + Q(out));
        EXPECT_EQ(diff.status, 0) << diff.output;
        EXPECT_EQ(ext2test::ListAll(*reader).size(), 400u + 11u);
    }
}

// Tails are direct items behind indirect ones; notail keeps whole blocks.
TEST_F(ReiserVmVolumes, DebugreiserfsShowsTheItemsRead) {
    REQUIRE_TOOL("debugreiserfs");
    ASSERT_TRUE(made_);
    auto items = [](const fs::path& image) { return RunCommand("debugreiserfs -d " + Q(image) + " 2>/dev/null").output; };
    const std::string tails = items(*dir_ / "tails.img");
    const std::string notail = items(*dir_ / "notail.img");
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_GT(count(tails, "IND"), 0u);
    EXPECT_LT(count(notail, "DRCT"), count(tails, "DRCT"));
    ext2test::FileStorage storage(*dir_ / "tails.img");
    auto reader = MountReiser(storage);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ext2test::ReadWhole(*reader, "f12388", 1000), testsupport::PatternBytes(12388, 2));
}

}  // namespace
