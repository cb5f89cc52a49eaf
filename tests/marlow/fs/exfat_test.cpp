// exFAT volumes made by mkfs.exfat and filled through exfat-fuse: listing and
// export against the files put in and fls, deleted sets, 4 KiB sectors, and
// entries patched where no tool writes such volumes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Stops at the first tool that is missing; callers then leave the test before making a volume.
bool RequireExFatTools() {
    for (const char* tool : {"mkfs.exfat", "fsck.exfat", "mount.exfat-fuse", "losetup", "fls"})
        if (!testsupport::RequireTool(tool)) return false;
    return true;
}

// Grows two files in turn, so each lies in pieces.
const char* kFragment =
    "for i in $(seq 1 12); do head -c 5000 /dev/urandom >>frag-a.bin; head -c 7000 /dev/urandom >>frag-b.bin; done";

TEST(ExFatTools, ListsAndExportsWhatWasPutIn) {
    if (!RequireExFatTools()) return;
    testsupport::ScratchDir dir;
    fattest::MakeSourceTree(dir / "src", true);
    const fs::path image = dir / "exfat.img";
    // With 512-byte clusters each append of 5000 or 7000 bytes needs several new clusters, and the
    // other file's append has taken those that follow.
    ASSERT_TRUE(fattest::MakeExFat(image, "-c 512", 24 * 1024, dir / "src", kFragment));
    // The fragments as exfat-fuse shows them.
    ext2test::FileStorage storage(image);
    auto reader = fattest::MountExFat(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->ClusterSize, 512u);
    const auto all = ext2test::ListAll(*reader);
    std::set<std::string> ours;
    for (const auto& [path, e] : all) ours.insert(path);
    // Both sides pass through CutAsFls, so the paths are compared in the same form.
    EXPECT_EQ(fattest::CutAsFls(ours), fattest::CutAsFls(fattest::FlsPaths(image, false)));
    ASSERT_TRUE(ext2test::ExportAll(*reader, dir / "ours"));
    // The source tree is what went in; the fragmented files come back
    // through fls's inodes with icat.
    for (const char* frag : {"frag-a.bin", "frag-b.bin"}) {
        // Takes the number before the colon on the fls line whose name, after the tab, is exactly
        // the fragment's.
        const auto inode = RunCommand("fls " + ShellQuote(image.string()) + " | grep -P '\\t" + frag + "$' | sed 's/.* \\([0-9]*\\):.*/\\1/'");
        // The fragments are made inside the volume, so the source tree lacks them until icat
        // writes them there. The diff then compares the export with what another tool read. The
        // substr drops the newline that would split the shell command.
        RunCommand("icat " + ShellQuote(image.string()) + " " + inode.output.substr(0, inode.output.find('\n')) + " >" +
                   ShellQuote((dir / "src" / frag).string()));
    }
    // diff -r also reports files found on one side alone, so an extra exported file fails as well
    // as a missing one.
    const auto diff = RunCommand("diff -r " + ShellQuote((dir / "ours").string()) + " " +
                                 ShellQuote((dir / "src").string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
    // 12 appends of 5000 bytes. This catches the case where both tools lose the same tail.
    EXPECT_EQ(fs::file_size(dir / "ours" / "frag-a.bin"), 60000u);
}

TEST(ExFatTools, FourKibSectorsFromTheImageFile) {
    if (!RequireExFatTools()) return;
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "sub");
    testsupport::WriteTextFile(dir / "src" / "sub" / "note.txt", "four kib sectors\n");
    const fs::path image = dir / "exfat.img";
    ASSERT_TRUE(fattest::MakeExFat(image, "", 16 * 1024, dir / "src", "", 4096));
    ext2test::FileStorage storage(image);  // 512-byte sectors
    auto reader = fattest::MountExFat(storage, false);
    ASSERT_TRUE(reader);
    // The storage works in 512-byte sectors, so 4096 has to come from the volume itself.
    EXPECT_EQ(reader->BytesPerSector(), 4096u);
    EXPECT_EQ(ext2test::ReadWhole(*reader, "sub/note.txt"), "four kib sectors\n");
}

// A folder whose entries lie on a sector that cannot be read (the first of
// its sectors, as istat gives them) says its listing is not whole rather
// than list an empty folder; read whole it lists what fls lists.
TEST(ExFatTools, AFolderOnAnUnreadableSectorSaysSo) {
    if (!RequireExFatTools() || !testsupport::RequireTool("istat")) return;
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "sub");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) testsupport::WriteTextFile(dir / "src" / "sub" / name, name);
    const fs::path image = dir / "exfat.img";
    ASSERT_TRUE(fattest::MakeExFat(image, "", 8 * 1024, dir / "src", ""));
    const std::string q = ShellQuote(image.string());
    const std::string address =
        RunCommand("fls " + q + " | grep -P '\\tsub$' | sed 's/.* \\([0-9]*\\):.*/\\1/'").output;
    // sed prints the line after "Sectors:", and atoll below takes the first number on it. Empty
    // output becomes 0, which the assertion stops before a wrong sector is made to fail.
    const std::string sectors = RunCommand("istat " + q + " " + address.substr(0, address.find('\n')) +
                                           " | sed -n '/^Sectors:/{n;p;q}'").output;
    const int64_t first = std::atoll(sectors.c_str());
    ASSERT_GT(first, 0) << sectors;
    // The readable pass is the control: it shows that the same image and the same loop find all
    // three names when no sector fails.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "unreadable" : "readable");
        ext2test::FileStorage storage(image);
        if (failing) storage.Failing.insert(first);
        auto reader = fattest::MountExFat(storage, false);
        ASSERT_TRUE(reader);
        TFileRecord record;
        std::set<std::string> names;
        const int32_t handle = reader->FindFirst(u"\\sub\\", record);
        // Even with the sector unreadable the folder opens; the failure is reported through the
        // handle, not by refusing it.
        ASSERT_NE(handle, -1);
        // The record filled by FindFirst is looked at before the first FindNext. Names that start
        // with a dot are left out.
        for (bool more = true; more; more = reader->FindNext(handle, record))
            if (record.Name[0] != u'.') names.insert(WideToUtf8(std::u16string(record.Name)));
        // Asked before FindClose, while the handle is still open.
        EXPECT_EQ(reader->IsListingIncomplete(handle), failing);
        reader->FindClose(handle);
        const std::set<std::string> expected = {"a.txt", "b.txt", "c.txt"};
        EXPECT_EQ(names, failing ? std::set<std::string>() : expected);
    }
}

TEST(ExFatTools, DeletedSetsInDeletedFilesMode) {
    if (!RequireExFatTools()) return;
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "old");
    testsupport::WriteTextFile(dir / "src" / "old" / "gone.txt", "gone\n");
    testsupport::WriteTextFile(dir / "src" / "kept.txt", "kept\n");
    // 3000 bytes give the file clusters of its own, unlike an empty file.
    testsupport::WriteTextFile(dir / "src" / "erased.txt", std::string(3000, 'e'));
    const fs::path image = dir / "exfat.img";
    ASSERT_TRUE(fattest::MakeExFat(image, "", 8 * 1024, dir / "src", "rm erased.txt"));
    ext2test::FileStorage storage(image);
    auto normal = fattest::MountExFat(storage, false);
    ASSERT_TRUE(normal);
    // The same storage is mounted in both modes: a normal mount must hide the erased file that the
    // second mount lists.
    EXPECT_EQ(ext2test::ListAll(*normal).count("erased.txt"), 0u);
    auto reader = fattest::MountExFat(storage, true);
    ASSERT_TRUE(reader);
    const auto all = ext2test::ListAll(*reader);
    // An assertion rather than an expectation, because at() below throws when the path is missing.
    ASSERT_EQ(all.count("erased.txt"), 1u);
    EXPECT_TRUE(all.at("erased.txt").attributes & kAttrDeleted);
    EXPECT_FALSE(all.at("kept.txt").attributes & kAttrDeleted);
    EXPECT_EQ(fattest::FlsPaths(image, true).count("erased.txt"), 1u);
}

// Offset of the first entry of `type` whose set names `name` (the File
// entry; the Stream extension follows it).
size_t FileEntryOf(const std::vector<uint8_t>& img, const std::u16string& name) {
    // Folders of these small volumes lie in their first 4 MiB.
    for (size_t at = 0; at + 96 <= img.size() && at < (4u << 20); at += 32) {
        // The mask drops the top bit, which marks an entry as in use, so live sets (0x85, 0xC0,
        // 0xC1) and deleted ones (0x05, 0x40, 0x41) both match. The three 32-byte entries must
        // follow one another, hence the 96 bytes in the loop's bound.
        if ((img[at] & 0x7F) != 0x05 || (img[at + 32] & 0x7F) != 0x40 || (img[at + 64] & 0x7F) != 0x41) continue;
        std::u16string n;
        // A name entry holds 15 UTF-16 units from its byte 2 on. Longer names are compared by
        // those 15 alone, and a shorter name also matches an entry that merely begins with it, so
        // pass a name that no other entry starts with.
        for (size_t i = 0; i < name.size() && i < 15; ++i) n.push_back(static_cast<char16_t>(img[at + 66 + 2 * i] | img[at + 67 + 2 * i] << 8));
        if (n == name.substr(0, 15)) return at;
    }
    ADD_FAILURE() << "no entry set";
    return 0;
}

// Low byte first, over eight bytes that must already exist.
void Put64(std::vector<uint8_t>& img, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) img[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Makes one real volume and loads it into bytes_. Each test patches that copy and must do so
// before it builds its MemoryStorage. The patches do not renew the checksum in the File entry, so
// the tests also rely on the reader accepting a set whose checksum no longer fits.
class ExFatPatched : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so bytes_ is never patched while
        // empty.
        if (!RequireExFatTools()) GTEST_SKIP();
        fs::create_directories(dir_ / "src" / "folder");
        testsupport::WriteTextFile(dir_ / "src" / "data.bin", std::string(20000, 'd'));
        testsupport::WriteTextFile(dir_ / "src" / "empty.txt", "");
        testsupport::WriteTextFile(dir_ / "src" / "folder" / "in.txt", "in\n");
        testsupport::WriteTextFile(dir_ / "src" / "folder" / "deleted.txt", "x");
        const fs::path image = dir_ / "exfat.img";
        ASSERT_TRUE(fattest::MakeExFat(image, "-c 4096", 8 * 1024, dir_ / "src", "rm folder/deleted.txt"));
        bytes_ = fattest::ReadImage(image);
    }
    testsupport::ScratchDir dir_;
    std::vector<uint8_t> bytes_;
};

TEST_F(ExFatPatched, ValidLengthBelowTheDataLengthReadsZeros) {
    const size_t at = FileEntryOf(bytes_, u"data.bin");
    // The Stream extension is the second entry of the set, 32 bytes after the File entry, and the
    // field is at its byte 8. The data length at byte 24 stays 20000.
    Put64(bytes_, at + 32 + 8, 1000);  // valid data length
    memstore::MemoryStorage storage(bytes_);
    auto reader = fattest::MountExFat(storage, false);
    ASSERT_TRUE(reader);
    const std::string data = ext2test::ReadWhole(*reader, "data.bin", 777);
    // The file keeps its full length: 1000 stored bytes and 19000 zeros. The clusters behind the
    // zeros still hold 'd', so a reader that ignored the valid length would show it.
    EXPECT_EQ(data, std::string(1000, 'd') + std::string(19000, '\0'));
    // An empty file opens, with size 0.
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\empty.txt", rec, nullptr, true));
    int32_t h = reader->OpenFile(rec, -1);
    EXPECT_NE(h, -1);
    EXPECT_EQ(reader->GetFileSize(h), 0);
    reader->CloseFile(h);
}

TEST_F(ExFatPatched, FolderOverSixtyFourMibIsListed) {
    // The folder claims 80 MiB of consecutive clusters: the rest reads as
    // free entries, and its own entries still show.
    const size_t at = FileEntryOf(bytes_, u"folder");
    bytes_[at + 32 + 1] |= 0x02;  // no FAT chain
    // Valid length and data length are raised together; with the valid length left small, the rest
    // would read as zeros for the reason the test above covers.
    Put64(bytes_, at + 32 + 8, 80u << 20);
    Put64(bytes_, at + 32 + 24, 80u << 20);
    // The added bytes are zero, which makes them free entries. The folder starts within the first
    // 4 MiB, so its 80 MiB end below 84 MiB, inside the enlarged image.
    bytes_.resize(96u << 20);
    memstore::MemoryStorage storage(bytes_);
    auto reader = fattest::MountExFat(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ext2test::ReadWhole(*reader, "folder/in.txt"), "in\n");
}

TEST_F(ExFatPatched, NamelessDeletedSetAndDamagedMainBootSector) {
    // The name entry of the deleted file is overwritten.
    const size_t at = FileEntryOf(bytes_, u"deleted.txt");
    // Done after the search, which needs the name entry to find the set. With its type cleared the
    // entry no longer counts as a name, and the reader has to make one up.
    bytes_[at + 64] = 0x00;
    // The backup starts at byte 12 * 512 = 6144, well outside the 512 bytes cleared here.
    std::memset(bytes_.data(), 0, 512);  // main boot sector gone: the backup at sector 12 stands
    memstore::MemoryStorage storage(bytes_);
    auto reader = fattest::MountExFat(storage, true);
    ASSERT_TRUE(reader);
    const auto all = ext2test::ListAll(*reader);
    ASSERT_EQ(all.count("folder/UnknownFile_1"), 1u);
    EXPECT_TRUE(all.at("folder/UnknownFile_1").attributes & kAttrDeleted);
    auto normal = fattest::MountExFat(storage, false);
    ASSERT_TRUE(normal);
    // data.bin, empty.txt, folder and folder/in.txt; the nameless set must not show in a normal
    // mount.
    EXPECT_EQ(ext2test::ListAll(*normal).size(), 4u);
}

TEST_F(ExFatPatched, ChainBackIntoItsRunsEndsTheRunList) {
    // Shows that the volume mounts before the patch, so a later failure comes from the loop.
    memstore::MemoryStorage probe(bytes_);
    auto clean = fattest::MountExFat(probe, false);
    ASSERT_TRUE(clean);
    const size_t at = FileEntryOf(bytes_, u"data.bin");
    // With the flag set the clusters count as consecutive and the FAT is not consulted, so the
    // loop would go unseen.
    bytes_[at + 32 + 1] &= static_cast<uint8_t>(~0x02);  // through the FAT
    // The first cluster is at byte 20 of the Stream extension, 52 from the set's start. Three of
    // its four bytes are enough for a volume this small.
    const uint32_t first = static_cast<uint32_t>(bytes_[at + 52] | bytes_[at + 53] << 8 | bytes_[at + 54] << 16);
    // The FAT's start is given in sectors, and the sector size as a power of two: 9 at byte 108
    // means 512 bytes. The entry of cluster c then lies at fatOffset * bps + c * 4.
    const uint32_t fatOffset = bytes_[80] | bytes_[81] << 8 | bytes_[82] << 16;
    const uint32_t bps = 1u << bytes_[108];
    // first -> first+1 -> first+2 -> first (a loop).
    for (uint32_t c = first; c < first + 3; ++c) {
        // With first = 10, entry 10 holds 11, entry 11 holds 12, and entry 12 holds 10 again.
        const uint32_t next = c + 1 < first + 3 ? c + 1 : first;
        std::memcpy(bytes_.data() + fatOffset * bps + c * 4, &next, 4);
    }
    memstore::MemoryStorage storage(bytes_);
    auto reader = fattest::MountExFat(storage, false);
    ASSERT_TRUE(reader);
    const auto start = std::chrono::steady_clock::now();
    const std::string data = ext2test::ReadWhole(*reader, "data.bin");
    // The data length still says 20000, but the chain yields three clusters before it returns to
    // the first, so reading ends at 12288 bytes and none is repeated.
    EXPECT_EQ(data, std::string(3 * 4096, 'd'));
    // Bounds a reader that goes round the loop many times before it gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
