// Linux md sets in the window, from member files written by md_members
// around an ext4 from mke2fs -d: the status bar tells a set's state as it
// is after the last member came; a set whose superblock is not read says so,
// and its members offer no lost partition built from its volume.
#include <gtest/gtest.h>

#include <QStandardItemModel>

#include "marlow/app/file_list_view.h"
#include "tests/marlow/app/window_fixture.h"
#include "tests/marlow/storage/md_members.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

class RaidWindow : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mke2fs");
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        const fs::path tree = root_.path() / "tree";
        fs::create_directories(tree / "docs");
        testsupport::WriteTextFile(tree / "docs/readme.txt", "raid window\n");
        image_ = root_.path() / "vol.img";
        ASSERT_EQ(testsupport::RunCommand("mke2fs -q -F -t ext4 -b 1024 -L RAIDVOL -d " +
                                          testsupport::ShellQuote(tree.string()) + " " +
                                          testsupport::ShellQuote(image_.string()) + " 8M")
                      .status,
                  0);
        MakeMachine(root_.path(), {});
        window_ = OpenWindow(root_.path());
    }
    void TearDown() override {
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    // Mount Image's road: the image is added, then the disks are searched again.
    void Mount(const fs::path& image) {
        ASSERT_NE(window_->AddImageFile(QString::fromStdString(image.string())), nullptr);
        window_->RefreshDriveList(true);
    }
    // The log line of the status bar once every line logged so far reached it.
    std::string LogLine() {
        bool reached = false;
        QMetaObject::invokeMethod(window_.get(), [&reached] { reached = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(PumpUntil([&] { return reached; }, 30000));
        return window_->StatusText(2).toStdString();
    }
    bool Listed(const std::string& part) {
        for (const std::string& row : DriveRows(*window_))
            if (row.find(part) != std::string::npos) return true;
        return false;
    }

    testsupport::ScratchDir root_;
    ModalCloser modals_;
    std::unique_ptr<TfmMain> window_;
    fs::path image_;
};

TEST_F(RaidWindow, TheStatusBarTellsTheSetAsItIsAfterItsLastMember) {
    const std::vector<fs::path> members = mdtest::WriteMembers(image_, root_.path(), "r1", {1, 2, 10, {}});
    ASSERT_EQ(members.size(), 2u);
    Mount(members[0]);
    EXPECT_NE(LogLine().find("Linux volume 1: RAID is damaged. Recovery is possible."), std::string::npos) << LogLine();
    EXPECT_TRUE(Listed("Linux volume 1"));
    // The second member makes the set whole.
    Mount(members[1]);
    EXPECT_EQ(LogLine().find("RAID is damaged"), std::string::npos) << LogLine();
    EXPECT_TRUE(Listed("Linux volume 1"));
    EXPECT_FALSE(Listed("RAIDVOL"));
}

TEST_F(RaidWindow, ASetWithA12SuperblockSaysItIsNotReadAndOffersNoMemberVolume) {
    mdtest::MdSet set{5, 3, 10, {}};
    set.v12 = true;
    set.name = "host:raidvol";
    const std::vector<fs::path> members = mdtest::WriteMembers(image_, root_.path(), "r5", set);
    ASSERT_EQ(members.size(), 3u);
    for (const fs::path& member : members) Mount(member);
    const std::string line = LogLine();
    EXPECT_EQ(line.rfind("Linux RAID set \"host:raidvol\" is not read: its superblock version 1.2 is not supported", 0), 0u)
        << line;
    EXPECT_FALSE(Listed("Linux volume"));
    // The set's volume starts on member 0 and runs past its end.
    EXPECT_FALSE(Listed("RAIDVOL"));
    EXPECT_TRUE(modals_.seen.empty());
}

}  // namespace
