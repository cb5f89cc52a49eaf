// The machine's disks come from a /sys/block tree (a made-up one, with no
// udev database beside it, or the live one with a loop device attached): a
// disk listed there that cannot be read is named in the empty list's
// message, never shown as an empty entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QTreeWidget>

#include "marlow/app/drive_grid_view.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"
#include "marlow/devices/drive_names.h"
#include "marlow/storage/hard_drive.h"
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

// A loop device shows a disk image as a disk of the machine: its row is
// named by the image's file (the kernel gives it no model), its volumes by
// the labels blkid reads through it; one detached again leaves no row.
TEST(DriveList, LoopDevicesAreNamedByTheirImageFiles) {
    if (::geteuid() != 0 || !fs::exists("/dev/loop-control")) GTEST_SKIP() << "needs root and /dev/loop-control";
    for (const char* tool : {"losetup", "lsblk", "blkid", "sgdisk"}) REQUIRE_TOOL(tool);
    const fs::path named = devicetest::BuildNamedDisk();
    ASSERT_FALSE(named.empty());
    struct Case {
        const char* file;
        bool deleteFile;  // the image removed while attached
        bool detach;      // the loop device given up before the scan
        const char* diskName;
    };
    const Case cases[] = {
        {"camera card.img", false, false, "camera card.img"},
        {"old.img", true, false, "old.img (deleted)"},
        {"gone.img", false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::ScratchDir dir;
        ::setenv("MARLOW_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
        const fs::path image = dir.path() / c.file;
        fs::copy_file(named, image);
        std::string node = ToolOutput("losetup -r -f --show " + testsupport::ShellQuote(image.string()));
        while (!node.empty() && node.back() == '\n') node.pop_back();
        ASSERT_EQ(node.rfind("/dev/loop", 0), 0u) << node;
        struct Detach {
            std::string node;
            ~Detach() {
                if (!node.empty()) testsupport::RunCommand("losetup -d " + node + " >/dev/null 2>&1");
            }
        } detach{node};
        // lsblk's row of the whole device: "NAME LABEL SIZE" with the size in bytes.
        const std::string lsblk = ToolOutput("lsblk -b -d -n -r -o NAME,LABEL,SIZE " + node);
        const uint64_t bytes = std::stoull(lsblk.substr(lsblk.rfind(' ') + 1));
        EXPECT_EQ(bytes, fs::file_size(named)) << lsblk;
        const auto entries = devicetest::SgdiskEntries(node);
        std::vector<std::string> labels;
        for (const auto& [start, gptName] : entries) {
            std::string label = devicetest::Blkid(node, start, "LABEL");
            if (label.empty()) label = gptName;
            if (label.empty()) label = "Partition " + std::to_string(labels.size() + 1);
            labels.push_back(label);
        }
        ASSERT_EQ(labels.size(), 4u);
        if (c.deleteFile) fs::remove(image);
        if (c.detach) {
            ToolOutput("losetup -d " + node);
            // Another test may take the device from here on.
            detach.node.clear();
        }

        ModalCloser modals;
        auto window = OpenWindow("/");
        THardDrive* disk = nullptr;
        TDeviceManager& manager = window->DeviceManager();
        for (int32_t d = 0; d < manager.DeviceCount(); ++d)
            if (auto* drive = dynamic_cast<THardDrive*>(manager.Device(d)); drive && drive->Node.Node == node)
                disk = drive;
        const std::vector<std::string> rows = DriveRows(*window);
        for (const std::string& row : rows) EXPECT_EQ(row.find("|Unknown "), std::string::npos) << row;
        if (c.diskName == nullptr) {
            // The node may be another test's device by now: no row names the
            // detached image.
            for (const std::string& row : rows) EXPECT_EQ(row.find(c.file), std::string::npos) << row;
        } else {
            ASSERT_NE(disk, nullptr);
            const std::string diskRow = std::string("Physical drives|") + c.diskName + "|" + SizeToText(bytes) + "|";
            EXPECT_NE(std::find(rows.begin(), rows.end(), diskRow), rows.end()) << testing::PrintToString(rows);
            // Its volumes in disk order, each a row of the hard disk band.
            std::vector<std::string> names;
            for (TPartition* p : PartitionsInDiskOrder(*disk)) {
                if (p->Info.Kind == kPartUnallocated) continue;
                const std::string name = DriveListName(manager, p).toStdString();
                names.push_back(name);
                const std::string row = "Hard Disk Drives|" + name + "|" + SizeToText(p->ByteSize) + "|" +
                                        DriveFileSystemText(p);
                EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
            }
            EXPECT_EQ(names, labels);
        }
        EXPECT_TRUE(modals.seen.empty()) << modals.seen.front().toStdString();
        window.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
}

}  // namespace
