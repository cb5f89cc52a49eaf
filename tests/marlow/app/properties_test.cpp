// The properties dialog against sleuthkit's and ntfs-3g's view of the same
// files: sizes on disk, the stream list, a saved stream; and the viewer that
// reads only what it shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <fstream>
#include <regex>
#include <set>

#include "marlow/app/properties_form.h"
#include "marlow/app/properties_info.h"
#include "marlow/app/properties_viewer.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/app/drive_fixtures.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/app/search_fixtures.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/fs/efs_sample.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace marlowtest;
using testsupport::ShellQuote;

namespace {

// Checks what the properties dialog shows against what independent tools say about the same disk.
// Record fetches a file's record by listing its volume through the manager, ShowRecord fills a
// dialog from it, and the tests read the dialog's labels, tabs and lists. The expected values come
// from fsstat, ntfscat and a stream listing made along with the disk. The encryption test builds
// an NTFS image of its own, and the last two tests need no disk: one covers the text and size
// helpers, the other feeds the stream viewer from a made-up source.
class PropertiesTest : public SearchDiskSuite {
protected:
    void SetUp() override {
        SearchDiskSuite::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        ::setenv("MARLOW_CONFIG_DIR", config_.path().c_str(), 1);
    }
    // The variable belongs to the whole process and would otherwise point later tests at a scratch
    // folder that is gone.
    void TearDown() override { ::unsetenv("MARLOW_CONFIG_DIR"); }

    // Paths are written with forward slashes and no leading one, as in "docs/report.txt". A
    // missing file fails the test but still returns an empty record, so the end iterator is never
    // dereferenced.
    TFileRecord Record(SearchVolume v, const std::string& path) {
        const auto all = devicetest::ListThroughManager(*disk_->manager, disk_->volumes[v]);
        const auto it = all.find(path);
        EXPECT_NE(it, all.end()) << path;
        return it == all.end() ? TFileRecord{} : it->second;
    }
    // fsstat takes the volume's start in sectors. It names the unit "Block Size" or "Cluster Size"
    // depending on the file system, so the pattern accepts both and the number is the second
    // group. Without a match the result is 0, which the caller must rule out before dividing.
    int64_t FsstatUnit(SearchVolume v) {
        const std::string out = ToolOutput("fsstat -o " + std::to_string(disk_->starts[v]) + " " +
                                           ShellQuote(disk_->disk.string()));
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex("(Block|Cluster) Size: ([0-9]+)"))) << out;
        return m.empty() ? 0 : std::stoll(m[2]);
    }
    static std::vector<std::string> StreamNames(const TfmProperties& dialog) {
        std::vector<std::string> names;
        // The stream's name stands in column 2 of the list.
        for (int i = 0; i < dialog.lvSterams->topLevelItemCount(); ++i)
            names.push_back(dialog.lvSterams->topLevelItem(i)->text(2).toStdString());
        return names;
    }

    testsupport::ScratchDir config_;
};


TEST_F(PropertiesTest, SizeOnDiskIsWholeClustersOfWhatFsstatReports) {
    struct Row {
        SearchVolume volume;
        const char* path;
    } rows[] = {{kSearchExt, "hello.txt"}, {kSearchExt, "medium.bin"}, {kSearchFat, "apple.txt"},
                {kSearchNtfs, "plain.txt"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const int64_t unit = FsstatUnit(r.volume);
        ASSERT_GT(unit, 0);
        const TFileRecord record = Record(r.volume, r.path);
        // Rounds up to whole units: with a unit of 1024, a size of 5000 gives (5000 + 1023) / 1024
        // = 5 units, or 5120 bytes.
        const int64_t expected = (static_cast<int64_t>(record.Size) + unit - 1) / unit * unit;
        TfmProperties dialog(nullptr, *disk_->manager);
        dialog.ShowRecord(record, u"\\");
        // Only the exact byte count in parentheses at the end is compared; the text before it is
        // left open.
        EXPECT_TRUE(dialog.lbSizeOnDisk->text().endsWith(QStringLiteral("(%1)").arg(expected)))
            << dialog.lbSizeOnDisk->text().toStdString();
        EXPECT_TRUE(dialog.lbSize->text().endsWith(QStringLiteral("(%1)").arg(record.Size)));
        EXPECT_EQ(dialog.lbFileName->text().toStdString(), r.path);
    }
}

TEST_F(PropertiesTest, StreamsPageFollowsTheVolume) {
    TfmProperties fat(nullptr, *disk_->manager);
    fat.ShowRecord(Record(kSearchFat, "apple.txt"), u"\\");
    EXPECT_FALSE(fat.HasStreamsPage());
    // Pages that are not tabs are not drawn over the General page.
    fat.show();
    EXPECT_TRUE(fat.tsMain->isVisible());
    EXPECT_FALSE(fat.tsStreams->isVisible());
    EXPECT_FALSE(fat.tsEFS->isVisible());

    TfmProperties plain(nullptr, *disk_->manager);
    plain.ShowRecord(Record(kSearchNtfs, "plain.txt"), u"\\");
    ASSERT_TRUE(plain.HasStreamsPage());
    // A widget counts as visible only when its window is shown, so the dialog must be open before
    // the tabs are asked about.
    plain.show();
    EXPECT_FALSE(plain.tsStreams->isVisible()) << "General is the current tab";
    EXPECT_FALSE(plain.tsEFS->isVisible());
    plain.PageControl->setCurrentWidget(plain.tsStreams);
    EXPECT_TRUE(plain.tsStreams->isVisible());
    // A record without streams shown next in the same dialog drops the tab.
    plain.ShowRecord(Record(kSearchFat, "apple.txt"), u"\\");
    EXPECT_FALSE(plain.HasStreamsPage());
    EXPECT_FALSE(plain.tsStreams->isVisible());
    plain.ShowRecord(Record(kSearchNtfs, "plain.txt"), u"\\");
    ASSERT_TRUE(plain.HasStreamsPage());
    // An NTFS file without named streams keeps the page, with one row saying so. That row is no
    // stream, so there is nothing to save and the button stays disabled.
    EXPECT_EQ(StreamNames(plain), (std::vector<std::string>{"No Alternate Data Streams"}));
    EXPECT_FALSE(plain.btStreams->isEnabled());

    // Named streams as ntfs-3g listed them through its xattr interface.
    std::set<std::string> expected;
    // Lines look like "user.extra=...": the five characters of "user." are dropped and the name
    // runs up to the equals sign, here at index 10, which leaves "extra".
    std::ifstream listing(disk_->dir / "streams.txt");
    for (std::string line; std::getline(listing, line);)
        if (line.rfind("user.", 0) == 0) expected.insert(line.substr(5, line.find('=') - 5));
    TfmProperties streamy(nullptr, *disk_->manager);
    streamy.ShowRecord(Record(kSearchNtfs, "streamy.txt"), u"\\");
    const auto names = StreamNames(streamy);
    // Compared as sets, because the order of the streams is not part of the check.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // A listing that could not be opened would leave the expected set empty; the count shows that
    // it was read.
    EXPECT_EQ(expected.size(), 2u);
    SaveScreenshot(streamy, "properties");
}

TEST_F(PropertiesTest, SavedStreamEqualsNtfscatAndAFailedSaveLeavesNothing) {
    if (!testsupport::RequireTool("ntfscat")) return;
    TfmProperties dialog(nullptr, *disk_->manager);
    const TFileRecord record = Record(kSearchNtfs, "streamy.txt");
    dialog.ShowRecord(record, u"\\");
    // Stays -1 when the stream is not listed, and the assertion then stops the test before a wrong
    // row is chosen.
    int row = -1;
    for (int i = 0; i < dialog.lvSterams->topLevelItemCount(); ++i)
        if (dialog.lvSterams->topLevelItem(i)->text(2) == QStringLiteral("extra")) row = i;
    ASSERT_GE(row, 0);
    dialog.ChooseStream(row);
    EXPECT_TRUE(dialog.btStreams->isEnabled());

    testsupport::ScratchDir out;
    const fs::path target = out.path() / "saved";
    QString proposed;
    // Takes the place of the file dialog: it receives the proposed name and returns the path to
    // write to.
    dialog.OnChooseFile = [&](const QString& name) {
        proposed = name;
        return QString::fromStdString(target.string());
    };
    ASSERT_TRUE(dialog.SaveChosenStream());
    // The proposal is the name of the file, not that of the chosen stream.
    EXPECT_EQ(proposed, QStringLiteral("streamy.txt"));
    const std::string expected = ToolOutput("ntfscat -n extra " + ShellQuote((disk_->dir / "ntfs.img").string()) +
                                            " /streamy.txt");
    // Read in binary and to the end, so that extra or missing bytes show up too.
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    // Comparing with the known contents as well keeps two empty strings from passing as equal.
    EXPECT_EQ(expected, "stream data");

    // Into a folder that does not exist: reported, nothing left.
    dialog.OnChooseFile = [&](const QString&) { return QString::fromStdString((out.path() / "no/such").string()); };
    // The failure is reported in a modal box, so the answerer must be there before the save
    // starts.
    BoxAnswerer ok(QMessageBox::Ok);
    EXPECT_FALSE(dialog.SaveChosenStream());
    EXPECT_EQ(ok.texts.size(), 1u);
    // The one entry is "saved" from the first half: neither the missing folder nor a partial file
    // was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST_F(PropertiesTest, SearchResultsShowTheirOwnFolder) {
    TFileRecord record = Record(kSearchExt, "docs/report.txt");
    // The name now holds a full path, as search results have it. The folder shown must come from
    // there, "\docs\", and win over the one passed to ShowRecord, while the file name is cut to
    // its last part.
    SetRecordName(record, u"\\docs\\report.txt");
    TfmProperties dialog(nullptr, *disk_->manager);
    dialog.ShowRecord(record, u"\\elsewhere\\");
    EXPECT_TRUE(dialog.lbPath->text().endsWith(QStringLiteral("\\docs\\"))) << dialog.lbPath->text().toStdString();
    EXPECT_EQ(dialog.lbFileName->text(), QStringLiteral("report.txt"));
}

TEST(PropertiesEncryption, UsersAndRecoveryAgentsOfAnEncryptedFile) {
    // Without one of these tools the image cannot be built, and the test ends here.
    for (const char* tool : {"mkntfs", "ntfs-3g", "setfattr"})
        if (!testsupport::RequireTool(tool)) return;
    testsupport::ScratchDir dir;
    const fs::path image = dir.path() / "efs.img";
    const std::string mnt = ShellQuote((dir.path() / "mnt").string());
    // The order matters: the encryption data is set on the still empty file, the contents are
    // written after it, and the image is unmounted before the program opens it. The set -e ends
    // the script at a failing step, so the status checked below speaks for the whole build.
    const std::string script =
        ". " + ShellQuote(testsupport::UnmountHelper()) + "; set -e; truncate -s 8M " + ShellQuote(image.string()) + "; mkntfs -F -Q -q " + ShellQuote(image.string()) +
        " >/dev/null 2>&1; mkdir " + mnt + "; ntfs-3g -o efs_raw,streams_interface=windows " +
        ShellQuote(image.string()) + " " + mnt + "; : > " + mnt + "/secret; setfattr -n user.ntfs.efsinfo -v " +
        efssample::Hex(efssample::MadeUpEfs()) + " " + mnt + "/secret; head -c 1000 /dev/urandom > " + mnt +
        "/secret; unmount_image " + mnt + " " + ShellQuote(image.string());
    ASSERT_EQ(testsupport::RunCommand("bash -c " + ShellQuote(script)).status, 0);
    auto manager = devicetest::MakeManager();
    TStorage* device = manager->FindDevice(Utf8ToWide(image.string()));
    ASSERT_NE(device, nullptr);
    auto* volume = dynamic_cast<TStorageWithPartitions*>(device);
    // Checks the cast and the list together, since the next line takes the first partition without
    // asking.
    ASSERT_TRUE(volume && !volume->Partitions.empty());
    TPartition* partition = volume->Partitions.front().Partition;
    ASSERT_TRUE(manager->OpenFileSystem(partition, false, 21));
    const auto all = devicetest::ListThroughManager(*manager, partition);
    ASSERT_TRUE(all.count("secret"));
    TfmProperties dialog(nullptr, *manager);
    dialog.ShowRecord(all.at("secret"), u"\\");
    ASSERT_TRUE(dialog.HasEncryptionPage());
    // The top level has two groups, users first and recovery agents second; the certificates hang
    // below them as children.
    ASSERT_EQ(dialog.lvEfsUsers->topLevelItemCount(), 2);
    QTreeWidgetItem* users = dialog.lvEfsUsers->topLevelItem(0);
    QTreeWidgetItem* agents = dialog.lvEfsUsers->topLevelItem(1);
    EXPECT_EQ(users->text(0), QStringLiteral("Users"));
    ASSERT_EQ(users->childCount(), 2);
    EXPECT_EQ(users->child(0)->text(0), QStringLiteral("Alice Example"));
    // Forty zeros with each "00" replaced give "A1" twenty times, the fingerprint as 40 hex
    // digits.
    EXPECT_EQ(users->child(0)->text(1), QString(40, QLatin1Char('0')).replace(QStringLiteral("00"), QStringLiteral("A1")));
    EXPECT_EQ(users->child(0)->text(2), QStringLiteral("S-1-5-21-1111-2222-3333-1001"));
    EXPECT_EQ(users->child(0)->text(3), QStringLiteral("{12345678-9ABC-DEF0-1122-334455667788}"));
    EXPECT_EQ(agents->text(0), QStringLiteral("Recovery Agents"));
    ASSERT_EQ(agents->childCount(), 1);
    EXPECT_EQ(agents->child(0)->text(2), QStringLiteral("S-1-5-32-544-0-0-0"));
    // An entry without this identifier leaves the cell empty instead of showing a GUID of zeros.
    EXPECT_EQ(agents->child(0)->text(3), QString());
    EXPECT_NE(dialog.lbAttributes->text().indexOf(QStringLiteral("Encrypted")), -1);
    // The cell's box is for copying only.
    emit dialog.lvEfsUsers->itemDoubleClicked(users->child(0), 2);
    // The signal is handled within the emit, so the edit box is already in the cell. Its text
    // comes selected, ready to copy.
    auto* box = qobject_cast<QLineEdit*>(dialog.lvEfsUsers->itemWidget(users->child(0), 2));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->selectedText(), QStringLiteral("S-1-5-21-1111-2222-3333-1001"));
    SaveScreenshot(dialog, "properties_encryption");
}

// Flags joined with | have no order of their own, so the order of the words is fixed by
// AttributesText, whatever way a row is written.
TEST(PropertiesTexts, AttributesInTheirOrder) {
    struct Row {
        uint32_t attributes;
        const char* text;
    } rows[] = {
        {0, ""},
        {kAttrReadOnly, "Read-Only"},
        {kAttrArchive | kAttrHidden | kAttrReadOnly, "Read-Only, Hidden, Archive"},
        {kAttrDeleted | kAttrEncrypted | 0x80000, "Successfully Decrypted, Encrypted, Deleted"},
        {kAttrSeveralNames | kAttrLink | kAttrSparse | kAttrCompressed | kAttrSystem,
         "System, Compressed, Sparse, Symbolic link, Hard link"},
    };
    for (const Row& r : rows) EXPECT_EQ(AttributesText(r.attributes), r.text) << r.attributes;
    // One byte takes a whole cluster, an exact fit takes no extra one, and an empty file takes
    // none.
    EXPECT_EQ(SizeOnDisk(1, 4096), 4096u);
    EXPECT_EQ(SizeOnDisk(4096, 4096), 4096u);
    EXPECT_EQ(SizeOnDisk(0, 4096), 0u);
    // With no cluster size known, units of 512 bytes are used: 513 bytes need two, or 1024.
    EXPECT_EQ(SizeOnDisk(513, 0), 1024u);
    EXPECT_EQ(StreamTypeText(128), "0x80");
    // At least two hex digits, so 5 is padded to 0x05.
    EXPECT_EQ(StreamTypeText(0x5), "0x05");
}

TEST(StreamViewer, ReadsOnlyTheLinesOnScreenInEveryMode) {
    constexpr int64_t kSize = 1 << 30;  // never read whole
    TStreamViewer viewer(nullptr);
    viewer.resize(600, 200);
    int64_t lastOffset = -1;
    // The contents are worked out from the absolute offset, as the cycle 41 42 00 43, so a read
    // gives the right bytes wherever it starts and no gigabyte has to exist.
    viewer.SetSource(
        [&](int64_t offset, uint8_t* buffer, int64_t n) {
            lastOffset = offset;
            for (int64_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>("AB\0C"[(offset + i) % 4]);
            return n;
        },
        kSize);
    viewer.show();
    // Nothing is read until the viewer has been shown and its events processed.
    PumpUntil([&] { return viewer.BytesRead() > 0; });
    EXPECT_GT(viewer.BytesRead(), 0);
    // A bound far below the gigabyte: reading ahead through the source would break it.
    EXPECT_LT(viewer.BytesRead(), 64 * 1024);
    struct Row {
        int mode;
        const char* line;
    } rows[] = {
        {kViewHex, "00000010  41 42 00 43 41 42 00 43 41 42 00 43 41 42 00 43  AB.CAB.CAB.CAB.C"},
        {kViewBinary, "AB.CAB.C"},
        {kViewText, "AB CAB C"},
        {kViewUnicode, "\u4241\u4300\u4241"},
        {kViewUnicodeHex, "00000010  41 42 00 43"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        viewer.SetMode(r.mode);
        // The second line, so that the offset column is tested as well: 16 bytes per line make it
        // 00000010. The zero byte appears as a dot in the hex and binary modes and as a blank in
        // text mode. Unicode mode joins pairs with the low byte first, so 41 42 becomes U+4241 and
        // 00 43 becomes U+4300.
        const QStringList lines = viewer.Lines(1, 1);
        ASSERT_EQ(lines.size(), 1);
        // Only the start is compared, since a line may go on beyond the sample given in the row.
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(r.line))) << lines[0].toStdString();
    }
    viewer.SetMode(kViewHex);
    EXPECT_EQ(viewer.LineCount(), kSize / 16);
    // Five lines are asked for from the last one on, but just one is left. It is read from kSize -
    // 16, so the end is reached without passing through what lies before it.
    EXPECT_EQ(viewer.Lines(viewer.LineCount() - 1, 5).size(), 1);
    EXPECT_EQ(lastOffset, kSize - 16);
}

}  // namespace
