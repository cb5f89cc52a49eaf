// The machine's disks come from a /sys/block tree (a made-up one here, with
// no udev database beside it): a disk listed there that cannot be read is
// named in the empty list's message, never shown as an empty entry.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "marlow/app/drive_grid_view.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/app/drive_fixtures.h"
#include "tests/marlow/app/window_fixture.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

TEST(DriveList, DisksComeFromSysBlockWithoutUdevAndUnreadableOnesAreNamed) {
    DriveDisks disks;
    ASSERT_TRUE(BuildDriveDisks(disks));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, fs::path>> machine;
        bool listed;
        const char* message;  // a part of the empty list's text; "" for none
    };
    const Case cases[] = {
        {"a readable disk and one without a device node", {{"vda", disks.gpt}, {"vdb", {}}}, true, ""},
        {"only the disk without a device node", {{"vdb", {}}}, false, "/dev/vdb (No such file or directory)"},
        {"no disk at all", {}, false, "No disks were found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir root;
        ::setenv("MARLOW_CONFIG_DIR", (root.path() / "config").c_str(), 1);
        MakeMachine(root.path(), c.machine);
        ASSERT_FALSE(fs::exists(root.path() / "run/udev"));
        ModalCloser modals;
        auto window = OpenWindow(root.path());
        EXPECT_EQ(window->lvFiles->DriveRowCount() > 0, c.listed);
        const std::string text = window->lvFiles->EmptyText.toStdString();
        if (c.listed) {
            EXPECT_TRUE(text.empty()) << text;
            // The unreadable disk adds no entry of its own.
            for (const std::string& row : DriveRows(*window)) EXPECT_EQ(row.find("vdb"), std::string::npos) << row;
        } else {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            // The text is drawn over the drive grid of the tiles, the style
            // a first start shows.
            ASSERT_NE(window->lvFiles->DriveGrid(), nullptr);
            const QImage shown = window->lvFiles->DriveGrid()->viewport()->grab().toImage();
            int inked = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) inked += shown.pixel(x, y) != shown.pixel(0, 0);
            EXPECT_GT(inked, 0);
        }
        window.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
}

TEST(DriveList, CommonFoldersAreFoldersOfThePartitionsTheyLieOn) {
    const fs::path disk = devicetest::BuildNamedDisk();
    ASSERT_FALSE(disk.empty());
    testsupport::ScratchDir root;
    ::setenv("MARLOW_CONFIG_DIR", (root.path() / "config").c_str(), 1);
    devicetest::MakeNamedMachine(root.path(), disk);
    ModalCloser modals;
    auto window = OpenWindow(root.path(), {}, 0, "/home/tester");
    // The band lists each folder with the partition that holds it, named as
    // the partition rows name it.
    std::vector<std::string> folders;
    for (const std::string& row : DriveRows(*window))
        if (row.rfind("Common folders|", 0) == 0) folders.push_back(row);
    EXPECT_EQ(folders, (std::vector<std::string>{"Common folders|Home||home (/home/tester)",
                                                 "Common folders|Desktop||home (/home/tester)",
                                                 "Common folders|Documents||EFI stuff (/home/tester/My Papers)"}));
    // The tree shows them under "My Computer", the side bar as links.
    QStringList tree;
    QTreeWidgetItem* top = window->TVmain->topLevelItem(0);
    for (int i = 0; i < top->childCount(); ++i) tree << top->child(i)->text(0);
    EXPECT_EQ(tree.mid(tree.size() - 3), (QStringList{QStringLiteral("Home"), QStringLiteral("Desktop"),
                                                      QStringLiteral("Documents")}))
        << tree.join(QStringLiteral(", ")).toStdString();
    QStringList links;
    for (const auto& item : window->findChild<TExBar*>()->Group(0)->Items)
        if (auto* link = dynamic_cast<TExMenuItem*>(item.get())) links << link->Caption;
    EXPECT_TRUE(links.contains(QStringLiteral("Documents"))) << links.join(QStringLiteral(", ")).toStdString();
    // Its link opens the documents folder: the FAT volume's root.
    window->SideBarItemClick(kCommonFolderLinks + 2);
    ASSERT_TRUE(window->IsFileMode());
    std::vector<std::string> names;
    TFileListModel* model = window->lvFiles->FileModel();
    for (int r = 0; r < model->rowCount(); ++r) names.push_back(WideToUtf8(RecordName(*model->RecordAt(r))));
    EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end()) << testing::PrintToString(names);
    // Up from a common folder returns to the drive list.
    window->ExecuteCommand(cmLevelUp);
    EXPECT_TRUE(window->IsDriveMode());
    EXPECT_TRUE(modals.seen.empty()) << modals.seen.front().toStdString();
    window.reset();
    ::unsetenv("MARLOW_CONFIG_DIR");
}

}  // namespace
