// Which reader each mode puts on each volume, re-opening, the BitLocker
// question and the lookups that find nothing.
#include <gtest/gtest.h>

#include <vector>

#include "marlow/fs/file_system.h"
#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/fs/ext2_fixtures.h"

using namespace devicetest;

namespace {

constexpr int kFails = 0;
constexpr int kNotSupported = -37;  // fails and logs error 37

// Mode to the reader code it names; 18 and 19 take the volume's own.
struct ModeRow {
    uint8_t mode;
    int code;
};
constexpr ModeRow kModes[] = {
    {0, fsFat},  {1, fsFat},           {3, fsNtfs},          {4, fsNtfs},   {6, fsExt2},
    {7, fsExt2}, {10, fsHfs},   {11, fsHfs},   {12, fsExFat}, {13, fsExFat},
    {14, fsReiser}, {15, fsReiser}, {18, -1}, {19, -1}, {2, -1},
};
constexpr int kVolumeCodes[] = {fsExt2, fsFat, fsExFat, fsNtfs};

int ReaderCode(TStorage* partition) {
    auto* reader = dynamic_cast<FileSystem*>(partition->Reader.get());
    return reader != nullptr ? reader->GetFsCode() : kFails;
}

struct Opened {
    FourVolumeDisk d;
    std::unique_ptr<TDeviceManager> manager;
    TStorageWithPartitions* device = nullptr;
};

bool OpenDisk(Opened& o) {
    if (!BuildDisk(0, o.d)) return false;
    o.manager = MakeManager();
    o.device = OpenByPath(*o.manager, o.d.disk);
    EXPECT_NE(o.device, nullptr);
    return o.device != nullptr;
}

}  // namespace

TEST(DeviceManagerModes, EachModeOnEachVolumeGivesItsReaderOrFails) {
    Opened o;
    if (!OpenDisk(o)) return;
    for (const ModeRow& row : kModes) {
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE("mode " + std::to_string(row.mode) + " on volume " + std::to_string(v));
            TPartition* partition = PartitionAt(*o.device, o.d.starts[v]);
            ASSERT_NE(partition, nullptr);
            ext2test::LogCapture log;
            const int named = row.code == -1 ? kVolumeCodes[v] : row.code;
            const int expected = named == kVolumeCodes[v] ? named : kFails;
            EXPECT_EQ(o.manager->OpenFileSystem(partition, true, row.mode), expected != kFails);
            EXPECT_EQ(ReaderCode(partition), expected);
            if (named == kNotSupported) {
                EXPECT_TRUE(log.Contains(ErrorCodeText(kErrFsNotSupported)));
            }
        }
    }
    EXPECT_EQ(PartitionAt(*o.device, o.d.starts[kExt])->PartitionType, 0x83);
}

TEST(DeviceManagerModes, BitLockerTypeGoesToNtfsByModeAndToFatAutomatically) {
    Opened o;
    if (!OpenDisk(o)) return;
    std::vector<std::string> asked;
    int answer = kAnswerNo;
    o.manager->SetPromptHandler([&](const TPrompt& p) {
        asked.push_back(p.Title);
        return answer;
    });
    constexpr int32_t kBitLockerType = 0xF9;
    constexpr int64_t kSectors = 16384;
    // Detection gives the BitLocker type only to a BitLocker boot sector,
    // which no reader mounts; the type is set by hand over readable volumes
    // to see which reader each way of opening picks.
    auto overVolume = [&](Volume v) {
        const int32_t index = o.manager->CreateVirtualPartition(o.device, "locked", o.d.starts[v], kSectors,
                                                                kBitLockerType, false);
        TPartition* partition = o.device->Partition(index);
        EXPECT_NE(partition, nullptr);
        if (partition != nullptr) partition->PartitionType = kBitLockerType;
        return partition;
    };
    TPartition* onFat = overVolume(kFat);
    TPartition* onNtfs = overVolume(kNtfs);
    ASSERT_TRUE(onFat && onNtfs);
    EXPECT_FALSE(o.manager->OpenFileSystem(onFat, true, 18));  // the NTFS reader does not mount FAT
    EXPECT_TRUE(o.manager->OpenFileSystem(onNtfs, true, 18));
    EXPECT_EQ(ReaderCode(onNtfs), fsNtfs);
    EXPECT_TRUE(o.manager->OpenReader(onFat, true, nullptr));
    EXPECT_EQ(ReaderCode(onFat), fsFat);
    EXPECT_EQ(asked, std::vector<std::string>(3, "Question"));
    // Declining the volume, or having nobody to ask, opens nothing.
    answer = kAnswerYes;
    EXPECT_FALSE(o.manager->OpenReader(onNtfs, true, nullptr));
    EXPECT_EQ(ReaderCode(onNtfs), kFails);
    o.manager->SetPromptHandler(nullptr);
    EXPECT_FALSE(o.manager->OpenFileSystem(onNtfs, true, 18));
}

TEST(DeviceManagerModes, ReopenKeepsTheReaderUnlessForced) {
    Opened o;
    if (!OpenDisk(o)) return;
    TPartition* ext = OpenVolume(*o.manager, *o.device, o.d.starts[kExt]);
    TPartition* fat = OpenVolume(*o.manager, *o.device, o.d.starts[kFat]);
    ASSERT_TRUE(ext && fat);
    const TFileRecord hello = ListThroughManager(*o.manager, ext).at("hello.txt");
    const int32_t h = o.manager->OpenFile(hello, -1);
    ASSERT_NE(h, -1);
    EXPECT_TRUE(o.manager->OpenFileSystem(ext, false, 0));  // kept: no FAT reader tried
    EXPECT_EQ(ReaderCode(ext), fsExt2);
    EXPECT_EQ(o.manager->FileSize(h), 10);
    EXPECT_TRUE(o.manager->OpenFileSystem(ext, true, 18));
    EXPECT_EQ(ReaderCode(ext), fsExt2);
    EXPECT_EQ(o.manager->FileSize(h), 0);  // the handle belonged to the reader that went
    EXPECT_FALSE(o.manager->CloseFile(h));
    // Re-opening one volume leaves the disk open for the others.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(o.manager->OpenFileSystem(ext, true, 18));
    EXPECT_EQ(ReadThroughManager(*o.manager, ListThroughManager(*o.manager, fat).at("hello.txt")), "fat hello\n");
}

TEST(DeviceManagerModes, LookupsOutsideTheListFindNothing) {
    Opened o;
    if (!OpenDisk(o)) return;
    EXPECT_EQ(o.manager->DeviceCount(), 1);
    EXPECT_EQ(o.manager->Device(0), o.device);
    EXPECT_EQ(o.manager->Device(-1), nullptr);
    EXPECT_EQ(o.manager->Device(o.manager->DeviceCount()), nullptr);
    EXPECT_EQ(o.manager->FindDevice(u"@@" + Utf8ToWide(o.d.disk.string())), nullptr);
    EXPECT_EQ(o.manager->FindDevice(u"@@"), nullptr);
    EXPECT_EQ(o.manager->DeviceCount(), 1);
}

TEST(DeviceManagerModes, RescanShowsTheScanViewOnceAndKeepsAddedDisks) {
    Opened o;
    if (!OpenDisk(o)) return;
    std::vector<TScanEvent> events;
    std::vector<std::u16string> texts;
    o.manager->SetScanViewHandler([&](TScanEvent event, const std::u16string& text) {
        events.push_back(event);
        if (event == TScanEvent::Text) texts.push_back(text);
        if (event == TScanEvent::Begin) o.manager->Rescan();  // ignored while one runs
    });
    o.manager->Rescan();
    // The RAID manager tells its step; the empty host tree has no disk steps.
    EXPECT_EQ(events, (std::vector<TScanEvent>{TScanEvent::Begin, TScanEvent::Text, TScanEvent::End}));
    EXPECT_EQ(texts, std::vector<std::u16string>{u"Detecting Raid Arrays ..."});
    EXPECT_EQ(o.manager->Device(0), o.device);  // opened by path: not rescanned away
}
