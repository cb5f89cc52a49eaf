// Volumes that need more than the plain layout: large and indexed folders,
// unwritten extents, folders past 16 MiB, features the reader refuses, and
// deleted names.
#include <gtest/gtest.h>

#include <regex>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "marlow/base/fs_text.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ext2test;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Names debugfs "ls -p" shows in a folder, dot entries left out.
std::set<std::string> DebugfsNames(const fs::path& image, const std::string& folder) {
    std::set<std::string> names;
    std::istringstream in(Debugfs(image, "ls -p " + folder));
    std::string line;
    // Each line holds inode, mode, owner, group, name and size between slashes. The size may be
    // empty, hence \d*; the second group is the name.
    const std::regex entry(R"(^/(\d+)/\d+/\d+/\d+/(.*)/\d*/$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry) && m[2] != "." && m[2] != "..") names.insert(m[2]);
    return names;
}

// Lists one folder without going into its subfolders. A folder that cannot be opened gives an
// empty set, and a name listed twice counts once, since the result is a set.
std::set<std::string> OurNames(FileSystem& reader, const std::u16string& path) {
    std::set<std::string> names;
    TFileRecord rec;
    const int32_t h = reader.FindFirst(path, rec);
    if (h == -1) return names;
    while (reader.FindNext(h, rec))
        if (!IsDotEntry(rec)) names.insert(Utf8(RecordName(rec)));
    reader.FindClose(h);
    return names;
}

TEST(ExtFeatures, FiveThousandFilesInIndexedAndPlainFolders) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    MakeSourceTree(dir / "src", true);
    for (const char* type : {"ext2", "ext4"}) {
        SCOPED_TRACE(type);
        const fs::path image = dir / (std::string(type) + ".img");
        // Each file takes an inode, so 8192 leaves room for the 5000 files and the rest of the
        // tree.
        ASSERT_TRUE(MakeVolume(image, type, "-N 8192", dir / "src", "32M"));
        FileStorage storage(image);
        auto reader = Mount(storage, false);
        ASSERT_TRUE(reader);
        const auto ours = OurNames(*reader, u"\\many");
        // Checked apart from the comparison below, which would also hold if both sides were
        // missing the same files.
        EXPECT_EQ(ours.size(), 5000u);
        EXPECT_EQ(ours, DebugfsNames(image, "/many"));
    }
}

TEST(ExtFeatures, UnwrittenExtentsReadAsZeros) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    // A sparse file: 64 KiB long with no data written, so its blocks can be allocated later as
    // unwritten.
    RunCommand("truncate -s 64K " + ShellQuote((dir / "src" / "prealloc").string()));
    // Free blocks hold a pattern, so raw reads of unwritten blocks would show it.
    const fs::path image = dir / "v.img";
    // Octal 252 is 0xAA.
    RunCommand("head -c 8M /dev/zero | tr '\\0' '\\252' >" + ShellQuote(image.string()));
    // Without nodiscard mke2fs may discard the image's blocks first, which would turn the pattern
    // into zeros and leave the test nothing to detect.
    ASSERT_EQ(RunCommand("mke2fs -q -F -t ext4 -E nodiscard -d " + ShellQuote((dir / "src").string()) + " " +
                         ShellQuote(image.string()) + " >/dev/null 2>&1").status, 0);
    // This mount serves to learn the inode number, which debugfs takes in angle brackets.
    FileStorage probe(image);
    const auto listing = ListAll(*Mount(probe, false));
    const uint32_t inode = static_cast<uint32_t>(listing.at("prealloc").inode);
    const uint32_t blocks = 65536 / VolumeBlockSize(image);
    // The last block is inclusive: with 1 KiB blocks, 65536 bytes are 64 blocks, numbered 0 to 63.
    Debugfs(image, "fallocate <" + std::to_string(inode) + "> 0 " + std::to_string(blocks - 1), true);
    // Makes sure debugfs marked the extents as unwritten; with ordinary extents the test would not
    // reach the case it is for.
    ASSERT_NE(Debugfs(image, "ex <" + std::to_string(inode) + ">").find("Uninit"), std::string::npos);
    const uint64_t first = BlockOf(image, inode, 0);
    std::vector<uint8_t> raw(16);
    {
        std::ifstream f(image, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(first * VolumeBlockSize(image)));
        f.read(reinterpret_cast<char*>(raw.data()), 16);
    }
    ASSERT_EQ(raw[0], 0xAA);  // the allocated block still holds the pattern
    // Mounted afresh, because the probe was opened before debugfs added the extents.
    FileStorage storage(image);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    const std::string data = ReadWhole(*reader, "prealloc");
    EXPECT_EQ(data, std::string(65536, '\0'));
}

TEST(ExtFeatures, AFolderPastSixteenMebibytesIsListed) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "big");
    for (const char* n : {"one", "two", "three"}) testsupport::WriteTextFile(dir / "src" / "big" / n, n);
    const fs::path image = dir / "v.img";
    ASSERT_TRUE(MakeVolume(image, "ext2", "-b 4096", dir / "src", "40M"));
    // 4,200 more blocks of 4 KiB: past 16 MiB.
    std::string commands;
    // 4200 blocks of 4096 bytes are 17,203,200 bytes, above the 16,777,216 of 16 MiB; 4096 blocks
    // would just reach it. The commands go into one file so that a single debugfs run carries them
    // out.
    for (int i = 0; i < 4200; ++i) commands += "expand_dir /big\n";
    testsupport::WriteTextFile(dir / "cmds", commands);
    ASSERT_EQ(RunCommand("debugfs -w -f " + ShellQuote((dir / "cmds").string()) + " " + ShellQuote(image.string()) +
                         " >/dev/null 2>&1").status, 0);
    FileStorage storage(image);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord big;
    ASSERT_TRUE(reader->FindPath(u"\\big", big, nullptr, false));
    TFileRecord file;
    // The folder is opened like a file to learn its size, which proves that it really passed 16
    // MiB before its listing is judged.
    int32_t h = reader->OpenFile(big, -1);
    ASSERT_GT(reader->GetFileSize(h), 16 << 20);
    reader->CloseFile(h);
    // The added blocks hold no names, so the reader must pass over them and return the same three
    // files.
    EXPECT_EQ(OurNames(*reader, u"\\big"), (std::set<std::string>{"one", "two", "three"}));
}

TEST(ExtFeatures, FeaturesNotReadRefuseTheMountWithCode37) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "tiny", "inline");
    const fs::path image = dir / "v.img";
    ASSERT_TRUE(MakeVolume(image, "ext4", "-O inline_data", dir / "src", "8M"));
    FileStorage storage(image);
    // Set up before the reader, so that what Mount logs is caught.
    LogCapture log;
    // The reader is built here rather than through the Mount helper, since the false result of its
    // own Mount is what is checked.
    TExt2_Reader reader(&storage);
    EXPECT_FALSE(reader.Mount());
    EXPECT_TRUE(log.Contains("File system is not supported")) << (log.lines.empty() ? "" : log.lines[0]);
}

TEST(ExtFeatures, DeletedNamesAppearOnlyInDeletedFilesMode) {
    REQUIRE_TOOL("mke2fs");
    REQUIRE_TOOL("fls");
    testsupport::ScratchDir dir;
    MakeSourceTree(dir / "src", false);
    for (const char* type : {"ext2", "ext3", "ext4"}) {
        SCOPED_TRACE(type);
        const fs::path image = dir / (std::string(type) + ".img");
        ASSERT_TRUE(MakeVolume(image, type, "", dir / "src", "24M"));
        // A name in the middle of its block, and one at the end of a folder.
        Debugfs(image, "rm /docs/letters.txt", true);
        Debugfs(image, "rm /empty.bin", true);
        FileStorage storage(image);
        auto normal = Mount(storage, false);
        ASSERT_TRUE(normal);
        const auto live = ListAll(*normal);
        EXPECT_EQ(live.count("docs/letters.txt"), 0u);
        // A neighbour of the removed name in the same folder: the removal must not hide the rest
        // of the block.
        EXPECT_EQ(live.count("docs/random.bin"), 1u);

        auto garnock = Mount(storage, true);
        ASSERT_TRUE(garnock);
        const auto all = ListAll(*garnock);
        std::set<std::string> deleted;
        // Paths without the deleted flag must also be in the normal listing: this mode may add
        // deleted names but not invent live ones.
        for (const auto& [path, e] : all) {
            if (e.attributes & kAttrDeleted) deleted.insert(path);
            else EXPECT_EQ(live.count(path), 1u) << path;
        }
        // fls -rd lists the deleted names it finds in the same folders.
        std::set<std::string> theirs;
        std::istringstream in(RunCommand("fls -r -d -p " + ShellQuote(image.string())).output);
        std::string line;
        std::smatch m;
        // Matches lines such as "r/r * 12:" or "r/r * 12(realloc):" followed by a tab and the
        // path, which is the second group. Paths that begin with $OrphanFiles are left out,
        // because that folder is made up by fls and is not on the volume.
        while (std::getline(in, line))
            if (std::regex_match(line, m, std::regex(R"(^\S+ \* \d+(\(realloc\))?:\t(.*)$)")) &&
                m[2].str().rfind("$OrphanFiles", 0) != 0)
                theirs.insert(m[2]);
        EXPECT_TRUE(deleted.count("docs/letters.txt"));
        EXPECT_TRUE(deleted.count("empty.bin"));
        // Equality works both ways: a deleted name that fls does not know fails just like one that
        // was missed.
        EXPECT_EQ(deleted, theirs);
    }
}

// The kernel splits index leaves by copying entries to a new block and leaves
// the old copies in the slack of the first: live files, not deleted ones.
TEST(ExtFeatures, IndexSplitCopiesAreNotDeletedFiles) {
    REQUIRE_TOOL("mke2fs");
    if (geteuid() != 0) GTEST_SKIP() << "the kernel's index splits need a loop mount, which needs root";
    testsupport::ScratchDir dir;
    const fs::path image = dir / "htree.img", mnt = dir / "mnt";
    fs::create_directories(mnt);
    // 21000 inodes cover the 20000 files, the folder and those the file system keeps for itself.
    ASSERT_EQ(RunCommand("truncate -s 32M " + ShellQuote(image.string()) + " && mke2fs -q -t ext4 -N 21000 " +
                         ShellQuote(image.string())).status, 0);
    if (RunCommand("mount -o loop " + ShellQuote(image.string()) + " " + ShellQuote(mnt.string())).status != 0)
        GTEST_SKIP() << "no loop mount on this machine";
    // seq -w pads the numbers to five digits, so the rm pattern matches file_00775 to file_00779,
    // five files.
    const auto made = RunCommand("cd " + ShellQuote(mnt.string()) + " && mkdir d && cd d && for i in $(seq -w 1 20000);"
                                 " do : > file_$i.txt; done && rm file_0077[5-9].txt");
    // Runs before the result is checked, so a failed command does not leave the volume mounted,
    // and before the image is opened, so the kernel's changes have reached it.
    RunCommand("umount " + ShellQuote(mnt.string()));
    ASSERT_EQ(made.status, 0) << made.output;

    FileStorage storage(image);
    auto garnock = Mount(storage, true);
    ASSERT_TRUE(garnock);
    std::set<std::string> deleted;
    size_t live = 0;
    for (const auto& [path, e] : ListAll(*garnock)) {
        // The "d/" prefix leaves out the folder itself and lost+found.
        if (e.attributes & kAttrDeleted) deleted.insert(path);
        else if (path.rfind("d/", 0) == 0) ++live;
    }
    // 20000 files less the five removed. A live file wrongly flagged as deleted lowers this count,
    // and its path then fails the pattern check below.
    EXPECT_EQ(live, 19995u);
    // Only the removed names may show as deleted (newer kernels wipe them).
    const std::regex removed("d/file_0077[5-9]\\.txt");
    // An empty set passes as well: the names may be gone, but no others may appear.
    for (const std::string& path : deleted) EXPECT_TRUE(std::regex_match(path, removed)) << path;
}

TEST(ExtFeatures, NamesBecomeOneSafeComponent) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    // Each file holds its own unaltered name, so reading the data tells which entry was found.
    // "caf\xe9" is not valid UTF-8, and its last byte is expected to be read as U+00E9, which is
    // c3 a9 in the result.
    for (const std::string name : {"back\\slash", "co:lon?", "caf\xe9", "ok"})
        testsupport::WriteTextFile(dir / "src" / name, name);
    const fs::path image = dir / "v.img";
    ASSERT_TRUE(MakeVolume(image, "ext4", "", dir / "src", "8M"));
    FileStorage storage(image);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    auto names = OurNames(*reader, u"\\");
    // mke2fs makes this folder itself; it is not part of the source tree.
    names.erase("lost+found");
    EXPECT_EQ(names, (std::set<std::string>{"back_slash", "co_lon_", "caf\xc3\xa9", "ok"}));
    // The safe name finds the entry, and its data are the entry's.
    EXPECT_EQ(ReadWhole(*reader, "back_slash"), "back\\slash");
}

TEST(ExtFeatures, FileHandlesThatAreNotLiveDoNothing) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "f", "data");
    const fs::path image = dir / "v.img";
    ASSERT_TRUE(MakeVolume(image, "ext2", "", dir / "src", "4M"));
    FileStorage storage(image);
    auto reader = Mount(storage, false);
    ASSERT_TRUE(reader);
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\f", rec, nullptr, true));
    int32_t h = reader->OpenFile(rec, -1);
    ASSERT_GT(h, 0);
    // Kept because CloseFile resets h to -1, and the old number is needed below.
    const int32_t closed = h;
    EXPECT_TRUE(reader->CloseFile(h));
    EXPECT_EQ(h, -1);
    char buf[8];
    // The usual "no handle" value, zero, a number already closed and one that was not handed out.
    for (int32_t bad : {-1, 0, closed, closed + 77}) {
        EXPECT_EQ(reader->ReadFile(bad, buf, 8), 0u) << bad;
        EXPECT_EQ(reader->GetFileSize(bad), 0) << bad;
        // A handle that is not live does not count as being at the end, so a loop that waits for
        // IsEof alone would not stop on one.
        EXPECT_FALSE(reader->IsEof(bad)) << bad;
        // CloseFile takes its argument by reference and may change it; the copy keeps bad intact
        // for the message.
        int32_t copy = bad;
        EXPECT_FALSE(reader->CloseFile(copy)) << bad;
    }
    // A new handle never takes a closed one's number.
    int32_t again = reader->OpenFile(rec, -1);
    EXPECT_NE(again, closed);
    // Origin 2 counts from the end, so offset 0 lands on 4, the length of "data".
    EXPECT_EQ(reader->SeekFile(again, 0, 2), 4);
    EXPECT_TRUE(reader->IsEof(again));
    // 4 - 10 would be -6; the position stops at 0, and the read below then gets all four bytes of
    // the eight it asks for.
    EXPECT_EQ(reader->SeekFile(again, -10, 1), 0);
    EXPECT_EQ(reader->ReadFile(again, buf, 8), 4u);
    reader->CloseFile(again);
}

}  // namespace
