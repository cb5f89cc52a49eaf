// Disks of 4 KiB sectors: a GPT at byte 4096, NTFS with 4 KiB sectors and
// MFT records, Ext4 beside it; read from the image file (whose sector size
// the GPT header gives) and through a loop device of 4 KiB sectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include "marlow/fs/ntfs/ntfs_reader.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr int64_t kNtfsStart = 256;   // 1 MiB in 4 KiB sectors
// Counted in 4 KiB sectors: 8192 of them are the 32 MiB that sgdisk's +32M and the truncate of
// ntfs.img state again, so these sizes have to change together.
constexpr int64_t kNtfsSectors = 8192;
// Sector 8448, which is byte 33 MiB, directly behind the NTFS partition. The Ext4 partition ends
// at 49 MiB, inside the 64 MiB disk, with room left for the backup GPT at its end.
constexpr int64_t kExtStart = kNtfsStart + kNtfsSectors;
constexpr int64_t kExtSectors = 4096;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// A failing command is recorded with its output but does not end the test by itself; callers wrap
// the call in ASSERT_TRUE to stop there.
bool Sh(const std::string& command) {
    const auto r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.status == 0;
}

// The partitions of `device` (an image file or a loop device) hold what the
// tools wrote, read at 4 KiB sectors.
void ExpectVolumesRead(const fs::path& device) {
    THddManager manager;
    auto* disk = dynamic_cast<TStorageWithPartitions*>(manager.FindByName(Utf8ToWide(device.string())));
    // A fatal assertion leaves only this helper, so when the loop device pass fails the test still
    // goes on to the image file pass.
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->SectorSize, 4096);
    TPartition* ntfsPart = ext2test::PartitionAt(manager, device, kNtfsStart);
    TPartition* extPart = ext2test::PartitionAt(manager, device, kExtStart);
    ASSERT_NE(ntfsPart, nullptr);
    ASSERT_NE(extPart, nullptr);
    EXPECT_EQ(ntfsPart->Info.Size, kNtfsSectors);
    EXPECT_EQ(extPart->Info.Size, kExtSectors);
    EXPECT_EQ(ntfsPart->Info.Label, u"FOURK");

    // One open serves both NTFS mounts, the live one and the scan, so the partition is closed only
    // after the last read.
    ASSERT_TRUE(ntfsPart->Open(true, false, false));
    auto ntfs = ntfstest::Mount(*ntfsPart, false);
    ASSERT_TRUE(ntfs);
    EXPECT_EQ(ntfs->Geometry().RecordSize, 4096u);
    EXPECT_EQ(ntfstest::ReadWhole(*ntfs, "hello.txt"), "hello over 4k\n");
    auto scanned = ntfstest::Mount(*ntfsPart, true);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(ntfstest::ListAll(*scanned).count("hello.txt"), 1u);
    ntfsPart->Close(false);

    ASSERT_TRUE(extPart->Open(true, false, false));
    auto ext = ext2test::Mount(*extPart, false);
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext2test::ReadWhole(*ext, "note.txt"), "ext beside it\n");
    extPart->Close(false);
}

TEST(LargeSectors, GptNtfsAndExtOnFourKibSectors) {
    for (const char* tool : {"losetup", "sgdisk", "mkntfs", "ntfscp", "mke2fs"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "a loop device of 4 KiB sectors needs root";
    testsupport::ScratchDir dir;
    const fs::path img = dir / "4kn.img", ntfs = dir / "ntfs.img", ext = dir / "ext.img", src = dir / "src";
    ASSERT_TRUE(Sh("truncate -s 64M " + Q(img)));
    // With --show losetup prints the device path and a newline, which is cut off below. Output
    // that names no existing path leads to a skip, not a failure.
    const std::string loop = RunCommand("losetup -b 4096 -f --show " + Q(img)).output;
    const fs::path loopDevice = loop.substr(0, loop.find('\n'));
    if (loopDevice.empty() || !fs::exists(loopDevice)) GTEST_SKIP() << "no loop device on this machine";
    // The destructor detaches the device when an ASSERT returns early. It is declared after the
    // scratch directory and so is destroyed before it. Clearing the path makes a second call do
    // nothing.
    struct Detach {
        fs::path device;
        void Now() {
            if (!device.empty()) RunCommand("losetup -d " + ShellQuote(device.string()));
            device.clear();
        }
        ~Detach() { Now(); }
    } detach{loopDevice};
    // Run on the loop device and not on the image file, because sgdisk takes the 4 KiB sector size
    // from the device; the start numbers are counted in those sectors.
    ASSERT_TRUE(Sh("sgdisk -n 1:" + std::to_string(kNtfsStart) + ":+32M -t 1:0700 -n 2:" +
                    std::to_string(kExtStart) + ":+16M -t 2:8300 " + Q(loopDevice)));

    ASSERT_TRUE(Sh("truncate -s 32M " + Q(ntfs) + " && mkntfs -F -Q -q -s 4096 -c 4096 -p " +
                    std::to_string(kNtfsStart) + " -H 255 -S 63 -L FOURK " + Q(ntfs)));
    testsupport::WriteTextFile(dir / "hello.txt", "hello over 4k\n");
    ASSERT_TRUE(Sh("ntfscp -f " + Q(ntfs) + " " + Q(dir / "hello.txt") + " hello.txt"));
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "note.txt", "ext beside it\n");
    ASSERT_TRUE(Sh("mke2fs -q -F -t ext4 -b 4096 -d " + Q(src) + " " + Q(ext) + " 16M"));
    // With bs equal to the sector size, seek takes the partition starts unchanged.
    ASSERT_TRUE(Sh("dd if=" + Q(ntfs) + " of=" + Q(loopDevice) + " bs=4096 seek=" + std::to_string(kNtfsStart) +
                    " conv=notrunc status=none && dd if=" + Q(ext) + " of=" + Q(loopDevice) +
                    " bs=4096 seek=" + std::to_string(kExtStart) + " conv=notrunc status=none && sync"));
    {
        SCOPED_TRACE("loop device");
        ExpectVolumesRead(loopDevice);
    }
    // The same disk as an image file, copied from the device.
    const fs::path copy = dir / "4kn-copy.img";
    // Has to come before the detach, since it reads through the loop device.
    ASSERT_TRUE(Sh("dd if=" + Q(loopDevice) + " of=" + Q(copy) + " bs=1M conv=sparse status=none"));
    detach.Now();
    {
        SCOPED_TRACE("image file");
        ExpectVolumesRead(copy);
    }
}

}  // namespace
