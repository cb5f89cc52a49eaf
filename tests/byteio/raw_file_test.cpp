/*
 * Exercises the raw file calls, the 32-bit checksum, file times, and the creation, ownership and
 * deletion of work folders, all against the real file system. Each test that touches the disk
 * builds its files inside its own ScratchDir, acts through the public functions and then checks
 * the result with independent system or std::filesystem calls. Some tests also change state that
 * belongs to the whole process, namely TMPDIR and the file size limit, and put it back before they
 * end. The ownership tests go further and look at real processes, one of them a child that is
 * killed on purpose.
 */
#include "byteio/raw_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

// Splits a signed 64-bit offset into the unsigned low and signed high halves that RawFileSeek
// takes. The offsets 4 GiB - 4 and -4 both have the low half 0xFFFFFFFC, and only the high half, 0
// or -1, tells them apart. The result is passed on unchanged: 0 for a successful seek, 1 for a
// refused one.
int Seek64(CorvinRAWFile* file, int64_t offset, int origin) {
    const uint64_t bits = static_cast<uint64_t>(offset);
    return RawFileSeek(file, static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32), origin);
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
    // string literals.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards. The comma puts both assignments under the if.
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again, which is not the same as leaving it set
    // to an empty text.
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

// Only 12 bytes are written, yet the file ends at 8 GiB + 1008. The test therefore relies on the
// file system keeping the skipped ranges as holes.
TEST(RawFile, SparseFileBeyondFourGiB) {
    ScratchDir dir;
    const std::string path = (dir / "big.img").string();
    CorvinRAWFile* file = RawFileOpen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const int64_t fourGiB = int64_t(1) << 32;
    const uint8_t across[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Seek64(file, fourGiB - 4, 0), 0);  // a write that straddles 4 GiB
    ASSERT_EQ(RawFileWrite(across, 1, 8, file), 8u);
    EXPECT_EQ(RawFileTell(file), uint64_t(fourGiB + 4));
    // The position is 4 GiB + 4 after the first write, so moving on by 4 GiB + 1000 lands at 8 GiB
    // + 1004. The high half of the offset is 1 here, and losing it would move only 1000 bytes.
    ASSERT_EQ(Seek64(file, fourGiB + 1000, 1), 0);  // relative: past 8 GiB
    EXPECT_EQ(RawFileTell(file), uint64_t(2 * fourGiB + 1004));
    const char tail[] = "tail";
    ASSERT_EQ(RawFileWrite(tail, 1, 4, file), 4u);
    ASSERT_EQ(Seek64(file, 0, 2), 0);
    EXPECT_EQ(RawFileTell(file), uint64_t(2 * fourGiB + 1008));
    RawFileClose(file);

    file = RawFileOpen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t back[8] = {};
    // Counts back from the end: 8 GiB + 1008 less 1008, less 4 GiB, less 4 leaves 4 GiB - 4, where
    // the straddling write began.
    ASSERT_EQ(Seek64(file, -int64_t(1008) - fourGiB - 4, 2), 0);
    EXPECT_EQ(RawFileTell(file), uint64_t(fourGiB - 4));
    // Four items of two bytes give 8, so the result counts bytes and not items as fread would.
    ASSERT_EQ(RawFileRead(back, 2, 4, file), 8u);
    EXPECT_EQ(0, memcmp(back, across, 8));
    ASSERT_EQ(Seek64(file, -4, 2), 0);
    char tailBack[5] = {};
    EXPECT_EQ(RawFileRead(tailBack, 1, 8, file), 4u);  // short at the end
    EXPECT_STREQ(tailBack, "tail");
    EXPECT_EQ(Seek64(file, -1, 0), 1) << "before the start";
    // The refused seek must leave the position where the read ended, at the end of the file.
    EXPECT_EQ(RawFileTell(file), uint64_t(2 * fourGiB + 1008));
    EXPECT_EQ(Seek64(file, 0, 3), 1) << "unknown origin";
    RawFileClose(file);
}

// Opens a file in each mode, existing or missing, and derives the mode's behaviour from what two
// written bytes do to "abcd". Upper and lower case are equal, "rb+" and "a+" need an existing
// file, and modes outside the known set are refused even when the file is there.
TEST(RawFile, ModeTable) {
    ScratchDir dir;
    struct Case {
        const char* mode;
        bool exists;
        bool opens;
        bool canWrite;
        bool truncates;
    };
    const Case cases[] = {
        {"rb", true, true, false, false},   {"RB", true, true, false, false},
        {"rb", false, false, false, false}, {"wb", true, true, true, true},
        {"wb", false, true, true, true},    {"ww", true, true, true, true},
        {"rb+", true, true, true, false},   {"rb+", false, false, false, false},
        {"a+", true, true, true, false},    {"A+", true, true, true, false},
        {"a+", false, false, false, false}, {"r", true, false, false, false},
        {"w", true, false, false, false},   {"ab", true, false, false, false},
        {"", true, false, false, false},
    };
    // The counter gives each case a file of its own, so what one mode wrote can't affect the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.exists ? " existing" : " missing"));
        const fs::path path = dir / ("f" + std::to_string(n++));
        if (c.exists) WriteFileBytes(path, {'a', 'b', 'c', 'd'});
        CorvinRAWFile* file = RawFileOpen(path.c_str(), c.mode);
        ASSERT_EQ(file != nullptr, c.opens);
        if (!file) {
            // A refused open must not leave a new file behind, nor remove one that was there.
            EXPECT_EQ(fs::exists(path), c.exists);
            continue;
        }
        EXPECT_EQ(RawFileTell(file), 0u) << "every mode starts at 0";
        EXPECT_EQ(RawFileWrite("XY", 1, 2, file) == 2, c.canWrite);
        RawFileClose(file);
        const auto bytes = ReadFileBytes(path);
        // Three outcomes are possible: "abcd" when the write was refused, "XY" when opening
        // emptied the file, and "XYcd" when it was overwritten in place. The last holds for "a+"
        // too, which starts at 0 here and does not append as in stdio.
        if (!c.canWrite) EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
        else if (c.truncates) EXPECT_EQ(bytes, (std::vector<uint8_t>{'X', 'Y'}));
        else EXPECT_EQ(bytes, (std::vector<uint8_t>{'X', 'Y', 'c', 'd'}));
    }
    EXPECT_EQ(RawFileOpen(dir.path().c_str(), "rb"), nullptr) << "a folder is not a file";
}

TEST(RawFile, PrintfWritesWholeTextOrReportsFailure) {
    ScratchDir dir;
    const fs::path path = dir / "text.txt";
    CorvinRAWFile* file = RawFileOpen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Writing nothing succeeds with 0, which keeps it apart from the -1 of a failed write.
    EXPECT_EQ(RawFilePrintf(file, "%s", ""), 0);
    EXPECT_EQ(RawFileTell(file), 0u);
    EXPECT_EQ(RawFilePrintf(file, "FILE \"%s\" BINARY\n", "a.bin"), 20);
    const std::string big(300000, 'z');  // longer than any fixed format buffer
    EXPECT_EQ(file->Printf("%s", big.c_str()), 300000);
    RawFileClose(file);
    EXPECT_EQ(fs::file_size(path), 300020u);

    // On Linux this device opens normally but fails each write as if the disk were full, so the
    // error path can be tested without filling a disk.
    CorvinRAWFile* full = RawFileOpen("/dev/full", "rb+");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(RawFileWrite("abc", 1, 3, full), 0u);
    EXPECT_EQ(RawFilePrintf(full, "%d", 42), -1) << "a failed write is not a success";
    RawFileClose(full);
}

TEST(RawFile, WriteBeyondFileSizeLimitIsShort) {
    ScratchDir dir;
    const fs::path path = dir / "limited";
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // reports its result instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    CorvinRAWFile* file = RawFileOpen(path.c_str(), "wb");
    const std::vector<uint8_t> data(1500, 7);
    const size_t put = file ? RawFileWrite(data.data(), 1, data.size(), file) : 0;
    // The limit goes back before the next ASSERT, which could leave the test early and keep later
    // tests under 1000 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(put, 1000u);
    RawFileClose(file);
}

// Bytes are added in four separate lanes counted from the end of the data, the last byte in the
// lowest lane. In the second sample 0xFF + 0x02 = 0x101 leaves 0x01, and the carry does not reach
// the next lane.
TEST(Checksum32, ByteLanesAndFix) {
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(Checksum32(three, 3), 0x00010203u);
    const uint8_t wrap[] = {0xFF, 0, 0, 0, 0x02};  // 0xFF and 0x02 share lane 0
    EXPECT_EQ(Checksum32(wrap, 5), 0x00000001u);
    EXPECT_EQ(Checksum32(nullptr, 0), 0u);

    std::mt19937 rng(11);
    // Length 4 leaves no bytes ahead of the four that get rewritten, while 5 and 7 shift the lanes
    // against the start of the block.
    for (size_t length : {4u, 5u, 7u, 2048u}) {
        std::vector<uint8_t> block(length);
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        const uint32_t wanted = rng();
        const std::vector<uint8_t> head(block.begin(), block.end() - 4);
        const uint32_t written = FixChecksum32(block.data(), length, wanted);
        EXPECT_EQ(Checksum32(block.data(), length), wanted) << length;
        EXPECT_TRUE(std::equal(head.begin(), head.end(), block.begin())) << "only the last four bytes change";
        // The return value is the new last four bytes read with the highest byte first. The cast
        // before the shift by 24 keeps a byte of 0x80 or more out of the sign bit of an int.
        EXPECT_EQ(written, uint32_t(block[length - 1] | block[length - 2] << 8 | block[length - 3] << 16 |
                                    uint32_t(block[length - 4]) << 24));
    }
    uint8_t small[3] = {9, 9, 9};
    // With fewer than four bytes there is no room for the correction, so the call returns 0 and
    // leaves the data alone.
    EXPECT_EQ(FixChecksum32(small, 3, 0x12345678), 0u);
    EXPECT_EQ(small[0], 9);
}

TEST(SetFileTimes, SetsWhatIsGivenAndKeepsTheRest) {
    ScratchDir dir;
    const fs::path path = dir / "timed";
    WriteFileBytes(path, {1});
    // 2001-09-09 01:46:40 UTC (Unix 1,000,000,000) plus 0.5 s.
    const uint64_t write = 116444736000000000ull + 1000000000ull * 10000000ull + 5000000ull;
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Times count in steps of 100 ns. Taking off the constant for 1970 leaves 1,000,000,000 whole
    // seconds and 5,000,000 steps, which is 500,000,000 ns. A null pointer means that the time is
    // kept, which the access time below confirms.
    ASSERT_TRUE(SetFileTimes(path.c_str(), nullptr, nullptr, &write));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_FALSE(SetFileTimes((dir / "missing").c_str(), nullptr, nullptr, &write));
}

TEST(WorkFolder, CreatedExclusivelyUnderTheTempFolder) {
    ScratchDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().string());
    const _bufferPtr<char> first = CreateTempFolder();
    const _bufferPtr<char> second = CreateTempFolder();
    const fs::path a = first.Text(), b = second.Text();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), dir.path());
    const std::string name = a.filename().string();
    ASSERT_EQ(name.size(), 9u + 16u);
    EXPECT_EQ(name.substr(0, 9), "Quarnell_");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 9), std::string::npos);
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder would not pass as the folder.
    ASSERT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WorkFolder, FailsRatherThanFallingBack) {
    ScratchDir dir;
    ScopedEnv tmp("TMPDIR", (dir / "no-such-folder").string());
    EXPECT_EQ(CreateTempFolder().TextLength(), 0);
    WriteFileBytes(dir / "a-file", {1});
    // This second object saves the value set by the first. They are destroyed in reverse order, so
    // the original TMPDIR comes back last.
    ScopedEnv tmp2("TMPDIR", (dir / "a-file").string());
    EXPECT_EQ(CreateTempFolder().TextLength(), 0);
}

// A work folder's mark tells whether the process that made it is gone: a
// run killed after filling its folder is, this process is not, and neither
// is a folder another process made and this one took over.
TEST(WorkFolder, OwnerMarkTellsAnEndedRunFromALiveOne) {
    ScratchDir dir;
    const std::string base = dir.path().string();
    // The child ends by SIGKILL, so no destructor or exit handler runs and its folder stays behind
    // with its mark. On failure it uses _exit, because a normal return would run the parent's
    // ScratchDir cleanup inside the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const _bufferPtr<char> made = CreateTempFolder(base);
        if (made.TextLength() == 0) ::_exit(1);
        WriteFileBytes(fs::path(made.Text()) / "dir_0000000000000001.tmp", {1, 2, 3});
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(testsupport::WaitChild(child, &status), child);
    // Death by this signal proves that the child got past creating and filling the folder; a
    // failed creation would show as exit code 1.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    const std::string killed = left.front().string();
    EXPECT_TRUE(WorkFolderOwnerGone(killed));

    const std::string live = CreateTempFolder(base).Text();
    EXPECT_FALSE(WorkFolderOwnerGone(live));
    const fs::path unmarked = dir / "Quarnell_00000000000000AA";
    fs::create_directory(unmarked);
    EXPECT_FALSE(WorkFolderOwnerGone(unmarked.string()));
    const fs::path alias = dir / "alias";
    fs::create_directory_symlink(killed, alias);
    EXPECT_FALSE(WorkFolderOwnerGone(alias.string())) << "a link is never judged";

    // Claiming makes this live process the owner, so the folder that was judged gone a moment ago
    // no longer is.
    ASSERT_TRUE(ClaimWorkFolder(killed));
    EXPECT_FALSE(WorkFolderOwnerGone(killed));
    EXPECT_FALSE(ClaimWorkFolder(alias.string()));
}

// The mark names one process for good: the same PID with another start
// time (a PID used again) or of another boot is gone; a mark that cannot be
// read, or that names a process of another machine or PID namespace, is
// never taken for gone.
TEST(WorkFolder, OwnerMarkNamesOneProcess) {
    ScratchDir dir;
    const fs::path folder = CreateTempFolder(dir.path().string()).Text();
    const fs::path mark = folder / ".quarnell-owner";
    const std::string own = testsupport::ReadTextFile(mark);
    std::istringstream fields(own);
    std::string machine, boot, space, pid, started;
    ASSERT_TRUE(fields >> machine >> boot >> space >> pid >> started) << own;
    EXPECT_EQ(pid, std::to_string(::getpid()));
    // One more than the real start time stands for a PID that was used again by a later process.
    const std::string later = std::to_string(std::stoull(started) + 1);
    // Each row changes just what it tests. The row for another machine also has a foreign boot and
    // a later start, either of which would mean gone on this machine, so the machine field must
    // take precedence. Marks with a missing field, a negative PID, overlong text or no text count
    // as not gone.
    const struct {
        std::string text;
        bool gone;
    } cases[] = {
        {own, false},
        {machine + " " + boot + " " + space + " " + pid + " " + later + "\n", true},
        {machine + " 00000000-0000-0000-0000-000000000000 " + space + " " + pid + " " + started + "\n", true},
        {"another-machine 00000000-0000-0000-0000-000000000000 " + space + " " + pid + " " + later + "\n", false},
        {machine + " " + boot + " pid:[1] " + pid + " " + started + "\n", false},
        {machine + " " + boot + " " + space + " " + pid + "\n", false},
        {machine + " " + boot + " " + space + " -1 " + started + "\n", false},
        {std::string(300, 'x') + "\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        fs::remove(mark);
        testsupport::WriteTextFile(mark, c.text);
        EXPECT_EQ(WorkFolderOwnerGone(folder.string()), c.gone) << c.text;
    }
    fs::remove(mark);
    fs::create_symlink(dir / "elsewhere", mark);
    EXPECT_FALSE(WorkFolderOwnerGone(folder.string())) << "a linked mark is never read";
}

TEST(DeleteFolderTree, RemovesReadOnlyContent) {
    ScratchDir dir;
    const fs::path root = dir / "work";
    fs::create_directories(root / "sub" / "deeper");
    WriteFileBytes(root / "sub" / "locked.txt", {1, 2});
    WriteFileBytes(root / "top.txt", {3});
    chmod((root / "sub" / "locked.txt").c_str(), 0444);
    // For an ordinary user a folder with mode 0000 can't be listed, and one with 0555 won't let
    // its entries be removed. Deletion has to open up the permissions on its way down.
    chmod((root / "sub" / "deeper").c_str(), 0000);
    chmod((root / "sub").c_str(), 0555);
    EXPECT_EQ(DeleteFolderTree((root.string() + "/").c_str()), 0);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(DeleteFolderTree(root.c_str()), 1) << "nothing left to remove";
}

TEST(DeleteFolderTree, NeverFollowsLinksOutOfTheFolder) {
    ScratchDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "keep");
    WriteFileBytes(outside / "keep" / "precious.txt", {42});
    const fs::path root = dir / "work";
    fs::create_directories(root / "sub");
    // The links cover a folder link at the top, one a level deeper and a link to a file. In each
    // case the link itself must go and its target must stay.
    fs::create_directory_symlink(outside, root / "link-to-folder");
    fs::create_directory_symlink(outside, root / "sub" / "nested-link");
    fs::create_symlink(outside / "keep" / "precious.txt", root / "link-to-file");

    EXPECT_EQ(DeleteFolderTree(root.c_str()), 0);
    // symlink_status does not follow links, so a leftover link in place of the folder would be
    // noticed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));

    // A link given as the folder itself is not a folder: nothing is deleted.
    const fs::path alias = dir / "alias";
    fs::create_directory_symlink(outside, alias);
    EXPECT_EQ(DeleteFolderTree(alias.c_str()), 1);
    // A trailing slash makes the system resolve the link to its target, so this form could pass
    // for a real folder if the slash were not dealt with first.
    EXPECT_EQ(DeleteFolderTree((alias.string() + "/").c_str()), 1);
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
}

TEST(WorkFolder, ChosenBaseComesFirst) {
    ScratchDir dir;
    fs::create_directories(dir / "chosen");
    ScopedEnv tmp("TMPDIR", (dir / "system").string());  // would fail if used
    // The trailing slash checks that the base and the new name are joined with a single separator.
    const _bufferPtr<char> made = CreateTempFolder((dir / "chosen").string() + "/");
    ASSERT_GT(made.TextLength(), 0);
    EXPECT_EQ(fs::path(made.Text()).parent_path(), dir / "chosen");
    EXPECT_EQ(std::string(made.Text()).find("//"), std::string::npos);
}
