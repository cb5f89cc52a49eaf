// Real volumes with damage patched in: each ends fast with a logged error,
// keeps what can still be read, and never turns unreadable data into zeros.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ext2test;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Hostile images must end well inside this, sanitizers and a busy machine included.
constexpr auto kFast = std::chrono::seconds(60);

// The result has `n` bytes in any case; those past the end of the image stay zero.
std::vector<uint8_t> ReadAt(const fs::path& image, uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    std::ifstream f(image, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    return out;
}

// The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Each test gets its own pair of images, so damage does not carry over. Inode numbers are listed
// while the volumes are still intact; a test then patches an image and only afterwards mounts the
// reader it examines.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mke2fs");
        src_ = dir_ / "src";
        fs::create_directories(src_ / "a" / "b" / "c");
        testsupport::WriteTextFile(src_ / "a" / "b" / "c" / "file", "in c\n");
        for (const char* n : {"n1", "n2", "n3", "n4", "n5", "n6"}) testsupport::WriteTextFile(src_ / n, n);
        testsupport::WriteTextFile(src_ / "hello.txt", "hello, volume\n");
        // With 1 KiB blocks, 300 KiB runs past the direct pointers into the indirect ones.
        std::string letters(300 * 1024, 'q');
        testsupport::WriteTextFile(src_ / "letters.txt", letters);
        // Forty one-block pieces with holes between them: an extent tree with an index.
        std::string script = "cd " + ShellQuote(src_.string()) + " && : >frag";
        // A step of 8192 bytes fills every second 4 KiB block: piece 1 lands in block 2, piece 39
        // in block 78. An inode has room for only four extents, so forty need a block outside it.
        for (int i = 0; i < 40; ++i)
            script += " && printf X | dd of=frag bs=1 seek=" + std::to_string(i * 8192) + " conv=notrunc status=none";
        ASSERT_EQ(RunCommand(script).status, 0);
        ext2_ = dir_ / "ext2.img";
        ext4_ = dir_ / "ext4.img";
        ASSERT_TRUE(MakeVolume(ext2_, "ext2", "", src_, "8M"));
        ASSERT_TRUE(MakeVolume(ext4_, "ext4", "-b 4096", src_, "16M"));
        FileStorage s2(ext2_);
        // The temporary reader lives until the end of this statement, so it is gone before its
        // storage.
        inodes2_ = ListAll(*Mount(s2, false));
        FileStorage s4(ext4_);
        inodes4_ = ListAll(*Mount(s4, false));
        // Taken last, so the time spent making the volumes does not count against the limit.
        start_ = std::chrono::steady_clock::now();
    }

    // Checked here so that a test body that returns early on a failed assertion is still timed.
    void TearDown() override { EXPECT_LT(std::chrono::steady_clock::now() - start_, kFast); }

    uint32_t Ino2(const std::string& p) { return static_cast<uint32_t>(inodes2_.at(p).inode); }
    uint32_t Ino4(const std::string& p) { return static_cast<uint32_t>(inodes4_.at(p).inode); }

    // Offset of the directory record named `name` in the first block of a folder.
    uint64_t RecordOffset(const fs::path& image, uint32_t folder, const std::string& name, size_t& recordLength) {
        const uint32_t bs = VolumeBlockSize(image);
        const uint64_t block = BlockOf(image, folder, 0) * bs;
        const auto bytes = ReadAt(image, block, bs);
        // A record starts with 8 bytes: the inode in 4, the record length in 2, the name length in
        // 1 and the type in 1. The name follows.
        for (size_t off = 0; off + 8 <= bs;) {
            const size_t len = bytes[off + 4] | (bytes[off + 5] << 8);
            if (bytes[off + 6] == name.size() && std::string(bytes.begin() + off + 8, bytes.begin() + off + 8 + name.size()) == name) {
                recordLength = len;
                // The offset is counted from the start of the image, so callers can patch the
                // inode at +0 or the record length at +4 directly.
                return block + off;
            }
            // A zero length would keep the loop on the same record forever.
            if (len == 0) break;
            off += len;
        }
        ADD_FAILURE() << "no record " << name;
        return 0;
    }

    testsupport::ScratchDir dir_;
    fs::path src_, ext2_, ext4_;
    std::map<std::string, Entry> inodes2_, inodes4_;
    std::chrono::steady_clock::time_point start_;
};

TEST_F(Hostile, AnEntryNamingAnAncestorListsOnlyDotDot) {
    size_t len = 0;
    const uint64_t rec = RecordOffset(ext2_, Ino2("a/b"), "c", len);
    // The inode number is the first field of the record, so "c" now names its grandparent "a"
    // while its name and length stay intact.
    Patch(ext2_, rec, Le32Bytes(Ino2("a")));
    for (bool deleted : {false, true}) {
        FileStorage storage(ext2_);
        auto reader = Mount(storage, deleted);
        ASSERT_TRUE(reader);
        TFileRecord c;
        ASSERT_TRUE(reader->FindPath(u"\\a\\b\\c", c, nullptr, false));
        TFileRecord child;
        // The folder still opens, but gives a single dot entry. Listing the real contents of "a"
        // here would lead back to "b" and round again.
        const int32_t h = reader->FindFirstIn(c, child, nullptr);
        ASSERT_NE(h, -1);
        EXPECT_TRUE(IsDotEntry(child));
        EXPECT_FALSE(reader->FindNext(h, child));
        reader->FindClose(h);
        const auto all = ListAll(*reader);
        EXPECT_EQ(all.count("a/b/c/b"), 0u);
    }
}

TEST_F(Hostile, AnExtentIndexPointingToItselfEndsThatFile) {
    const uint32_t bs = VolumeBlockSize(ext4_);
    const uint64_t inode = InodeOffset(ext4_, Ino4("frag"));
    // The block map starts at byte 40 of the inode and is 60 bytes long. In ext4 it holds the root
    // of the extent tree: a 12-byte header and up to four 12-byte entries.
    const auto area = ReadAt(ext4_, inode + 40, 60);
    // Byte 6 of the header is the depth; 1 means that the root points to leaf blocks.
    ASSERT_EQ(area[6], 1) << "the file should have an extent index";
    // The first entry follows the header, with the low half of its child's block number at +4.
    const uint32_t leaf = Le32At(area, 12 + 4);
    // The root claims two levels; the leaf becomes an index of one entry: itself.
    Patch(ext4_, inode + 40 + 6, {2, 0});
    // The header fields patched here are the entry count at +2 and the depth at +6. Depth 1 is
    // what a root of depth 2 expects below it, so the block looks right on the first visit and
    // only the second one shows the loop.
    Patch(ext4_, uint64_t{leaf} * bs + 2, {1, 0});
    Patch(ext4_, uint64_t{leaf} * bs + 6, {1, 0});
    Patch(ext4_, uint64_t{leaf} * bs + 12 + 4, Le32Bytes(leaf));
    // The upper 16 bits of the child's block number sit at +8 and must be zero for the entry to
    // name this same block.
    Patch(ext4_, uint64_t{leaf} * bs + 12 + 8, {0, 0});
    FileStorage storage(ext4_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    LogCapture log;
    EXPECT_EQ(ReadWhole(*reader, "frag"), "");
    EXPECT_TRUE(log.Contains("used twice")) << (log.lines.empty() ? "" : log.lines[0]);
    // Damage in one file must leave the others readable.
    EXPECT_EQ(ReadWhole(*reader, "hello.txt"), "hello, volume\n");
}

TEST_F(Hostile, BlockPointersPastTheVolumeEndTheRead) {
    // Pointers are 4 bytes each from byte 40 of the inode: the fifth is at 40 + 16 = 56, and the
    // indirect one, after twelve direct ones, at 40 + 48 = 88. An 8 MiB volume of 1 KiB blocks has
    // 8,192 blocks, far fewer than either patched number.
    const uint64_t inode = InodeOffset(ext2_, Ino2("letters.txt"));
    // The fifth direct pointer and the indirect one lead past the volume.
    Patch(ext2_, inode + 40 + 4 * 4, Le32Bytes(0xFFFFFF00u));
    Patch(ext2_, inode + 40 + 12 * 4, Le32Bytes(0xFFFFFF01u));
    FileStorage storage(ext2_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    LogCapture log;
    const std::string data = ReadWhole(*reader, "letters.txt");
    // Four good blocks of 1 KiB, then the read ends: no zeros stand in.
    EXPECT_EQ(data, std::string(4096, 'q'));
    EXPECT_TRUE(log.Contains("past the volume"));
}

TEST_F(Hostile, AHugeSizeIsCutToWhatTheMapCanAddress) {
    const uint64_t inode = InodeOffset(ext2_, Ino2("hello.txt"));
    // Byte 108 holds the upper 32 bits of a regular file's size.
    Patch(ext2_, inode + 108, Le32Bytes(0x10000000u));  // 2^60 bytes and a little
    FileStorage storage(ext2_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\hello.txt", rec, nullptr, true));
    // A 1 KiB block holds 256 pointers of 4 bytes. Direct, single, double and triple indirect
    // blocks add up to 12 + 256 + 65,536 + 16,777,216 = 16,843,020 blocks, or 17,247,252,480
    // bytes.
    const uint64_t p = 1024 / 4;
    EXPECT_EQ(rec.Size, (12 + p + p * p + p * p * p) * 1024);
    TBlockFileStreamStorage stream(rec, -1);
    std::string head(14, '\0');
    EXPECT_EQ(stream.Read(head.data(), 14), 14);
    EXPECT_EQ(head, "hello, volume\n");
    // 5 GiB lies within the cut size but has no block mapped, so it reads as a hole. The buffer
    // starts as 'x' to prove that the zeros come from the read.
    stream.Seek(int64_t{5} << 30, 0);
    std::string far(4096, 'x');
    EXPECT_EQ(stream.Read(far.data(), 4096), 4096);
    EXPECT_EQ(far, std::string(4096, '\0'));
}

TEST_F(Hostile, RecordLengthsThatDoNotFitEndTheirBlock) {
    // Zero would never advance, 3 is shorter than the record's own 8-byte header, and 5000 reaches
    // beyond a 1 KiB block.
    for (uint32_t bad : {0u, 3u, 5000u}) {
        SCOPED_TRACE(bad);
        const fs::path image = dir_ / ("rec" + std::to_string(bad) + ".img");
        // Every bad length gets a fresh copy, so the damage does not add up.
        fs::copy_file(ext2_, image);
        size_t len = 0;
        // Inode 2 is the root folder.
        const uint64_t rec = RecordOffset(image, 2, "n3", len);
        Patch(image, rec + 4, {static_cast<uint8_t>(bad), static_cast<uint8_t>(bad >> 8)});
        FileStorage storage(image);
        for (bool deleted : {false, true}) {
            auto reader = Mount(storage, deleted);
            ASSERT_TRUE(reader);
            LogCapture log;
            const auto all = ListAll(*reader);
            EXPECT_TRUE(log.Contains("does not fit its block"));
            // What came before the record is kept; nothing after it in its block is read.
            size_t before = 0;
            // Only the number of names is checked, as their order in the folder is up to mke2fs.
            // It is below six because "n3" itself is lost.
            for (const char* n : {"n1", "n2", "n3", "n4", "n5", "n6"}) before += all.count(n);
            EXPECT_LT(before, 6u);
            EXPECT_EQ(all.count("n3"), 0u);
        }
    }
}

TEST_F(Hostile, AnInodePastTheInodeCountIsSkippedAndLogged) {
    size_t len = 0;
    const uint64_t rec = RecordOffset(ext2_, 2, "n2", len);
    // Only the inode number is replaced. The record length still leads to the next record, so the
    // listing can go on to "n4".
    Patch(ext2_, rec, Le32Bytes(0x7FFFFFF0u));
    FileStorage storage(ext2_);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    LogCapture log;
    const auto all = ListAll(*reader);
    EXPECT_EQ(all.count("n2"), 0u);
    EXPECT_EQ(all.count("n4"), 1u);
    EXPECT_TRUE(log.Contains("past the inode count"));
}

TEST_F(Hostile, UnreadableSectorsAreErrorsNotZeros) {
    const uint32_t bs = VolumeBlockSize(ext2_);
    auto bytes = testsupport::ReadFileBytes(ext2_);
    // A sector inside the third block of letters.txt, and the first block of folder a/b.
    const int64_t dataSector = static_cast<int64_t>(BlockOf(ext2_, Ino2("letters.txt"), 2) * bs / 512 + 1);
    // A block number becomes a sector by its byte offset over 512: block 100 of 1 KiB starts at
    // sector 200. The data sector above adds 1 to hit the second half of its block.
    const int64_t dirSector = static_cast<int64_t>(BlockOf(ext2_, Ino2("a/b"), 0) * bs / 512);
    memstore::MemoryStorage storage(bytes);
    storage.Failing = {dataSector, dirSector};
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    LogCapture log;
    const std::string data = ReadWhole(*reader, "letters.txt");
    // The third block is dropped whole although its first sector reads well, leaving 2 * 1024 =
    // 2048 bytes.
    EXPECT_EQ(data, std::string(2 * bs, 'q'));  // ends before the bad block
    EXPECT_TRUE(log.Contains("unreadable"));
    const auto all = ListAll(*reader);
    EXPECT_EQ(all.count("a/b/c"), 0u);
    EXPECT_EQ(all.count("hello.txt"), 1u);
    // An unreadable superblock: no mount.
    memstore::MemoryStorage noSuper(bytes);
    // The superblock takes up bytes 1024 to 2047, which are sectors 2 and 3.
    noSuper.Failing = {2, 3};
    // The reader is made directly here so that the answer of Mount() itself can be checked.
    TExt2_Reader r(&noSuper);
    EXPECT_FALSE(r.Mount());
}

}  // namespace
