// The machine's disks come from a /sys/block tree (a made-up one here, with
// no udev database beside it): a disk listed there that cannot be read is
// named in the empty list's message, never shown as an empty entry.
#include <gtest/gtest.h>

#include "marlow/app/file_list_view.h"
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
        }
        window.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
}

}  // namespace
