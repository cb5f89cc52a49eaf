// HFS and ReiserFS volumes reach their readers through the manager by type,
// and their files read back through the manager's streams.
#include <gtest/gtest.h>

#include "marlow/fs/file_system.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;
using testsupport::RequireTool;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

struct VolumeCase {
    const char* name;
    const char* tool;
    // Makes an empty volume in $IMG (and, for HFS, copies $SRC/hello.txt in).
    const char* make;
    int code;
    // Whether the listing and reading checks apply; without it only the detected type is checked.
    bool holdsHello;
};

// The steps are joined with &&, so a failing one shows in the exit status. hfsutils remembers its
// current volume in a file under HOME, and pointing HOME at the scratch folder keeps that state
// apart from the user's and from other runs.
const VolumeCase kCases[] = {
    {"hfs", "hformat",
     "export HOME=$DIR; dd if=/dev/zero of=$IMG bs=1k count=4096 status=none && hformat -l Vol $IMG >/dev/null && "
     "hcopy -r $SRC/hello.txt :hello.txt && humount",
     fsHfs, true},
    {"reiserfs", "mkreiserfs", "dd if=/dev/zero of=$IMG bs=1M count=40 status=none && mkreiserfs -q -f $IMG >/dev/null 2>&1",
     fsReiser, false},
};

}  // namespace

TEST(DeviceManagerVolumes, HfsAndReiserFsOpenByTypeThroughTheManager) {
    for (const VolumeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A missing tool ends this case only; the next one still runs.
        if (!RequireTool(c.tool)) continue;
        ScratchDir dir;
        const auto image = dir.path() / "volume.img";
        testsupport::WriteTextFile(dir.path() / "hello.txt", "hello from the host\n");
        // The semicolon matters: the assignments must be complete before the shell expands $IMG
        // and the others in the command that follows.
        const std::string env = "DIR=" + ShellQuote(dir.path().string()) + " IMG=" + ShellQuote(image.string()) +
                                " SRC=" + ShellQuote(dir.path().string()) + "; ";
        ASSERT_EQ(RunCommand(env + c.make).status, 0);

        auto manager = MakeManager();
        TStorageWithPartitions* device = OpenByPath(*manager, image);
        ASSERT_NE(device, nullptr);
        // The image has no partition table, so its volume is found as a partition starting at
        // sector 0.
        TPartition* partition = OpenVolume(*manager, *device, 0);
        ASSERT_NE(partition, nullptr);
        auto* reader = dynamic_cast<FileSystem*>(partition->Reader.get());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetFsCode(), c.code);
        if (!c.holdsHello) continue;
        const auto listed = ListThroughManager(*manager, partition);
        const auto hello = listed.find("hello.txt");
        ASSERT_NE(hello, listed.end());
        EXPECT_EQ(ReadThroughManager(*manager, hello->second), "hello from the host\n");
    }
}
