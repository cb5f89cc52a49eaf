// Dragged records become files only when the receiving program asks for
// them, and only inside their private folder.
#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>

#include "marlow/app/export_drag_mime.h"
#include "marlow/devices/export_drag.h"
#include "tests/marlow/devices/export_fixtures.h"

using namespace exporttest;
namespace fs = std::filesystem;

TEST(ExportDragData, RendersOnRequestIntoItsPrivateFolder) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    const auto root = RootRecords(*v.manager, v.partition);
    // The order given here is the order the URLs are checked in below: docs first, then hello.txt.
    // As v is declared earlier, its manager outlives data.
    TExportDragData data(*v.manager, {root.at("docs"), root.at("hello.txt")});
    EXPECT_TRUE(data.hasFormat("text/uri-list"));
    EXPECT_TRUE(data.Folder().empty()) << "nothing is written before the drop asks";
    const QList<QUrl> urls = data.urls();
    ASSERT_EQ(urls.size(), 2);
    const fs::path folder = data.Folder();
    // The mask drops the set-ID and sticky bits, so only the rwx bits must equal 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), (folder / "docs").string());
    EXPECT_EQ(urls[1].toLocalFile().toStdString(), (folder / "hello.txt").string());
    EXPECT_EQ(ReadHostTree(folder), ReadHostTree(disk.dir / "ref/ext"));
    // Rendering again into another folder would change the paths and fail this comparison.
    EXPECT_EQ(data.urls(), urls) << "rendered once";
    // Takes no argument and runs while data is still alive, so the folder's removal can't come
    // from data's destructor.
    RemoveDragFolders();
    EXPECT_FALSE(fs::exists(folder));
}
