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
    return at != std::string::npos && std::strtol(text.c_str() + at + 10, nullptr, 10) != 0;
}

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
// Each write stops the program as it returns (strace sends it SIGSTOP, which
// it prints when a thread takes it and again once the thread has stopped).
constexpr const char* kStopAfterEachWrite = "inject=write:signal=STOP";
constexpr const char* kStopTaken = "--- SIGSTOP {";
constexpr const char* kStopped = "--- stopped by SIGSTOP ---";

// The stops strace has reported in its trace so far, read on from where the
// last look ended: each SIGSTOP taken, and whether a thread has stopped by
// the last one taken.
class StopsSeen {
public:
    explicit StopsSeen(const std::string& trace) : in_(trace) {}

    // Reads the lines strace finished since the last look.
    void Look() {
        in_.clear();
        for (std::string line; std::getline(in_, line);) {
            if (in_.eof()) {
                // A line strace has not finished: read again next time.
                in_.clear();
                in_.seekg(-static_cast<std::streamoff>(line.size()), std::ios::cur);
                return;
            }
            if (line.find(kStopTaken) != std::string::npos) {
                ++taken_;
                stopped_ = false;
            } else if (line.find(kStopped) != std::string::npos) {
                stopped_ = true;
            }
        }
    }

    // Whether the program is held by a stop after the first `released`
    // (threads that wrote at once may each have taken one).
    bool HeldAfter(int released) const { return taken_ > released && stopped_; }
    int Taken() const { return taken_; }

private:
    std::ifstream in_;
    int taken_ = 0;
    bool stopped_ = false;
};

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
        if (::read(go[0], &start, 1) != 1) ::_exit(2);
        const std::string said = work();
        ::_exit(::write(back[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 2);
    }
    ::close(go[0]);
    ::close(back[1]);
    const std::string command = "exec strace -qq -p " + std::to_string(child) + " " + options;
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The work starts once strace holds the child.
    while (!TracerHolds(child)) {
        int tracerStatus = 0;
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
    char traceName[] = "/tmp/stopped-run-XXXXXX";
    const int traceFd = ::mkstemp(traceName);
    if (traceFd < 0) return -1;
    ::close(traceFd);
    const std::string trace = traceName;
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::setpgid(0, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int quiet = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(quiet, fd);
        for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<std::string> all = {"timeout", kRunSeconds, "strace",    "-f", "-qq", "-o", trace, "-e",
                                        "trace=write", "-e",  "signal=STOP", "-e", kStopAfterEachWrite};
        all.insert(all.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("timeout", argv.data());
        ::_exit(127);
    }
    // The program goes on one write at a time: at each stop, `ready` is
    // looked at while it is held, and it goes on with the signal pending
    // once that holds, so the signal lands before its next write whatever
    // the machine's load.
    StopsSeen stops(trace);
    int status = 0;
    int released = 0;
    bool sent = false;
    // timeout, then strace, then the program.
    pid_t program = 0;
    while (!sent) {
        if (::waitpid(runner, &status, WNOHANG) == runner) {
            ::unlink(trace.c_str());
            return -1;
        }
        if (!program) {
            const pid_t tracer = ChildOf(runner);
            const pid_t traced = tracer ? ChildOf(tracer) : 0;
            if (traced && CommandOf(traced) == name) program = traced;
        }
        stops.Look();
        if (!program || !stops.HeldAfter(released)) {
            ::usleep(1000);
            continue;
        }
        sent = ready();
        if (sent) ::kill(program, signo);
        ::kill(program, SIGCONT);
        released = stops.Taken();
    }
    testsupport::WaitChild(runner, &status);
    ::unlink(trace.c_str());
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return WIFEXITED(status) && WEXITSTATUS(status) > 128 ? WEXITSTATUS(status) - 128 : -1;
}

uintmax_t LargestEntrySize(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const uintmax_t size = fs::file_size(entry.path(), error);
        if (!error) largest = std::max(largest, size);
    }
    // A file made without a name shows only among its writer's open files,
    // as "FOLDER/#INODE (deleted)".
    const fs::path real = fs::canonical(folder, error);
    if (error) return largest;
    const std::string prefix = real.string() + "/";
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        for (const auto& open : fs::directory_iterator(process.path() / "fd", gone)) {
            std::error_code look;
            if (!fs::read_symlink(open.path(), look).string().starts_with(prefix) || look) continue;
            const uintmax_t size = fs::file_size(open.path(), look);
            if (!look) largest = std::max(largest, size);
        }
    }
    return largest;
}

}  // namespace testsupport
