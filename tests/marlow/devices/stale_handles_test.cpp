// Handles and records that outlive their reader or their disk fail cleanly,
// and a thread that re-opens a volume does not pull it from under another
// thread's export.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "marlow/devices/device_streams.h"
#include "marlow/devices/file_as_storage.h"
#include "marlow/fs/file_system.h"
#include "tests/marlow/devices/device_fixtures.h"

using namespace devicetest;

namespace {

// The records in files belong to the reader that was open when they were listed. The device and
// ext pointers are borrowed, and the tests leave both alone once the disk is released.
struct Opened {
    FourVolumeDisk d;
    std::unique_ptr<TDeviceManager> manager;
    TStorageWithPartitions* device = nullptr;
    TPartition* ext = nullptr;
    std::map<std::string, TFileRecord> files;
};

bool OpenExt(Opened& o) {
    if (!BuildDisk(0, o.d)) return false;
    o.manager = MakeManager();
    o.device = OpenByPath(*o.manager, o.d.disk);
    if (o.device == nullptr) return false;
    o.ext = OpenVolume(*o.manager, *o.device, o.d.starts[kExt]);
    if (o.ext == nullptr) return false;
    o.files = ListThroughManager(*o.manager, o.ext);
    return true;
}

// Both handles must be stale already. Each call has to answer with its empty value, and Eof with
// true, so that a loop reading to the end stops.
void ExpectDead(TDeviceManager& manager, int32_t file, int32_t find) {
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(manager.ReadFile(file, buffer.data(), 64), 0u);
    EXPECT_EQ(manager.SeekFile(file, 5, 0), 0);
    EXPECT_EQ(manager.FileSize(file), 0);
    EXPECT_TRUE(manager.Eof(file));
    EXPECT_EQ(manager.GetHandleReader(file), nullptr);
    // Even the first close fails, since the handle went with its reader.
    EXPECT_FALSE(manager.CloseFile(file));
    EXPECT_FALSE(manager.CloseFile(file));  // freed already
    TFileRecord record;
    EXPECT_FALSE(manager.FindNext(find, record));
    EXPECT_FALSE(manager.FindClose(find));
}

enum class Loss { ForcedReopen, ReleaseAndRescan };

}  // namespace

TEST(StaleHandles, FailCleanlyAfterTheReaderOrDiskIsGone) {
    // Each loss gets a fresh disk and manager, because the previous round leaves its own without a
    // usable reader or disk.
    for (Loss loss : {Loss::ForcedReopen, Loss::ReleaseAndRescan}) {
        SCOPED_TRACE(loss == Loss::ForcedReopen ? "forced re-open" : "release and rescan");
        Opened o;
        if (!OpenExt(o)) return;
        // An image mounted from the volume reads through a handle of its own.
        ASSERT_TRUE(MountImage(*o.manager->HddManager(), o.files.at("disk.img"), *o.manager));
        auto* image = dynamic_cast<TFileAsStorage*>(o.manager->Device(1));
        ASSERT_NE(image, nullptr);
        TPartition* inner = OpenVolume(*o.manager, *image, 2048);
        ASSERT_NE(inner, nullptr);
        const TFileRecord innerFile = ListThroughManager(*o.manager, inner).at("innerfile.txt");

        const TFileRecord random = o.files.at("docs/random.bin");
        const int32_t file = o.manager->OpenFile(random, -1);
        TFileRecord first;
        const int32_t find = o.manager->FindFirst(o.ext, u"\\docs", first);
        ASSERT_NE(file, -1);
        ASSERT_NE(find, -1);
        // Shows that the handle works beforehand; without this the zeros expected later would
        // prove nothing.
        EXPECT_EQ(o.manager->FileSize(file), 300000);

        if (loss == Loss::ForcedReopen) {
            // The volume's partition stays and only its reader is replaced. Without the forcing
            // true the old reader would be kept and the handles would stay alive.
            ASSERT_TRUE(o.manager->OpenFileSystem(o.ext, true, 18));
        } else {
            ASSERT_TRUE(o.manager->ReleaseStorage(o.device));
            o.manager->Rescan();
            EXPECT_EQ(o.manager->DeviceCount(), 1);  // the image stays, its source is gone
        }
        ExpectDead(*o.manager, file, find);
        // Records of the old reader open nothing.
        EXPECT_EQ(o.manager->OpenFile(random, -1), -1);
        // This record's own reader is gone, so nothing is read. The inner file below differs: its
        // volume's reader was never re-opened, and it is the image underneath that stops
        // delivering.
        EXPECT_EQ(ReadThroughManager(*o.manager, random), "");
        // The image's stream was a handle of the old reader too.
        EXPECT_EQ(ReadThroughManager(*o.manager, innerFile), "<short>");
    }
}

TEST(StaleHandles, ReopeningWhileAnotherThreadExports) {
    Opened o;
    if (!OpenExt(o)) return;
    // Read before the second thread starts, so the reference content cannot be disturbed by a
    // re-open.
    const std::string expected = ReadThroughManager(*o.manager, o.files.at("docs/random.bin"));
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0};
    std::thread exporter([&] {
        while (!stop) {
            // Listed anew on each pass, as records from a replaced reader open nothing. A pass
            // that a re-open interrupts just does not match and is not counted.
            for (const auto& [path, record] : ListThroughManager(*o.manager, o.ext))
                if (path == "docs/random.bin" && ReadThroughManager(*o.manager, record) == expected) ++whole;
        }
    });
    for (int i = 0; i < 20; ++i) {
        // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
        // which ends the whole program.
        EXPECT_TRUE(o.manager->OpenFileSystem(o.ext, true, 18));
        ListThroughManager(*o.manager, o.ext);
    }
    while (whole == 0) std::this_thread::yield();
    // Set only once whole has left 0, so at least one complete export was seen. The join must come
    // before o goes, because the thread uses it by reference.
    stop = true;
    exporter.join();
    EXPECT_EQ(ReadThroughManager(*o.manager, ListThroughManager(*o.manager, o.ext).at("docs/random.bin")),
              expected);
}
