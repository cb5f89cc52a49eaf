// The drive list: references taken and given back (also from many threads at
// once), copies of the list, and the dispatch of CdcExecute by transport kind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "optical/cdc_commands.h"
#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"

namespace {

class DriveList : public ::testing::Test {
protected:
    void SetUp() override {
        iso_ = scratch_ / "zero.iso";
        testsupport::WriteFileBytes(iso_, std::vector<uint8_t>(2048 * 20));
        setenv(emulated::kEmulatedDrivesVariable, (iso_.string() + ";" + iso_.string()).c_str(), 1);
        CdcInitialize();
        CdcReleaseDevices();  // as the program does right after start-up
    }
    void TearDown() override {
        CdcShutdown();
        unsetenv(emulated::kEmulatedDrivesVariable);
    }
    static int Count() {
        _Array<_CDC_CDROM_INFO> list(28);
        EXPECT_TRUE(CdcGetDeviceList(list));
        return list.Count();
    }

    testsupport::ScratchDir scratch_;
    std::filesystem::path iso_;
};

}  // namespace

TEST_F(DriveList, FirstReferenceOpensLastOneCloses) {
    EXPECT_EQ(Count(), 0);
    CdcScanDevices();
    CdcScanDevices();
    _Array<_CDC_CDROM_INFO> copy(28);
    ASSERT_TRUE(CdcGetDeviceList(copy));
    ASSERT_EQ(copy.Count(), 2);
    CdcReleaseDevices();
    EXPECT_EQ(Count(), 2);  // one user is left
    bool ready = false;
    ASSERT_TRUE(CdcTestUnitReady(copy[1].handle, ready));
    EXPECT_TRUE(ready);
    CdcReleaseDevices();
    EXPECT_EQ(Count(), 0);

    // A release without a scan does not leave the count below zero: the next
    // scan finds the drives again.
    CdcReleaseDevices();
    CdcScanDevices();
    EXPECT_EQ(Count(), 2);
    CdcReleaseDevices();
    EXPECT_EQ(Count(), 0);
}

TEST_F(DriveList, ManyThreadsTakeAndGiveBackReferences) {
    constexpr int kThreads = 8, kRounds = 200;
    CdcScanDevices();  // one reference held throughout: the drives stay open
    _Array<_CDC_CDROM_INFO> held(28);
    ASSERT_TRUE(CdcGetDeviceList(held));
    ASSERT_EQ(held.Count(), 2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                CdcScanDevices();
                _Array<_CDC_CDROM_INFO> list(28);
                CdcGetDeviceList(list);
                bool ready = false;
                if (list.Count() != 2 || !CdcTestUnitReady(list[(t + i) % 2].handle, ready) || !ready) ++failures;
                CdcReleaseDevices();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Count(), 2);
    CdcReleaseDevices();
    EXPECT_EQ(Count(), 0);

    // Without a reference held, threads open and close the drives over and
    // over; at the end nothing is left open (the sanitizer checks for leaks).
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds / 4; ++i) {
                CdcScanDevices();
                CdcReleaseDevices();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Count(), 0);
}

// A reference taken before the layer was started anew belongs to the layer
// that ended: giving it back leaves the new layer's drives open.
TEST_F(DriveList, AReferenceOfAnEndedLayerClosesNothingOfTheNextOne) {
    const uint64_t before = CdcScanDevices();
    CdcInitialize();  // ends that layer, starts anew holding one reference
    CdcReleaseDevices(before);
    EXPECT_EQ(Count(), 2);
    CdcReleaseDevices();
    EXPECT_EQ(Count(), 0);
}

namespace {

// True once the thread tid waits in write(2): here, on a full pipe.
bool BlockedInWrite(pid_t tid) {
    std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return state >> number && number == SYS_write;
}

}  // namespace

// The layer shut down while a read is under way (a program that ends while a
// drive hangs): the drive a user shares stays alive until the read returned,
// the read ends as the drive answered it, the user's next command is not
// carried, and the drive goes with its last owner. The read is caught inside
// the drive by its command log, a pipe filled up before it.
TEST(DeviceLayer, AShutdownLeavesASharedDriveAliveUntilItsReadReturned) {
    testsupport::ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    testsupport::WriteFileBytes(iso, std::vector<uint8_t>(2048 * 20));
    const auto log = scratch / "log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    setenv(emulated::kEmulatedDrivesVariable, (iso.string() + ",log=" + log.string()).c_str(), 1);
    CdcInitialize();
    _Array<_CDC_CDROM_INFO> list(28);
    CdcDriveOwners owners;
    ASSERT_TRUE(CdcGetDeviceList(list, &owners));
    ASSERT_EQ(list.Count(), 1);
    ASSERT_EQ(owners.size(), 1u);
    const int filler = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::vector<char> block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    while (::write(filler, block.data(), 1) > 0) {
    }
    ::close(filler);

    std::atomic<pid_t> tid{0};
    opticaltest::RawResult read;
    std::thread user([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        read = opticaltest::RunRaw(list[0].handle, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 2048);
    });
    while (tid == 0 || !BlockedInWrite(tid)) std::this_thread::yield();
    CdcShutdown();
    std::vector<char> drained(65536);
    const auto drain = [&] {
        while (::read(reader, drained.data(), drained.size()) > 0) {
        }
    };
    drain();
    user.join();
    EXPECT_TRUE(read.carried);
    EXPECT_EQ(read.status, kCdcStatusSuccess);
    EXPECT_FALSE(opticaltest::RunRaw(list[0].handle, {0, 0, 0, 0, 0, 0}, 0).carried);

    // The log stays open while the owner holds the drive, and closes with it.
    drain();
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), -1);
    owners.clear();
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
    unsetenv(emulated::kEmulatedDrivesVariable);
}

TEST(DeviceLayer, ExecuteDispatchesOnlyToTransportsThatExist) {
    _CDC_REQUEST request{};
    request.size = kCdcRequestSize;
    request.cdbLength = 6;
    _CDC_HANDLE1 driver{kCdcTransportDriver, 1, nullptr};
    _CDC_HANDLE1 aspi{kCdcTransportAspi, 0x10002, nullptr};
    _CDC_HANDLE1 unknown{9, 1, nullptr};
    _CDC_HANDLE1 emptyEmulated{kCdcTransportEmulated, 0, nullptr};
    EXPECT_FALSE(CdcExecute(nullptr, &request));
    EXPECT_FALSE(CdcExecute(&driver, &request));
    EXPECT_FALSE(CdcExecute(&aspi, &request));
    EXPECT_FALSE(CdcExecute(&unknown, &request));
    EXPECT_FALSE(CdcExecute(&emptyEmulated, &request));
    EXPECT_FALSE(CdcExecute(&emptyEmulated, nullptr));
}

TEST(DeviceLayer, InitialiseTwiceStartsOverAndShutdownEmptiesTheList) {
    testsupport::ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    testsupport::WriteFileBytes(iso, std::vector<uint8_t>(2048 * 20));
    setenv(emulated::kEmulatedDrivesVariable, iso.string().c_str(), 1);
    CdcInitialize();
    CdcInitialize();  // no second set of drives
    _Array<_CDC_CDROM_INFO> list(28);
    CdcGetDeviceList(list);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(CdcIsInitialized());
    CdcShutdown();
    EXPECT_FALSE(CdcIsInitialized());
    CdcGetDeviceList(list);
    EXPECT_EQ(list.Count(), 0);
    unsetenv(emulated::kEmulatedDrivesVariable);
}
