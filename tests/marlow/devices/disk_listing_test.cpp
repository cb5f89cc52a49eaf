// A tool-made disk opened through the device manager alone lists and reads
// as sleuthkit shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "marlow/devices/device_streams.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Keys(const std::map<std::string, std::string>& m) {
    std::set<std::string> out;
    for (const auto& [path, address] : m)
        if (path.find(':') == std::string::npos) out.insert(path);
    return out;
}

// Volume-label entries, which fls names apart.
constexpr uint32_t kAttrVolumeLabel = 0x8;

std::set<std::string> Keys(const std::map<std::string, TFileRecord>& m) {
    std::set<std::string> out;
    for (const auto& [path, record] : m)
        if (path.find('$') == std::string::npos && !(record.Attributes & kAttrVolumeLabel)) out.insert(path);
    return out;
}

}  // namespace

TEST(DeviceManagerDisk, PartitionsListingsAndFilesMatchSleuthkit) {
    FourVolumeDisk d;
    if (!BuildDisk(0, d)) return;
    auto manager = MakeManager();
    TStorageWithPartitions* device = OpenByPath(*manager, d.disk);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(storagetest::Extents(storagetest::Listed(*device)), storagetest::MmlsExtents(d.disk));
    for (int64_t start : d.starts) {
        SCOPED_TRACE("volume at " + std::to_string(start));
        TPartition* partition = OpenVolume(*manager, *device, start);
        ASSERT_NE(partition, nullptr);
        const auto listed = ListThroughManager(*manager, partition);
        const auto fls = FlsAllocated(d.disk, start);
        EXPECT_EQ(Keys(listed), Keys(fls));
        int files = 0;
        for (const auto& [path, address] : fls) {
            const auto it = listed.find(path);
            if (it == listed.end() || (it->second.Attributes & kAttrDirectory)) continue;
            EXPECT_EQ(ReadThroughManager(*manager, it->second), Icat(d.disk, start, address)) << path;
            ++files;
        }
        EXPECT_GE(files, 2);
    }
}

TEST(DeviceManagerDisk, NtfsStreamReadsAsIcatShowsIt) {
    FourVolumeDisk d;
    if (!BuildDisk(0, d)) return;
    auto manager = MakeManager();
    TStorageWithPartitions* device = OpenByPath(*manager, d.disk);
    ASSERT_NE(device, nullptr);
    TPartition* ntfs = OpenVolume(*manager, *device, d.starts[kNtfs]);
    ASSERT_NE(ntfs, nullptr);
    const auto fls = FlsAllocated(d.disk, d.starts[kNtfs]);
    ASSERT_EQ(fls.count("hello.txt:extra"), 1u);
    const TFileRecord hello = ListThroughManager(*manager, ntfs).at("hello.txt");
    EXPECT_TRUE(manager->HasStreams(hello));
    constexpr int32_t kData = 128;
    std::unique_ptr<TBlockFileStream> stream(
        TBlockFileStream::CreateNamedStream(hello, kData, u"extra", -1, *manager));
    ASSERT_TRUE(stream->Opened);
    std::string data(static_cast<size_t>(stream->GetSize()), '\0');
    EXPECT_EQ(stream->Read(data.data(), stream->GetSize()), stream->GetSize());
    EXPECT_EQ(data, Icat(d.disk, d.starts[kNtfs], fls.at("hello.txt:extra")));
    EXPECT_EQ(data, "stream data\n");
}

TEST(DeviceManagerDisk, SaveToImageCopiesTheVolumeAsTheDiskHoldsIt) {
    FourVolumeDisk d;
    if (!BuildDisk(0, d)) return;
    testsupport::ScratchDir scratch;
    auto manager = MakeManager();
    TStorageWithPartitions* device = OpenByPath(*manager, d.disk);
    ASSERT_NE(device, nullptr);
    TPartition* exfat = PartitionAt(*device, d.starts[kExFat]);
    ASSERT_NE(exfat, nullptr);
    const fs::path copy = scratch / "exfat.img";
    // Stale bytes past the copy's end must go: the file is emptied first.
    testsupport::WriteTextFile(copy, std::string(exfat->SectorCount * 512 + 4096, 'x'));
    const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(manager->SaveToImage(nullptr, fd, copy.string(), -1, -1));
    EXPECT_TRUE(manager->SaveToImage(exfat, fd, copy.string(), -1, -1));
    ::close(fd);
    const auto bytes = testsupport::ReadFileBytes(copy);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), exfat->SectorCount * 512);
    EXPECT_EQ(bytes, storagetest::ReadAtOffset(d.disk, static_cast<uint64_t>(d.starts[kExFat]) * 512, bytes.size()));
}
