// The device layer started beside a program, and the drive scans around it:
// a scan made while the start waits on a drive that does not answer (one
// whose command log is a pipe nobody reads yet) waits for that start and
// then lists the drive; a stop waits for a scan that still holds the drives,
// since it would close them under the scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "document/engine_start.h"
#include "document/optical_drives.h"
#include "optical/cdc_device.h"
#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DriveStart, ScansWaitForAStartBesideAndAStopWaitsForTheScans) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    const fs::path log = dir / "log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    ::setenv(emulated::kEmulatedDrivesVariable, (iso.string() + ",product=SLOW,log=" + log.string()).c_str(), 1);

    StartOpticalDrivesBeside();
    auto listed = std::async(std::launch::async, [] {
        std::vector<std::string> names;
        OpticalDriveScan scan;
        for (const OpticalDrive& drive : scan.Drives()) names.push_back(drive.name);
        return names;
    });
    EXPECT_EQ(listed.wait_for(300ms), std::future_status::timeout);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(listed.wait_for(20s), std::future_status::ready);
    const std::vector<std::string> names = listed.get();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("SLOW"), std::string::npos) << names[0];

    auto scan = std::make_unique<OpticalDriveScan>();
    ASSERT_EQ(scan->Drives().size(), 1u);
    auto stopped = std::async(std::launch::async, StopOpticalDrives);
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(CdcIsInitialized());
    scan.reset();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(CdcIsInitialized());

    ::close(reader);
    ::unsetenv(emulated::kEmulatedDrivesVariable);
}
