// New images and conversions written by root into a folder another local
// user may write: that user's program, watching the folder, swaps a link to
// root's private file in for each temporary file, or swaps its own folder on
// the target's way for a link to root's private folder. Nothing of root's is
// written, and nothing lands outside the folder the run walked to.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr uid_t kOther = 65534;

bool IsPartName(const char* name) {
    const size_t n = std::strlen(name);
    return name[0] == '.' && n > 5 && std::strcmp(name + n - 5, ".part") == 0;
}

// The other user's watcher, until killed. In `folder`, each temporary file
// that appears gets a link to `victim` renamed over it; with `swapFolder`,
// the first one that appears in folder/dd makes it swap dd for a link to
// `victim` (a folder then). Only system calls and stack buffers: it runs in
// a child of the test program.
pid_t StartWatcher(const fs::path& folder, const fs::path& victim, bool swapFolder) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
        ::setresuid(kOther, kOther, kOther) != 0)
        ::_exit(2);
    char watched[4096], link[4096], aside[4096], moved[4096 + 256];
    std::snprintf(watched, sizeof watched, "%s%s", folder.c_str(), swapFolder ? "/dd" : "");
    std::snprintf(link, sizeof link, "%s/.watcher-link", folder.c_str());
    char seen[64][256];
    int seenCount = 0;
    bool swapped = false;
    for (;;) {
        if (DIR* dir = ::opendir(watched)) {
            while (const dirent* entry = ::readdir(dir)) {
                if (!IsPartName(entry->d_name) || swapped) continue;
                bool known = false;
                for (int i = 0; i < seenCount && !known; ++i) known = std::strcmp(seen[i], entry->d_name) == 0;
                if (known) continue;
                if (swapFolder) {
                    std::snprintf(aside, sizeof aside, "%s/dd.gone", folder.c_str());
                    if (::rename(watched, aside) == 0 && ::symlink(victim.c_str(), watched) == 0) swapped = true;
                    break;
                }
                std::snprintf(moved, sizeof moved, "%s/%s", watched, entry->d_name);
                if (::symlink(victim.c_str(), link) == 0) ::rename(link, moved);
                if (seenCount < 64) std::snprintf(seen[seenCount++], sizeof seen[0], "%s", entry->d_name);
            }
            ::closedir(dir);
        }
        ::usleep(1000);
    }
}

void StopWatcher(pid_t pid) {
    ::kill(pid, SIGKILL);
    testsupport::WaitChild(pid, nullptr);
}

// src.iso beside src/, which holds one small file: what every run converts.
bool MakeSourceIso(const fs::path& here) {
    fs::create_directories(here / "src");
    testsupport::WriteTextFile(here / "src" / "a.txt", "a\n");
    return RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote((here / "src.iso").string()) + " " +
                      ShellQuote((here / "src").string()) + " 2>/dev/null")
               .status == 0;
}

bool AnyPartFileIn(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (IsPartName(entry.path().filename().c_str())) return true;
    return false;
}

TEST(QcliSharedFolder, AnotherUsersSwapsNeverSteerAWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the victim is root's, the watcher another user";
    for (const char* tool : {"xorriso", "isoinfo", "strace", "cmp"}) REQUIRE_TOOL(tool);
    testsupport::SharedScratchDir dir("shared-write");
    const fs::path& here = dir.path();
    ASSERT_TRUE(MakeSourceIso(here));
    const std::string secret = "root's private file\n";

    struct Row {
        const char* what;
        mode_t mode;      // of the shared folder W
        bool swapFolder;  // else a link over each temporary file
        const char* args;
        const char* made;  // the image the run leaves, or nullptr when it fails
        const char* listed;
    };
    const Row rows[] = {
        {"group folder: a new image", 02775, false, "W/N.iso -a src/a.txt", nullptr, nullptr},
        {"group folder: an ISO conversion", 02775, false, "W/T.iso -conv iso src.iso", nullptr, nullptr},
        {"group folder: a CUE/BIN conversion", 02775, false, "W/T.cue -conv cue src.iso", nullptr, nullptr},
        {"open folder: a new image", 0777, false, "W/N.iso -a src/a.txt", nullptr, nullptr},
        {"open folder: an ISO conversion", 0777, false, "W/T.iso -conv iso src.iso", nullptr, nullptr},
        // The run goes on in the folder it walked to, now under the other name.
        {"sticky folder, folder swapped: an ISO conversion", 01777, true, "W/dd/out.iso -conv iso src.iso",
         "W/dd.gone/out.iso", "/a.txt\n"},
        {"sticky folder, folder swapped: a new image", 01777, true, "W/dd/N.iso -a src/a.txt", "W/dd.gone/N.iso",
         "/A.TXT\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(here / "W");
        fs::remove_all(here / "priv");
        fs::create_directories(here / "priv");
        ASSERT_EQ(::chmod((here / "priv").c_str(), 0700), 0);
        testsupport::WriteTextFile(here / "priv" / "secret", secret);
        ASSERT_EQ(::chmod((here / "priv" / "secret").c_str(), 0600), 0);
        fs::create_directories(here / "W");
        ASSERT_EQ(::chown((here / "W").c_str(), 0, kOther), 0);
        ASSERT_EQ(::chmod((here / "W").c_str(), row.mode), 0);
        if (row.swapFolder) {
            fs::create_directories(here / "W" / "dd");
            ASSERT_EQ(::chown((here / "W" / "dd").c_str(), kOther, kOther), 0);
        }
        const pid_t watcher =
            StartWatcher(here / "W", row.swapFolder ? here / "priv" : here / "priv" / "secret", row.swapFolder);
        ASSERT_GT(watcher, 0);
        // Each temporary file's name stays a while before anything is
        // written, so the watcher always has its chance.
        const auto r = qclitest::InFolder(
            here, "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=linkat,flock "
                  "-e inject=linkat:delay_exit=200000 -e inject=flock:delay_exit=200000 env QUARNELL_CONFIG_DIR=.config " +
                      ShellQuote(qclitest::QcliBinary()) + " " + row.args + " </dev/null; echo status=$?");
        StopWatcher(watcher);
        EXPECT_EQ(testsupport::ReadTextFile(here / "priv" / "secret"), secret) << r;
        EXPECT_FALSE(AnyPartFileIn(here / "priv")) << r;
        EXPECT_FALSE(AnyPartFileIn(here / "W")) << r;
        if (row.made == nullptr) {
            EXPECT_NE(r.find("status=1"), std::string::npos) << r;
            EXPECT_EQ(r.find(" Ok"), std::string::npos) << r;
            EXPECT_EQ(r.find(".iso': ok"), std::string::npos) << r;
        } else {
            EXPECT_NE(r.find("status=0"), std::string::npos) << r;
            EXPECT_EQ(RunCommand("isoinfo -R -f -i " + ShellQuote((here / row.made).string())).output, row.listed);
            std::vector<std::string> inPrivate;
            for (const auto& entry : fs::directory_iterator(here / "priv"))
                inPrivate.push_back(entry.path().filename());
            EXPECT_EQ(inPrivate, std::vector<std::string>{"secret"});
        }
    }
}

// A file of /proc, which tells no size, read whole (empty when it is gone).
std::string ProcText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// The process whose parent is `parent`, or 0.
pid_t ChildOf(pid_t parent) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || found) continue;
        const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
        // pid (comm) state ppid ...: the name may hold spaces, the last ')' ends it.
        const size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent)
            found = pid;
    }
    ::closedir(proc);
    return found;
}

// A rename's system call number (some machines have only the last).
bool IsRenameCall(long call) {
#ifdef SYS_rename
    if (call == SYS_rename) return true;
#endif
#ifdef SYS_renameat
    if (call == SYS_renameat) return true;
#endif
    return call == SYS_renameat2;
}

// True while a thread of pid waits to enter a rename (strace holds it there).
bool WaitsInRename(pid_t pid) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        const long call = std::atol(ProcText(task.path() / "syscall").c_str());
        if (IsRenameCall(call)) return true;
    }
    return false;
}

// As the other user: a link to victim renamed over the temporary file of
// target in folder. True when it was swapped.
bool SwapLinkOverPart(const fs::path& folder, const std::string& target, const fs::path& victim) {
    std::string part;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (IsPartName(name.c_str()) && name.rfind("." + target + ".", 0) == 0) part = entry.path();
    }
    if (part.empty()) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string link = (folder / ".other-link").string();
        const bool swapped = ::setgroups(0, nullptr) == 0 && ::setresgid(kOther, kOther, kOther) == 0 &&
                             ::setresuid(kOther, kOther, kOther) == 0 && ::symlink(victim.c_str(), link.c_str()) == 0 &&
                             ::rename(link.c_str(), part.c_str()) == 0;
        ::_exit(swapped ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && testsupport::WaitChild(pid, &status) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The other user renames a link of theirs over the temporary file while the
// run waits to rename it to its target (strace holds that rename back): the
// rename then gives the link the target's name. The run fails and says so
// (never "Ok"), the link is left as it is under the target's name, what it
// leads to is untouched, and no temporary file stays.
TEST(QcliSharedFolder, ASwapJustBeforeTheFinalRenameFailsTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the victim is root's, the swapper another user";
    for (const char* tool : {"xorriso", "strace"}) REQUIRE_TOOL(tool);
    testsupport::SharedScratchDir dir("swap-at-rename");
    const fs::path& here = dir.path();
    ASSERT_TRUE(MakeSourceIso(here));
    const std::string secret = "root's private file\n";
    fs::create_directories(here / "priv");
    testsupport::WriteTextFile(here / "priv" / "secret", secret);
    ASSERT_EQ(::chmod((here / "priv" / "secret").c_str(), 0600), 0);

    struct Row {
        const char* args;
        const char* swapped;  // the name the first rename gives, whose temporary file is swapped
    };
    const Row rows[] = {
        {"W/N.iso -a src/a.txt", "N.iso"},
        {"W/T.iso -conv iso src.iso", "T.iso"},
        {"W/T.cue -conv cue src.iso", "T.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        fs::remove_all(here / "W");
        fs::create_directories(here / "W");
        ASSERT_EQ(::chmod((here / "W").c_str(), 0777), 0);
        const std::string command = "cd " + ShellQuote(here.string()) +
                                    " && ASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o /dev/null "
                                    "-e trace=rename,renameat,renameat2 "
                                    "-e inject=rename,renameat,renameat2:delay_enter=2000000 "
                                    "env QUARNELL_CONFIG_DIR=.config " +
                                    ShellQuote(qclitest::QcliBinary()) + " " + row.args + " </dev/null >run.txt 2>&1";
        const pid_t tracer = ::fork();
        if (tracer == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(tracer, 0);
        bool swapped = false;
        for (int tries = 0; tries < 6000 && !swapped; ++tries) {
            const pid_t qcli = ChildOf(tracer);
            swapped = qcli > 0 && WaitsInRename(qcli) && SwapLinkOverPart(here / "W", row.swapped, here / "priv" / "secret");
            if (!swapped) ::usleep(10000);
        }
        int status = 0;
        ASSERT_EQ(testsupport::WaitChild(tracer, &status), tracer);
        const std::string r = testsupport::ReadTextFile(here / "run.txt");
        ASSERT_TRUE(swapped) << r;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << r;
        EXPECT_NE(r.find("Another program put a file of its own under the temporary name"), std::string::npos) << r;
        EXPECT_EQ(r.find(" Ok"), std::string::npos) << r;
        EXPECT_EQ(r.find(".iso': ok"), std::string::npos) << r;
        const fs::path target = here / "W" / row.swapped;
        struct stat st{};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0) << r;
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, kOther);
        EXPECT_EQ(fs::read_symlink(target), here / "priv" / "secret");
        EXPECT_EQ(testsupport::ReadTextFile(here / "priv" / "secret"), secret);
        EXPECT_FALSE(AnyPartFileIn(here / "W")) << r;
        EXPECT_FALSE(fs::exists(here / "W" / "T.cue"));
    }
}

// Root writes an output over a file another user made set-user-id and
// set-group-id in a folder of theirs (as a user who hands root an image to
// convert would): the new file is root's, so it keeps the old file's other
// permission bits but never a set-id bit, or the user could run it as root.
// Judged by stat.
TEST(QcliSharedFolder, AnOutputOverAnotherUsersSetIdFileCarriesNoSetIdBit) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the old file is another user's, the output root's";
    for (const char* tool : {"xorriso", "stat"}) REQUIRE_TOOL(tool);
    testsupport::SharedScratchDir dir("set-id");
    const fs::path& here = dir.path();
    ASSERT_TRUE(MakeSourceIso(here));
    const fs::path theirs = here / "U";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    struct Row {
        const char* args;
        std::vector<const char*> outputs;  // files of the user's that the run replaces
    };
    const Row rows[] = {
        {"U/out.iso -conv iso src.iso", {"out.iso"}},
        {"U/out.nrg -conv nrg src.iso", {"out.nrg"}},
        {"U/T.cue -conv cue src.iso", {"T.cue", "T.bin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        for (const char* name : row.outputs) {
            fs::copy_file(here / "src.iso", theirs / name, fs::copy_options::overwrite_existing);
            ASSERT_EQ(::chown((theirs / name).c_str(), kOther, kOther), 0);
            ASSERT_EQ(::chmod((theirs / name).c_str(), 06755), 0);
        }
        const auto r = qclitest::RunQcli(here, row.args);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const char* name : row.outputs)
            EXPECT_EQ(qclitest::InFolder(theirs, std::string("stat -c '%a %U:%G' ") + name), "755 root:root\n")
                << name;
    }
}

}  // namespace
