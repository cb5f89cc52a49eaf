// The removal of registered temporary names at a normal exit: every name
// still registered goes, a name let go of stays, and a rename under way
// (inside StopSignalsHeld) is waited for, so the file it puts in place stays.
// A stop signal another thread takes during such a rename waits for it too.
#include "platform/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

class Folder {
public:
    explicit Folder(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() { ::close(fd_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(ExitCleanup, RemovesTheNamesStillRegisteredOnly) {
    testsupport::ScratchDir dir;
    const Folder folder(dir.path());
    for (const char* name : {".a.part", ".b.part", "kept.txt"}) testsupport::WriteTextFile(dir / name, "x");
    const int a = platform::RemoveOnSignal(folder.fd(), ".a.part");
    const int b = platform::RemoveOnSignal(folder.fd(), ".b.part");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    fs::rename(dir / ".b.part", dir / "b.iso");
    platform::ForgetOnSignal(b);
    platform::RemoveRegisteredFiles();
    EXPECT_FALSE(fs::exists(dir / ".a.part"));
    EXPECT_TRUE(fs::exists(dir / "b.iso"));
    EXPECT_TRUE(fs::exists(dir / "kept.txt"));
    platform::ForgetOnSignal(a);
}

// True once the thread tid waits on a lock (futex) or has ended.
bool WaitsOrEnded(pid_t tid) {
    std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return !(state >> number) || number == SYS_futex;
}

TEST(ExitCleanup, WaitsForARenameUnderWay) {
    testsupport::ScratchDir dir;
    const Folder folder(dir.path());
    testsupport::WriteTextFile(dir / ".c.part", "whole");
    std::atomic<bool> inside{false}, go{false};
    std::thread committing([&] {
        const platform::StopSignalsHeld held;
        const int slot = platform::RemoveOnSignal(folder.fd(), ".c.part");
        inside = true;
        while (!go) std::this_thread::yield();
        EXPECT_EQ(::renameat(folder.fd(), ".c.part", folder.fd(), "c.iso"), 0);
        platform::ForgetOnSignal(slot);
    });
    while (!inside) std::this_thread::yield();
    std::atomic<pid_t> tid{0};
    std::atomic<bool> removed{false};
    std::thread exiting([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        platform::RemoveRegisteredFiles();
        removed = true;
    });
    while (tid == 0 || !(removed || WaitsOrEnded(tid))) std::this_thread::yield();
    EXPECT_FALSE(removed);
    go = true;
    committing.join();
    exiting.join();
    EXPECT_EQ(testsupport::ReadTextFile(dir / "c.iso"), "whole");
    EXPECT_FALSE(fs::exists(dir / ".c.part"));
}

// A stop signal that another thread takes while a thread is between
// renames (inside StopSignalsHeld) waits until that hold ends: the names
// registered then are the right ones, so the file renamed into place stays
// and the name registered after it goes, and the signal still ends the
// process. The handler is installed in a child process of its own.
TEST(SignalCleanup, ASignalTakenByAnotherThreadWaitsForTheRenameUnderWay) {
    testsupport::ScratchDir dir;
    testsupport::WriteTextFile(dir / ".d.part", "whole");
    testsupport::WriteTextFile(dir / ".e.part", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::InstallSignalCleanup();
        const Folder folder(dir.path());
        // The main thread takes the signal only inside sigsuspend.
        sigset_t term, open;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, &open);
        sigdelset(&open, SIGTERM);
        std::atomic<bool> handled{false};
        std::thread naming([&] {
            const platform::StopSignalsHeld held;
            const int d = platform::RemoveOnSignal(folder.fd(), ".d.part");
            ::kill(::getpid(), SIGTERM);
            while (!handled) std::this_thread::yield();
            // The signal was handled on the main thread, and this rename and
            // the registrations after it still take place.
            ::renameat(folder.fd(), ".d.part", folder.fd(), "d.iso");
            platform::ForgetOnSignal(d);
            platform::RemoveOnSignal(folder.fd(), ".e.part");
        });
        ::sigsuspend(&open);
        handled = true;
        naming.join();
        ::sigsuspend(&open);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(testsupport::WaitChild(child, &status), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(testsupport::ReadTextFile(dir / "d.iso"), "whole");
    EXPECT_FALSE(fs::exists(dir / ".d.part"));
    EXPECT_FALSE(fs::exists(dir / ".e.part"));
}

}  // namespace
