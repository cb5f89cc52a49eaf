// What qcli leaves behind when it is stopped while writing, and what it does
// when the image is in use elsewhere or is not a file that can be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "platform/file_lock.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/hung_test.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

bool Printed(const testsupport::CommandResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

// An image of tree with Rock Ridge and Joliet, made by xorriso.
bool XorrisoIso(const fs::path& tree, const fs::path& image) {
    return RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                      ShellQuote(tree.string()) + " 2>/dev/null")
               .status == 0;
}

bool AnyPartFileIn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".part") return true;
    return false;
}

TEST(QcliSaveSafety, AStoppedNewImageLeavesNoFileUnderItsName) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(RunCommand("head -c 40M /dev/urandom >" + ShellQuote((dir / "src" / ("f" + std::to_string(i))).string()))
                      .status,
                  0);
    // Stopped early, late, and perhaps after it finished: never a partial image.
    for (const char* delay : {"0.05", "0.3", "0.8", "2"}) {
        SCOPED_TRACE(delay);
        fs::remove(dir / "new.iso");
        const std::string qcli = ShellQuote(qclitest::QcliBinary());
        const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && QUARNELL_CONFIG_DIR=.config " + qcli +
                                  " new.iso -a 'src/*' </dev/null >/dev/null 2>&1 & pid=$!; sleep " + delay +
                                  "; kill -TERM $pid 2>/dev/null; wait $pid; echo status=$?");
        EXPECT_FALSE(AnyPartFileIn(dir.path())) << r.output;
        if (fs::exists(dir / "new.iso")) {
            // Whole, even when the signal came after the rename.
            EXPECT_EQ(RunCommand("isoinfo -d -i " + ShellQuote((dir / "new.iso").string()) + " >/dev/null").status, 0);
        } else {
            EXPECT_TRUE(Printed(r, "status=143")) << r.output;
        }
    }
}

TEST(QcliSaveSafety, AnImageInUseElsewhereIsNeitherEditedNorRead) {
    ScratchDir dir;
    ASSERT_EQ(RunQcli(dir.path(), "image.iso -c first").status, 0);
    const auto before = testsupport::ReadFileBytes(dir / "image.iso");

    // Another program is changing the image: it holds the exclusive lock.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(done[1]);
        alarm(60);
        platform::FileLock lock;
        char byte = lock.Exclusive((dir / "image.iso").string()) == platform::FileLock::Result::kHeld ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto r = RunQcli(dir.path(), "image.iso -c second");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Printed(r, "The image is in use by another program")) << r.output;
    r = RunQcli(dir.path(), "image.iso -x out '*'");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "image.iso"), before);

    close(done[1]);
    close(ready[0]);
    int status = 0;
    testsupport::WaitChild(pid, &status);
    EXPECT_EQ(RunQcli(dir.path(), "image.iso -c second").status, 0);
}

// A second qcli that opens the image while another program saves it waits
// for that save, reads what it wrote, and saves its own change over it; the
// writes it waited for are not taken for a file rewritten behind its back.
TEST(QcliSaveSafety, AnOpenThatWaitedForAnotherSaveSavesInPlace) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    std::ofstream(dir / "a.txt") << "a\n";
    std::ofstream(dir / "b.txt") << "b\n";
    ASSERT_EQ(RunQcli(dir.path(), "image.iso -a a.txt").status, 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        alarm(60);
        platform::FileLock lock;
        char byte = lock.Exclusive((dir / "image.iso").string()) == platform::FileLock::Result::kHeld ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        // Writes once the other qcli has opened the image (it then waits for
        // the lock), then ends its save.
        testsupport::WaitUntil([&] { return testsupport::OpenElsewhere(dir / "image.iso"); });
        char first = 0;
        if (pread(lock.Descriptor(), &first, 1, 0) == 1) (void)!pwrite(lock.Descriptor(), &first, 1, 0);
        fsync(lock.Descriptor());
        usleep(200 * 1000);
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    const auto r = RunQcli(dir.path(), "image.iso -a b.txt");
    close(ready[0]);
    int status = 0;
    testsupport::WaitChild(pid, &status);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(RunCommand("isoinfo -f -i " + ShellQuote((dir / "image.iso").string())).output, "/A.TXT\n/B.TXT\n");
}

// Two qcli runs that save the same image at once, each slowed in its
// output (so a run that holds its lock while it reports stands in the
// other's way) or not: both changes are kept, or exactly one run is refused
// and says why; never both.
TEST(QcliSaveSafety, TwoSavesThatMeetKeepBothChangesOrOneSaysWhy) {
    for (const char* tool : {"isoinfo", "strace", "stdbuf"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    for (const char* name : {"a", "b", "c"}) std::ofstream(dir / (std::string(name) + ".txt")) << name << "\n";
    // stdbuf preloads its library and strace traces: the sanitizers' own
    // checks of both are not the subject here.
    const std::string run = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0 "
                            "QUARNELL_CONFIG_DIR=.config ";
    const std::string qcli = ShellQuote(qclitest::QcliBinary());
    for (const std::string slow : {"strace -f -o /dev/null -e inject=write:delay_enter=700000 stdbuf -oL ", ""}) {
        SCOPED_TRACE(slow);
        fs::remove(dir / "s.iso");
        ASSERT_EQ(RunQcli(dir.path(), "s.iso -a c.txt").status, 0);
        const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + "for f in a b; do (" + run +
                                  slow + qcli + " s.iso -a $f.txt </dev/null >out-$f 2>&1; echo status=$? >>out-$f) & "
                                  "done; wait; cat out-a; echo ----; cat out-b");
        const bool aKept = Printed(r, "status=0\n----"), bKept = r.output.ends_with("status=0\n");
        const std::string listed = RunCommand("isoinfo -f -i " + ShellQuote((dir / "s.iso").string())).output;
        EXPECT_EQ(listed, std::string("/") + (aKept ? "A.TXT\n/" : "") + (bKept ? "B.TXT\n/" : "") + "C.TXT\n")
            << r.output;
        ASSERT_TRUE(aKept || bKept) << r.output;
        if (!(aKept && bKept)) {
            EXPECT_TRUE(Printed(r, "Saving 's.iso': error - '")) << r.output;
            EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
        }
    }
}

namespace {

// An ext4 file system with 128-byte inodes, which keep whole seconds only,
// mounted on a loop device for the test's life; empty path when the machine
// does not allow it.
class WholeSecondMount {
public:
    explicit WholeSecondMount(const fs::path& dir) : image_(dir / "fs.img"), mount_(dir / "mnt") {
        fs::create_directories(mount_);
        const auto made = RunCommand("truncate -s 16M " + ShellQuote(image_.string()) + " && mkfs.ext4 -q -I 128 " +
                                     ShellQuote(image_.string()) + " 2>/dev/null && mount -o loop " +
                                     ShellQuote(image_.string()) + " " + ShellQuote(mount_.string()) + " 2>&1");
        mounted_ = made.status == 0;
    }
    ~WholeSecondMount() {
        if (mounted_) RunCommand("umount " + ShellQuote(mount_.string()));
    }
    WholeSecondMount(const WholeSecondMount&) = delete;
    WholeSecondMount& operator=(const WholeSecondMount&) = delete;
    fs::path Path() const { return mounted_ ? mount_ : fs::path(); }

private:
    fs::path image_, mount_;
    bool mounted_ = false;
};

struct Stamp {
    ino_t inode;
    off_t size;
    timespec modified, changed;
};

Stamp StampOf(const fs::path& file) {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return {st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Runs `qcli IMAGE -a a.txt` in folder (which holds a.txt), stopped for 1.5 s
// where it first looks at a.txt, after its open; meanwhile runs there.
testsupport::CommandResult RunQcliPausedAfterOpen(const fs::path& folder, const fs::path& config,
                                                  const std::string& image, const std::function<void()>& meanwhile) {
    fs::remove(folder / "trace.log");
    const std::string qcli = "cd " + ShellQuote(folder.string()) + " && QUARNELL_CONFIG_DIR=" +
                             ShellQuote(config.string()) +
                             " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o trace.log "
                             "-P a.txt -e inject=all:delay_enter=1500000:when=1 " +
                             ShellQuote(qclitest::QcliBinary()) + " " + image + " -a a.txt </dev/null 2>&1";
    testsupport::CommandResult r;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        r = RunCommand(qcli + "; echo status=$?");
        ended = true;
    });
    testsupport::WaitUntil([&] {
        return ended || testsupport::ReadTextFile(folder / "trace.log").find("\"a.txt\"") != std::string::npos;
    });
    meanwhile();
    run.join();
    return r;
}

}  // namespace

// On a file system of whole seconds, another program copies an image of the
// same size over the opened one and sets its modification time back, all in
// the second the opened file last changed: device, inode, size and times are
// what the open saw. The save must not write the opened tree over it.
TEST(QcliSaveSafety, ARewriteInTheSecondOfTheOpenIsNotSavedOver) {
    for (const char* tool : {"xorriso", "isoinfo", "strace", "mkfs.ext4", "cmp"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop image";
    ScratchDir dir;
    const WholeSecondMount mount(dir.path());
    if (mount.Path().empty()) GTEST_SKIP() << "no loop mount on this machine";
    const fs::path m = mount.Path();
    for (const char* name : {"one", "two"}) {
        fs::create_directories(dir / name);
        std::ofstream(dir / name / (std::string(name) + ".txt")) << name << "\n";
        ASSERT_TRUE(XorrisoIso(dir / name, dir / (std::string(name) + ".iso")));
    }
    const auto one = testsupport::ReadFileBytes(dir / "one.iso");
    ASSERT_EQ(one.size(), fs::file_size(dir / "two.iso"));
    fs::copy_file(dir / "two.iso", m / "other.iso");
    std::ofstream(m / "a.txt") << "a\n";

    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        // Just past a whole second, so that the open and the rewrite fit in it.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                                    std::chrono::milliseconds(20));
        testsupport::WriteFileBytes(m / "img.iso", one);
        const Stamp opened = StampOf(m / "img.iso");
        ASSERT_EQ(opened.modified.tv_nsec, 0) << "not a file system of whole seconds";
        Stamp rewritten{};
        const auto r = RunQcliPausedAfterOpen(m, dir / ".config", "img.iso", [&] {
            RunCommand("cd " + ShellQuote(m.string()) + " && cp other.iso img.iso && touch -m -d @" +
                       std::to_string(opened.modified.tv_sec) + " img.iso");
            rewritten = StampOf(m / "img.iso");
        });
        ASSERT_EQ(rewritten.inode, opened.inode);
        ASSERT_EQ(rewritten.size, opened.size);
        ASSERT_TRUE(SameTime(rewritten.modified, opened.modified));
        // The second ended before the rewrite: the times tell, which is not
        // what this test is about.
        if (!SameTime(rewritten.changed, opened.changed)) continue;
        EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
        EXPECT_TRUE(Printed(r, "Saving 'img.iso': error - '")) << r.output;
        EXPECT_EQ(RunCommand("cmp " + ShellQuote((m / "img.iso").string()) + " " +
                             ShellQuote((m / "other.iso").string()) + " && echo same").output,
                  "same\n");
        return;
    }
    GTEST_SKIP() << "no rewrite landed in the second of the open";
}

// A chmod of the image while qcli has it open: the save is refused, and
// qcli says what happened and what it can do (run again), not to save a new
// image file, which it cannot.
TEST(QcliSaveSafety, AnImageWhoseAttributesChangedSinceTheOpenSaysWhatToDo) {
    for (const char* tool : {"xorriso", "isoinfo", "strace"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    std::ofstream(dir / "tree" / "one.txt") << "one\n";
    std::ofstream(dir / "a.txt") << "a\n";
    ASSERT_TRUE(XorrisoIso(dir / "tree", dir / "img.iso"));
    const auto r = RunQcliPausedAfterOpen(dir.path(), dir / ".config", "img.iso", [&] {
        fs::permissions(dir / "img.iso", fs::perms::group_write, fs::perm_options::add);
    });
    EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
    EXPECT_TRUE(Printed(r, "its attributes (such as its permissions) were changed")) << r.output;
    EXPECT_TRUE(Printed(r, "run the command again")) << r.output;
    EXPECT_FALSE(Printed(r, "new image file")) << r.output;
    EXPECT_EQ(RunCommand("isoinfo -f -i " + ShellQuote((dir / "img.iso").string())).output, "/ONE.TXT;1\n");
}

TEST(QcliSaveSafety, AFifoNamedAsTheImageIsRefusedAtOnce) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.iso").c_str(), 0600), 0);
    const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && QUARNELL_CONFIG_DIR=.config timeout 60 " +
                              ShellQuote(qclitest::QcliBinary()) + " pipe.iso -x out '*' </dev/null; echo status=$?");
    EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
}

TEST(QcliSaveSafety, AFailedWriteSaysTheSystemsReason) {
    ScratchDir dir;
    ASSERT_EQ(RunCommand("head -c 1M /dev/urandom >" + ShellQuote((dir / "big.bin").string())).status, 0);
    // A file-size limit stands in for a full disk; the signal it raises is
    // ignored, as a shell's trap passes on.
    const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && trap '' XFSZ && ulimit -f 200 && " +
                              "QUARNELL_CONFIG_DIR=.config " + ShellQuote(qclitest::QcliBinary()) +
                              " new.iso -a big.bin </dev/null; echo status=$?");
    EXPECT_TRUE(Printed(r, "(File too large)")) << r.output;
    EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "new.iso"));
    EXPECT_FALSE(AnyPartFileIn(dir.path()));
}

// A save the system refuses before a byte is written (no such folder, a
// read-only image or folder) names the system's reason, and the image an
// outside tool made stays byte for byte as it was.
TEST(QcliSaveSafety, ASaveTheSystemRefusesSaysWhy) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "a\n");
    fs::create_directories(dir / "shut");
    ASSERT_TRUE(XorrisoIso(dir / "src", dir / "shut" / "ro.iso"));
    const auto before = testsupport::ReadFileBytes(dir / "shut" / "ro.iso");

    auto r = RunQcli(dir.path(), "missing/new.iso -a src/a.txt");
    EXPECT_TRUE(Printed(r, "(No such file or directory)")) << r.output;
    EXPECT_NE(r.status, 0);
    // A write of the image the system stops (here a limit on file size) is
    // the image's failure: the added file, which reads well, is not named.
    testsupport::WriteTextFile(dir / "src" / "big.bin", std::string(3 << 20, 'b'));
    r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && ulimit -f 1024 && trap '' XFSZ && " +
                   ShellQuote(qclitest::QcliBinary()) + " capped.iso -a src/big.bin </dev/null 2>&1; echo status=$?");
    EXPECT_TRUE(Printed(r, "(File too large)")) << r.output;
    EXPECT_FALSE(Printed(r, "file: ")) << r.output;
    EXPECT_FALSE(Printed(r, "status=0\n")) << r.output;
    fs::remove(dir / "src" / "big.bin");

    // Root may write anywhere, so the rest runs as an ordinary user.
    if (geteuid() != 0 || RunCommand("command -v setpriv >/dev/null").status != 0)
        GTEST_SKIP() << "needs root and setpriv to run qcli as an ordinary user";
    std::string parents;
    for (fs::path p = dir.path(); p != p.root_path(); p = p.parent_path()) parents += " " + ShellQuote(p.string());
    ASSERT_EQ(RunCommand("chmod o+rx" + parents + " && chmod 755 " + ShellQuote((dir / "shut").string()) +
                         " && chmod 644 " + ShellQuote((dir / "shut" / "ro.iso").string()) + " && chmod -R o+r " +
                         ShellQuote((dir / "src").string()))
                  .status,
              0);
    // An added folder with a file the user may not read fails the save, which
    // names that file.
    fs::create_directories(dir / "open" / "locked");
    testsupport::WriteTextFile(dir / "open" / "locked" / "secret.txt", "s\n");
    ASSERT_EQ(RunCommand("chmod 777 " + ShellQuote((dir / "open").string()) + " && chmod 755 " +
                         ShellQuote((dir / "open" / "locked").string()) + " && chmod 600 " +
                         ShellQuote((dir / "open" / "locked" / "secret.txt").string()))
                  .status,
              0);
    for (const char* args : {"shut/ro.iso -c newdir", "shut/new.iso -a src/a.txt", "open/made.iso -a open/locked"}) {
        SCOPED_TRACE(args);
        r = RunCommand("cd " + ShellQuote(dir.path().string()) +
                       " && setpriv --reuid=65534 --regid=65534 --clear-groups env QUARNELL_CONFIG_DIR=/nonexistent/none " +
                       ShellQuote(qclitest::QcliBinary()) + " " + args + " </dev/null; echo status=$?");
        EXPECT_TRUE(Printed(r, "(Permission denied)")) << r.output;
        EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
    }
    EXPECT_TRUE(Printed(r, "(Permission denied)\nfile: open/locked/secret.txt\n")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "open" / "made.iso"));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "shut" / "ro.iso"), before);
    EXPECT_FALSE(fs::exists(dir / "shut" / "new.iso"));
    EXPECT_EQ(RunCommand("isoinfo -R -f -i " + ShellQuote((dir / "shut" / "ro.iso").string())).output, "/a.txt\n");
}

// An image that is there but cannot be read is named with the system's
// reason, for an edit, an extraction and a conversion alike, and is never
// taken for a new image. Root reads any file: a link that leads round in a
// loop stands in for it, and as an ordinary user a file of mode 0600 does.
TEST(QcliSaveSafety, AnImageThatCannotBeReadIsNamedWithTheCause) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "a\n");
    ASSERT_TRUE(XorrisoIso(dir / "src", dir / "secret.iso"));
    fs::create_symlink("loop.iso", dir / "loop.iso");
    const char* commands[] = {"IMAGE -x out", "IMAGE -a src/a.txt", "out.iso -conv iso IMAGE"};
    const auto runAll = [&](const std::string& image, const std::string& prefix, const std::string& reason) {
        for (std::string args : commands) {
            args.replace(args.find("IMAGE"), 5, image);
            SCOPED_TRACE(args);
            const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + prefix +
                                      " env QUARNELL_CONFIG_DIR=/nonexistent/none " +
                                      ShellQuote(qclitest::QcliBinary()) + " " + args + " </dev/null; echo status=$?");
            EXPECT_TRUE(Printed(r, "Can't find the file or file isn't CD image file! (" + reason + ")")) << r.output;
            EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
        }
        EXPECT_FALSE(fs::exists(dir / "out.iso"));
        EXPECT_FALSE(fs::exists(dir / "out"));
    };
    runAll("loop.iso", "", strerror(ELOOP));

    if (geteuid() != 0 || RunCommand("command -v setpriv >/dev/null").status != 0)
        GTEST_SKIP() << "needs root and setpriv to run qcli as an ordinary user";
    const auto before = testsupport::ReadFileBytes(dir / "secret.iso");
    std::string parents;
    for (fs::path p = dir.path(); p != p.root_path(); p = p.parent_path()) parents += " " + ShellQuote(p.string());
    ASSERT_EQ(RunCommand("chmod o+rwx" + parents + " && chmod -R o+r " + ShellQuote((dir / "src").string()) +
                         " && chmod 600 " + ShellQuote((dir / "secret.iso").string()))
                  .status,
              0);
    runAll("secret.iso", "setpriv --reuid=65534 --regid=65534 --clear-groups", strerror(EACCES));
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "secret.iso"), before);
    EXPECT_EQ(RunCommand("isoinfo -R -f -i " + ShellQuote((dir / "secret.iso").string())).output, "/a.txt\n");
}

TEST(QcliSaveSafety, AddedFoldersNeverHoldTheImageOrHideUnreadableFolders) {
    ScratchDir dir;
    fs::create_directories(dir / "data" / "sub");
    testsupport::WriteTextFile(dir / "data" / "a.txt", "a\n");
    ASSERT_EQ(RunQcli(dir.path(), "data/image.iso -c first").status, 0);
    // The folder that holds the image: everything but the image goes in.
    auto r = RunQcli(dir.path(), "data/image.iso -a data");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "warning - the image file itself is not added into the image")) << r.output;
    r = RunQcli(dir.path(), "data/image.iso -x out '*'");
    EXPECT_TRUE(fs::exists(dir / "out" / "data" / "a.txt")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out" / "data" / "image.iso")) << r.output;

    // A folder that cannot be listed fails the add instead of going in empty.
    // Root lists every folder, so the run is made as an ordinary user.
    if (geteuid() != 0 || RunCommand("command -v setpriv >/dev/null").status != 0)
        GTEST_SKIP() << "needs root and setpriv to run qcli as an ordinary user";
    fs::create_directories(dir / "open" / "locked");
    testsupport::WriteTextFile(dir / "open" / "locked" / "secret.txt", "s\n");
    ASSERT_EQ(RunCommand("chmod 777 " + ShellQuote(dir.path().string()) + " " + ShellQuote((dir / "open").string()) +
                         " && chmod 000 " + ShellQuote((dir / "open" / "locked").string()))
                  .status,
              0);
    // Every folder above the scratch folder must let the user through.
    std::string parents;
    for (fs::path p = dir.path().parent_path(); p != p.root_path(); p = p.parent_path())
        parents += " " + ShellQuote(p.string());
    ASSERT_EQ(RunCommand("chmod o+x" + parents).status, 0);
    r = RunCommand("cd " + ShellQuote(dir.path().string()) +
                   " && setpriv --reuid=65534 --regid=65534 --clear-groups env QUARNELL_CONFIG_DIR=/nonexistent/none " +
                   ShellQuote(qclitest::QcliBinary()) + " made.iso -a open </dev/null; echo status=$?");
    EXPECT_TRUE(Printed(r, "Adding 'open': error - ")) << r.output;
    EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
}

TEST(QcliSaveSafety, AFileRecordedPastTheImageEndIsNotSavedAround) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "big.txt", std::string(3000, 'b'));
    testsupport::WriteTextFile(dir / "src" / "ok.txt", "fine\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote((dir / "image.iso").string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>/dev/null")
                  .status,
              0);
    // The record of BIG.TXT claims 4 GiB - 1 bytes (both byte orders).
    auto bytes = testsupport::ReadFileBytes(dir / "image.iso");
    const std::string name = "BIG.TXT;1";
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    const size_t record = size_t(at - bytes.begin()) - 33;
    for (int i = 0; i < 8; ++i) bytes[record + 10 + i] = 0xFF;
    testsupport::WriteFileBytes(dir / "image.iso", bytes);

    const auto r = RunQcli(dir.path(), "image.iso -c newdir");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "Nothing was written; save it as a new image file instead.")) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "image.iso"), bytes);
}

TEST(QcliSaveSafety, UnusableEmulatedDrivesAreNamedNotSilent) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
    const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) +
                              " && QUARNELL_CONFIG_DIR=.config QUARNELL_EMULATED_DRIVES='missing.iso;fifo.iso;x.iso,colour=red;"
                              "x.iso,unreadable=9-3' timeout 60 " +
                              ShellQuote(qclitest::QcliBinary()) + " new.iso -c x </dev/null; echo status=$?");
    EXPECT_TRUE(Printed(r, "status=0\n")) << r.output;
    EXPECT_TRUE(Printed(r, "warning - emulated drive 0: cannot open missing.iso")) << r.output;
    EXPECT_TRUE(Printed(r, "warning - emulated drive 1: fifo.iso is not a regular file")) << r.output;
    EXPECT_TRUE(Printed(r, "warning - emulated drive 2: unknown option: colour=red")) << r.output;
    EXPECT_TRUE(Printed(r, "warning - emulated drive 3: bad unreadable range: 9-3")) << r.output;
}

}  // namespace

// A folder record of an xorriso image made to point back at the root: the
// open warns about it, extraction takes what is sound but says the run was
// incomplete, and an edit is not saved over the damage.
TEST(QcliSaveSafety, ADamagedImageWarnsExtractsWhatIsSoundAndIsNotSavedInPlace) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "src" / "bad");
    fs::create_directories(dir / "src" / "good");
    testsupport::WriteTextFile(dir / "src" / "bad" / "x.txt", "x\n");
    testsupport::WriteTextFile(dir / "src" / "good" / "y.txt", "y\n");
    testsupport::WriteTextFile(dir / "src" / "top.txt", "top\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -R -quiet -o " + ShellQuote((dir / "image.iso").string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>/dev/null")
                  .status,
              0);
    auto bytes = testsupport::ReadFileBytes(dir / "image.iso");
    // The root's extent, from the root record of the primary descriptor.
    const size_t rootRecord = 16 * 2048 + 156;
    std::vector<uint8_t> rootExtent(bytes.begin() + rootRecord + 2, bytes.begin() + rootRecord + 10);
    const std::string id = "\x03" "BAD";
    size_t record = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), id.begin(), id.end())) {
        const size_t i = size_t(at - bytes.begin());
        if (i >= 32 && bytes[i - 32] >= 34 && (bytes[i - 7] & 0x02)) record = i - 32;
    }
    ASSERT_NE(record, 0u);
    std::copy(rootExtent.begin(), rootExtent.end(), bytes.begin() + record + 2);
    testsupport::WriteFileBytes(dir / "image.iso", bytes);

    auto r = RunQcli(dir.path(), "image.iso -x out");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "warning - \\bad: folder loops back")) << r.output;
    EXPECT_TRUE(Printed(r, "opened with 1 warning\n")) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out" / "good" / "y.txt"), (std::vector<uint8_t>{'y', '\n'}));
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "top.txt"));

    // A folder the damage does not reach extracts as asked.
    r = RunQcli(dir.path(), "image.iso -f good -x out2");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(dir / "out2" / "y.txt"));

    r = RunQcli(dir.path(), "image.iso -c newdir");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "saving it in place would make the damage final")) << r.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "image.iso"), bytes);
}

// Another user's link in a shared sticky folder, aimed at a file of the user
// who runs qcli: neither a conversion nor a new image writes through it, and
// the conversion's message names the link. The link gets its owner by lchown, so the run
// needs root (who is the victim here, as on a machine where root converts
// into /tmp).
TEST(QcliSaveSafety, AnotherUsersLinkAtTheTargetIsNotWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the planted link another user's id";
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "a\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote((dir / "source.iso").string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>/dev/null")
                  .status,
              0);
    testsupport::WriteTextFile(dir / "victim", "the user's own file\n");
    fs::create_directories(dir / "sticky");
    ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
    const std::pair<const char*, fs::path> links[] = {{"out.iso", dir / "victim"}, {"new.iso", dir / "planted"}};
    for (const auto& [name, to] : links) {
        fs::create_symlink(to, dir / "sticky" / name);
        ASSERT_EQ(::lchown((dir / "sticky" / name).c_str(), 65534, 65534), 0);
    }
    auto r = RunQcli(dir.path(), "sticky/out.iso -conv iso source.iso");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Printed(r, "'sticky/out.iso': The target (or a link it leads to) is a symbolic link")) << r.output;
    // A new image never goes where a dangling link leads.
    r = RunQcli(dir.path(), "sticky/new.iso -a src");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(testsupport::ReadTextFile(dir / "victim"), "the user's own file\n");
    EXPECT_FALSE(fs::exists(dir / "planted"));
    EXPECT_FALSE(AnyPartFileIn(dir.path()));
    EXPECT_FALSE(AnyPartFileIn(dir / "sticky"));
}

// A folder on the target's way that is another user's link, made by that user
// in a shared sticky folder and aimed at a private folder of root's: neither
// a new image nor a conversion writes into that folder, and the refusal names
// the link. Root's own link to the same folder, in a folder of root's own, is
// followed.
TEST(QcliSaveSafety, AFolderLinkOnTheWayIsFollowedOnlyWhenNobodyElseCouldHavePlacedIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the private folder is root's, the planted link another user's";
    for (const char* tool : {"xorriso", "isoinfo", "setpriv", "cmp"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path here = fs::canonical(dir.path());
    ASSERT_EQ(::chmod(here.c_str(), 0755), 0);
    fs::create_directories(here / "src");
    testsupport::WriteTextFile(here / "src" / "a.txt", "a\n");
    ASSERT_TRUE(XorrisoIso(here / "src", here / "source.iso"));
    ASSERT_TRUE(XorrisoIso(here / "src", here / "victim.iso"));
    fs::create_directories(here / "sticky");
    ASSERT_EQ(::chmod((here / "sticky").c_str(), 01777), 0);
    struct Row {
        const char* what;
        const char* link;     // the folder link on the way
        bool byOtherUser;     // else root's own, in root's own folder
        const char* args;     // DIR stands for the link
        const char* written;  // the image made in the private folder, or nullptr when refused
        const char* text;     // what isoinfo lists in it, or what the refusal prints
    };
    const Row rows[] = {
        {"a new image", "sticky/dir", true, "DIR/new.iso -a src/a.txt", nullptr, "link: sticky/dir\n"},
        {"an ISO conversion over the private image", "sticky/dir", true, "DIR/out.iso -conv iso source.iso", nullptr,
         "'sticky/dir': The target"},
        {"a CUE/BIN conversion", "sticky/dir", true, "DIR/out.cue -conv cue source.iso", nullptr,
         "'sticky/dir': The target"},
        {"root's own link: a new image", "mine/dir", false, "DIR/new.iso -a src/a.txt", "new.iso", "/A.TXT\n"},
        {"root's own link: an ISO conversion", "mine/dir", false, "DIR/out.iso -conv iso source.iso", "out.iso",
         "/a.txt\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(here / "priv");
        fs::remove_all(here / "mine");
        fs::remove(here / "sticky" / "dir");
        fs::create_directories(here / "priv");
        ASSERT_EQ(::chmod((here / "priv").c_str(), 0700), 0);
        fs::copy_file(here / "victim.iso", here / "priv" / "out.iso");
        const fs::path link = here / row.link;
        if (row.byOtherUser) {
            ASSERT_EQ(RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups ln -s " +
                                 ShellQuote((here / "priv").string()) + " " + ShellQuote(link.string()))
                          .status,
                      0);
        } else {
            fs::create_directories(here / "mine");
            fs::create_symlink(here / "priv", link);
        }
        std::string args = row.args;
        args.replace(args.find("DIR"), 3, row.link);
        const auto r = RunQcli(here, args);
        std::vector<std::string> inPrivate;
        for (const auto& entry : fs::directory_iterator(here / "priv")) inPrivate.push_back(entry.path().filename());
        std::sort(inPrivate.begin(), inPrivate.end());
        if (row.written == nullptr) {
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_TRUE(Printed(r, row.text)) << r.output;
            EXPECT_TRUE(Printed(r, "is a symbolic link that another user owns or could replace")) << r.output;
            EXPECT_EQ(RunCommand("cmp " + ShellQuote((here / "victim.iso").string()) + " " +
                                 ShellQuote((here / "priv" / "out.iso").string()))
                          .status,
                      0);
            EXPECT_EQ(inPrivate, std::vector<std::string>{"out.iso"});
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_FALSE(fs::is_symlink(here / "priv" / row.written));
            EXPECT_EQ(RunCommand("isoinfo -R -f -i " + ShellQuote((here / "priv" / row.written).string())).output,
                      row.text);
        }
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

namespace {

// The id of a process that has ended.
pid_t EndedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    testsupport::WaitChild(pid, nullptr);
    return pid;
}

// A UIF save in place killed while it lays out the plain image leaves that
// image's temporary file; the next save of the UIF sweeps it, with what older
// saves left (the plain image's work file and the staging of that) and a
// leftover whose writer's process id now belongs to a live process.
TEST(QcliSaveSafety, WhatAKilledUifSaveLeftGoesWithTheNextSave) {
    for (const char* tool : {"genisoimage", "strace"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    testsupport::WriteTextFile(dir / "tree/first.txt", "first\n");
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -o " + ShellQuote((dir / "src.iso").string()) + " " +
                         ShellQuote((dir / "tree").string()))
                  .status,
              0);
    {
        CorvinFile source, output;
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        ASSERT_TRUE(source.Open((dir / "src.iso").c_str(), "rb"));
        ASSERT_TRUE(output.Create((dir / "disc.uif").c_str()));
        ASSERT_TRUE(WriteUIFImage(&source, &output, options));
        output.Close();
    }
    testsupport::WriteTextFile(dir / "a.txt", "added while killed\n");
    testsupport::WriteTextFile(dir / "b.txt", "added after\n");
    const auto killed = qclitest::InFolder(
        dir.path(), "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 "
                    "-e inject=pwrite64:signal=KILL:when=2 env QUARNELL_CONFIG_DIR=.config " +
                        ShellQuote(qclitest::QcliBinary()) + " disc.uif -a a.txt </dev/null >/dev/null 2>&1; echo status=$?");
    ASSERT_NE(killed.find("status=137"), std::string::npos) << killed;
    ASSERT_TRUE(AnyPartFileIn(dir.path()));

    const std::string gone = std::to_string(EndedPid());
    const std::string live = std::to_string(::getpid());
    const std::string work = ".disc.uif.image." + gone + "-aaaaaaaaaaaa.part";
    const std::string reused = ".disc.uif." + live + "-bbbbbbbbbbbb.part";
    for (const std::string& name : {work, "." + work + "." + gone + "-cccccccccccc.part", reused})
        testsupport::WriteTextFile(dir / name, "left by a killed save");
    fs::last_write_time(dir / reused, fs::file_time_type::clock::now() - std::chrono::hours(1));

    const auto saved = RunQcli(dir.path(), "disc.uif -a b.txt");
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_FALSE(AnyPartFileIn(dir.path()));
    const auto listed = RunQcli(dir.path(), "disc.uif -x out");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(fs::exists(dir / "out/b.txt"));
    EXPECT_TRUE(fs::exists(dir / "out/first.txt"));
}

// The three runs that write a new file beside its target, each into the
// folder out: a new image, an ISO conversion and a CUE/BIN conversion (a BIN
// and its sheet).
struct NewFileRun {
    const char* args;
    int stagedFiles;
};
constexpr NewFileRun kNewFileRuns[] = {
    {"out/N.iso -a src/a.txt", 1}, {"out/T.iso -conv iso src.iso", 1}, {"out/T.cue -conv cue src.iso", 2}};

// The folder out's calls of a run of qcli under strace with its options (only
// calls on that folder are traced); the output ends with "status=" and the
// exit status.
std::string TracedInOut(const ScratchDir& dir, const std::string& options, const std::string& args) {
    const fs::path out = fs::canonical(dir.path()) / "out";
    return qclitest::InFolder(dir.path(), "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P " +
                                              ShellQuote(out.string()) + " " + options +
                                              " env QUARNELL_CONFIG_DIR=.config " +
                                              ShellQuote(qclitest::QcliBinary()) + " " + args +
                                              " </dev/null; echo status=$?");
}

// The folder's sync after the rename is what makes the new name last: when
// it fails, the run fails with the system's reason and never says it is done.
TEST(QcliSaveSafety, AFailedFolderSyncAfterTheRenameFailsTheRun) {
    for (const char* tool : {"xorriso", "strace"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "a\n");
    ASSERT_TRUE(XorrisoIso(dir / "src", dir / "src.iso"));
    for (const NewFileRun& run : kNewFileRuns) {
        SCOPED_TRACE(run.args);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        // The files' own syncs pass: they are not calls on the folder.
        const auto r = TracedInOut(dir, "-e trace=fsync -e inject=fsync:error=EIO", run.args);
        EXPECT_NE(r.find("status=1"), std::string::npos) << r;
        EXPECT_NE(r.find(std::string("(") + std::strerror(EIO) + ")"), std::string::npos) << r;
        EXPECT_EQ(r.find(" Ok"), std::string::npos) << r;
        EXPECT_EQ(r.find(".iso': ok"), std::string::npos) << r;
    }
}

// A stop signal that comes just as a temporary file takes its name (strace
// delivers it on entering the link that names the file in the folder) still
// takes the file along: the run ends as the signal ends it and leaves the
// folder as empty as it found it, at the naming of each of its files.
TEST(QcliSaveSafety, AStopSignalAsATemporaryFileIsNamedLeavesNoFile) {
    for (const char* tool : {"xorriso", "strace"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "a.txt", "a\n");
    ASSERT_TRUE(XorrisoIso(dir / "src", dir / "src.iso"));
    for (const NewFileRun& run : kNewFileRuns) {
        for (const int signo : {SIGINT, SIGTERM}) {
            for (int naming = 1; naming <= run.stagedFiles; ++naming) {
                SCOPED_TRACE(std::string(run.args) + " " + strsignal(signo) + " at naming " + std::to_string(naming));
                fs::remove_all(dir / "out");
                fs::create_directories(dir / "out");
                const auto r = TracedInOut(dir,
                                           "-e trace=linkat -e inject=linkat:signal=" +
                                               std::string(signo == SIGINT ? "INT" : "TERM") +
                                               ":when=" + std::to_string(naming),
                                           run.args);
                EXPECT_NE(r.find("status=" + std::to_string(128 + signo)), std::string::npos) << r;
                std::vector<std::string> left;
                for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename());
                EXPECT_EQ(left, std::vector<std::string>{}) << r;
            }
        }
    }
}

// An image file that is not there is an error, not an empty image.
TEST(QcliSaveSafety, AMissingImageIsNotExtractedAsAnEmptyOne) {
    ScratchDir dir;
    const auto r = RunQcli(dir.path(), "missing.iso -x out");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Printed(r, "Error: Can't find the file")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "missing.iso"));
}

}  // namespace
