// The export engine against what independent tools take out of the same
// volumes, and its answers to hostile names, failures and full targets.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <set>
#include <thread>

#include "marlow/devices/export_drag.h"
#include "marlow/devices/export_manager.h"
#include "marlow/devices/export_paths.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/devices/export_fixtures.h"
#include "tests/marlow/devices/ntfs_extension_runs.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/traced_child.h"

namespace fs = std::filesystem;
using namespace exporttest;

namespace {

struct ErrorLog {
    std::vector<std::pair<int32_t, std::string>> asked;
    std::vector<std::string> messages;
    std::vector<uint8_t> answers;  // used in order; skip when they run out
    std::string newFolder;
    std::function<void()> whileAsked;  // sees the disk as the question waits
    TExportError Callback() {
        return [this](int32_t code, const std::u16string& name, int32_t, const std::string& message,
                      std::string& folder) {
            if (whileAsked) whileAsked();
            asked.emplace_back(code, WideToUtf8(name));
            messages.push_back(message);
            const uint8_t answer = asked.size() <= answers.size() ? answers[asked.size() - 1] : kExportSkip;
            if (answer == kExportRetry && !newFolder.empty()) folder = newFolder;
            return answer;
        };
    }
};

fs::path FreshFolder(const std::string& name) {
    const fs::path dir = fs::path(QUARNELL_TEST_SCRATCH) / "export-engine" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the manager over the chosen items into the target.
TExportFile* RunChosen(TExportManager& manager, TDeviceManager& devices, const std::vector<TChosenItem>& chosen,
                       const fs::path& target, bool keep = true) {
    manager.SetExportClass([&devices](TExportError e, TExportProgress p) {
        return std::make_unique<TExportFile>(std::move(e), std::move(p), devices);
    });
    EXPECT_TRUE(manager.Open({target.string(), keep, true}));
    manager.SetStopped(false);
    manager.SetList(&chosen, 0);
    manager.Run();
    return static_cast<TExportFile*>(manager.Exporter());
}

// The same over chosen root entries.
TExportFile* RunExport(TExportManager& manager, TDeviceManager& devices, const std::vector<TFileRecord>& list,
                       const fs::path& target, bool keep = true) {
    return RunChosen(manager, devices, ChosenAtRoot(list), target, keep);
}

struct VolumeCase {
    Volume volume;
    std::vector<std::string> chosen;
    const char* reference;
    uint64_t files;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.reference; }

class ExportVolumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ExportVolumes, OutputEqualsWhatIndependentToolsTakeOut) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const VolumeCase& c = GetParam();
    OpenedVolume v = OpenExportVolume(disk, c.volume);
    ASSERT_NE(v.partition, nullptr);
    const auto root = RootRecords(*v.manager, v.partition);
    std::vector<TFileRecord> list;
    for (const std::string& name : c.chosen) {
        ASSERT_TRUE(root.count(name)) << name;
        list.push_back(root.at(name));
    }
    ErrorLog errors;
    int reports = 0;
    TExportManager manager(errors.Callback(), [&](int32_t, const std::string&, int32_t) { return ++reports > 0; });
    const fs::path target = FreshFolder(c.reference);
    TExportFile* exporter = RunExport(manager, *v.manager, list, target);
    EXPECT_TRUE(errors.asked.empty()) << errors.asked.front().second << " " << errors.asked.front().first;
    EXPECT_EQ(exporter->FilesExported, c.files);
    EXPECT_GT(reports, 0);

    auto expected = ReadHostTree(disk.dir / "ref" / c.reference);
    // Every folder made counts, the chosen ones too.
    EXPECT_EQ(exporter->FoldersExported,
              std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.second.data == "<dir>"; }));
    auto got = ReadHostTree(target);
    if (c.volume == kNtfs) {
        // The named stream comes out as a side file, equal to getfattr's value.
        ASSERT_TRUE(got.count("hello.txt_info"));
        EXPECT_EQ(got["hello.txt_info"].data, ReadText(disk.dir / "ref/hello.txt_info"));
        got.erase("hello.txt_info");
    }
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ExportVolumes,
    ::testing::Values(VolumeCase{kExt, {"hello.txt", "docs"}, "ext", 4},
                      VolumeCase{kFat, {"hello.txt", "sub"}, "fat", 3},
                      VolumeCase{kNtfs, {"hello.txt", "docs", "packed"}, "ntfs", 3}),
    [](const auto& info) { return std::string(info.param.reference); });

TEST(ExportDeleted, DeletedFilesEqualWhatIcatTakesOut) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    constexpr uint8_t kWithDeleted = 19;
    for (const auto& [volume, name] : {std::pair{kExt, "ext"}, std::pair{kFat, "fat"}, std::pair{kNtfs, "ntfs"}}) {
        SCOPED_TRACE(name);
        OpenedVolume v = OpenExportVolume(disk, volume, kWithDeleted);
        ASSERT_NE(v.partition, nullptr);
        std::vector<TFileRecord> gone;
        for (const auto& [n, record] : RootRecords(*v.manager, v.partition))
            if ((record.Attributes & kAttrDeleted) && n.size() >= 7 && n.substr(n.size() - 7) == "one.bin")
                gone.push_back(record);
        ASSERT_EQ(gone.size(), 1u);
        const fs::path target = FreshFolder(std::string("deleted-") + name);
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        EXPECT_EQ(RunExport(manager, *v.manager, gone, target)->FilesExported, 1u);
        EXPECT_TRUE(errors.asked.empty());
        const auto got = ReadHostTree(target);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.begin()->second.data, ReadText(disk.dir / "ref/gone" / name));
    }
}

// The whole root of an NTFS volume, metadata files included: the sparse
// $BadClus:$Bad stream is as long as the volume and holds nothing, so the
// export takes no more room than the volume uses (df of ntfs-3g's mount).
TEST(ExportSparse, NtfsRootTakesNoMoreRoomThanTheVolumeUses) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kNtfs);
    ASSERT_NE(v.partition, nullptr);
    std::vector<TFileRecord> list;
    for (const auto& [name, record] : RootRecords(*v.manager, v.partition)) list.push_back(record);
    ASSERT_TRUE(std::any_of(list.begin(), list.end(), [](const TFileRecord& r) { return RecordName(r) == u"$BadClus"; }));
    const fs::path target = FreshFolder("ntfs-root");
    ErrorLog errors;
    TExportManager manager(errors.Callback(), nullptr);
    RunExport(manager, *v.manager, list, target);
    EXPECT_TRUE(errors.asked.empty()) << errors.asked.front().second << " " << errors.asked.front().first;

    const auto du = testsupport::RunCommand("du -s -B1 " + testsupport::ShellQuote(target.string()));
    ASSERT_EQ(du.status, 0);
    const uint64_t written = std::stoull(du.output);
    const uint64_t used = std::stoull(ReadText(disk.dir / "ref/ntfs_used"));
    EXPECT_LE(written, used + used / 100);
    RecordProperty("written", std::to_string(written));
    RecordProperty("used", std::to_string(used));
    struct stat bad {};
    ASSERT_EQ(stat((target / "$BadClus_$Bad").c_str(), &bad), 0);
    EXPECT_GT(bad.st_size, 15 << 20);  // the volume's clusters
    EXPECT_EQ(bad.st_blocks, 0);
    EXPECT_EQ(ReadHostTree(target).at("hello.txt").data, "ntfs hello\n");
}

TEST(ExportEncrypted, RawFormGoesToOneSideFileWithEveryStream) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kNtfs);
    ASSERT_NE(v.partition, nullptr);
    const TFileRecord secret = RootRecords(*v.manager, v.partition).at("secret.txt");
    ASSERT_TRUE(secret.Attributes & kAttrEncrypted);
    const fs::path target = FreshFolder("encrypted");
    ErrorLog errors;
    TExportManager manager(errors.Callback(), nullptr);
    const std::vector<TFileRecord> list{secret};
    EXPECT_EQ(RunExport(manager, *v.manager, list, target)->FilesExported, 1u);
    const auto got = ReadHostTree(target);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got.begin()->first, "secret.txt.efs_ntfs");
    const std::string raw = devicetest::ReadThroughManager(*v.manager, secret);
    EXPECT_GT(raw.size(), 3000u);
    EXPECT_EQ(got.begin()->second.data, raw);
}

TEST(ExportErrors, FolderPastThePathLimitIsReportedAndItsFilesCountedAsFailed) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    const std::vector<TFileRecord> list{RootRecords(*v.manager, v.partition).at("long")};
    const fs::path target = FreshFolder("long");
    ErrorLog errors;
    TExportManager manager(errors.Callback(), nullptr);
    TExportFile* exporter = RunExport(manager, *v.manager, list, target);
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    ASSERT_EQ(errors.asked.size(), 1u);
    EXPECT_EQ(errors.asked[0], std::make_pair(kExportPathTooLong, "long\\" + a + "\\" + b + "\\" + c));
    EXPECT_EQ(ReadText(target / "long" / a / b / "near.txt"), "near\n");
    EXPECT_FALSE(fs::exists(target / "long" / a / b / c));
    EXPECT_EQ(exporter->FilesExported, 1u);
    EXPECT_EQ(exporter->ItemsFailed, 1u) << "f.txt, below the folder left out";
    EXPECT_EQ(exporter->FoldersExported, 3u) << "long, a... and b..., as made";
}

TEST(ExportHostile, NamesAndPlantedLinksStayInsideTheTarget) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const fs::path parent = FreshFolder("hostile");
    const fs::path outside = parent / "outside";
    const fs::path target = parent / "target";
    fs::create_directories(outside);
    fs::create_directories(target);
    std::ofstream(outside / "keep.txt") << "keep";
    // Links planted where the export will make its folders.
    fs::create_directory_symlink(outside, target / "hostile");
    fs::create_directory_symlink(outside, target / "HOSTILE");
    const std::string before = HashTree(outside);
    struct Case {
        Volume volume;
        const char* folder;
        std::vector<std::string> expected;  // beside the planted link, in "<folder>[1]"
    };
    for (const Case& c : {Case{kExt, "hostile", {"a_b", "c_c"}}, Case{kFat, "HOSTILE", {"A_B.TXT", "C_C.TXT"}}}) {
        SCOPED_TRACE(c.folder);
        OpenedVolume v = OpenExportVolume(disk, c.volume);
        ASSERT_NE(v.partition, nullptr);
        const auto root = RootRecords(*v.manager, v.partition);
        ASSERT_TRUE(root.count(c.folder));
        const std::vector<TFileRecord> list{root.at(c.folder)};
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        RunExport(manager, *v.manager, list, target);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(target / (std::string(c.folder) + "[1]")))
            names.insert(entry.path().filename().string());
        for (const std::string& name : c.expected) EXPECT_TRUE(names.count(name)) << name;
    }
    EXPECT_EQ(HashTree(outside), before);
    size_t beside = 0;
    for (auto it = fs::directory_iterator(parent); it != fs::directory_iterator(); ++it) ++beside;
    EXPECT_EQ(beside, 2u);
}

TEST(ExportHostile, RecordNamesAndTreePathsNeverLeaveTheTarget) {
    auto devices = devicetest::MakeManager();
    const fs::path parent = FreshFolder("paths");
    const fs::path target = parent / "target";
    fs::create_directories(target);
    const std::string before = HashTree(parent);
    struct Case {
        std::u16string name;  // the folder path and the name
        const char* where;    // relative to the target
        bool split = true;    // false: all of it is the name
    };
    // A name with "\\" in it (no reader gives one) stays one name; the
    // folder path beside it is made of safe parts.
    const Case cases[] = {
        {u"..", "__"},
        {u".", "_"},
        {u"..\\..\\escape.txt", "__[1]/__/escape.txt"},  // "__" is a file by now
        {u"a/b", "a_b"},
        {u"/etc\\passwd", "_etc/passwd"},
        {u"x\\.\\y\u0001", "x/_/y_"},
        {u"\\\\\\lead", "lead"},
        {u"in\\one\\name", "in_one_name", false},
    };
    TableExport exporter(nullptr, nullptr, *devices);
    ASSERT_EQ(exporter.Open({target.string(), true, true}), 0);
    for (const Case& c : cases) {
        const std::u16string name = c.split ? TreePathLastPart(c.name) : c.name;
        const std::u16string folder = c.name.substr(0, c.name.size() - name.size());
        exporter.sources[name] = {"data"};
        EXPECT_EQ(exporter.ExportItem({MemoryRecord(name, 4), folder, {}}), 0) << c.where;
        EXPECT_EQ(ReadText(target / c.where), "data") << c.where;
    }
    fs::remove_all(target);
    fs::create_directories(target);
    EXPECT_EQ(HashTree(parent), before);
}

// A copy cut short by a read error is never left under the file's own name:
// Skip keeps it under the partial name, Cancel keeps nothing. A name of 253
// bytes has no room for the mark: the name is cut to make room for it.
TEST(ExportErrors, ShortReadIsAskedAndTheAnswerDecidesWhatStays) {
    auto devices = devicetest::MakeManager();
    struct Case {
        const char* name;
        uint8_t answer;
        bool partialStays;  // as f.bin.partial, never as f.bin
        bool stopped;
    };
    const std::string longStem(249, 'x');
    const std::pair<std::string, std::string> names[] = {{"f.bin", "f.bin.partial"},
                                                         {longStem + ".bin", longStem.substr(0, 243) + ".bin.partial"}};
    for (const Case& c : {Case{"skip", kExportSkip, true, false}, Case{"cancel", kExportCancel, false, true}}) {
        for (const auto& [name, partial] : names) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(name.size()));
            const fs::path target = FreshFolder(std::string("short-") + c.name);
            ErrorLog errors;
            errors.answers = {c.answer};
            TableExport exporter(errors.Callback(), nullptr, *devices);
            ASSERT_EQ(exporter.Open({target.string(), true, true}), 0);
            const std::u16string wide = Utf8ToWide(name);
            exporter.sources[wide] = {std::string(700000, 'x'), 600000};
            EXPECT_EQ(exporter.ExportItem(MemoryRecord(wide, 700000)), kExportShortRead);
            ASSERT_EQ(errors.asked.size(), 1u);
            EXPECT_EQ(errors.asked[0], std::make_pair(kExportShortRead, name));
            EXPECT_FALSE(fs::exists(target / name));
            EXPECT_EQ(fs::exists(target / partial), c.partialStays);
            if (c.partialStays) {
                EXPECT_EQ(ReadText(target / partial), std::string(600000, 'x'));
            }
            EXPECT_EQ(EntriesIn(target), c.partialStays ? 1u : 0u);
            EXPECT_EQ(exporter.IsStopped(), c.stopped);
            EXPECT_EQ(exporter.FilesExported, 0u);
            EXPECT_EQ(exporter.ItemsFailed, 1u);
        }
    }
}

// A volume cut by the end of its image in the middle of docs/big.bin, so
// that the names of docs/deep lie past the end too: the file is kept only as
// a partial copy holding what an independent reader reads before the cut,
// the error names the read error and the source, and both failures are
// counted.
struct CutVolume {
    std::string image;
    std::string reference;  // big.bin as the tool reads it
    size_t kept = 0;        // bytes of big.bin before the cut
    uint64_t files = 1;     // empty.txt, and the names of docs/deep that lie before the cut
};

// The ext4 volume of the export disk, cut where debugfs places big.bin.
bool CutExt4(CutVolume& out) {
    ExportDisk disk;
    if (!BuildExportDisk(disk)) return false;
    const fs::path dir = FreshFolder("cut");
    const std::string whole = (dir / "whole.img").string();
    out.image = (dir / "cut.img").string();
    const int64_t start = disk.starts[kExt];
    EXPECT_EQ(testsupport::RunCommand("dd if=" + testsupport::ShellQuote(disk.disk.string()) + " of=" +
                                      testsupport::ShellQuote(whole) + " bs=512 skip=" + std::to_string(start) +
                                      " count=32768 status=none")
                  .status,
              0);
    const auto blocks = testsupport::RunCommand("debugfs -R 'blocks /docs/big.bin' " + testsupport::ShellQuote(whole) +
                                                " 2>/dev/null");
    const auto deep = testsupport::RunCommand("debugfs -R 'blocks /docs/deep' " + testsupport::ShellQuote(whole) +
                                              " 2>/dev/null");
    if (blocks.output.empty() || deep.output.empty()) return false;
    const int64_t first = std::stoll(blocks.output);
    constexpr int64_t kBlock = 1024;  // mke2fs's block for a 16 MiB volume
    out.kept = 600 * kBlock;
    EXPECT_GT(std::stoll(deep.output), first + static_cast<int64_t>(out.kept) / kBlock)
        << "docs/deep must lie past the cut";
    fs::copy_file(whole, out.image);
    fs::resize_file(out.image, static_cast<uintmax_t>(first * kBlock) + out.kept);
    out.reference =
        testsupport::RunCommand("debugfs -R 'cat /docs/big.bin' " + testsupport::ShellQuote(whole) + " 2>/dev/null")
            .output;
    return true;
}

// An NTFS volume of its own (ntfs_cut_volume.sh), with what icat reads of
// big.bin on the cut image.
bool CutNtfs(CutVolume& out) {
    const fs::path dir = BuildCutNtfs();
    if (dir.empty()) return false;
    out.image = (dir / "cut.img").string();
    out.reference = ReadText(dir / "ref_big.bin");
    out.kept = out.reference.size();
    out.files = 2;  // and the one name of docs/deep that its record's own index keeps
    return true;
}

TEST(ExportErrors, ImageCutInAFileKeepsOnlyAMarkedPartialAndCountsFailures) {
    for (const auto& [name, make] : {std::pair{"ext4", &CutExt4}, std::pair{"ntfs", &CutNtfs}}) {
        SCOPED_TRACE(name);
        CutVolume volume;
        ASSERT_TRUE(make(volume));
        auto devices = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*devices, volume.image);
        ASSERT_NE(device, nullptr);
        TStorage* partition = devicetest::OpenVolume(*devices, *device, 0);
        ASSERT_NE(partition, nullptr);
        const std::vector<TFileRecord> list{RootRecords(*devices, partition).at("docs")};
        const fs::path target = FreshFolder(std::string("cut-target-") + name);
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        TExportFile* exporter = RunExport(manager, *devices, list, target);
        ASSERT_EQ(errors.asked.size(), 1u);
        EXPECT_EQ(errors.asked[0], std::make_pair(kExportShortRead, std::string("docs\\big.bin")));
        EXPECT_EQ(errors.messages[0].rfind("Read Error: ", 0), 0u) << errors.messages[0];
        EXPECT_NE(errors.messages[0].find("docs\\big.bin"), std::string::npos) << errors.messages[0];
        EXPECT_FALSE(fs::exists(target / "docs/big.bin"));
        const std::string partial = ReadText(target / "docs/big.bin.partial");
        EXPECT_EQ(partial.size(), volume.kept);
        EXPECT_TRUE(partial == volume.reference.substr(0, volume.kept)) << "the partial copy differs from the tool's";
        EXPECT_EQ(exporter->ItemsFailed, 2u);  // big.bin and the folder docs/deep
        EXPECT_EQ(exporter->FoldersUnread, std::vector<std::u16string>{u"docs\\deep"});
        EXPECT_EQ(exporter->FilesExported, volume.files);
        EXPECT_TRUE(devices->FolderIncomplete(partition, u"\\docs\\deep"));
        EXPECT_FALSE(devices->FolderIncomplete(partition, u"\\docs"));
    }
}

// A file larger than all that is left of its cut image (cut_large_file.sh):
// its size is its own, as the volume's boot sector allows it, so it is
// listed beside the others, and its export keeps as a partial copy exactly
// what icat reads of it on the cut image.
TEST(ExportErrors, FileLargerThanWhatIsLeftOfItsImageIsListedAndKeptAsPartial) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "mkfs.exfat", "mount.exfat-fuse", "losetup", "fls", "istat", "icat"})
        REQUIRE_TOOL(tool);
    const fs::path dir = testsupport::BuildCachedFixture(
        fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/cut_large_file.sh", "cut-large-file", "",
        "the NTFS and exFAT volumes cut inside a large file", "ref_exfat");
    ASSERT_FALSE(dir.empty());
    for (const std::string kind : {"ntfs", "exfat"}) {
        SCOPED_TRACE(kind);
        auto devices = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*devices, dir / (kind + ".img"));
        ASSERT_NE(device, nullptr);
        TStorage* partition = devicetest::OpenVolume(*devices, *device, 0);
        ASSERT_NE(partition, nullptr);
        const auto root = RootRecords(*devices, partition);
        ASSERT_EQ(root.count("filler.bin"), 1u);
        ASSERT_EQ(root.count("small.txt"), 1u);
        EXPECT_EQ(root.at("filler.bin").Size, 31457280u);
        const std::vector<TFileRecord> list{root.at("filler.bin"), root.at("small.txt")};
        const fs::path target = FreshFolder("cut-large-" + kind);
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        TExportFile* exporter = RunExport(manager, *devices, list, target);
        ASSERT_EQ(errors.asked.size(), 1u);
        EXPECT_EQ(errors.asked[0], std::make_pair(kExportShortRead, std::string("filler.bin")));
        EXPECT_FALSE(fs::exists(target / "filler.bin"));
        EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote((target / "filler.bin.partial").string()) +
                                          " " + testsupport::ShellQuote((dir / ("ref_" + kind)).string()))
                      .status,
                  0);
        EXPECT_EQ(ReadText(target / "small.txt"), "small\n");
        EXPECT_EQ(exporter->ItemsFailed, 1u);
        EXPECT_EQ(exporter->FilesExported, 1u);
    }
}

// A damaged MFT record whose second run points past the end of the volume
// (ntfs_bad_run.sh), the image whole: the rest of the file cannot be read,
// and must not come out as zeros passing for its data. The copy stops where
// the damage starts, as at the end of a cut image, and holds what icat read
// of the file before the record was damaged; plain and compressed data alike.
TEST(ExportErrors, RunOutsideTheVolumeIsAReadErrorNotZeros) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "setfattr", "fls", "istat", "icat", "perl"}) REQUIRE_TOOL(tool);
    const fs::path dir = testsupport::BuildCachedFixture(
        fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/ntfs_bad_run.sh", "ntfs-bad-run", "",
        "the NTFS volume with runs outside it", "made");
    ASSERT_FALSE(dir.empty());
    for (const std::string folder : {"docs", "packed"}) {
        SCOPED_TRACE(folder);
        auto devices = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*devices, dir / "damaged.img");
        ASSERT_NE(device, nullptr);
        TStorage* partition = devicetest::OpenVolume(*devices, *device, 0);
        ASSERT_NE(partition, nullptr);
        const std::vector<TFileRecord> list{RootRecords(*devices, partition).at(folder)};
        const fs::path target = FreshFolder("bad-run-" + folder);
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        TExportFile* exporter = RunExport(manager, *devices, list, target);
        ASSERT_EQ(errors.asked.size(), 1u);
        EXPECT_EQ(errors.asked[0], std::make_pair(kExportShortRead, folder + "\\frag.bin"));
        EXPECT_EQ(errors.messages[0].rfind("Read Error: ", 0), 0u) << errors.messages[0];
        EXPECT_FALSE(fs::exists(target / folder / "frag.bin"));
        const size_t kept = std::stoul(ReadText(dir / ("kept_" + folder)));
        const std::string partial = ReadText(target / folder / "frag.bin.partial");
        EXPECT_EQ(partial.size(), kept);
        EXPECT_TRUE(partial == ReadText(dir / ("ref_" + folder + ".bin")).substr(0, kept))
            << "the partial copy differs from the tool's";
        EXPECT_EQ(exporter->ItemsFailed, 1u);
    }
}

// frag.bin's runs go on in an extension record its attribute list names
// (ntfs_extension_runs.sh). With that record damaged, or the list naming a
// record that cannot be the one meant, the rest of the file is unknown: the
// copy stops where the base record's runs end, as at a run outside the
// volume, and holds what icat read there of the intact volume.
TEST(ExportErrors, LostExtensionRecordIsAReadErrorNotZeros) {
    for (const char* tool : ntfsextension::kTools) REQUIRE_TOOL(tool);
    const fs::path dir = ntfsextension::Folder();
    ASSERT_FALSE(dir.empty());
    auto fact = [&dir](const char* name) { return ntfsextension::Fact(dir, name); };
    const uint64_t record = fact("ext_at"), entry = fact("entry_at");
    const size_t kept = fact("kept");
    const std::string reference = ReadText(dir / "ref.bin");
    ASSERT_GT(reference.size(), kept);
    const struct {
        const char* name;
        uint64_t at;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"signature", record, {'B', 'A', 'A', 'D'}},
        {"check word", record + 510, {0xEE, 0xEE}},
        {"sequence number", record + 16, {0x77, 0x77}},
        {"reference outside the MFT", entry + 16, {0x00, 0x00, 0x01, 0x00}},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path target = FreshFolder(std::string("lost-extension-") + damage.name);
        const fs::path image = target / "damaged.img";
        fs::copy_file(dir / "whole.img", image);
        std::fstream(image, std::ios::in | std::ios::out | std::ios::binary)
            .seekp(static_cast<std::streamoff>(damage.at))
            .write(reinterpret_cast<const char*>(damage.bytes.data()), static_cast<std::streamsize>(damage.bytes.size()));
        auto devices = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*devices, image);
        ASSERT_NE(device, nullptr);
        TStorage* partition = devicetest::OpenVolume(*devices, *device, 0);
        ASSERT_NE(partition, nullptr);
        const auto root = RootRecords(*devices, partition);
        ASSERT_EQ(root.count("fill.bin"), 1u);
        const std::vector<TFileRecord> list{root.at("frag.bin")};
        fs::create_directory(target / "out");
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        TExportFile* exporter = RunExport(manager, *devices, list, target / "out");
        ASSERT_EQ(errors.asked.size(), 1u);
        EXPECT_EQ(errors.asked[0], std::make_pair(kExportShortRead, std::string("frag.bin")));
        EXPECT_EQ(errors.messages[0].rfind("Read Error: ", 0), 0u) << errors.messages[0];
        EXPECT_FALSE(fs::exists(target / "out/frag.bin"));
        const std::string partial = ReadText(target / "out/frag.bin.partial");
        EXPECT_EQ(partial.size(), kept);
        EXPECT_TRUE(partial == reference.substr(0, kept)) << "the partial copy differs from the tool's";
        EXPECT_EQ(exporter->ItemsFailed, 1u);
    }
}

// frag.bin's name and later runs lie in extension records
// (ntfs_extension_runs.sh). Opened with its deleted files, live and as
// freed with its records' attributes kept, the volume lists frag.bin as the
// file itself: the export takes out what icat reads and counts it once, not
// an empty copy of an extension record. With no piece of its data readable
// (its own runs do not decode, the extension record is torn) it is no empty
// file either: the export reports that it holds no data and counts nothing.
TEST(ExportDeleted, NamesInExtensionRecordsCarryTheFilesData) {
    for (const char* tool : ntfsextension::kTools) REQUIRE_TOOL(tool);
    const fs::path dir = ntfsextension::Folder();
    ASSERT_FALSE(dir.empty());
    const uint64_t record = ntfsextension::Fact(dir, "record");
    const uint64_t baseAt = ntfsextension::Fact(dir, "base_at");
    const uint64_t extAt = ntfsextension::Fact(dir, "ext_at");
    const std::string reference = ReadText(dir / "ref.bin");
    enum Damage { kLive, kFreed, kDataLost };
    for (const auto& [damage, name] : {std::pair{kLive, "live"}, std::pair{kFreed, "freed with its attributes"},
                                       std::pair{kDataLost, "freed, no piece of its data readable"}}) {
        SCOPED_TRACE(name);
        const fs::path target = FreshFolder(std::string("names-in-extensions-") + std::to_string(damage));
        const fs::path image = target / "v.img";
        std::vector<uint8_t> bytes = testsupport::ReadFileBytes(dir / "whole.img");
        if (damage != kLive)
            for (uint64_t at = baseAt; at <= extAt; at += 1024) {
                const uint64_t base = bytes[at + 32] | (uint64_t{bytes[at + 33]} << 8);
                if (at == baseAt || base == record) bytes[at + 22] &= 0xFE;  // no longer in use
            }
        if (damage == kDataLost) {
            bytes[extAt + 510] = bytes[extAt + 511] = 0xEE;
            uint64_t at = baseAt + (bytes[baseAt + 20] | (bytes[baseAt + 21] << 8));
            while (at < baseAt + 1024 && !(bytes[at] == 0x80 && bytes[at + 9] == 0))
                at += bytes[at + 4] | (bytes[at + 5] << 8);
            ASSERT_LT(at, baseAt + 1024);
            const uint64_t runs = at + (bytes[at + 32] | (bytes[at + 33] << 8));
            ASSERT_LT((runs - baseAt) % 512, 510u);  // not a word the update sequence holds
            bytes[runs] = 0;                         // the run list ends before its first run
        }
        testsupport::WriteFileBytes(image, bytes);
        auto devices = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*devices, image);
        ASSERT_NE(device, nullptr);
        TStorage* partition = devicetest::PartitionAt(*device, 0);
        ASSERT_NE(partition, nullptr);
        ASSERT_TRUE(devices->OpenFileSystem(partition, false, 19));
        const auto root = RootRecords(*devices, partition);
        ASSERT_EQ(root.count("frag.bin"), 1u);
        fs::create_directory(target / "out");
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        TExportFile* exporter = RunExport(manager, *devices, {root.at("frag.bin")}, target / "out");
        if (damage == kDataLost) {
            EXPECT_GT(root.at("frag.bin").Size, 0u);
            ASSERT_EQ(errors.asked.size(), 1u);
            EXPECT_EQ(errors.asked[0], std::make_pair(kExportNoData, std::string("frag.bin")));
            EXPECT_EQ(exporter->FilesExported, 0u);
            EXPECT_EQ(exporter->ItemsFailed, 1u);
            EXPECT_FALSE(fs::exists(target / "out/frag.bin"));
            continue;
        }
        EXPECT_EQ(root.at("frag.bin").Size, reference.size());
        EXPECT_TRUE(errors.asked.empty());
        EXPECT_EQ(exporter->FilesExported, 1u);
        EXPECT_TRUE(ReadText(target / "out/frag.bin") == reference) << "the copy differs from the tool's";
    }
}

// Lines of a sleuthkit tool's output on an image.
std::vector<std::string> ToolLines(const std::string& tool, const std::string& image, const std::string& args) {
    std::istringstream text(
        testsupport::RunCommand(tool + " " + testsupport::ShellQuote(image) + " " + args + " 2>/dev/null").output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The first number on the line after the first line of istat's output that
// begins with head (an attribute's first cluster, a folder's first sector),
// or -1.
int64_t AfterLine(const std::vector<std::string>& lines, const std::string& head) {
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(head, 0) == 0) return std::atoll(lines[i + 1].c_str());
    return -1;
}

// fls's names of what a folder holds (its address, "" for the root): not
// deleted entries, streams or fls's own virtual folders.
std::set<std::string> FlsNames(const std::string& image, const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& line : ToolLines("fls", image, "-u " + folder))
        if (const size_t tab = line.find('\t'); tab != std::string::npos && line[0] != 'V')
            names.insert(line.substr(tab + 1, line.find(':', tab) - tab - 1));
    return names;
}

// The address fls gives a root entry.
std::string FlsAddress(const std::string& image, const std::string& name) {
    for (const std::string& line : ToolLines("fls", image, ""))
        if (line.size() > name.size() && line.compare(line.size() - name.size() - 1, std::string::npos, "\t" + name) == 0)
            return line.substr(4, line.find(':') - 4);
    return "";
}

// Each volume cut where a folder's names lie (found by istat): the folder
// says it could not be read rather than show no files; on the whole volume
// it is whole and lists what fls lists.
TEST(ExportErrors, AFolderWhoseNamesAreCutOffSaysSo) {
    for (const char* tool : {"fls", "istat"}) REQUIRE_TOOL(tool);
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    struct Case {
        Volume volume;
        int64_t sectors;
        const char* folder;  // in the root; "" for the root itself
        // Where the cut goes, in bytes, or -1.
        std::function<int64_t(const std::string& whole)> cut;
    } const cases[] = {
        // The root's index block, which lies past the MFT.
        {kNtfs, 32768, "",
         [](const std::string& whole) {
             constexpr int64_t kCluster = 4096;  // mkntfs's cluster for a 16 MiB volume
             const int64_t index = AfterLine(ToolLines("istat", whole, "5"), "Type: $INDEX_ALLOCATION ");
             const int64_t mft = AfterLine(ToolLines("istat", whole, "0"), "Type: $DATA ");
             return index > mft && mft >= 0 ? index * kCluster : -1;
         }},
        // The first cluster of the folder sub.
        {kFat, 81920, "sub",
         [](const std::string& whole) {
             const int64_t sector = AfterLine(ToolLines("istat", whole, FlsAddress(whole, "sub")), "Sectors:");
             return sector > 0 ? sector * 512 : -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path dir = FreshFolder(std::string("cut-names-") + std::to_string(c.volume));
        const std::string whole = (dir / "whole.img").string();
        const std::string cut = (dir / "cut.img").string();
        ASSERT_EQ(testsupport::RunCommand("dd if=" + testsupport::ShellQuote(disk.disk.string()) + " of=" +
                                          testsupport::ShellQuote(whole) + " bs=512 skip=" +
                                          std::to_string(disk.starts[c.volume]) + " count=" +
                                          std::to_string(c.sectors) + " status=none")
                      .status,
                  0);
        const int64_t at = c.cut(whole);
        ASSERT_GT(at, 0) << "istat names no place to cut";
        fs::copy_file(whole, cut);
        fs::resize_file(cut, static_cast<uintmax_t>(at));
        const std::string folder = c.folder;
        const std::set<std::string> listed = FlsNames(whole, folder.empty() ? "" : FlsAddress(whole, folder));
        ASSERT_FALSE(listed.empty());
        const std::u16string path = u"\\" + Utf8ToWide(folder);
        for (const auto& [image, incomplete] : {std::pair{whole, false}, std::pair{cut, true}}) {
            SCOPED_TRACE(image);
            auto devices = devicetest::MakeManager();
            TStorageWithPartitions* device = devicetest::OpenByPath(*devices, image);
            ASSERT_NE(device, nullptr);
            TStorage* partition = devicetest::OpenVolume(*devices, *device, 0);
            ASSERT_NE(partition, nullptr);
            EXPECT_EQ(devices->FolderIncomplete(partition, path), incomplete);
            std::set<std::string> names;
            TFileRecord record;
            const int32_t h = devices->FindFirst(partition, path, record);
            for (bool more = h != -1; more; more = devices->FindNext(h, record))
                if (!IsDotEntry(record)) names.insert(devicetest::Utf8Name(record));
            if (h != -1) devices->FindClose(h);
            if (incomplete) EXPECT_LT(names.size(), listed.size());
            else EXPECT_EQ(names, listed);
        }
    }
}

// Folders whose index blocks were zeroed or torn (ntfs_damaged_index.sh):
// f80 lost all its blocks, f300 one of several. Each lists what its index
// root and its readable blocks hold (fls's names less those the damaged
// blocks held), says it could not be read whole, and its export counts it as
// failed instead of reporting every file recovered; read whole, it lists all.
TEST(ExportErrors, AFolderWithADamagedIndexBlockListsTheRestAndSaysSo) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "istat", "perl"}) REQUIRE_TOOL(tool);
    const fs::path dir = testsupport::BuildCachedFixture(
        fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/ntfs_damaged_index.sh", "ntfs-damaged-index", "",
        "the NTFS volume with damaged index blocks", "lost_f300");
    ASSERT_FALSE(dir.empty());
    const auto lines = [&dir](const std::string& name) {
        std::istringstream text(ReadText(dir / name));
        std::set<std::string> out;
        for (std::string line; std::getline(text, line);) out.insert(line);
        return out;
    };
    const struct {
        const char* image;
        std::string folder;
        bool damaged;
    } cases[] = {{"whole.img", "f80", false},  {"whole.img", "f300", false}, {"damaged.img", "f80", true},
                 {"damaged.img", "f300", true}, {"torn.img", "f80", false},   {"torn.img", "f300", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.folder);
        const std::set<std::string> all = lines("all_" + c.folder), lost = lines("lost_" + c.folder);
        std::set<std::string> kept;
        std::set_difference(all.begin(), all.end(), lost.begin(), lost.end(), std::inserter(kept, kept.end()));
        ASSERT_EQ(kept.size() + lost.size(), all.size()) << "the damaged blocks name files fls does not";
        auto devices = devicetest::MakeManager();
        TStorageWithPartitions* device = devicetest::OpenByPath(*devices, dir / c.image);
        ASSERT_NE(device, nullptr);
        TStorage* partition = devicetest::OpenVolume(*devices, *device, 0);
        ASSERT_NE(partition, nullptr);
        const std::u16string path = u"\\" + Utf8ToWide(c.folder);
        std::set<std::string> names;
        TFileRecord record;
        const int32_t h = devices->FindFirst(partition, path, record);
        for (bool more = h != -1; more; more = devices->FindNext(h, record))
            if (!IsDotEntry(record)) names.insert(devicetest::Utf8Name(record));
        if (h != -1) devices->FindClose(h);
        EXPECT_EQ(names, c.damaged ? kept : all);
        EXPECT_EQ(devices->FolderIncomplete(partition, path), c.damaged);
        const std::vector<TFileRecord> list{RootRecords(*devices, partition).at(c.folder)};
        const fs::path target = FreshFolder("damaged-index-" + c.folder);
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        TExportFile* exporter = RunExport(manager, *devices, list, target);
        EXPECT_EQ(exporter->FilesExported, names.size());
        EXPECT_EQ(exporter->ItemsFailed, c.damaged ? 1u : 0u);
        EXPECT_EQ(exporter->FoldersUnread, c.damaged ? std::vector<std::u16string>{Utf8ToWide(c.folder)}
                                                     : std::vector<std::u16string>{});
    }
}

TEST(ExportErrors, RetryGoesOnInTheNewFolderForLaterItemsToo) {
    auto devices = devicetest::MakeManager();
    const fs::path first = FreshFolder("retry-first");
    const fs::path second = FreshFolder("retry-second");
    ErrorLog errors;
    errors.answers = {kExportRetry};
    errors.newFolder = second.string();
    TableExport exporter(errors.Callback(), nullptr, *devices);
    ASSERT_EQ(exporter.Open({first.string(), true, true}), 0);
    // Not there at first (error 24 for a non-empty file); the retry finds it.
    const TFileRecord missing = MemoryRecord(u"late.txt", 5);
    int calls = 0;
    exporter.OnError = [&](int32_t code, const std::u16string& n, int32_t b, const std::string& m, std::string& f) {
        if (++calls == 1) exporter.sources[u"late.txt"] = {"later"};
        return errors.Callback()(code, n, b, m, f);
    };
    EXPECT_EQ(exporter.ExportItem(missing), 0);
    EXPECT_EQ(errors.asked.at(0).first, kExportNoData);
    exporter.sources[u"next.txt"] = {"next"};
    EXPECT_EQ(exporter.ExportItem(MemoryRecord(u"next.txt", 4)), 0);
    EXPECT_EQ(ReadText(second / "late.txt"), "later");
    EXPECT_EQ(ReadText(second / "next.txt"), "next");
    EXPECT_TRUE(fs::is_empty(first));
    EXPECT_EQ(exporter.FilesExported, 2u);
}

TEST(ExportErrors, FullTargetRefusesBeforeWritingAnything) {
    auto devices = devicetest::MakeManager();
    const fs::path target = FreshFolder("full-hook");
    ErrorLog errors;
    TableExport exporter(errors.Callback(), nullptr, *devices);
    ASSERT_EQ(exporter.Open({target.string(), true, true}), 0);
    exporter.sources[u"big.bin"] = {std::string(10000, 'b')};
    exporter.freeSpace = 5000;
    EXPECT_EQ(exporter.ExportItem(MemoryRecord(u"big.bin", 10000)), kExportDiskFull);
    EXPECT_EQ(errors.asked.at(0).first, kExportDiskFull);
    EXPECT_TRUE(fs::is_empty(target));
}

// docs of the export disk's ext4 volume exported into a new tmpfs mounted
// with the options; check sees the target before it is unmounted.
void ExportDocsToTmpfs(const char* name, const char* options,
                       const std::function<void(const fs::path&, const ErrorLog&, const TExportFile&)>& check) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const fs::path target = FreshFolder(name);
    ASSERT_EQ(mount("tmpfs", target.c_str(), "tmpfs", 0, options), 0) << strerror(errno);
    {
        OpenedVolume v = OpenExportVolume(disk, kExt);
        ASSERT_NE(v.partition, nullptr);
        const std::vector<TFileRecord> list{RootRecords(*v.manager, v.partition).at("docs")};
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        const TExportFile* exporter = RunExport(manager, *v.manager, list, target);
        check(target, errors, *exporter);
    }
    umount(target.c_str());
}

TEST(ExportErrors, FullTmpfsRefusesBeforeWritingAnything) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ExportDocsToTmpfs("full-tmpfs", "size=1m",
                      [](const fs::path& target, const ErrorLog& errors, const TExportFile& exporter) {
        ASSERT_EQ(errors.asked.size(), 1u);
        EXPECT_EQ(errors.asked[0], std::make_pair(kExportDiskFull, std::string("docs\\big.bin")));
        EXPECT_FALSE(fs::exists(target / "docs/big.bin"));
        EXPECT_TRUE(fs::exists(target / "docs/deep/leaf.txt"));
        EXPECT_EQ(exporter.FilesExported, 2u);
    });
}

// A target that fills up in the middle of a file (a tmpfs of 1 MiB, whose
// free space the export is told is plenty): while the question waits, what
// was written stands only under the partial name, as it would after a kill.
// Skip keeps it so; Retry into a roomy folder writes the whole file under
// its own name and leaves no partial one.
TEST(ExportErrors, AFullTargetMarksTheFileBeforeAsking) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    auto devices = devicetest::MakeManager();
    const std::string data(2000000, 'f');
    for (const uint8_t answer : {kExportSkip, kExportRetry}) {
        SCOPED_TRACE(answer == kExportSkip ? "skip" : "retry");
        const fs::path full = FreshFolder(answer == kExportSkip ? "full-skip" : "full-retry");
        const fs::path roomy = FreshFolder("full-roomy");
        ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
        {
            ErrorLog errors;
            errors.answers = {answer};
            errors.newFolder = roomy.string() + "/";
            std::set<std::string> standing;
            errors.whileAsked = [&] {
                for (const auto& entry : fs::directory_iterator(full)) standing.insert(entry.path().filename());
            };
            TableExport exporter(errors.Callback(), nullptr, *devices);
            ASSERT_EQ(exporter.Open({full.string(), true, true}), 0);
            exporter.sources[u"f.bin"] = {data};
            EXPECT_EQ(exporter.ExportItem(MemoryRecord(u"f.bin", data.size())), answer == kExportSkip ? ENOSPC : 0);
            ASSERT_EQ(errors.asked, (std::vector<std::pair<int32_t, std::string>>{{ENOSPC, "f.bin"}}));
            EXPECT_EQ(standing, std::set<std::string>{"f.bin.partial"});
            if (answer == kExportSkip) {
                EXPECT_EQ(EntriesIn(full), 1u);
                EXPECT_TRUE(fs::exists(full / "f.bin.partial"));
                EXPECT_EQ(exporter.ItemsFailed, 1u);
            } else {
                EXPECT_EQ(EntriesIn(full), 0u);
                EXPECT_TRUE(ReadText(roomy / "f.bin") == data);
                EXPECT_EQ(exporter.FilesExported, 1u);
            }
        }
        umount(full.c_str());
    }
}

TEST(ExportErrors, CancelMidCopyLeavesNoFileAndCountsNothing) {
    auto devices = devicetest::MakeManager();
    const fs::path target = FreshFolder("cancel");
    TableExport exporter(nullptr, [](int32_t, const std::string&, int32_t) { return false; }, *devices);
    ASSERT_EQ(exporter.Open({target.string(), true, true}), 0);
    exporter.sources[u"big.bin"] = {std::string(2000000, 'c')};
    EXPECT_EQ(exporter.ExportItem(MemoryRecord(u"big.bin", 2000000)), kExportCancelled);
    EXPECT_TRUE(exporter.IsStopped());
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(exporter.FilesExported, 0u);
}

// A folder's files are written behind the walk. A target that runs out of
// inodes (which the free-space check does not see) fails them in the
// writers: each one is copied again by the walk and asked about, and what
// stays is whole and equal to debugfs's copy.
TEST(ExportWriters, FilesTheWritersCannotMakeAreAskedAbout) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const auto expected = ReadHostTree(disk.dir / "ref/ext");
    // The root, docs and two more.
    ExportDocsToTmpfs("inodes-tmpfs", "size=16m,nr_inodes=4",
                      [&](const fs::path& target, const ErrorLog& errors, const TExportFile& exporter) {
        const auto got = ReadHostTree(target);
        size_t files = 0;
        for (const auto& [path, entry] : got) {
            ASSERT_TRUE(expected.count(path)) << path;
            EXPECT_EQ(entry, expected.at(path)) << path;
            if (entry.data != "<dir>") ++files;
        }
        EXPECT_EQ(got.size(), 3u);  // docs and two more
        ASSERT_FALSE(errors.asked.empty());
        for (const auto& [code, name] : errors.asked) EXPECT_EQ(code, ENOSPC) << name;
        EXPECT_EQ(exporter.FilesExported, files);
        EXPECT_EQ(exporter.ItemsFailed, errors.asked.size());
    });
}

// A cancel while the writers still hold files: nothing is left under a
// file's own name that is not the whole file.
TEST(ExportWriters, CancelLeavesOnlyWholeFiles) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const auto expected = ReadHostTree(disk.dir / "ref/ext");
    for (int stopAt : {1, 2, 3}) {
        SCOPED_TRACE(stopAt);
        OpenedVolume v = OpenExportVolume(disk, kExt);
        ASSERT_NE(v.partition, nullptr);
        const std::vector<TFileRecord> list{RootRecords(*v.manager, v.partition).at("docs")};
        const fs::path target = FreshFolder("cancel-behind-" + std::to_string(stopAt));
        int reports = 0;
        TExportManager manager(nullptr, [&](int32_t, const std::string&, int32_t) { return ++reports < stopAt; });
        TExportFile* exporter = RunExport(manager, *v.manager, list, target);
        EXPECT_TRUE(exporter->IsStopped());
        size_t files = 0;
        for (const auto& [path, entry] : ReadHostTree(target)) {
            ASSERT_TRUE(expected.count(path)) << path;
            EXPECT_EQ(entry, expected.at(path)) << path;
            if (entry.data != "<dir>") ++files;
        }
        EXPECT_EQ(exporter->FilesExported, files);
    }
}

// "many" is handed to the writers behind the walk; the files past the first
// 3,000 wait, so the writers still hold the rest when a file of its own
// (missing.txt, whose data do not open) asks its error question. They are
// fewer than the writers take ahead of the walk (one 4 KiB buffer a file,
// the walk waits for room past 2,048 and goes on below 1,024), so the walk
// gets there however the threads are scheduled. Nothing more is begun once
// the question is open, and Cancel drops what they held: the count of files
// saved is what stands on the disk, each equal to what mke2fs was given.
class MissingFileExport : public SlowTargetExport {
public:
    using SlowTargetExport::SlowTargetExport;
    // The writers that have ended what they were writing and wait at the
    // hold of an open question.
    int WritersHeld() const { return hold_.Waiting(); }

protected:
    std::unique_ptr<TBlockFileStreamStorage> OpenData(const TFileRecord& record) override {
        return RecordName(record) == u"missing.txt" ? nullptr : SlowTargetExport::OpenData(record);
    }
};

TEST(ExportWriters, AnErrorQuestionHoldsTheWritersAndCancelDropsTheirFiles) {
    constexpr size_t kWrittenFreely = kManyFiles - 1000;
    fs::path source;
    OpenedVolume v = OpenManyFiles(source);
    ASSERT_NE(v.partition, nullptr);
    const auto expected = ReadHostTree(source);
    const fs::path target = FreshFolder("question-cancel");
    size_t onDisk = 0, begun = 0;
    std::vector<int32_t> asked;
    MissingFileExport* exporter = nullptr;
    TExportManager manager(
        [&](int32_t code, const std::u16string&, int32_t, const std::string&, std::string&) {
            // Asked on the walk's thread, as the window's question is. The
            // writer of "many" ends the file it is making, then waits.
            asked.push_back(code);
            exporter->LetGo();
            EXPECT_TRUE(testsupport::WaitUntil([&] { return exporter->WritersHeld() > 0; }));
            begun = exporter->Made();
            onDisk = EntriesIn(target / "many");
            return kExportCancel;
        },
        nullptr);
    TDeviceManager& devices = *v.manager;
    manager.SetExportClass([&](TExportError e, TExportProgress p) {
        auto made = std::make_unique<MissingFileExport>(std::move(e), std::move(p), devices);
        made->holdAfter = kWrittenFreely;
        exporter = made.get();
        return made;
    });
    ASSERT_TRUE(manager.Open({target.string(), true, true}));
    const std::vector<TFileRecord> list{RootRecords(devices, v.partition).at("many"), MemoryRecord(u"missing.txt", 5)};
    const std::vector<TChosenItem> chosen = ChosenAtRoot(list);
    manager.SetList(&chosen, 0);
    manager.Run();
    EXPECT_EQ(asked, std::vector<int32_t>{kExportNoData});
    EXPECT_LE(onDisk, kWrittenFreely + 1) << "the writers went past the files held for the question";
    EXPECT_EQ(exporter->Made(), begun) << "files were begun while the question was open, or after Cancel";
    const auto got = ReadHostTree(target / "many");
    EXPECT_EQ(got.size(), onDisk) << "Cancel let the writers go on with what they held";
    for (const auto& [name, entry] : got) {
        ASSERT_TRUE(expected.count(name)) << name;
        EXPECT_EQ(entry, expected.at(name)) << name;
    }
    EXPECT_EQ(exporter->FilesExported, got.size());
    EXPECT_EQ(exporter->ItemsFailed, 1u);
}

// An export whose test sees the walk wait at the hold of an open question.
class HeldWalkExport : public TExportFile {
public:
    using TExportFile::TExportFile;
    bool WalkHeld() const { return hold_.Waiting() > 0; }
};

// The question opens (the writers are held) while hello.txt is being copied
// by the walk itself: docs, a folder with an empty file and a folder in it,
// reports no progress before it is made, yet nothing more appears while the
// question is open. Cancel of the question goes on to what debugfs takes
// out; OK leaves hello.txt alone, counted.
TEST(ExportWriters, NothingMoreIsMadeWhileAQuestionHoldsTheRun) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const auto expected = ReadHostTree(disk.dir / "ref/ext");
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        OpenedVolume v = OpenExportVolume(disk, kExt);
        ASSERT_NE(v.partition, nullptr);
        const auto root = RootRecords(*v.manager, v.partition);
        const std::vector<TFileRecord> list{root.at("hello.txt"), root.at("docs")};
        const fs::path target = FreshFolder(ok ? "held-ok" : "held-cancel");
        TExportManager* asking = nullptr;
        std::atomic<bool> held{false};
        TExportManager manager(nullptr, [&](int32_t, const std::string&, int32_t) {
            if (!held.exchange(true)) asking->HoldWriters();
            return true;
        });
        asking = &manager;
        TDeviceManager& devices = *v.manager;
        HeldWalkExport* exporter = nullptr;
        manager.SetExportClass([&devices, &exporter](TExportError e, TExportProgress p) {
            auto made = std::make_unique<HeldWalkExport>(std::move(e), std::move(p), devices);
            exporter = made.get();
            return made;
        });
        ASSERT_TRUE(manager.Open({target.string(), true, true}));
        const std::vector<TChosenItem> chosen = ChosenAtRoot(list);
    manager.SetList(&chosen, 0);
        std::thread run([&] { manager.Run(); });
        EXPECT_TRUE(testsupport::WaitUntil([&] { return held.load(); }));
        // The walk ends hello.txt and waits before docs; nothing may appear
        // while it waits.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return exporter->WalkHeld(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto whileOpen = ReadHostTree(target);
        if (ok) manager.SetStopped(true);
        manager.ReleaseWriters();
        run.join();
        EXPECT_EQ(whileOpen, (std::map<std::string, HostEntry>{{"hello.txt", expected.at("hello.txt")}}));
        const auto got = ReadHostTree(target);
        if (ok) {
            EXPECT_EQ(got, whileOpen);
            EXPECT_EQ(manager.Exporter()->FilesExported, 1u);
        } else {
            EXPECT_EQ(got, expected);
        }
    }
}

// A destination whose file system refuses the rename that never replaces
// (ntfs-3g, sshfs and other FUSE file systems of an older protocol answer
// EINVAL; strace answers so here for every renameat2, and in one run EPERM
// for every link too): every file of the ext4 volume mke2fs made still gets
// its own name, equal by cmp to what debugfs takes out, nothing is asked, the
// counts are true, and a file of the user's that stood under one of the
// names is kept as it was beside a numbered copy.
TEST(ExportNames, EveryFileGetsItsNameWhereTheNoReplaceRenameIsRefused) {
    REQUIRE_TOOL("strace");
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const fs::path reference = disk.dir / "ref/ext";
    struct Case {
        const char* name;
        const char* options;
        std::vector<const char*> injected;  // calls strace must have answered so
    };
    const Case cases[] = {
        {"the flag is known", "-e trace=none", {}},
        {"the flag is refused", "-e trace=renameat2 -e inject=renameat2:error=EINVAL", {"renameat2"}},
        {"the flag and links are refused",
         "-e trace=renameat2,linkat -e inject=renameat2:error=EINVAL -e inject=linkat:error=EPERM",
         {"renameat2", "linkat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = FreshFolder("no-replace-refused");
        testsupport::WriteTextFile(target.parent_path() / "users.txt", "the user's own file\n");
        fs::copy_file(target.parent_path() / "users.txt", target / "hello.txt");
        const fs::path trace = target.parent_path() / "no-replace-refused.trace";
        const std::optional<std::string> said = testsupport::RunTraced(
            [&] {
                OpenedVolume v = OpenExportVolume(disk, kExt);
                if (v.partition == nullptr) return std::string("no volume");
                const auto root = RootRecords(*v.manager, v.partition);
                const std::vector<TFileRecord> list{root.at("hello.txt"), root.at("docs")};
                ErrorLog errors;
                TExportManager manager(errors.Callback(), nullptr);
                TExportFile* exporter = RunExport(manager, *v.manager, list, target);
                return std::to_string(exporter->FilesExported) + " " + std::to_string(exporter->FoldersExported) +
                       " " + std::to_string(exporter->ItemsFailed) + " " + std::to_string(errors.asked.size());
            },
            std::string("-f ") + c.options + " -o " + testsupport::ShellQuote(trace.string()));
        ASSERT_TRUE(said.has_value());
        // Files, folders, failed, questions: as for any destination.
        EXPECT_EQ(*said, "4 2 0 0");
        const std::string calls = ReadText(trace);
        for (const char* call : c.injected)
            EXPECT_NE(calls.find(std::string(call) + "("), std::string::npos) << call << " was never made";
        EXPECT_EQ(calls.find("(INJECTED)") != std::string::npos, !c.injected.empty());
        const auto compare = [](const std::string& tool, const fs::path& a, const fs::path& b) {
            return testsupport::RunCommand(tool + " " + testsupport::ShellQuote(a.string()) + " " +
                                           testsupport::ShellQuote(b.string()));
        };
        EXPECT_EQ(compare("cmp", target / "hello.txt", target.parent_path() / "users.txt").status, 0);
        EXPECT_EQ(compare("cmp", target / "hello[1].txt", reference / "hello.txt").status, 0);
        std::error_code renamed;
        fs::rename(target / "hello[1].txt", target / "hello.txt", renamed);
        const auto compared = compare("diff -r", reference, target);
        EXPECT_EQ(compared.status, 0) << compared.output;
    }
}

TEST(ExportNames, FlatCollisionsAreNumberedAndAvoidFolders) {
    auto devices = devicetest::MakeManager();
    const fs::path target = FreshFolder("flat");
    fs::create_directory(target / "dup[2].txt");
    TableExport exporter(nullptr, nullptr, *devices);
    ASSERT_EQ(exporter.Open({target.string(), false, true}), 0);
    const char* contents[] = {"one", "two", "three"};
    const std::u16string folders[] = {u"", u"a", u"b\\c"};
    for (int i = 0; i < 3; ++i) {
        exporter.sources[u"dup.txt"] = {contents[i]};
        EXPECT_EQ(exporter.ExportItem({MemoryRecord(u"dup.txt", std::strlen(contents[i])), folders[i], {}}), 0);
    }
    EXPECT_EQ(ReadText(target / "dup.txt"), "one");
    EXPECT_EQ(ReadText(target / "dup[1].txt"), "two");
    EXPECT_EQ(ReadText(target / "dup[3].txt"), "three");
    EXPECT_TRUE(fs::is_directory(target / "dup[2].txt"));
}

std::string Times(const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
}

std::u16string Times(const std::u16string& text, size_t n) { return Utf8ToWide(Times(WideToUtf8(text), n)); }

// Bytes as a failure shows them: their length and a hash.
std::string Digest(const std::string& data) {
    return std::to_string(data.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(data));
}

TEST(ExportNames, NumberedFormsAndSafeComponents) {
    EXPECT_EQ(NumberedName("name.ext", 1), "name[1].ext");
    EXPECT_EQ(NumberedName("a.tar.gz", 2), "a.tar[2].gz");
    EXPECT_EQ(NumberedName("noext", 3), "noext[3]");
    EXPECT_EQ(NumberedName(".hidden", 1), ".hidden[1]");
    EXPECT_EQ(SafeExportName(u""), "_");
    EXPECT_EQ(SafeExportName(u"\u00e9t\u00e9 \u65e5\u672c"), "\u00e9t\u00e9 \u65e5\u672c");
    EXPECT_EQ(SafeExportPath(u"a\\\\..\\b"), (std::vector<std::string>{"a", "__", "b"}));
    // A host folder entry holds 255 bytes: the stem is cut after a whole
    // character, and a number or an ending comes before the cut, not past it.
    const std::string kanji = "\u9577";  // three bytes in UTF-8
    EXPECT_EQ(SafeExportName(Times(u"\u9577", 120) + u".txt"), Times(kanji, 83) + ".txt");
    EXPECT_EQ(SafeExportName(Times(u"\u00e9", 200)), Times("\u00e9", 127));
    EXPECT_EQ(SafeExportPath(Times(u"a", 300) + u"\\f"), (std::vector<std::string>{Times("a", 255), "f"}));
    EXPECT_EQ(NumberedName(Times(kanji, 83) + ".txt", 1), Times(kanji, 82) + "[1].txt");
    EXPECT_EQ(NumberedName(Times("x", 249) + ".txt", 10), Times("x", 247) + "[10].txt");
    EXPECT_EQ(WithEnding(Times(kanji, 83) + ".txt", ".partial"), Times(kanji, 81) + ".txt.partial");
}

// Names a Linux folder entry cannot hold (CJK names of 120 characters and of
// 255 UTF-16 units, a folder of 300 bytes, a named stream beside a long
// name) or holds only until they are numbered (two 253-byte names that
// become one on the host): the whole root of an NTFS volume comes out
// without a question, every file and stream with the bytes icat reads of
// it, under names of at most 255 bytes that keep their extensions, and
// nothing is left under a partial name.
TEST(ExportNames, NamesPastWhatTheHostHoldsAreCutKeepingTheirExtensions) {
    const fs::path fixture = BuildLongNamesNtfs();
    ASSERT_FALSE(fixture.empty());
    OpenedVolume v = OpenImageVolume(fixture / "nt.img");
    ASSERT_NE(v.partition, nullptr);
    // The volume's reader gives ':' and '?' as '_': two entries of one name.
    const std::vector<TFileRecord> list = RootEntries(*v.manager, v.partition);
    const fs::path target = FreshFolder("long-names");
    ErrorLog errors;
    TExportManager manager(errors.Callback(), nullptr);
    TExportFile* exporter = RunExport(manager, *v.manager, list, target);
    EXPECT_TRUE(errors.asked.empty()) << errors.asked.front().second << " " << errors.asked.front().first;
    EXPECT_EQ(exporter->ItemsFailed, 0u);

    std::set<std::string> names;
    std::multiset<std::string> contents;
    for (const auto& [path, entry] : ReadHostTree(target)) {
        for (const auto& part : fs::path(path)) {
            EXPECT_LE(part.string().size(), 255u) << path;
            EXPECT_FALSE(part.string().ends_with(kPartialSuffix)) << path;
        }
        if (path.starts_with("$")) continue;  // the volume's own files
        names.insert(path);
        if (entry.data != "<dir>") contents.insert(Digest(entry.data));
    }
    const std::string kanji = "\u9577", ab = Times("a", 120) + "_" + Times("b", 127), folder = Times("\u593e", 85);
    EXPECT_EQ(names, (std::set<std::string>{"hello.txt", Times(kanji, 83) + ".txt", Times(kanji, 82) + "[1].txt",
                                            Times(kanji, 82) + ".txt_info", ab + "b.txt", ab + "[1].txt", folder,
                                            folder + "/inner.bin"}));
    std::multiset<std::string> read;
    for (const auto& file : fs::directory_iterator(fixture / "icat")) read.insert(Digest(ReadText(file.path())));
    EXPECT_EQ(contents, read) << "every file and stream, with the bytes icat reads of it";
}

// An export whose writers fail (EIO) the first file they make in a folder
// "part_1": the walk makes it again itself, after it has given that name's
// next folder a place.
class WriterFailsInPart1 : public TExportFile {
public:
    using TExportFile::TExportFile;
    bool Failed() const { return failed_; }

protected:
    int32_t CreateTargetFile(const TFolderFd& folder, const std::string& name, int& fd,
                             std::string& created) override {
        if (std::this_thread::get_id() != walk_ && !failed_) {
            std::error_code error;
            const fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.Get()), error);
            if (at.filename() == "part_1" && !failed_.exchange(true)) return EIO;
        }
        return TExportFile::CreateTargetFile(folder, name, fd, created);
    }

private:
    const std::thread::id walk_ = std::this_thread::get_id();
    std::atomic<bool> failed_{false};
};

// Root folders that meet on the host under one name (270-byte names cut to
// the same 255 bytes, names that differ only by ':' and '?'), exported whole
// with the writers at work: each keeps a folder of its own holding its own
// file, the one the walk meets second numbered as a file would be. A folder
// the destination held before the export is used as it is. What the wizard
// counts is what the destination holds.
// A file chosen in its folder, then that folder whole (a recovery list
// holding both): the file's folder path names the same folder, which is
// made once.
TEST(ExportNames, AFolderChosenAfterAFileOfItIsTheSameFolder) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    const TFileRecord docs = RootRecords(*v.manager, v.partition).at("docs");
    TFileRecord child, file{};
    const int32_t h = v.manager->FindFirstIn(v.partition, docs, nullptr, child);
    ASSERT_NE(h, -1);
    do {
        if (!(child.Attributes & kAttrDirectory)) file = child;
    } while (v.manager->FindNext(h, child));
    v.manager->FindClose(h);
    ASSERT_FALSE(RecordName(file).empty());
    const fs::path target = FreshFolder("file-then-folder");
    ErrorLog errors;
    TExportManager manager(errors.Callback(), nullptr);
    const TExportFile* exporter = RunChosen(manager, *v.manager, {{file, u"\\docs", {}}, {docs, u"\\", {}}}, target);
    EXPECT_TRUE(errors.asked.empty());
    EXPECT_FALSE(fs::exists(target / "docs[1]"));
    const auto got = ReadHostTree(target);
    EXPECT_EQ(exporter->FoldersExported,
              std::count_if(got.begin(), got.end(), [](const auto& e) { return e.second.data == "<dir>"; }));
    for (const auto& [path, entry] : ReadHostTree(disk.dir / "ref/ext/docs"))
        EXPECT_EQ(got.at("docs/" + path), entry) << path;
}

TEST(ExportNames, SourceFoldersThatMeetOnTheHostKeepFoldersOfTheirOwn) {
    const fs::path fixture = BuildMeetingFoldersNtfs();
    ASSERT_FALSE(fixture.empty());
    std::map<int64_t, std::string> labels;  // by MFT record, as fls lists them
    std::ifstream ids(fixture / "ids");
    std::string label;
    for (int64_t id = 0; ids >> label >> id;) labels[id] = label;
    ASSERT_EQ(labels.size(), 4u);
    OpenedVolume v = OpenImageVolume(fixture / "nt.img");
    ASSERT_NE(v.partition, nullptr);
    const std::vector<TFileRecord> list = RootEntries(*v.manager, v.partition);
    // Host folder -> label: of two that meet, the one the walk (the volume's
    // order) meets first keeps the name, every run.
    const std::string kanji = "\u593e";
    std::map<std::string, std::string> expected;
    std::map<bool, int> met;
    for (const TFileRecord& r : list) {
        if (!labels.count(r.Id)) continue;
        const bool cut = labels.at(r.Id).starts_with("long");
        const bool second = met[cut]++ > 0;
        expected[cut ? (second ? Times(kanji, 84) + "[1]" : Times(kanji, 85)) : (second ? "part_1[1]" : "part_1")] =
            labels.at(r.Id);
    }
    ASSERT_EQ(expected.size(), 4u);

    struct Case {
        const char* what;
        bool folderBefore;  // "part_1" with kept.txt in the destination
        bool writerFails;
    };
    for (const Case& c : {Case{"into an empty folder", false, false}, Case{"beside a folder made before", true, false},
                          Case{"a writer's file made again by the walk", false, true}}) {
        SCOPED_TRACE(c.what);
        const fs::path target = FreshFolder("meeting-folders");
        if (c.folderBefore) {
            fs::create_directory(target / "part_1");
            std::ofstream(target / "part_1/kept.txt") << "kept";
        }
        ErrorLog errors;
        TExportManager manager(errors.Callback(), nullptr);
        manager.SetExportClass([&](TExportError e, TExportProgress p) -> std::unique_ptr<TExportStream> {
            if (c.writerFails) return std::make_unique<WriterFailsInPart1>(std::move(e), std::move(p), *v.manager);
            return std::make_unique<TExportFile>(std::move(e), std::move(p), *v.manager);
        });
        ASSERT_TRUE(manager.Open({target.string(), true, true}));
        const std::vector<TChosenItem> chosen = ChosenAtRoot(list);
    manager.SetList(&chosen, 0);
        manager.Run();
        const TExportStream& exporter = *manager.Exporter();
        EXPECT_TRUE(errors.asked.empty()) << errors.asked.front().second << " " << errors.asked.front().first;
        EXPECT_EQ(exporter.ItemsFailed, 0u);

        // A named stream's side file ("name_stream" beside "name") counts
        // with its file.
        uint64_t files = 0, folders = 0;
        const auto tree = ReadHostTree(target);
        for (const auto& [path, entry] : tree) {
            for (const auto& part : fs::path(path)) EXPECT_LE(part.string().size(), 255u) << path;
            const auto underscore = path.rfind('_');
            const bool side = underscore != std::string::npos && path.find('/', underscore) == std::string::npos &&
                              tree.count(path.substr(0, underscore)) && entry.data != "<dir>";
            if (!side) ++(entry.data == "<dir>" ? folders : files);
        }
        for (const auto& [folder, label] : expected) {
            ASSERT_TRUE(tree.count(folder + "/in1.bin")) << folder << " (" << label << ")";
            EXPECT_EQ(Digest(tree.at(folder + "/in1.bin").data), Digest(ReadText(fixture / "icat" / label)))
                << folder << " holds the file of " << label;
            EXPECT_FALSE(tree.count(folder + "/in1[1].bin")) << folder;
        }
        if (c.folderBefore) {
            EXPECT_EQ(tree.at("part_1/kept.txt").data, "kept");
        }
        if (c.writerFails) {
            EXPECT_TRUE(static_cast<const WriterFailsInPart1&>(exporter).Failed());
        }
        EXPECT_EQ(exporter.FoldersExported, folders);
        EXPECT_EQ(exporter.FilesExported, files - (c.folderBefore ? 1 : 0));
    }

    // The files alone, by their tree paths ("folder\\in1.bin", as the
    // wizard hands over what is chosen inside a folder): the long folders'
    // paths differ, and the folders they name are kept apart the same way.
    // (The other two give one path, "part_1\\in1.bin", for both.)
    std::vector<TChosenItem> inner;
    for (const TFileRecord& r : list) {
        if (!labels.count(r.Id) || !labels.at(r.Id).starts_with("long")) continue;
        TFileRecord child;
        const int32_t h = v.manager->FindFirstIn(v.partition, r, nullptr, child);
        ASSERT_NE(h, -1);
        do {
            if (RecordName(child) == u"in1.bin") inner.push_back({child, RecordName(r), {}});
        } while (v.manager->FindNext(h, child));
        v.manager->FindClose(h);
    }
    const fs::path target = FreshFolder("meeting-folders-paths");
    ErrorLog errors;
    TExportManager manager(errors.Callback(), nullptr);
    EXPECT_EQ(RunChosen(manager, *v.manager, inner, target)->FilesExported, 2u);
    EXPECT_TRUE(errors.asked.empty());
    const auto tree = ReadHostTree(target);
    EXPECT_EQ(tree.size(), 4u);
    for (const auto& [folder, label] : expected) {
        if (!label.starts_with("long")) continue;
        ASSERT_TRUE(tree.count(folder + "/in1.bin")) << folder << " (" << label << ")";
        EXPECT_EQ(Digest(tree.at(folder + "/in1.bin").data), Digest(ReadText(fixture / "icat" / label))) << folder;
    }
}

TEST(ExportDrag, WritesOnlyInsideItsPrivateFolder) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    const auto root = RootRecords(*v.manager, v.partition);
    const fs::path temp = FreshFolder("drag-temp");
    setenv("TMPDIR", temp.c_str(), 1);
    std::string folder;
    const auto written = RenderDraggedRecords(*v.manager, {root.at("hello.txt"), root.at("docs")}, folder);
    unsetenv("TMPDIR");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fs::path(folder).parent_path(), temp);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(written, (std::vector<std::string>{folder + "/hello.txt", folder + "/docs"}));
    EXPECT_EQ(ReadHostTree(folder), ReadHostTree(disk.dir / "ref/ext"));
    size_t entries = 0;
    for (auto it = fs::directory_iterator(temp); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 1u);
    RemoveDragFolders();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
