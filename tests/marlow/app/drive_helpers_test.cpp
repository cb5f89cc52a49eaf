// The drive list's pictures and groups, the order of file records, and the
// recycle bin read from a trash that gio filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "marlow/app/drive_groups.h"
#include "marlow/app/recycle_bin.h"
#include "marlow/storage/partition.h"
#include "marlow/base/wide_text.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// A storage with nothing behind it: reading and opening fail, so a helper tested with it can
// answer only from the type, kind, partition type and flags set here.
class FakeStorage : public TStorage {
public:
    FakeStorage(TStorageType type, TStorageKind kind, uint8_t partitionType = 0) : TStorage(nullptr) {
        StorageType = type;
        StorageKind = kind;
        PartitionType = partitionType;
    }
    bool ReadRaw(void*, int32_t, int64_t) override { return false; }
    bool Open(bool, bool, bool) override { return false; }
    void GetName(bool, std::u16string& text) override { text = u"fake"; }
};

TEST(DriveIcon, PictureAndGroupOfEveryKindOfStorage) {
    struct Case {
        TStorageType type;
        TStorageKind kind;
        int image, group;
    };
    // Each row gives type, kind, expected picture and expected group. Neither type nor kind
    // decides alone: stHardDrive is in group 3 when physical, 5 on ssRaid and 6 as an image file,
    // while a stPartition in an image file keeps the image's picture 2 but goes to group 1.
    for (const Case& c : {
             Case{stHardDrive, ssPhysical, 0, 3},        Case{stEmptyHardDriveForPartition, ssPhysical, 0, 3},
             Case{stPartition, ssPhysical, 1, 1},        Case{stFloppy, ssPhysical, 3, 2},
             Case{stCD, ssCD, 5, 2},                     Case{stContainer, ssPhysical, 4, 8},
             Case{stRaidVolume, ssRaid, 17, 1},          Case{stHardDrive, ssRaid, 0, 5},
             Case{stDynamicDisk, ssLdm, 17, 1},          Case{stEmpty, ssLdm, 17, 1},
             Case{stEmpty, ssPhysical, 16, 1},           Case{stPartition, ssNetwork, 2, 4},
             Case{stHardDrive, ssImageFile, 2, 6},       Case{stPartition, ssImageFile, 2, 1},
             Case{stEmptyHardDriveForPartition, ssImageFile, 2, 6},
             Case{stHardDrive, ssRemovable, 4, 3},       Case{stPartition, ssRemovable, 4, 2},
             Case{stFloppy, ssRemovable, 3, 2},
         }) {
        FakeStorage s(c.type, c.kind);
        const TDriveIcon icon = GetDriveIconIndex(&s);
        EXPECT_EQ(icon.Image, c.image) << int(c.type) << "/" << int(c.kind);
        EXPECT_EQ(icon.Group, c.group) << int(c.type) << "/" << int(c.kind);
    }
    // Without a storage the answer is still a usable picture and group, not a crash.
    EXPECT_EQ(GetDriveIconIndex(nullptr).Image, kImageUnknown);
    EXPECT_EQ(GetDriveIconIndex(nullptr).Group, kGroupHardDisks);
    // Partitions the user described or that were recovered form a group of
    // their own; free space has the unknown picture.
    for (const auto& [kind, image, group] : {std::tuple{kPartUser, 1, 7}, std::tuple{kPartUserSecond, 1, 7},
                                             std::tuple{kPartUnallocated, 16, 1}, std::tuple{kPartGpt, 1, 1}}) {
        // Only Kind differs between the rows, so a different picture or group can come from
        // nothing else.
        TPartitionInformation info;
        info.Kind = kind;
        info.Size = 100;
        TPartition p(nullptr, info);
        EXPECT_EQ(GetDriveIconIndex(&p).Image, image) << int(kind);
        EXPECT_EQ(GetDriveIconIndex(&p).Group, group) << int(kind);
    }
    EXPECT_EQ(DriveGroupCaption(6), QStringLiteral("Disk Images"));
    // The 0x80 bit on top of a group number must not change its caption, and a number without a
    // caption gives an empty string.
    EXPECT_EQ(DriveGroupCaption(0x80 | 3), QStringLiteral("Physical drives"));
    EXPECT_TRUE(DriveGroupCaption(9).isEmpty());
    // A damaged storage turns red only while the last argument is false; with true the colour
    // passed in is kept.
    FakeStorage damaged(stPartition, ssPhysical);
    damaged.Flags |= kStorageDamaged;
    EXPECT_EQ(StorageTextColor(&damaged, Qt::black, false), QColor(Qt::red));
    EXPECT_EQ(StorageTextColor(&damaged, Qt::black, true), QColor(Qt::black));
}

// Builds a record with an ordinary positive id unless told otherwise, since negative ids mark the
// special folders. The copy stops one unit short of the array so that the name keeps its
// terminator, which Sorted needs to read it back.
TFileRecord Record(const char16_t* name, bool folder, int64_t id = 5, uint64_t size = 0) {
    TFileRecord r;
    WideStrPLCopy(r.Name, name, kRecordNameUnits - 1);
    r.Attributes = folder ? kAttrDirectory : 0;
    r.Id = id;
    r.Size = size;
    return r;
}

// The sort is stable, so records that compare equal stay in the order they were given and the
// expected lists can rely on that. The test must be "less than 0": answering true for equal
// records would break the ordering std::stable_sort requires.
std::vector<std::u16string> Sorted(std::vector<TFileRecord> records, int column, bool descending) {
    std::stable_sort(records.begin(), records.end(), [&](const TFileRecord& a, const TFileRecord& b) {
        return CompareFileRecords(a, b, column, descending) < 0;
    });
    std::vector<std::u16string> names;
    for (const auto& r : records) names.emplace_back(r.Name);
    return names;
}

// The fixed ranks are "..", the folder with id -2, the one with id -1, other folders, then files.
// "Unknown files" with id 7 sorts as an ordinary folder, so the name alone does not earn a rank.
TEST(FileOrder, RanksComeBeforeTheColumnInBothDirections) {
    const std::vector<TFileRecord> records = {
        Record(u"small.txt", false, 20, 10),     Record(u"Beta", true),
        Record(u"big.bin", false, 21, 5000),     Record(u"unknown FILES", true, -1),
        Record(u"Recovered files", true, -2),    Record(u"..", true),
        Record(u"alpha", true),                  Record(u"Unknown files", true, 7),
    };
    struct Case {
        int column;
        bool descending;
        std::vector<std::u16string> order;
    };
    // Column 0 compares names without regard to case, so alpha precedes Beta. In column 2 the
    // folders all have size 0 and keep their input order, while 5000 puts big.bin before small.txt
    // when descending. Column 6 follows the ids: descending, 7 comes before the two 5s and 21
    // before 20.
    for (const Case& c : {
             Case{0, false, {u"..", u"Recovered files", u"unknown FILES", u"alpha", u"Beta", u"Unknown files", u"big.bin", u"small.txt"}},
             Case{0, true, {u"..", u"Recovered files", u"unknown FILES", u"Unknown files", u"Beta", u"alpha", u"small.txt", u"big.bin"}},
             Case{2, true, {u"..", u"Recovered files", u"unknown FILES", u"Beta", u"alpha", u"Unknown files", u"big.bin", u"small.txt"}},
             Case{1, false, {u"..", u"Recovered files", u"unknown FILES", u"Beta", u"alpha", u"Unknown files", u"big.bin", u"small.txt"}},
             Case{6, true, {u"..", u"Recovered files", u"unknown FILES", u"Unknown files", u"Beta", u"alpha", u"big.bin", u"small.txt"}},
         })
        EXPECT_EQ(Sorted(records, c.column, c.descending), c.order) << c.column << (c.descending ? " desc" : " asc");
    EXPECT_EQ(CompareFileRecords(records[0], records[0], 0, false), 0);
}

// A trash of its own, filled by gio, in a scratch XDG_DATA_HOME.
class RecycleBin : public ::testing::Test {
protected:
    // The variable has to be set before gio runs, because the child process inherits it and would
    // otherwise fill the user's real trash. The list is freed last so that nothing built earlier
    // reaches the test.
    void SetUp() override {
        REQUIRE_TOOL("gio");
        data_ = dir_.path() / "data";
        files_ = dir_.path() / "files";
        fs::create_directories(data_);
        fs::create_directories(files_ / "sub");
        const char* old = std::getenv("XDG_DATA_HOME");
        oldData_ = old ? old : "";
        // Tells an unset variable from an empty one, which TearDown has to restore differently.
        hadData_ = old != nullptr;
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        for (const char* name : {"my notes.txt", "Report.DOC"})
            testsupport::WriteTextFile(files_ / name, "x");
        const std::string q = testsupport::ShellQuote(files_.string());
        ASSERT_EQ(testsupport::RunCommand("cd " + q + " && gio trash 'my notes.txt' Report.DOC sub 2>&1").status, 0);
        // Proves that gio really moved the folder away before a test relies on it.
        ASSERT_FALSE(fs::exists(files_ / "sub"));
        FreeRecycledList();
    }
    // The list is dropped here too, so entries from this scratch trash do not outlive the
    // directory.
    void TearDown() override {
        FreeRecycledList();
        if (hadData_) ::setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // IsInRecycleBin is given the folder with its trailing slash, IsRecycledFolder without it.
    std::u16string Folder() const { return Utf8ToWide(files_.string() + "/"); }
    testsupport::ScratchDir dir_;
    fs::path data_, files_;
    std::string oldData_;
    bool hadData_ = false;
};

TEST_F(RecycleBin, FindsTrashedNamesWithTheFatRule) {
    const std::vector<TTrashFolder> folders = TrashFolders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders[0].Folder, data_ / "Trash");
    // Only the scratch trash is read, so trashes elsewhere on the machine cannot disturb the count
    // of three.
    BuildRecycledListFrom({folders[0]});
    ASSERT_NE(RecycledList(), nullptr);
    EXPECT_EQ(RecycledList()->size(), 3u);
    FakeStorage fat(stPartition, ssPhysical, 0x0C), ext(stPartition, ssPhysical, 0x83);
    struct Case {
        const char16_t* name;
        const TStorage* partition;
        bool found;
    };
    // Deleting a file on FAT overwrites the first character of its name, so a recovered name may
    // start with "_" instead. "_y notes.txt" therefore matches "my notes.txt" on the 0x0C
    // partition but not on the 0x83 one. Case is ignored on both, a folder may carry a trailing
    // slash, and without a partition even the exact name is not found.
    for (const Case& c : {Case{u"MY NOTES.TXT", &ext, true}, Case{u"report.doc", &ext, true},
                          Case{u"sub/", &ext, true}, Case{u"_y notes.txt", &fat, true},
                          Case{u"_y notes.txt", &ext, false}, Case{u"_eport.doc", &fat, true},
                          Case{u"other.txt", &fat, false}, Case{u"x", &fat, false},
                          Case{u"my notes.txt", nullptr, false}})
        EXPECT_EQ(IsInRecycleBin(Folder(), c.name, c.partition), c.found) << WideToUtf8(c.name);
    // The same name one folder higher is no match: the folder counts as well as the name.
    EXPECT_FALSE(IsInRecycleBin(Utf8ToWide(dir_.path().string() + "/"), u"my notes.txt", &ext));
    EXPECT_TRUE(IsRecycledFolder(Utf8ToWide(files_.string())));
    EXPECT_FALSE(IsRecycledFolder(Utf8ToWide(dir_.path().string())));
}

TEST(TrashInfo, ReadsThePathOfWellFormedEntriesOnly) {
    struct Case {
        std::string bytes;
        std::optional<std::string> path;
    };
    // Accepted entries may have CRLF line ends, comments and blank lines before the header, and
    // other keys before Path; escapes decode byte by byte, so %C3%A4 becomes one two-byte UTF-8
    // letter. Rejected are a Path outside the [Trash Info] group, a bad or cut-off escape, an
    // encoded zero byte, an empty path, and an entry longer than kMaxTrashInfoBytes, which the
    // last row exceeds by its header and key.
    for (const Case& c : {
             Case{"[Trash Info]\nPath=/home/a/my%20file.txt\nDeletionDate=2026-01-01T10:00:00\n", "/home/a/my file.txt"},
             Case{"[Trash Info]\r\nPath=dir/%C3%A4.txt\r\n", "dir/\xC3\xA4.txt"},
             Case{"# note\n\n[Trash Info]\nDeletionDate=x\nPath=/a\n", "/a"},
             Case{"[Trash Info]\n[Other]\nPath=/not-here\n", std::nullopt},
             Case{"Path=/a\n[Trash Info]\n", std::nullopt},
             Case{"[Other]\nPath=/a\n", std::nullopt},
             Case{"[Trash Info]\nPath=/a%zz\n", std::nullopt},
             Case{"[Trash Info]\nPath=/a%0\n", std::nullopt},
             Case{"[Trash Info]\nPath=/a%00b\n", std::nullopt},
             Case{"[Trash Info]\nPath=\n", std::nullopt},
             Case{"", std::nullopt},
             Case{"[Trash Info]\nPath=/" + std::string(kMaxTrashInfoBytes, 'a') + "\n", std::nullopt},
         })
        EXPECT_EQ(ParseTrashInfo(c.bytes), c.path) << c.bytes.substr(0, 60);
}

}  // namespace
