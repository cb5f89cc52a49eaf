// The sector-read path, partitions as windows, copies into image files and the
// rescan protocol of bus managers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <numeric>
#include <thread>

#include "marlow/storage/bus_manager.h"
#include "marlow/base/log.h"
#include "marlow/storage/partition.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/support/fixtures.h"

using memstore::MemoryDisk;
using memstore::MemoryStorage;
using Bytes = std::vector<uint8_t>;

namespace {

// The term i / 512 tells sectors apart. 7 * 512 is a multiple of 256, so i * 7 alone would fill
// each sector with the same bytes; with it, sector s begins with s modulo 256, and a read from the
// wrong place shows up.
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 512);
    return b;
}

TEST(StorageRead, RangeChecks) {
    MemoryStorage s(Counting(10 * 512));
    Bytes buffer(11 * 512, 0xAB);
    struct Case {
        int32_t count;
        int64_t first;
        bool ok;
    } cases[] = {{0, 0, false}, {1, -1, false}, {2, 9, false}, {1, 9, true}, {10, 0, true},
                 {1, 10, false}, {INT32_MAX, 1, false}, {1, INT64_MAX, false}};
    // Sector 9 is the last one, so {2, 9} runs one past the end. With INT64_MAX as the first
    // sector, first + count does not fit into int64_t, so a check built on that sum would
    // overflow.
    for (const Case& c : cases) {
        // Clearing the code first proves that the one seen below comes from this read and not from
        // an earlier case.
        SetStorageLastError(s, 0);
        const int before = s.Reads;
        EXPECT_EQ(s.ReadSectors(buffer.data(), c.count, c.first), c.ok) << c.count << " @" << c.first;
        if (!c.ok) {
            EXPECT_EQ(StorageLastError(s), kErrorSectorNotFound);
            EXPECT_EQ(s.Reads, before) << "no medium access outside the storage";
        }
    }
    // A failed read inside the range leaves zeros, never old contents.
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    // Sector 3 is inside the storage, so this read passes the range check and fails at the medium
    // instead.
    s.Failing = {3};
    EXPECT_FALSE(s.ReadSectors(buffer.data(), 1, 3));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 512, [](uint8_t b) { return b == 0; }));
}

TEST(StorageRead, ByteReadsAcrossSectors) {
    const Bytes data = Counting(8 * 512);
    MemoryStorage s(data);
    // The storage has 4096 bytes. {510, 4} crosses one sector border, {1000, 2000} starts and ends
    // in the middle of a sector, and {4095, 1} and {3, 4093} end exactly at the last byte.
    struct Case {
        int64_t offset;
        int64_t bytes;
    } cases[] = {{510, 4}, {0, 100}, {0, 1024}, {512, 700}, {1000, 2000}, {4095, 1}, {3, 4093}};
    for (const Case& c : cases) {
        Bytes out(static_cast<size_t>(c.bytes), 0xEE);
        ASSERT_TRUE(s.ReadAt(out.data(), c.bytes, c.offset)) << c.offset;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + c.offset)) << c.offset << "+" << c.bytes;
    }
    Bytes out(100);
    // The length here is in bytes but the position is a sector number, so sector 2 starts at byte
    // 1024.
    ASSERT_TRUE(s.ReadSectorBytes(out.data(), 100, 2));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 1024));
    EXPECT_FALSE(s.ReadAt(out.data(), 2, 8 * 512 - 1));  // runs one byte past the end
    EXPECT_FALSE(s.ReadAt(out.data(), 4, INT64_MAX - 2));
}

// The code of a failed read stays with the storage that failed, whichever
// thread asks, and a partition reports the failure of the device under it.
TEST(StorageRead, LastErrorBelongsToTheStorage) {
    MemoryDisk disk(Counting(100 * 512));
    MemoryStorage other(Counting(4 * 512));
    Bytes buffer(512);
    // Sector 100 is the first one past the disk. The reading thread has ended after join, so a
    // code kept per thread would not be visible to the checks below.
    std::thread([&] { EXPECT_FALSE(disk.ReadSectors(buffer.data(), 1, 100)); }).join();
    EXPECT_EQ(StorageLastError(disk), kErrorSectorNotFound);
    EXPECT_EQ(StorageLastError(other), 0);

    TPartitionInformation info;
    // The window names sectors 90 to 139 of a device with 100, so only its first ten sectors
    // exist.
    info.Start = 90;
    info.Size = 50;
    TPartition* tail = disk.Partition(disk.AddPartition(info));
    ASSERT_NE(tail, nullptr);
    // The device fails as a drive would, with the code its read left behind.
    disk.Failing = {95};
    SetStorageLastError(disk, EIO);
    // Sector 5 of the window is sector 95 of the disk, the one set to fail.
    EXPECT_FALSE(tail->ReadSectors(buffer.data(), 1, 5));
    EXPECT_EQ(StorageLastError(*tail), EIO);
    // Sector 10 of the window would be 90 + 10 = 100, so the range error replaces EIO, on the
    // partition and on the disk.
    EXPECT_FALSE(tail->ReadSectors(buffer.data(), 1, 10));  // past the device
    EXPECT_EQ(StorageLastError(*tail), kErrorSectorNotFound);
    EXPECT_EQ(StorageLastError(disk), kErrorSectorNotFound);
    EXPECT_EQ(StorageLastError(other), 0);
}

TEST(Partition, IsAWindowOverItsDevice) {
    MemoryDisk disk(Counting(100 * 512));
    TPartitionInformation info;
    info.Start = 10;
    info.Size = 20;
    const int32_t index = disk.AddPartition(info);
    TPartition* p = disk.Partition(index);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SectorCount, 20);
    Bytes a(512), b(512);
    ASSERT_TRUE(p->ReadSectors(a.data(), 1, 5));
    // Sector 5 of a window that starts at 10 is sector 15 of the disk.
    ASSERT_TRUE(disk.ReadSectors(b.data(), 1, 15));
    EXPECT_EQ(a, b);
    // Sector 20 of the window would be sector 30 of the disk, which exists; the read has to fail
    // because the window ends at its own sector 19.
    EXPECT_FALSE(p->ReadSectors(a.data(), 1, 20));
    // One partition has been added, so index 0 is the only valid one, and an index outside the
    // list answers null.
    EXPECT_EQ(disk.Partition(1), nullptr);
    EXPECT_EQ(disk.Partition(-1), nullptr);

    // A partition whose table entry runs past the device keeps its readable part.
    info.Start = 90;
    info.Size = 50;
    TPartition* tail = disk.Partition(disk.AddPartition(info));
    // 90 + 9 = 99 is the last sector of the disk; the next one is past it, although the table
    // entry claims 50 sectors.
    EXPECT_TRUE(tail->ReadSectors(a.data(), 1, 9));
    EXPECT_FALSE(tail->ReadSectors(a.data(), 1, 10));
}

// Collects the log lines of a test in log_, so that tests can check what SaveToFile reported
// besides its answer.
class SaveToFile : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogCallback([this](const std::string& line, uint8_t) { log_ += line + "\n"; });
    }
    // The callback holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { SetLogCallback({}); }
    testsupport::ScratchDir dir_;
    std::string log_;
};

TEST_F(SaveToFile, RoundTripMatchesCmp) {
    // A chunk of 8 MiB is 16384 sectors, so 40000 sectors are copied as 16384, 16384 and 7232.
    MemoryStorage s(Counting(40000 * 512));  // more than one 8 MiB chunk
    std::vector<int32_t> reports;
    s.Progress = [&](int32_t v, const std::string&) {
        reports.push_back(v);
        return true;
    };
    testsupport::WriteFileBytes(dir_ / "source.img", s.Bytes);
    // The folders sub and dir do not exist yet, so the save succeeds only if it creates them.
    const std::string out = (dir_ / "sub" / "dir" / "whole.img").string();
    // With -1 for both start and count the whole storage is copied, which cmp confirms against the
    // source.
    ASSERT_TRUE(s.SaveToFile(out, -1, -1));
    EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote((dir_ / "source.img").string()) + " " +
                                      testsupport::ShellQuote(out)).status, 0);
    ASSERT_FALSE(reports.empty());
    // The last report is -1, which marks the end and is no progress value.
    EXPECT_EQ(reports.back(), -1);
    EXPECT_EQ(s.Opens, s.Closes);

    const std::string part = (dir_ / "part.img").string();
    ASSERT_TRUE(s.SaveToFile(part, 100, 3));
    const Bytes got = testsupport::ReadFileBytes(part);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), s.Bytes.begin() + 100 * 512));
    EXPECT_EQ(got.size(), 3u * 512);
    // Sector 39999 is the last one, so a count of 2 runs one sector past the end.
    EXPECT_FALSE(s.SaveToFile((dir_ / "past.img").string(), 39999, 2));
}

TEST_F(SaveToFile, CancelAndUnreadableChunksAnswerFalse) {
    MemoryStorage s(Counting(40000 * 512));
    // Answering false cancels the copy, so it goes on through negative and zero reports and stops
    // at the first value above 0.
    s.Progress = [](int32_t v, const std::string&) { return v < 0 || v == 0; };
    EXPECT_FALSE(s.SaveToFile((dir_ / "cancel.img").string(), -1, -1));
    EXPECT_NE(log_.find("Image creation was aborted by user"), std::string::npos);

    s.Progress = nullptr;
    // Sector 20000 lies in the second chunk, 16384 to 32767, so there is readable data before and
    // after it.
    s.Failing = {20000};
    const std::string out = (dir_ / "holes.img").string();
    EXPECT_FALSE(s.SaveToFile(out, -1, -1));
    EXPECT_EQ(std::filesystem::file_size(out), 40000u * 512);  // the copy went on
    // Byte 1 of sector 20000 is 39 in the source and byte 1 of sector 39999 is 70. Neither is
    // zero, so the two checks can tell copied data from a hole.
    const Bytes got = testsupport::ReadFileBytes(out);
    // The unreadable chunk is zeros; the chunks after it are data.
    EXPECT_EQ(got[20000 * 512 + 1], 0);
    EXPECT_EQ(got[39999 * 512 + 1], s.Bytes[39999 * 512 + 1]);
    EXPECT_NE(log_.find("unreadable"), std::string::npos);
}

TEST_F(SaveToFile, FullTargetAnswersFalse) {
    // A file-size limit stands in for a full disk: writes past it fail.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ ends the process; when it is ignored, the write returns an
        // error that SaveToFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 1 MiB and the image 4096 * 512 = 2 MiB, so the copy has to fail partway. It
        // is set in the child, so the test process can still write its own files.
        struct rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child leaves through _exit, so the fixture's cleanup and the test report run only in
        // the parent. Its exit code is 1 if the save claimed success.
        MemoryStorage s(Counting(4096 * 512));
        ::_exit(s.SaveToFile((dir_ / "full.img").string(), -1, -1) ? 1 : 0);
    }
    int status = 0;
    testsupport::WaitChild(child, &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed write was reported as success";
}

// A device for the rescan protocol: only its name, size and types matter.
class FakeDevice : public TDevice {
public:
    FakeDevice(TBusManager* m, std::u16string name, int64_t sectors, int* destroyed)
        : TDevice(m, name, nullptr), destroyed_(destroyed) {
        SectorCount = sectors;
    }
    // Counts destructions through the pointer, which lets a test see which devices the manager has
    // let go; the counter must outlive the device.
    ~FakeDevice() override { ++*destroyed_; }
    bool ReadRaw(void*, int32_t, int64_t) override { return false; }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text = Name; }
    void GetTypeText(std::string& text) override { text.clear(); }
    TPartition* Partition(int32_t) override { return nullptr; }

private:
    int* destroyed_;
};

// The record list and the rescan steps under test are those of TBusManager; these overrides only
// make them reachable. Device does no range check, so the index must be below Count.
class FakeManager : public TBusManager {
public:
    bool Detect() override { return false; }
    bool Rescan() override { return false; }
    int32_t Count() override { return RecordCount(); }
    TDevice* Device(int32_t i) override { return Devices[static_cast<size_t>(i)].Device; }
    TStorage* FindByName(const std::u16string&) override { return nullptr; }
    void GetVolumeName(TPartition*, std::string& text) override { text.clear(); }
};

TEST(BusManager, RescanKeepsEqualDevicesAndReplacesChangedOnes) {
    // Declared before the managers, so that it outlives them and a device destroyed along with one
    // still finds its counter.
    int destroyed = 0;
    FakeManager m;
    auto record = [&](int32_t a, const char16_t* name, int64_t size, bool rescannable) {
        TDeviceRecord r;
        r.Address[0] = a;
        r.Name = name;
        r.Device = new FakeDevice(&m, name, size, &destroyed);
        r.Rescannable = rescannable;
        return r;
    };
    m.AddDevice(record(0, u"A", 100, true));
    m.AddDevice(record(1, u"B", 100, true));
    m.AddDevice(record(2, u"C", 100, false));  // added by the user: survives
    TDevice* a = m.Device(0);

    m.BeginRescan();
    m.AddDevice(record(0, u"A", 100, true));  // equal: old kept, new destroyed
    EXPECT_EQ(destroyed, 1);
    m.AddDevice(record(1, u"B", 200, true));  // changed size: replaced
    m.EndRescan();
    // C was not added again but stays, because its record is not rescannable. With the kept A and
    // the new B that makes three.
    ASSERT_EQ(m.Count(), 3);
    EXPECT_EQ(m.Device(0), a);
    // The second one destroyed is the old B of 100 sectors, gone by the time EndRescan has
    // returned.
    EXPECT_EQ(destroyed, 2);
    std::vector<int64_t> sizes;
    for (int i = 0; i < m.Count(); ++i) sizes.push_back(m.Device(i)->SectorCount);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 200), 1);

    // [A, B, C, D] with B marked becomes [A, D, C].
    FakeManager order;
    for (int i = 0; i < 4; ++i) {
        const char16_t name[2] = {static_cast<char16_t>(u'A' + i), 0};
        TDeviceRecord r;
        r.Name = name;
        r.Device = new FakeDevice(&order, name, 1, &destroyed);
        order.AddDevice(r);
    }
    // Marking the record by hand tests the removal in EndRescan alone, without BeginRescan.
    order.Devices[1].Marked = true;
    order.EndRescan();
    ASSERT_EQ(order.Count(), 3);
    EXPECT_EQ(order.Device(0)->Name, u"A");
    // The last record fills the gap, so the order is not kept, and an index taken before a rescan
    // may name another device after it.
    EXPECT_EQ(order.Device(1)->Name, u"D");
    EXPECT_EQ(order.Device(2)->Name, u"C");
    TDeviceRecord out;
    // Index 7 is past the three records, and the record then holds no device.
    order.GetRecord(7, out);
    EXPECT_EQ(out.Device, nullptr);
}

}  // namespace
