/*
 * Runs work under strace and watches files being written, for tests that need failing or slow
 * system calls. RunTraced forks a child that waits on a pipe until strace is attached, then reads
 * the work's text back over a second pipe. RunSlowedAndStop starts a program beneath timeout and
 * strace, finds its pid through /proc and signals it once the caller's condition holds.
 * LargestEntrySize can serve as that condition.
 */
#include "tests/support/traced_child.h"

#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

bool TracerHolds(pid_t child) {
    // A /proc file tells no size: read as a stream.
    std::ifstream in("/proc/" + std::to_string(child) + "/status");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("TracerPid:");
    // The 10 skips "TracerPid:" and strtol skips the tab after it. The field is 0 while nothing
    // traces the process.
    return at != std::string::npos && std::strtol(text.c_str() + at + 10, nullptr, 10) != 0;
}

// Reads the first pid in the main thread's list of children; 0 when it has none or the process is
// gone.
pid_t ChildOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    return in >> child ? child : 0;
}

std::string CommandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Bounds a stopped run that never gets to its signal.
constexpr const char* kRunSeconds = "300";
// Each write waits this long under strace.
constexpr const char* kWriteDelay = "inject=write:delay_enter=10000";

}  // namespace

std::optional<std::string> RunTraced(const std::function<std::string()>& work, const std::string& options) {
    int go[2], back[2];
    if (::pipe(go) != 0) return std::nullopt;
    if (::pipe(back) != 0) {
        ::close(go[0]);
        ::close(go[1]);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        ::close(back[0]);
        char start;
        // Blocks until the parent sends its byte. If the parent closes the pipe instead, read
        // gives 0 and the work never starts.
        if (::read(go[0], &start, 1) != 1) ::_exit(2);
        const std::string said = work();
        ::_exit(::write(back[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 2);
    }
    ::close(go[0]);
    ::close(back[1]);
    // exec puts strace in the shell's place, so the tracer pid is strace's own and waitpid below
    // notices when it ends.
    const std::string command = "exec strace -qq -p " + std::to_string(child) + " " + options;
    // Forked after the parent closed back[1], so strace holds no write end that would keep the
    // read loop below from ending.
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The work starts once strace holds the child.
    while (!TracerHolds(child)) {
        int tracerStatus = 0;
        // strace ended before it was seen to hold the child, for instance because it is not
        // installed or may not attach. The child still waits for its byte, so it is killed and
        // reaped.
        if (::waitpid(tracer, &tracerStatus, WNOHANG) == tracer) {
            ::kill(child, SIGKILL);
            testsupport::WaitChild(child, nullptr);
            ::close(go[1]);
            ::close(back[0]);
            return std::nullopt;
        }
        ::usleep(1000);
    }
    const bool started = ::write(go[1], "g", 1) == 1;
    ::close(go[1]);
    std::string said;
    char buffer[4096];
    // Read to the end before waiting: a text larger than the pipe's buffer would block the child's
    // write, and the wait would never return.
    for (ssize_t got; (got = ::read(back[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
    ::close(back[0]);
    int childStatus = 0, tracerStatus = 0;
    testsupport::WaitChild(child, &childStatus);
    testsupport::WaitChild(tracer, &tracerStatus);
    if (!started || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) return std::nullopt;
    return said;
}

int RunSlowedAndStop(const std::filesystem::path& dir, const std::vector<std::string>& command,
                     const std::vector<std::string>& environment, int signo, const std::function<bool()>& ready) {
    if (command.empty()) return -1;
    // The kernel keeps the first 15 bytes of a program's name.
    const std::string name = std::filesystem::path(command.front()).filename().string().substr(0, 15);
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::setpgid(0, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int quiet = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(quiet, fd);
        // putenv keeps the pointer, not a copy; the strings in environment live until execvp.
        for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<std::string> all = {"timeout", kRunSeconds, "strace", "-f", "-qq", "-o", "/dev/null",
                                        "-e", "trace=write", "-e", kWriteDelay};
        all.insert(all.end(), command.begin(), command.end());
        std::vector<char*> argv;
        // argv points into the strings of all, which must not change from here on.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("timeout", argv.data());
        ::_exit(127);
    }
    int status = 0;
    // timeout, then strace, then the program.
    pid_t program = 0;
    // ready is not asked until the program has been found.
    while (!program || !ready()) {
        if (::waitpid(runner, &status, WNOHANG) == runner) return -1;
        if (!program) {
            const pid_t tracer = ChildOf(runner);
            const pid_t traced = tracer ? ChildOf(tracer) : 0;
            // strace's child carries strace's name until it executes the program, so the name
            // check keeps the signal from going out too early.
            if (traced && CommandOf(traced) == name) program = traced;
        }
        ::usleep(1000);
    }
    ::kill(program, signo);
    testsupport::WaitChild(runner, &status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    // timeout may report a signal as 128 plus its number: 143 gives 15, SIGTERM. Its 124 for a run
    // that hit the limit gives -1.
    return WIFEXITED(status) && WEXITSTATUS(status) > 128 ? WEXITSTATUS(status) - 128 : -1;
}

uintmax_t LargestEntrySize(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const uintmax_t size = fs::file_size(entry.path(), error);
        // On error file_size returns the largest uintmax_t, which would win every comparison.
        if (!error) largest = std::max(largest, size);
    }
    // A file made without a name shows only among its writer's open files,
    // as "FOLDER/#INODE (deleted)".
    const fs::path real = fs::canonical(folder, error);
    if (error) return largest;
    // Links in /proc show resolved paths, hence the canonical form. The slash keeps "/tmp/ab" from
    // matching "/tmp/a".
    const std::string prefix = real.string() + "/";
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        // A process may end meanwhile or belong to another user; the error goes to gone and its
        // files are passed over.
        for (const auto& open : fs::directory_iterator(process.path() / "fd", gone)) {
            std::error_code look;
            if (!fs::read_symlink(open.path(), look).string().starts_with(prefix) || look) continue;
            // Following the fd link reaches the open file itself, even when no folder lists it.
            const uintmax_t size = fs::file_size(open.path(), look);
            if (!look) largest = std::max(largest, size);
        }
    }
    return largest;
}

}  // namespace testsupport
