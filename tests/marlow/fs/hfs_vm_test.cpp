// HFS+ volumes that xorriso made and the kernel's hfsplus driver then wrote
// in the fixture VM: files of 40 extents (two files appended in turn, so
// their later extents live in the extents overflow file), a folder of 600
// files, deletions, and on a second volume a hard link and a symbolic link.
// Checked against sleuthkit (fls, icat) and the bytes written.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/hfs_fixtures.h"
#include "tests/support/fixture_vm.h"

namespace fs = std::filesystem;
using namespace hfstest;
using ext2test::FileStorage;
using ext2test::ListAll;
using ext2test::ReadWhole;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr int kAppends = 40;
constexpr uint32_t kGrownBlocks = 8192;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

std::string Chunk() {
    std::string s(20000, '\0');
    uint32_t x = 46;
    for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    return s;
}

constexpr const char* kJob = R"(write() {
    mkdir -p /mnt/$1
    mount -t hfsplus /dev/$1 /mnt/$1
    i=0
    while [ $i -lt 40 ]; do cat /src/chunk >>/mnt/$1/A; sync; cat /src/chunk >>/mnt/$1/B; sync; i=$((i + 1)); done
    mkdir /mnt/$1/six
    i=0
    while [ $i -lt 600 ]; do echo $i >/mnt/$1/six/f$i; i=$((i + 1)); done
    rm /mnt/$1/six/f7 /mnt/$1/empty
}
write vda
umount /mnt/vda
write vdb
ln /mnt/vdb/A /mnt/vdb/hardA
ln -s A /mnt/vdb/symA
umount /mnt/vdb
)";

class HfsPlusVm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        const fs::path src = *dir_ / "src";
        fs::create_directories(src / "d1/d2");
        testsupport::WriteTextFile(src / "d1/d2/deep.txt", "deep");
        testsupport::WriteTextFile(src / "empty", "");
        testsupport::WriteTextFile(src / "kept", "kept");
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -hfsplus -o " + Q(*dir_ / "x.iso") + " " + Q(src) + " 2>/dev/null").status, 0);
        ASSERT_TRUE(CarveApplePartition(*dir_ / "x.iso", "Apple_HFS", *dir_ / "carved.hfs"));
        auto volume = testsupport::ReadFileBytes(*dir_ / "carved.hfs");
        ASSERT_TRUE(GrowHfsPlus(volume, kGrownBlocks));
        testsupport::WriteFileBytes(*dir_ / "plain.hfs", volume);
        testsupport::WriteFileBytes(*dir_ / "links.hfs", volume);
        fs::create_directories(*dir_ / "tree");
        testsupport::WriteTextFile(*dir_ / "tree/chunk", Chunk());
        testsupport::WriteTextFile(*dir_ / "job.sh", kJob);
        made_ = testsupport::RunFixtureVm("xorriso HFS+ grown to 8192 blocks, twice", *dir_ / "job.sh", *dir_ / "tree",
                                          {*dir_ / "plain.hfs", *dir_ / "links.hfs"});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Written() {
        std::string all;
        for (int i = 0; i < kAppends; ++i) all += Chunk();
        return all;
    }
    static testsupport::ScratchDir* dir_;
    static bool made_;
};
testsupport::ScratchDir* HfsPlusVm::dir_ = nullptr;
bool HfsPlusVm::made_ = false;

TEST_F(HfsPlusVm, ListsAsFlsAndReadsFortyExtentFilesAsIcat) {
    REQUIRE_TOOL("fls");
    ASSERT_TRUE(made_);
    const fs::path image = *dir_ / "plain.hfs";
    FileStorage storage(image);
    auto reader = MountHfs(storage, false);
    ASSERT_TRUE(reader);
    std::map<std::string, int64_t> ours;
    for (const auto& [path, e] : ListAll(*reader))
        if ((e.attributes & kAttrSystem) == 0) ours[path] = e.inode;
    const auto r = RunCommand("fls -r -p -f hfs " + Q(image));
    ASSERT_EQ(r.status, 0);
    std::map<std::string, int64_t> theirs;
    std::istringstream in(r.output);
    std::string line;
    const std::regex entry(R"(^\S+ (\d+):\t(.*)$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry) && m[2].str().front() != '$') theirs[m[2]] = std::stoll(m[1]);
    // The private folder the driver makes for hard links lists only in
    // deleted-files mode.
    ASSERT_EQ(theirs.erase("^^^^HFS+ Private Data"), 1u);
    EXPECT_EQ(theirs.size(), 600u - 1u + 7u);
    EXPECT_EQ(ours, theirs);
    const std::string written = Written();
    for (const char* name : {"A", "B"}) {
        SCOPED_TRACE(name);
        TFileRecord rec;
        ASSERT_TRUE(reader->FindPath(std::u16string(u"\\") + static_cast<char16_t>(name[0]), rec, nullptr, true));
        EXPECT_GE(static_cast<const THfsNode*>(rec.Node)->Extents.size(), 20u);
        const auto icat = RunCommand("icat -f hfs " + Q(image) + " " + std::to_string(theirs.at(name)));
        EXPECT_EQ(icat.output, written);
        EXPECT_EQ(ReadWhole(*reader, name, 7000), written);
    }
    EXPECT_EQ(ReadWhole(*reader, "six/f599"), "599\n");
}

// Links are listed as the records they are: a hard link is an empty file
// whose data live in the private folder, a symbolic link's data are its
// target; the private folder shows only in deleted-files mode.
TEST_F(HfsPlusVm, LinksListAsStored) {
    ASSERT_TRUE(made_);
    FileStorage storage(*dir_ / "links.hfs");
    auto live = MountHfs(storage, false);
    ASSERT_TRUE(live);
    const auto shown = ListAll(*live);
    ASSERT_TRUE(shown.count("hardA"));
    EXPECT_EQ(shown.at("hardA").size, 0u);
    EXPECT_EQ(ReadWhole(*live, "symA"), "A");
    for (const auto& [path, e] : shown) EXPECT_EQ(path.find("Private"), std::string::npos) << path;

    FileStorage again(*dir_ / "links.hfs");
    auto deleted = MountHfs(again, true);
    ASSERT_TRUE(deleted);
    std::string inode;
    for (const auto& [path, e] : ListAll(*deleted))
        if (path.rfind("____HFS+ Private Data/iNode", 0) == 0) inode = path;
    ASSERT_FALSE(inode.empty());
    EXPECT_EQ(ReadWhole(*deleted, inode, 65536), Written());
}

}  // namespace
