// Staged output files: the temporary file a killed writer leaves beside its
// target is removed by the next staged write to that target (or by a sweep
// of its whole folder), and nothing else is: not a file another live writer holds, not a link, a folder, a
// file of two links or of another user, not another target's or another
// naming's file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "byteio/engine_error.h"
#include "byteio/staged_file.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// A forked process that runs work, reports one line through a pipe, then
// waits until Release (or the end of the test) lets it exit.
class Child {
public:
    explicit Child(const std::function<std::string()>& work) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const std::string line = work() + "\n";
            if (::write(up[1], line.data(), line.size()) < 0) ::_exit(2);
            char byte;
            while (::read(down[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char c;
        while (::read(up[0], &c, 1) == 1 && c != '\n') line_ += c;
        ::close(up[0]);
    }
    ~Child() { Release(); }
    const std::string& Line() const { return line_; }
    pid_t Pid() const { return pid_; }
    void Release() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        testsupport::WaitChild(pid_, nullptr);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::string line_;
};

// The id of a process that has ended.
pid_t EndedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    testsupport::WaitChild(pid, nullptr);
    return pid;
}

std::string PartName(const std::string& target, pid_t pid, const char* random = "0123456789ab") {
    return "." + target + "." + std::to_string(pid) + "-" + random + ".part";
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A staged write of text to target, committed.
void StageAndCommit(const fs::path& target, const std::string& text) {
    StagedFile staged(target.string());
    ASSERT_TRUE(staged.Prepare());
    testsupport::WriteTextFile(staged.TempPath(), text);
    ASSERT_EQ(staged.Commit(), kErrSuccess);
}

// The new file takes the replaced file's permission bits but never its
// set-id bits: root writing over another user's set-id program must not leave
// a set-id program of root's. stat, not our own code, reads the result.
TEST(StagedFile, ThePermissionBitsCarriedOverLeaveTheSetIdBits) {
    testsupport::ScratchDir dir;
    struct Row {
        mode_t old;
        bool otherOwner;
        const char* want;
    };
    const Row rows[] = {{06755, true, "755"}, {06755, false, "755"}, {01640, false, "1640"}, {0444, true, "444"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.old));
        if (row.otherOwner && ::geteuid() != 0) continue;
        const fs::path target = dir / "out.bin";
        fs::remove(target);
        testsupport::WriteTextFile(target, "theirs\n");
        if (row.otherOwner) {
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), row.old), 0);
        StageAndCommit(target, "ours\n");
        const auto r = testsupport::RunCommand("stat -c '%a %u' " + testsupport::ShellQuote(target.string()));
        EXPECT_EQ(r.output, std::string(row.want) + " " + std::to_string(::geteuid()) + "\n");
        EXPECT_EQ(testsupport::ReadTextFile(target), "ours\n");
    }
}

TEST(StagedFile, AKilledWritersFileGoesWithTheNextWriteToItsTarget) {
    testsupport::ScratchDir dir;
    const fs::path target = dir / "disc.iso";
    // The writer dies by SIGKILL in the middle of its write.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        StagedFile staged(target.string());
        if (!staged.Prepare()) ::_exit(2);
        const int fd = ::open(staged.TempPath().c_str(), O_WRONLY);
        if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(3);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(testsupport::WaitChild(writer, &status), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::set<std::string> left = Names(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".disc.iso." + std::to_string(writer) + "-", 0), 0u) << *left.begin();

    StageAndCommit(target, "whole");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"disc.iso"});
}

TEST(StagedFile, OnlyAStaleFileOfOursForThatTargetIsRemoved) {
    testsupport::ScratchDir dir;
    const fs::path target = dir / "disc.iso";
    const pid_t gone = EndedPid();
    // A live writer of the same target.
    Child live([&] {
        auto* staged = new StagedFile(target.string());
        return staged->Prepare() ? fs::path(staged->TempPath()).filename().string() : std::string();
    });
    ASSERT_FALSE(live.Line().empty());
    testsupport::WriteTextFile(dir / PartName("disc.iso", gone, "aaaaaaaaaaaa"), "stale");
    // A writer whose process id is gone from here (another pid namespace,
    // say) but which still holds its lock.
    const std::string locked = PartName("disc.iso", gone, "bbbbbbbbbbbb");
    testsupport::WriteTextFile(dir / locked, "locked");
    Child holder([&] {
        const int fd = ::open((dir / locked).c_str(), O_RDONLY);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? "held" : "";
    });
    ASSERT_EQ(holder.Line(), "held");

    testsupport::WriteTextFile(dir / "victim", "not ours");
    const std::string link = PartName("disc.iso", gone, "cccccccccccc");
    fs::create_symlink(dir / "victim", dir / link);
    const std::string folder = PartName("disc.iso", gone, "dddddddddddd");
    fs::create_directories(dir / folder / "inside");
    const std::string twoLinks = PartName("disc.iso", gone, "eeeeeeeeeeee");
    testsupport::WriteTextFile(dir / twoLinks, "two links");
    fs::create_hard_link(dir / twoLinks, dir / "second name");
    std::set<std::string> kept = {"victim",
                                  "second name",
                                  live.Line(),
                                  locked,
                                  link,
                                  folder,
                                  twoLinks,
                                  ".disc.iso.0123456789ab.part",  // a naming without a writer's id
                                  PartName("other.iso", gone),
                                  PartName("disc.iso", gone) + ".old",
                                  PartName("disc.iso", gone, "0123456789AB"),
                                  "." + std::string("disc.iso.") + "-0123456789ab.part"};
    for (const std::string& name : kept)
        if (!fs::exists(fs::symlink_status(dir / name))) testsupport::WriteTextFile(dir / name, "kept");
    if (::geteuid() == 0) {
        const std::string foreign = PartName("disc.iso", gone, "ffffffffffff");
        testsupport::WriteTextFile(dir / foreign, "another user's");
        ASSERT_EQ(::chown((dir / foreign).c_str(), 65534, 65534), 0);
        kept.insert(foreign);
    }

    StageAndCommit(target, "whole");
    kept.insert("disc.iso");
    EXPECT_EQ(Names(dir.path()), kept);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "victim").size(), 8u);
    EXPECT_TRUE(fs::exists(dir / folder / "inside"));

    // Once its writer is gone and its lock free, the next write takes it.
    holder.Release();
    StageAndCommit(target, "again");
    kept.erase(locked);
    EXPECT_EQ(Names(dir.path()), kept);

    // The sweep of a whole folder, which a writer of many files makes once,
    // takes a dead writer's file of any target, on the same terms.
    const int folderFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    SweepDeadWritersFiles(folderFd);
    ::close(folderFd);
    kept.erase(PartName("other.iso", gone));
    EXPECT_EQ(Names(dir.path()), kept);
}

}  // namespace

namespace {

// A leftover is judged by its lock, not by its writer's process id, which
// may belong to another process by now; the work files a packed image was
// once laid out in, and their own temporary files, go with the target's.
TEST(StagedFile, LeftoversGoWhateverProcessNowHasTheirWritersId) {
    testsupport::ScratchDir dir;
    const fs::path target = dir / "disc.uif";
    const pid_t gone = EndedPid();
    // This test's own process stands for one that took a dead writer's id.
    const std::string reused = PartName("disc.uif", ::getpid(), "aaaaaaaaaaaa");
    testsupport::WriteTextFile(dir / reused, "stale");
    fs::last_write_time(dir / reused, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Written this moment by a live process: perhaps one about to lock it.
    const std::string fresh = PartName("disc.uif", ::getpid(), "bbbbbbbbbbbb");
    testsupport::WriteTextFile(dir / fresh, "being made");
    const std::string work = PartName("disc.uif.image", gone, "cccccccccccc");
    // "..disc.uif.image.PID-R.part.PID-R.part"
    const std::string workOfWork = PartName(work, gone, "dddddddddddd");
    const std::string otherWork = PartName("other.uif.image", gone, "eeeeeeeeeeee");
    for (const std::string& name : {work, workOfWork, otherWork}) testsupport::WriteTextFile(dir / name, "stale");

    StageAndCommit(target, "whole");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"disc.uif", fresh, otherWork}));
}

}  // namespace
