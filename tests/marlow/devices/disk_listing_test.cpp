// A tool-made disk opened through the device manager alone lists and reads
// as sleuthkit shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "marlow/base/chosen_item.h"
#include "marlow/devices/device_streams.h"
#include "marlow/devices/export_manager.h"
#include "marlow/devices/export_stream.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/devices/export_fixtures.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

// A colon marks a named NTFS stream, such as hello.txt:extra, which fls lists as an entry of its
// own but a folder listing does not.
std::set<std::string> Keys(const std::map<std::string, std::string>& m) {
    std::set<std::string> out;
    for (const auto& [path, address] : m)
        if (path.find(':') == std::string::npos) out.insert(path);
    return out;
}

// Volume-label entries, which fls names apart.
constexpr uint32_t kAttrVolumeLabel = 0x8;

// A dollar sign anywhere in the path drops the entry, which takes out NTFS metadata such as $MFT.
// The fls side has no such filter, so the two sets agree only if its map holds no such names.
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
    // The partition table is judged before the volumes, by comparing the extents with those mmls
    // prints.
    EXPECT_EQ(storagetest::Extents(storagetest::Listed(*device)), storagetest::MmlsExtents(d.disk));
    for (int64_t start : d.starts) {
        SCOPED_TRACE("volume at " + std::to_string(start));
        TPartition* partition = OpenVolume(*manager, *device, start);
        ASSERT_NE(partition, nullptr);
        const auto listed = ListThroughManager(*manager, partition);
        const auto fls = FlsAllocated(d.disk, start);
        EXPECT_EQ(Keys(listed), Keys(fls));
        // Counts the files really compared, so the loop cannot pass by skipping everything.
        int files = 0;
        for (const auto& [path, address] : fls) {
            const auto it = listed.find(path);
            // Named streams are in the fls map but not in the listing, so they are passed over
            // here. An ordinary file missing from the listing has already failed the comparison of
            // the keys.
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
    // Must hold before the at() call on the same key below, which would throw.
    ASSERT_EQ(fls.count("hello.txt:extra"), 1u);
    const TFileRecord hello = ListThroughManager(*manager, ntfs).at("hello.txt");
    EXPECT_TRUE(manager->HasStreams(hello));
    // 128, or 0x80, is the NTFS attribute type for file data; a named stream shares it with the
    // file's main content and differs by its name.
    constexpr int32_t kData = 128;
    std::unique_ptr<TBlockFileStream> stream(
        TBlockFileStream::CreateNamedStream(hello, kData, u"extra", -1, *manager));
    ASSERT_TRUE(stream->Opened);
    std::string data(static_cast<size_t>(stream->GetSize()), '\0');
    EXPECT_EQ(stream->Read(data.data(), stream->GetSize()), stream->GetSize());
    EXPECT_EQ(data, Icat(d.disk, d.starts[kNtfs], fls.at("hello.txt:extra")));
    // The literal guards against icat and the stream both giving nothing, which the comparison
    // above would accept.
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
    // Opened without O_TRUNC, so the stale bytes are still there when SaveToImage starts and their
    // removal is its own work.
    const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Without a partition the call is refused, and the same descriptor must still serve the real
    // copy that follows.
    EXPECT_FALSE(manager->SaveToImage(nullptr, fd, copy.string(), -1, -1));
    EXPECT_TRUE(manager->SaveToImage(exfat, fd, copy.string(), -1, -1));
    ::close(fd);
    const auto bytes = testsupport::ReadFileBytes(copy);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), exfat->SectorCount * 512);
    // Partition starts are in sectors, file offsets in bytes, hence the factor 512.
    EXPECT_EQ(bytes, storagetest::ReadAtOffset(d.disk, static_cast<uint64_t>(d.starts[kExFat]) * 512, bytes.size()));
}

namespace {

// The name is also the stem of the image file: the test opens name + "-disk.img", so it must match
// the file the maker wrote. It has no default and may be read only after a maker has succeeded.
// volumeStart is in sectors of the whole disk.
struct CutDisk {
    const char* name;
    int64_t volumeStart = 0;
    std::u16string label;
};

std::string Q(const fs::path& p) { return testsupport::ShellQuote(p.string()); }
// In a pipeline both the redirection and the tested status belong to the last command, so a
// failing printf before sfdisk would show only through sfdisk itself.
bool Sh(const std::string& command) { return testsupport::RunCommand(command + " >/dev/null 2>&1").status == 0; }

// Files that all lie before the cut (tsk_recover gives up on a volume
// whose files it cannot read whole).
std::map<std::string, std::string> WriteFiles(const fs::path& dir, int count, size_t size) {
    std::map<std::string, std::string> files;
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        // Sizes grow by 517 bytes, five more than a sector, so the files end at different places
        // in their last sector: 150000 leaves 496 bytes there, 150517 leaves 501. The seeds differ
        // as well, so swapped contents are noticed.
        files[name] = testsupport::PatternBytes(size + static_cast<size_t>(i) * 517, static_cast<uint32_t>(i + 1));
        testsupport::WriteTextFile(dir / name, files[name]);
    }
    return files;
}

// A one-partition disk with a FAT32 volume of 40 files at sector 2048, its
// table zeroed and the image cut at two thirds of the volume.
bool MakeCutFatDisk(const fs::path& dir, std::map<std::string, std::string>& files, CutDisk& disk) {
    // One sector per cluster is what makes this size valid: FAT32 needs at least 65525 clusters,
    // which 131072 sectors give at -s 1 but not at eight sectors each.
    constexpr int64_t kSectors = 131072;  // 64 MiB
    const fs::path fat = dir / "fat.img", img = dir / "fat-disk.img";
    // The 40 files take about 6.4 MB, while the cut leaves 87381 sectors, about 44.7 MB, of the
    // volume.
    files = WriteFiles(dir / "fat-files", 40, 150000);
    if (!Sh("truncate -s " + std::to_string(kSectors * 512) + " " + Q(fat)) ||
        !Sh("mkfs.fat -F 32 -s 1 -h 2048 -n CUTFAT " + Q(fat)) ||
        !Sh("mcopy -i " + Q(fat) + " " + Q(dir / "fat-files") + "/* ::/") ||
        !Sh("truncate -s " + std::to_string((2048 + kSectors) * 512) + " " + Q(img)) ||
        !Sh("printf 'label: dos\\nstart=2048, size=" + std::to_string(kSectors) + ", type=c\\n' | sfdisk -q " + Q(img)) ||
        !Sh("dd if=" + Q(fat) + " of=" + Q(img) + " bs=512 seek=2048 conv=notrunc"))
        return false;
    disk = {"fat", 2048, u"CUTFAT"};
    // conv=notrunc is essential: without it dd would shorten the image to the single zeroed
    // sector. The table goes last because sfdisk and the copy had to come first; the image then
    // ends at sector 2048 + 87381 = 89429.
    return Sh("dd if=/dev/zero of=" + Q(img) + " bs=512 count=1 conv=notrunc") &&
           Sh("truncate -s " + std::to_string((2048 + kSectors * 2 / 3) * 512) + " " + Q(img));
}

// A GPT disk laid out as Windows lays one out (an EFI FAT32 volume, a 16 MiB
// reserved partition, NTFS with 10 files), its tables zeroed and the image
// cut at three quarters of the NTFS volume.
bool MakeCutGptDisk(const fs::path& dir, std::map<std::string, std::string>& files, CutDisk& disk) {
    const fs::path img = dir / "gpt-disk.img", efi = dir / "efi.img", ntfs = dir / "ntfs.img";
    // Start sectors work out as 2048 for the EFI volume, 69632 for the reserved partition and
    // 102400 for NTFS, the step of 32768 sectors being the 16 MiB given to sgdisk. Inside this
    // function kNtfs is a sector number and hides the volume index the other tests use. The EFI
    // volume is sized to stay above the FAT32 minimum of 65525 clusters.
    constexpr int64_t kEfi = 2048, kEfiSectors = 67584, kMsr = kEfi + kEfiSectors, kNtfs = kMsr + 32768,
                      kNtfsSectors = 49152;
    files = WriteFiles(dir / "ntfs-files", 10, 400000);
    // The 2048 sectors beyond the NTFS volume leave room for the backup GPT, which lies at the end
    // of the disk.
    if (!Sh("truncate -s " + std::to_string((kNtfs + kNtfsSectors + 2048) * 512) + " " + Q(img)) ||
        !Sh("sgdisk -n 1:" + std::to_string(kEfi) + ":+" + std::to_string(kEfiSectors) + " -t 1:ef00 -n 2:" +
            std::to_string(kMsr) + ":+16M -t 2:0c01 -n 3:" + std::to_string(kNtfs) + ":+" +
            std::to_string(kNtfsSectors) + " -t 3:0700 " + Q(img)) ||
        !Sh("truncate -s " + std::to_string(kEfiSectors * 512) + " " + Q(efi)) ||
        !Sh("mkfs.fat -F 32 -s 1 -h " + std::to_string(kEfi) + " -n EFI " + Q(efi)) ||
        !Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(ntfs)) ||
        !Sh("mkntfs -F -Q -q -s 512 -p " + std::to_string(kNtfs) + " -L CUTNTFS " + Q(ntfs)))
        return false;
    // ntfscp writes into the unmounted volume file, so this has to finish before that file is
    // copied onto the disk.
    for (const auto& [name, data] : files)
        if (!Sh("ntfscp -f " + Q(ntfs) + " " + Q(dir / "ntfs-files" / name) + " /" + name)) return false;
    disk = {"gpt", kNtfs, u"CUTNTFS"};
    // The first 34 sectors are the protective MBR, the GPT header and 32 sectors of entries. The
    // backup GPT needs no zeroing, since the cut at sector 102400 + 36864 = 139264 removes it,
    // together with the NTFS backup boot sector at the volume's end.
    return Sh("dd if=" + Q(efi) + " of=" + Q(img) + " bs=512 seek=" + std::to_string(kEfi) + " conv=notrunc") &&
           Sh("dd if=" + Q(ntfs) + " of=" + Q(img) + " bs=512 seek=" + std::to_string(kNtfs) + " conv=notrunc") &&
           Sh("dd if=/dev/zero of=" + Q(img) + " bs=512 count=34 conv=notrunc") &&
           Sh("truncate -s " + std::to_string((kNtfs + kNtfsSectors * 3 / 4) * 512) + " " + Q(img));
}

}  // namespace

// A disk image whose table is gone and which ends inside its last volume,
// as a failing disk imaged until it died leaves it: the volume is offered
// under its label, and every file tsk_recover reads whole from the same
// bytes is exported equal.
TEST(DeviceManagerDisk, ACutDiskOffersItsLastVolumeReadFromThePartPresent) {
    for (const char* tool : {"mkfs.fat", "mcopy", "sfdisk", "sgdisk", "mkntfs", "ntfscp", "tsk_recover"}) REQUIRE_TOOL(tool);
    // Both makers share one signature, so the same checks run on each disk, with a new scratch
    // directory per round.
    for (const auto make : {&MakeCutFatDisk, &MakeCutGptDisk}) {
        testsupport::ScratchDir dir;
        std::map<std::string, std::string> files;
        CutDisk cut;
        ASSERT_TRUE(make(dir.path(), files, cut));
        SCOPED_TRACE(cut.name);
        const fs::path img = dir / (std::string(cut.name) + "-disk.img");
        const fs::path recovered = dir / "tsk";
        ASSERT_EQ(testsupport::RunCommand("tsk_recover -a -o " + std::to_string(cut.volumeStart) + " " + Q(img) + " " +
                                          Q(recovered) + " 2>&1")
                      .status,
                  0);
        std::set<std::string> whole;
        for (const auto& [name, data] : files)
            if (fs::exists(recovered / name) && testsupport::ReadTextFile(recovered / name) == data) whole.insert(name);
        // Judges the test disk rather than the manager: if tsk_recover cannot read all the files
        // whole, the cut has reached their data and the export below would prove little.
        ASSERT_EQ(whole.size(), files.size());

        auto manager = MakeManager();
        TStorageWithPartitions* device = OpenByPath(*manager, img);
        ASSERT_NE(device, nullptr);
        // No table is left to read, so the volume can be found here only if the manager recognised
        // it from its own contents.
        TPartition* partition = PartitionAt(*device, cut.volumeStart);
        ASSERT_NE(partition, nullptr) << "the cut volume is not offered";
        EXPECT_EQ(partition->VolumeLabel, cut.label);
        ASSERT_TRUE(manager->OpenFileSystem(partition, false, 18));  // by the volume's type
        // The root may also hold entries the test did not write, such as NTFS metadata, so the
        // records are picked by name.
        std::vector<TFileRecord> chosen;
        for (const auto& [name, record] : exporttest::RootRecords(*manager, partition))
            if (files.count(name)) chosen.push_back(record);
        ASSERT_EQ(chosen.size(), files.size());

        const fs::path target = dir / "out";
        fs::create_directories(target);
        // Errors are answered with kExportSkip and not reported here; a file that failed shows up
        // in the final comparison as missing or different.
        TExportManager exporter([](int32_t, const std::u16string&, int32_t, const std::string&, std::string&) {
            return kExportSkip;
        }, nullptr);
        // The factory holds a reference to manager, which is declared before exporter and so
        // outlives it.
        exporter.SetExportClass([&manager](TExportError e, TExportProgress p) {
            return std::make_unique<TExportFile>(std::move(e), std::move(p), *manager);
        });
        ASSERT_TRUE(exporter.Open({target.string(), true, true}));
        exporter.SetStopped(false);
        // SetList is given the address of this vector, so it is a named local that stays alive
        // through Run.
        const std::vector<TChosenItem> items = ChosenAtRoot(chosen);
        exporter.SetList(&items, 0);
        exporter.Run();
        // Existence is tested first, so a file that was not exported fails under its own name
        // instead of being read.
        for (const std::string& name : whole)
            EXPECT_TRUE(fs::exists(target / name) && testsupport::ReadTextFile(target / name) == files.at(name)) << name;
    }
}
