// Tables of the manager's smaller pieces: the raw disk stream, folder lookup
// by mount path or partition name, recovery wording and the export-folder
// check with a recording prompt.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "marlow/devices/common_folder.h"
#include "marlow/devices/device_streams.h"
#include "marlow/devices/export_check.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

// The value depends on the absolute offset alone, so a read can be checked without keeping a copy.
// One sector further on adds 512 * 7 + 1 = 3585, which is 71 modulo 251, so data from a
// neighbouring sector does not match. The pattern repeats after 251 sectors.
uint8_t PatternByte(int64_t offset) { return static_cast<uint8_t>((offset * 7 + offset / 512) % 251); }

// Sectors made up from their offsets; remembers the largest read asked of it.
class PatternStorage : public TStorage {
public:
    // SectorCount and ByteSize must describe the same length: 10000 sectors are 5120000 bytes.
    explicit PatternStorage(int64_t sectors) : TStorage(nullptr) {
        SectorCount = sectors;
        ByteSize = static_cast<uint64_t>(sectors) * 512;
    }
    // Both count and first are in sectors, and the buffer must hold count * 512 bytes. Nothing is
    // compared with SectorCount, so a read past the end succeeds too; a short result therefore has
    // to come from the stream's own clipping.
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override {
        largest = std::max(largest, count);
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < int64_t{count} * 512; ++i) out[i] = PatternByte(first * 512 + i);
        return true;
    }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text = u"pattern"; }
    // Counted in sectors, and it only grows, so a test needs a new storage for each case it
    // measures.
    int32_t largest = 0;
};

}  // namespace

TEST(RawDiskStream, ReadsWhatLiesInsideTheStorageInBoundedPieces) {
    struct Row {
        int64_t position;
        int64_t count;
        int64_t delivered;
    };
    constexpr int64_t kSectors = 10000;
    constexpr int64_t kEnd = kSectors * 512;
    // Position, bytes asked and bytes expected. At kEnd - 200 a request for 1000 yields 200; at or
    // past the end it yields 0 rather than an error. The last row starts on the final byte of
    // sector 0, so its pieces do not line up with the request.
    const Row rows[] = {
        {100, 1000, 1000},          // sectors 0 and 1
        {kEnd - 200, 1000, 200},    // 200 before the end
        {kEnd, 10, 0},              {kEnd + 512, 10, 0},
        {511, 3 << 20, 3 << 20},    // more than one piece
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.position) + "+" + std::to_string(row.count));
        PatternStorage storage(kSectors);
        TRawDiskStream stream(&storage);
        EXPECT_EQ(stream.Seek(row.position, 0), row.position);
        std::vector<uint8_t> buffer(static_cast<size_t>(row.count), 0xEE);
        EXPECT_EQ(stream.Read(buffer.data(), row.count), row.delivered);
        EXPECT_EQ(stream.Position, row.position + row.delivered);
        // The storage counts sectors while kRawStreamChunk is in bytes, hence the division.
        EXPECT_LE(storage.largest, kRawStreamChunk / 512);
        // Stops at the first wrong byte, as a shifted read could otherwise report about three
        // million failures.
        for (int64_t i = 0; i < row.delivered; ++i)
            if (buffer[static_cast<size_t>(i)] != PatternByte(row.position + i)) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
    }
    PatternStorage storage(kSectors);
    TRawDiskStream stream(&storage);
    // Origin 2 counts back from the end, so a positive offset moves towards the start: 5120000 -
    // 100 = 5119900. Origin 1 then adds to the current position, giving 5119400 and, after kEnd
    // more, 10239400. Origin 0 with a negative offset stops at 0.
    EXPECT_EQ(stream.Seek(100, 2), kEnd - 100);
    EXPECT_EQ(stream.Seek(-500, 1), kEnd - 600);
    EXPECT_EQ(stream.Seek(kEnd, 1), 2 * kEnd - 600);  // past the end is allowed
    EXPECT_EQ(stream.Seek(-1, 0), 0);
}

TEST(RawDiskStream, ThreeGibibytesAskedOfASparseImage) {
    testsupport::ScratchDir scratch;
    const fs::path image = scratch / "sparse.img";
    constexpr int64_t kSize = int64_t{4} << 30;
    storagetest::MakeSparse(image, kSize);
    storagetest::Patch(image, kSize - 100, {1, 2, 3});
    auto manager = MakeManager();
    TStorageWithPartitions* disk = OpenByPath(*manager, image);
    ASSERT_NE(disk, nullptr);
    TRawDiskStream stream(disk);
    // 3 GiB is 3221225472, above the 2147483647 a signed 32-bit count can hold, so both the
    // request and the clipping to kLeft must be done in 64 bits.
    constexpr int64_t kAsked = int64_t{3} << 30;
    // The read starts 1 MiB and 100 bytes before the end, off a sector boundary. The patched bytes
    // at kSize - 100 thus land at index kLeft - 100 = 1048576 of the buffer.
    constexpr int64_t kLeft = (1 << 20) + 100;
    // Only the pages written count: the stream must not touch the rest.
    void* buffer = ::mmap(nullptr, kAsked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // The checks after this one are EXPECTs, which do not leave the test, so the mapping is
    // reached by munmap even when they fail.
    ASSERT_NE(buffer, MAP_FAILED);
    stream.Seek(kLeft, 2);
    EXPECT_EQ(stream.Read(buffer, kAsked), kLeft);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    EXPECT_EQ(bytes[kLeft - 100], 1);
    EXPECT_EQ(bytes[kLeft - 98], 3);
    ::munmap(buffer, kAsked);
}

TEST(DeviceManagerFolders, FindFolderItemByMountPathAndByName) {
    FourVolumeDisk d;
    if (!BuildDisk(0, d)) return;
    auto manager = MakeManager();
    TStorageWithPartitions* device = OpenByPath(*manager, d.disk);
    ASSERT_NE(device, nullptr);
    TPartition* parts[4];
    for (int v = 0; v < 4; ++v) ASSERT_NE(parts[v] = PartitionAt(*device, d.starts[v]), nullptr);
    // The three mount paths overlap on purpose: /mnt/a is a parent of /mnt/a/b/ and merely a text
    // prefix of /mnt/ab. The NTFS volume gets no path here and is looked up by its name.
    parts[kExt]->Info.TypeText = "/mnt/a";
    parts[kFat]->Info.TypeText = "/mnt/a/b/";
    parts[kExFat]->Info.TypeText = "/mnt/ab";
    std::u16string ntfsName;
    manager->GetPartitionName(parts[kNtfs], false, ntfsName);
    struct Row {
        std::u16string path;
        TStorage* partition;
        std::u16string folder;
    };
    // The deepest mount path wins, so /mnt/a/b/z belongs to the FAT volume as \z although /mnt/a
    // also contains it. A match must end at a separator, which is why /mnt/abc finds nothing.
    // Results use backslashes without a trailing one, except that the volume's root is a single
    // backslash. Names match regardless of case.
    const Row rows[] = {
        {u"/mnt/a/x/y", parts[kExt], u"\\x\\y"},
        {u"/mnt/a", parts[kExt], u"\\"},
        {u"/mnt/a\\x\\y\\", parts[kExt], u"\\x\\y"},  // as the address bar shows it
        {u"/mnt/a/b/z", parts[kFat], u"\\z"},
        {u"/mnt/ab/", parts[kExFat], u"\\"},
        {u"/mnt/abc", nullptr, u""},
        {u"/mnt", nullptr, u""},
        {ntfsName + u"\\docs", parts[kNtfs], u"\\docs"},
        {WideUpper(ntfsName), parts[kNtfs], u"\\"},
        {u"nothing\\docs", nullptr, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.path));
        // A new item per row keeps an earlier find from showing up in a row that expects none.
        TFolderItem item;
        manager->FindFolderItem(row.path, item);
        EXPECT_EQ(item.Partition, row.partition);
        EXPECT_EQ(WideToUtf8(item.Path), WideToUtf8(row.folder));
    }
    // Special folders of the user interface resolve the same way.
    TCommonFolder onVolume("Restored", "/mnt/a/x", manager.get());
    EXPECT_EQ(onVolume.FolderPartition, parts[kExt]);
    EXPECT_EQ(onVolume.FolderPath, "\\x");
    EXPECT_EQ(onVolume.StorageKind, ssFolder);
    // A path already in the backslash form matches no mount path and is kept unchanged, without a
    // partition.
    TCommonFolder kept("Kept", "\\x", manager.get());
    EXPECT_EQ(kept.FolderPartition, nullptr);
    EXPECT_EQ(kept.FolderPath, "\\x");
    TCommonFolder computer("Computer", "", manager.get());
    EXPECT_EQ(computer.StorageKind, ssMyComp);
    EXPECT_EQ(computer.StorageName(), u"Computer");
}

TEST(ExportHelpers, RecoveryStateText) {
    // The rows sit on both sides of each limit: 59 and 60, 100 and 101, -1 and -2. Outside -1 to
    // 100 the caller's text must stay as it was, which the preset "kept" shows.
    const std::pair<int, const char*> rows[] = {
        {-1, "Excellent"}, {0, "Excellent"}, {1, "average"}, {59, "average"},
        {60, "poor"},      {100, "poor"},    {101, "kept"},  {-2, "kept"},
    };
    for (const auto& [percent, wording] : rows) {
        std::string text = "kept";
        RecoveryStateText(percent, text);
        EXPECT_EQ(text, wording) << percent;
    }
}

TEST(ExportHelpers, CheckExportFolderAsksAndRefusesThroughThePrompt) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir scratch;
    auto manager = MakeManager();
    std::vector<TPrompt> shown;
    // Captured by reference, so a later assignment changes what the prompt handler returns.
    int answer = kAnswerCancel;
    manager->SetPromptHandler([&](const TPrompt& p) {
        shown.push_back(p);
        return answer;
    });
    // Clearing first makes the size of shown the number of prompts raised by this one call.
    auto check = [&](const std::string& path) {
        shown.clear();
        return CheckExportFolder(*manager, path);
    };

    EXPECT_FALSE(check("\\"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Enter correct file path \"\\\"");
    // A backslash is an ordinary file name character on Linux, so an unchecked path would create a
    // folder of that name in the working directory.
    EXPECT_FALSE(fs::exists("\\"));
    EXPECT_FALSE(check(""));

    EXPECT_TRUE(check((scratch / "new/deeper").string()));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(fs::is_directory(scratch / "new/deeper"));
    // Creating the folders succeeds, yet the name still names no folder.
    EXPECT_FALSE(check((scratch / "missing//").string()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Folder " + (scratch / "missing//").string() + " not exist");

    // The shown partition is the image's volume, mounted read-only on a loop device.
    const fs::path image = scratch / "shown.img";
    const fs::path mnt = scratch / "mnt";
    fs::create_directories(mnt);
    // Mounting needs rights and a loop device that the machine may not grant; the remaining checks
    // are then left out.
    if (!storagetest::Sh("mke2fs -q -F -t ext4 " + testsupport::ShellQuote(image.string()) + " 4M") ||
        !storagetest::Sh("mount -o loop,ro " + testsupport::ShellQuote(image.string()) + " " +
                         testsupport::ShellQuote(mnt.string())))
        return;
    // Declared after scratch and therefore destroyed before it, so the volume is unmounted before
    // the scratch directory object goes. It also covers the early returns of the ASSERTs below.
    struct Unmount {
        fs::path at;
        ~Unmount() { testsupport::RunCommand("umount " + testsupport::ShellQuote(at.string())); }
    } unmount{mnt};
    TStorageWithPartitions* disk = OpenByPath(*manager, image);
    ASSERT_NE(disk, nullptr);
    // The image holds a bare file system without a partition table, so its volume starts at sector
    // 0.
    TPartition* volume = PartitionAt(*disk, 0);
    ASSERT_NE(volume, nullptr);
    volume->Info.TypeText = mnt.string();  // what the volume table gives a mounted volume
    manager->SetCurrentPartition(volume);
    const std::string target = (mnt / "restored").string();
    // The target lies under the mount path of the current partition, so the user is asked first.
    // Cancel refuses the folder and nothing is created.
    EXPECT_FALSE(check(target));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Buttons, kPromptOkCancel);
    EXPECT_EQ(shown[0].Text, GetMessageText(28));
    EXPECT_FALSE(fs::exists(target));
    answer = kAnswerOk;
    EXPECT_FALSE(check(target));
    // One prompt for the question and one for the failure: after OK the folder is attempted, and
    // the read-only mount answers EROFS.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Text, GetMessageText(26) + " \"" + target + "\"\n\r" + OsErrorText(EROFS));
    // A sibling folder whose name only begins with the mount path is elsewhere.
    EXPECT_TRUE(check(mnt.string() + "-beside"));
    EXPECT_TRUE(shown.empty());
    manager->SetCurrentPartition(nullptr);
}
