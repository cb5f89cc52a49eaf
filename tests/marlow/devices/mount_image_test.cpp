// Image files stored in volumes shown as disks: partition tables as the
// partitioning tools wrote them, files as sleuthkit reads them, images
// inside mounted images, and the mounts that must fail.
#include <gtest/gtest.h>

#include "marlow/devices/device_streams.h"
#include "marlow/devices/file_as_storage.h"
#include "marlow/storage/hdd_manager.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

// Members go in reverse order, so the manager is destroyed before the disk fixture it reads. The
// device is a borrowed pointer that nothing here frees.
struct Opened {
    FourVolumeDisk d;
    std::unique_ptr<TDeviceManager> manager;
    TStorageWithPartitions* device = nullptr;
};

// False without a recorded failure when the fixture cannot be built, and callers then simply
// return. A disk that was built but does not open does record one.
bool OpenDisk(Opened& o) {
    if (!BuildDisk(0, o.d)) return false;
    o.manager = MakeManager();
    o.device = OpenByPath(*o.manager, o.d.disk);
    EXPECT_NE(o.device, nullptr);
    return o.device != nullptr;
}

// Mounts the record and answers the new disk; null when the mount failed.
TFileAsStorage* Mount(TDeviceManager& manager, const TFileRecord& record) {
    // A new disk is appended, so the old count is its index: with one disk listed, the mounted
    // image becomes Device(1).
    const int32_t before = manager.DeviceCount();
    if (!MountImage(*manager.HddManager(), record, manager)) return nullptr;
    EXPECT_EQ(manager.DeviceCount(), before + 1);
    return dynamic_cast<TFileAsStorage*>(manager.Device(before));
}

std::string FileText(const fs::path& path) {
    const auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(MountAsDisk, PartitionedImageInExtAndAnImageInsideItMount) {
    Opened o;
    if (!OpenDisk(o)) return;
    TPartition* ext = OpenVolume(*o.manager, *o.device, o.d.starts[kExt]);
    ASSERT_NE(ext, nullptr);
    const auto files = ListThroughManager(*o.manager, ext);
    TFileAsStorage* disk = Mount(*o.manager, files.at("disk.img"));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->StorageKind, ssImageFile);
    EXPECT_EQ(disk->FileName, u"disk.img");
    const fs::path inner = o.d.dir / "inner.img";
    // The partitions found through the mounted file are checked against two independent tools,
    // both reading the plain inner.img in the fixture's folder.
    EXPECT_EQ(storagetest::Extents(storagetest::Listed(*disk)), storagetest::SfdiskExtents(inner));
    EXPECT_EQ(storagetest::Extents(storagetest::Listed(*disk)), storagetest::MmlsExtents(inner));

    TPartition* innerFat = OpenVolume(*o.manager, *disk, 2048);
    ASSERT_NE(innerFat, nullptr);
    const auto innerFiles = ListThroughManager(*o.manager, innerFat);
    // The loop runs over what fls lists, so a file missing from our listing makes at() throw and
    // fails the test, while an extra one in ours would go unnoticed.
    for (const auto& [path, address] : FlsAllocated(inner, 2048))
        EXPECT_EQ(ReadThroughManager(*o.manager, innerFiles.at(path)), Icat(inner, 2048, address)) << path;

    // deep.img lies on the image just mounted: its reads go through two streams.
    TFileAsStorage* deep = Mount(*o.manager, innerFiles.at("deep.img"));
    ASSERT_NE(deep, nullptr);
    // With no partition table the image gets a single partition over the whole device, which is
    // why the volume is opened at sector 0 below.
    ASSERT_EQ(deep->PartitionCount(), 1);
    EXPECT_EQ(deep->Partitions[0].Kind, kPartWholeDevice);
    TPartition* deepVolume = OpenVolume(*o.manager, *deep, 0);
    ASSERT_NE(deepVolume, nullptr);
    EXPECT_EQ(ReadThroughManager(*o.manager, ListThroughManager(*o.manager, deepVolume).at("deepest.txt")),
              FileText(o.d.dir / "deepest.txt"));

    // The same file again: refused, and the second storage is freed.
    EXPECT_EQ(Mount(*o.manager, files.at("disk.img")), nullptr);
    // Mount returns null before its own count check, so the count is checked here: the disk,
    // disk.img and deep.img.
    EXPECT_EQ(o.manager->DeviceCount(), 3);
    // Same names in two folders are two files.
    EXPECT_NE(Mount(*o.manager, files.at("a/same.img")), nullptr);
    EXPECT_NE(Mount(*o.manager, files.at("b/same.img")), nullptr);

    TFileAsStorage* million = Mount(*o.manager, files.at("million.img"));
    ASSERT_NE(million, nullptr);
    EXPECT_EQ(million->ByteSize, 1000000u);
    // 1000000 / 512 is 1953.125, so 1953 whole sectors are counted while ByteSize keeps the exact
    // length.
    EXPECT_EQ(million->SectorCount, 1953);
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(million->Open(true, false, false));
    // Sectors count from 0, so 1952 is the last whole one. Sector 1953 would start at byte 999936,
    // where only 64 bytes are left, and the read must fail.
    EXPECT_TRUE(million->ReadSectors(sector.data(), 1, 1952));
    EXPECT_FALSE(million->ReadSectors(sector.data(), 1, 1953));
    million->Close(false);
}

TEST(MountAsDisk, BareVolumeAndDeletedImageOnFat32) {
    Opened o;
    if (!OpenDisk(o)) return;
    TPartition* fat = PartitionAt(*o.device, o.d.starts[kFat]);
    ASSERT_NE(fat, nullptr);
    constexpr uint8_t kDeletedByType = 19;
    // Opened by hand because the mode matters: the listing has to include deleted records, or the
    // search for gone.img below finds nothing.
    ASSERT_TRUE(o.manager->OpenFileSystem(fat, false, kDeletedByType));
    const auto files = ListThroughManager(*o.manager, fat);

    TFileAsStorage* bare = Mount(*o.manager, files.at("bare.img"));
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(bare->PartitionCount(), 1);
    EXPECT_EQ(bare->Partitions[0].Kind, kPartWholeDevice);
    EXPECT_EQ(bare->Partitions[0].Size, bare->SectorCount);
    TPartition* bareVolume = OpenVolume(*o.manager, *bare, 0);
    ASSERT_NE(bareVolume, nullptr);
    EXPECT_EQ(ReadThroughManager(*o.manager, ListThroughManager(*o.manager, bareVolume).at("bare.txt")),
              FileText(o.d.dir / "bare.txt"));

    // mdel freed the chain of gone.img; it is read as one run from its first cluster.
    const TFileRecord* gone = nullptr;
    // Deleting on FAT overwrites the first character of the short name, so only the rest of the
    // name is matched, together with the deleted flag. The pointer stays valid because the map is
    // const and outlives it.
    for (const auto& [path, record] : files)
        if ((record.Attributes & kAttrDeleted) && path.find("one.img") != std::string::npos) gone = &record;
    ASSERT_NE(gone, nullptr);
    TFileAsStorage* image = Mount(*o.manager, *gone);
    ASSERT_NE(image, nullptr);
    TRawDiskStream raw(image);
    const auto expected = testsupport::ReadFileBytes(o.d.dir / "gone.img");
    std::vector<uint8_t> bytes(expected.size());
    // The whole file is asked for in one read from the start of the device, so a run cut short
    // shows up in the count before the bytes are compared.
    EXPECT_EQ(raw.Read(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(bytes, expected);
}
