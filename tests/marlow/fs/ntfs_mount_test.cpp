// Finding the volume: boot sector, its backup, the MFT mirror in the middle;
// geometry the reader refuses; the label without a reader; reads that fail;
// free space.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "marlow/base/fs_text.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ntfstest;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Contents of a file by MFT record number as The Sleuth Kit reads them, a reference that shares no
// code with the reader under test. The tool parses the volume itself, so call it while the image
// is still intact.
std::string IcatOf(const fs::path& image, int64_t id) {
    return Tool("icat " + ShellQuote(image.string()) + " " + std::to_string(id));
}

TEST(NtfsMount, DamagedBootSectorsFallBackToBackupThenMirror) {
    const fs::path shared = SharedVolume(false);
    ASSERT_FALSE(shared.empty());
    testsupport::ScratchDir dir;
    const fs::path image = CopyOf(shared, dir.path());
    // Both this and the record offset come from tools that need a readable boot sector, so they
    // are taken before the first patch.
    const std::string expected = IcatOf(image, 76);  // docs/random.bin
    const uint64_t record0 = RecordOffset(image, 0);
    struct Step {
        const char* name;
        uint64_t offset;
        const char* logLine;
    };
    const uint64_t size = fs::file_size(image);
    // The steps add up on one image: the second runs with the first sector still zeroed, so both
    // boot sectors are gone and the mount has to find the MFT by itself. The backup is the
    // volume's last sector, hence size - 512.
    for (const Step& step : {Step{"primary zeroed", 0, "Loading backup Boot sector"},
                             Step{"backup zeroed too", size - 512, "Calculating direct mft position"}}) {
        SCOPED_TRACE(step.name);
        Patch(image, step.offset, std::vector<uint8_t>(512, 0));
        FileStorage storage(image);
        // Capturing starts before the mount, since the fallback messages are logged during it.
        LogCapture log;
        auto reader = ntfstest::Mount(storage, false);
        ASSERT_TRUE(reader);
        EXPECT_TRUE(log.Contains(step.logLine));
        // The cluster size has to come out right even in the second step, where no boot sector is
        // left to state it; a wrong one would misplace every run.
        EXPECT_EQ(reader->ClusterSize, 4096u);
        const auto all = ListAll(*reader);
        EXPECT_EQ(all.at("docs/random.bin").id, 76);
        EXPECT_TRUE(ReadRecord(all.at("docs/random.bin").record) == expected);
    }
    // Without the mirror as well nothing is left: no mount.
    EditRecordAt(image, record0, [](std::vector<uint8_t>& r) { std::memcpy(r.data(), "BAAD", 4); });
    // 24 MiB are 6,144 clusters of 4 KiB, and the mirror starts in cluster 3071, just below the
    // middle, at byte 12,578,816. Zeroing one cluster wipes four records of 1 KiB, the first of
    // them the copy of record 0.
    const uint64_t mirror = 3071ull * 4096;
    Patch(image, mirror, std::vector<uint8_t>(4096, 0));
    FileStorage storage(image);
    LogCapture log;
    TNTFS_Reader reader(&storage);
    EXPECT_FALSE(reader.Mount());
    EXPECT_TRUE(log.Contains("File MFT is damaged"));
}

TEST(NtfsMount, OddSectorsPerClusterKeepsTheDefault) {
    const fs::path shared = SharedVolume(false);
    ASSERT_FALSE(shared.empty());
    testsupport::ScratchDir dir;
    const fs::path image = CopyOf(shared, dir.path());
    // Byte 13 of the boot sector holds the sectors per cluster. 3 is not a power of two, so it
    // cannot be a valid value.
    Patch(image, 13, {3});
    FileStorage storage(image);
    LogCapture log;
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);  // the default of 8 sectors is this volume's
    EXPECT_TRUE(log.Contains("Errors in boot record"));
    // Mounting alone would not prove the geometry; reading a file by path needs the right cluster
    // size to find the MFT and the folders.
    EXPECT_EQ(ReadWhole(*reader, "hello.txt"), "hello, volume\n");
}

// 4 KiB records (mkntfs -s 4096, as on disks of 4 KiB sectors) are read; a
// size past them is refused, and the caller learns why.
TEST(NtfsMount, FourKibibyteRecordsReadLargerOnesRefusedWithAReason) {
    const fs::path image = BuildVolume("sector4096", "-s 4096", "16M", "printf x > f\n");
    ASSERT_FALSE(image.empty());
    const std::string info = Tool("ntfsinfo -m " + ShellQuote(image.string()) + " 2>/dev/null");
    // Guards the premise: had mkntfs made 1 KiB records, the read below would pass without testing
    // anything.
    ASSERT_TRUE(std::regex_search(info, std::regex(R"(MFT Record Size: 4096)"))) << info;
    {
        FileStorage storage(image);
        auto reader = ntfstest::Mount(storage, false);
        ASSERT_TRUE(reader);
        EXPECT_EQ(ReadWhole(*reader, "f"), "x");
    }
    testsupport::ScratchDir dir;
    // The built image is kept for the whole build tree, so only a copy may be patched.
    const fs::path patched = CopyOf(image, dir.path());
    // The byte at 0x40 is signed, and a negative value gives the record size as a power of two:
    // 0xF3 is 243 - 256 = -13, so 2^13 = 8192 bytes. The index block size has its own field, which
    // stays at 4096 as the reason below shows.
    Patch(patched, 0x40, {0xF3});  // 2^13 bytes a record
    FileStorage storage(patched);
    LogCapture log;
    // Built directly rather than through the Mount helper, because the reader must outlive its
    // failed mount for its RefusalReason to be read.
    TNTFS_Reader reader(&storage);
    EXPECT_FALSE(reader.Mount());
    EXPECT_EQ(reader.RefusalReason, "MFT records of 8192 bytes and index blocks of 4096 bytes are not read");
    EXPECT_TRUE(log.Contains("are not read"));
}

// The volume's own files grow without updating their names: $MFT lists and
// reads with its data size, as fls gives it.
TEST(NtfsMount, MftListsAndReadsItsDataSize) {
    REQUIRE_TOOL("fls");
    const fs::path image = SharedVolume(false);
    ASSERT_FALSE(image.empty());
    std::istringstream in(Tool("fls -l " + ShellQuote(image.string())));
    std::string line;
    uint64_t theirs = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        // The long listing is split at tabs: field 1 is the name, 2 to 5 are the four times and 6
        // is the size. Shorter lines are skipped, and if $MFT is not found the size stays 0 and
        // the assertion below stops the test.
        if (fields.size() > 6 && fields[1] == "$MFT") theirs = std::stoull(fields[6]);
    }
    ASSERT_GT(theirs, 0u);
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(RecordOf(*reader, "$MFT").Size, theirs);
    EXPECT_EQ(ReadWhole(*reader, "$MFT").size(), theirs);
}

// An $MFT whose runs go on in an extension record (ntfs_continued_mft.sh):
// late/ lies in records only that record maps. Its files read as icat reads
// them and its deleted file is listed. Where the extension record is damaged,
// or the list names one that only itself could map, the volume still mounts
// with the records the first record maps, and late/ is not made up.
TEST(NtfsMount, MftContinuedInAnExtensionRecord) {
    const fs::path dir = ContinuedMftFolder();
    ASSERT_FALSE(dir.empty());
    // Each fact is a small text file in the folder holding one decimal number; std::stoull throws
    // if it is missing or empty.
    auto fact = [&dir](const char* name) { return std::stoull(testsupport::ReadTextFile(dir / name)); };
    {
        FileStorage storage(dir / "v.img");
        for (bool deleted : {false, true}) {
            SCOPED_TRACE(deleted ? "deleted-files mode" : "live");
            auto reader = ntfstest::Mount(storage, deleted);
            ASSERT_TRUE(reader);
            const auto all = ListAll(*reader);
            for (const char* name : {"a", "b", "c"}) {
                const std::string ours = ReadWhole(*reader, std::string("late/") + name + ".bin");
                // Compared inside EXPECT_TRUE so that a mismatch prints the byte count instead of
                // both binary files.
                EXPECT_TRUE(ours == testsupport::ReadTextFile(dir / (std::string("ref_") + name + ".bin")))
                    << name << ": " << ours.size() << " bytes read";
            }
            EXPECT_EQ(all.count("late/gone.bin"), deleted ? 1u : 0u);
            // The count is checked again because the expectation above does not stop the test, and
            // at() would throw on a missing entry.
            if (deleted && all.count("late/gone.bin") == 1) {
                EXPECT_TRUE(all.at("late/gone.bin").attributes & kAttrDeleted);
                EXPECT_EQ(all.at("late/gone.bin").id, static_cast<int64_t>(fact("gone")));
            }
        }
    }
    const uint64_t extAt = RecordOffset(dir / "v.img", static_cast<uint32_t>(fact("ext")));
    // first_listed is the first record the base record's runs do not reach, so a record ten past
    // it can only be found through the extension record itself.
    const uint32_t beyond = static_cast<uint32_t>(fact("first_listed") + 10);
    // Each row breaks one link. Bytes 510 and 511 end the record's first sector and must match its
    // update sequence number; offset 32 holds the reference to the base record, here turned to
    // record 5, the root. In the list entry, offset 16 is the record it names, low byte first, and
    // offset 0 its type: 0x40 in place of 0x80 leaves no $DATA entry there.
    const struct {
        const char* name;
        uint64_t at;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"extension record torn", extAt + 510, {0xEE, 0xEE}},
        {"extension record of another file", extAt + 32, {0x05}},
        {"list names a record past the runs known",
         fact("entry_at") + 16,
         {static_cast<uint8_t>(beyond), static_cast<uint8_t>(beyond >> 8), static_cast<uint8_t>(beyond >> 16)}},
        {"list names no later piece", fact("entry_at"), {0x40}},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        testsupport::ScratchDir scratch;
        // A fresh copy for each row keeps the damages apart, unlike the boot sector steps above,
        // which build on each other.
        const fs::path image = CopyOf(dir / "v.img", scratch.path());
        Patch(image, damage.at, damage.bytes);
        FileStorage storage(image);
        for (bool deleted : {false, true}) {
            LogCapture log;
            auto reader = ntfstest::Mount(storage, deleted);
            ASSERT_TRUE(reader);
            // With records of 1 KiB, the readable part of the MFT ends at first_listed * 1024
            // bytes.
            EXPECT_TRUE(log.Contains("The MFT is read up to byte " + std::to_string(fact("first_listed") * 1024)));
            const auto all = ListAll(*reader);
            EXPECT_EQ(all.count("late/a.bin"), 0u);
            EXPECT_EQ(ReadWhole(*reader, "f00001").size(), 4000u);
        }
    }
}

TEST(NtfsMount, LabelAndFilesOfAPartition) {
    REQUIRE_TOOL("sfdisk");
    const fs::path shared = SharedVolume(false);
    ASSERT_FALSE(shared.empty());
    testsupport::ScratchDir dir;
    const fs::path disk = dir / "disk.img";
    ASSERT_TRUE(ext2test::MakeOnePartitionDisk(disk, "26M", "7", shared));
    THddManager manager;
    TPartition* partition = ext2test::PartitionAt(manager, disk, 2048);
    ASSERT_NE(partition, nullptr);
    // The label is checked by two routes, neither with a reader mounted by this test: the
    // partition's info as the manager filled it, then a direct read from the opened partition.
    EXPECT_EQ(partition->Info.Label, u"MarlowTest");
    ASSERT_TRUE(partition->Open(true, false, false));
    EXPECT_EQ(NtfsReadVolumeLabel(*partition), u"MarlowTest");
    auto reader = std::make_unique<TNTFS_Reader>(partition);
    ASSERT_TRUE(reader->Mount());
    ASSERT_TRUE(reader->Scan());
    EXPECT_EQ(ReadWhole(*reader, "target/inside.txt"), "target file\n");
    // Ownership of the reader passes to the partition before the close, and the local pointer is
    // empty from here on. The reader was built on this partition and must not outlive it.
    partition->Reader = std::move(reader);
    partition->Close(true);
}

TEST(NtfsMount, ReadsDeliverWhatTheyPlaceAndStopAtBadSectors) {
    const fs::path image = SharedVolume(false);
    ASSERT_FALSE(image.empty());
    const std::string expected = IcatOf(image, 76);
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    const TFileRecord rec = RecordOf(*reader, "docs/random.bin");
    // Reads that start inside a cluster deliver the right bytes.
    int32_t h = reader->OpenFile(rec, -1);
    ASSERT_NE(h, -1);
    std::string got;
    // The reads start at bytes 0, 1000, 6000 and 6003, so all but the first begin inside a
    // cluster, and the last one crosses many cluster boundaries. They end at 76,003, well within
    // the file, so each must return its full length.
    for (uint32_t piece : {1000u, 5000u, 3u, 70000u}) {
        std::string buf(piece, '\0');
        ASSERT_EQ(reader->ReadFile(h, buf.data(), piece), piece);
        got += buf;
    }
    EXPECT_TRUE(got == expected.substr(0, got.size()));
    // Seeks go to a cluster boundary.
    EXPECT_EQ(reader->SeekFile(h, 5000, 0), 4096);
    reader->CloseFile(h);
    // CloseFile takes the handle by reference and resets it, so it needs a variable that can be
    // changed.
    EXPECT_EQ(h, -1);
    // A sector of the file that cannot be read ends the read short there.
    TUSER_ADS_List list;
    std::u16string sectors;
    reader->GetFileInfoText(rec, sectors);
    // The text is a list of sector numbers separated by commas; std::stoll stops at the first
    // comma and so yields the file's first sector.
    const int64_t first = std::stoll(Utf8(sectors));
    // With 8 sectors a cluster, first + 25 is the second sector of the fourth cluster, provided
    // the file's first four clusters lie in a row.
    storage.Failing.insert(first + 8 * 3 + 1);  // in the file's fourth cluster
    LogCapture log;
    h = reader->OpenFile(rec, -1);
    std::string buf(200000, '\0');
    const uint32_t n = reader->ReadFile(h, buf.data(), 200000);
    reader->CloseFile(h);
    // Only whole clusters before the bad one count: 12,288 bytes, without the good sector that
    // precedes the failing one in the fourth cluster.
    EXPECT_EQ(n, 3u * 4096);
    EXPECT_TRUE(buf.substr(0, n) == expected.substr(0, n));
    EXPECT_TRUE(log.Contains("unreadable"));
}

TEST(NtfsMount, FreeSpaceIsSavedAndAFailedWriteLeavesNoFile) {
    const fs::path image = SharedVolume(false);
    ASSERT_FALSE(image.empty());
    FileStorage storage(image);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    int64_t free = 0;
    ASSERT_TRUE(reader->GetFreeSpace(free));
    testsupport::ScratchDir dir;
    const fs::path saved = dir / "free.bin";
    reader->SaveFreeSpace(Utf8ToWide(saved.string()));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(saved)), free);
    // A file size limit makes the writes fail part way.
    const fs::path cut = dir / "cut.bin";
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead, so this has to be set before the limit.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops, to 1 MiB; the hard limit stays, or an unprivileged process could
    // not raise it again.
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    LogCapture log;
    reader->SaveFreeSpace(Utf8ToWide(cut.string()));
    // The limit is lifted before the signal handler returns and before any check, as both apply to
    // the whole process and would hit later tests' writes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The first part was within the limit and could be written, so the file's absence shows that
    // the partial output was removed.
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_TRUE(log.Contains("writing failed"));
}

}  // namespace
