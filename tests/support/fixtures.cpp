#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string SafeComponent(std::string text) {
    for (char& c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) c = '_';
    return text;
}

}  // namespace

ScratchDir::ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A suite's shared fixture is made before any of its tests runs; ctest runs
    // each test in its own process, so that folder is named by suite and
    // process or two processes would build into one folder at once.
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    std::string name = info    ? std::string(info->test_suite_name()) + "." + info->name()
                       : suite ? std::string(suite->name()) + ".suite-" + std::to_string(getpid())
                               : "scratch-" + std::to_string(getpid());
    path_ = fs::path(QUARNELL_TEST_SCRATCH) / SafeComponent(name);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result() && info->result()->Failed()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

SharedScratchDir::SharedScratchDir(const std::string& tag) {
    std::string name = "/tmp/quarnell-" + tag + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return;
    path_ = name;
    ::chmod(name.c_str(), 0755);
}

SharedScratchDir::~SharedScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {

// What a failed command printed is shown by its first lines: enough to say
// why, never the flood of a tool that prints without end.
std::string FirstLines(const std::string& text, size_t lines, size_t bytes) {
    size_t end = 0;
    for (size_t n = 0; n < lines && end < text.size() && end < bytes; ++n) {
        const size_t newline = text.find('\n', end);
        end = newline == std::string::npos ? text.size() : newline + 1;
    }
    return text.substr(0, std::min(end, bytes));
}

// The commands of the running test that ended other than with status 0,
// shown (and then forgotten) when one of its assertions fails: most tests
// check a fixture tool's status alone, and its output says why it failed.
class FailedCommands : public ::testing::EmptyTestEventListener {
public:
    static FailedCommands& Log() {
        // gtest owns it once appended, after its own printer, so the commands
        // follow the failure they explain.
        static FailedCommands* log = [] {
            auto* made = new FailedCommands;
            ::testing::UnitTest::GetInstance()->listeners().Append(made);
            return made;
        }();
        return *log;
    }

    void Keep(const std::string& command, const CommandResult& result) {
        std::lock_guard<std::mutex> guard(lock_);
        if (kept_.size() == kKept) kept_.erase(kept_.begin());
        kept_.push_back("a command of this test " +
                        (result.stopped ? std::string("was stopped") : "ended with status " + std::to_string(result.status)) +
                        ":\n  " + FirstLines(command, 1, kShownBytes) + "\n" +
                        FirstLines(result.output, kShownLines, kShownBytes));
    }

    void OnTestStart(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> guard(lock_);
        kept_.clear();
    }
    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        if (!part.failed()) return;
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& text : kept_) std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
        kept_.clear();
    }

private:
    static constexpr size_t kKept = 4;
    static constexpr size_t kShownLines = 40;
    static constexpr size_t kShownBytes = 4096;
    std::mutex lock_;
    std::vector<std::string> kept_;
};

// In place before any test runs, so no thread appends it while a failure is
// being reported.
[[maybe_unused]] const bool kFailedCommandsShown = (FailedCommands::Log(), true);

// A child that outlives its shell and keeps the pipe open is waited for as
// popen would, but only until the deadline.
struct CommandRun {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output
    int exited = -1;  // pidfd: readable once the shell has ended
};

// 0, or the error that kept the shell from starting.
int StartCommand(const std::string& command, CommandRun& run) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawnattr_init(&attributes);
    // Its own group, so a timeout kills what the shell started as well.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string shell = "sh", dashC = "-c", text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    const int spawned = posix_spawn(&run.pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return spawned;
    }
    run.output = pipeEnds[0];
    run.exited = static_cast<int>(::syscall(SYS_pidfd_open, run.pid, 0));
    return 0;
}

// Reads the command's output until it closes it and the shell has ended,
// keeping at most `cap` bytes. False when the deadline passes or the cap is
// reached first.
bool Gather(CommandRun& run, std::chrono::steady_clock::time_point deadline, size_t cap, std::string& output,
            bool& overflowed) {
    bool open = true, running = run.exited >= 0;
    std::array<char, 65536> chunk{};
    while (open || running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{open ? run.output : -1, POLLIN, 0}, {running ? run.exited : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (fds[1].revents != 0) running = false;
        if (fds[0].revents == 0) continue;
        const ssize_t got = ::read(run.output, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            open = false;
            continue;
        }
        if (output.size() + static_cast<size_t>(got) > cap) {
            output.append(chunk.data(), cap - output.size());
            overflowed = true;
            return false;
        }
        output.append(chunk.data(), static_cast<size_t>(got));
    }
    return true;
}

}  // namespace

CommandResult RunCommand(const std::string& command, const CommandLimits& limits) {
    FailedCommands& failed = FailedCommands::Log();
    CommandResult result;
    CommandRun run;
    if (const int error = StartCommand(command, run); error != 0) {
        result.output = "the shell could not be started: " + std::string(std::strerror(error));
        failed.Keep(command, result);
        return result;
    }
    bool overflowed = false;
    const bool ended =
        Gather(run, std::chrono::steady_clock::now() + limits.time, limits.outputBytes, result.output, overflowed);
    if (!ended) ::kill(-run.pid, SIGKILL);
    ::close(run.output);
    if (run.exited >= 0) ::close(run.exited);
    int raw = 0;
    while (::waitpid(run.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (ended) {
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    } else {
        result.stopped = true;
        result.output = FirstLines(result.output, 200, 64 << 10) +
                        (overflowed ? "\n[stopped: printed more than " + std::to_string(limits.outputBytes) + " bytes]\n"
                                    : "\n[stopped: still running after " + std::to_string(limits.time.count()) + " s]\n");
    }
    if (result.status != 0) failed.Keep(command, result);
    return result;
}

pid_t WaitChild(pid_t pid, int* status, std::chrono::seconds limit) {
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (exited >= 0) {
        pollfd ended{exited, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "child " << pid << " still running after " << limit.count() << " s: killed";
                ::kill(pid, SIGKILL);
                break;
            }
            const int ready = ::poll(&ended, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        }
        ::close(exited);
    }
    pid_t waited;
    while ((waited = ::waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return waited;
}

bool OpenElsewhere(const fs::path& file) {
    std::error_code error;
    const fs::path wanted = fs::canonical(file, error);
    if (error) return false;
    const std::string self = std::to_string(::getpid());
    // Processes come and go while they are listed: every step takes its error.
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const std::string pid = process->path().filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        for (fs::directory_iterator fd(process->path() / "fd", gone); !gone && fd != end; fd.increment(gone)) {
            std::error_code closed;
            if (fs::read_symlink(fd->path(), closed) == wanted) return true;
        }
    }
    return false;
}

bool RequireTool(const std::string& tool) {
    if (RunCommand("command -v " + ShellQuote(tool) + " >/dev/null 2>&1").status == 0) return true;
    ADD_FAILURE() << "fixture tool '" << tool << "' is missing: run scripts/deps.sh --test as root to install it";
    return false;
}

std::string UnmountHelper() { return std::string(QUARNELL_SOURCE_DIR) + "/tests/support/unmount.sh"; }

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
    // One read of the whole file: images of several MiB byte by byte through
    // a stream iterator cost seconds in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

void WriteTextFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string PatternBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

fs::path BuildCachedFixture(const fs::path& script, const std::string& cacheName, const std::string& args,
                            const std::string& what, const std::string& marker) {
    std::ifstream in(script, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        ADD_FAILURE() << "cannot read " << script;
        return {};
    }
    const fs::path cache = fs::path(QUARNELL_TEST_SCRATCH) / cacheName;
    fs::create_directories(cache);
    const std::string key = std::to_string(std::hash<std::string>{}(text + '\0' + args));
    const fs::path dir = cache / key;
    const fs::path work = cache / (key + ".work");
    const auto r = RunCommand("exec 9>" + ShellQuote((cache / "build.lock").string()) + "; flock 9; [ -s " +
                              ShellQuote((dir / marker).string()) + " ] && exit 0; rm -rf " +
                              ShellQuote(work.string()) + " && bash " + ShellQuote(script.string()) + " " +
                              ShellQuote(work.string()) + (args.empty() ? "" : " " + args) + " 2>&1 && mv " +
                              ShellQuote(work.string()) + " " + ShellQuote(dir.string()),
                              // The lock may first wait out another program's build.
                              CommandLimits{std::chrono::seconds(1800)});
    std::error_code error;
    const auto made = fs::file_size(dir / marker, error);
    if (r.status != 0 || error || made == 0) {
        ADD_FAILURE() << "building " << what << " failed\n" << r.output;
        return {};
    }
    return dir;
}

fs::path PlantForeignFolderLink(const fs::path& within, const fs::path& target) {
    if (::geteuid() != 0) return {};
    const fs::path shared = within / "shared";
    fs::create_directories(shared);
    fs::create_directories(target);
    ::chmod(shared.c_str(), 0777);
    const fs::path link = shared / "dd";
    fs::create_directory_symlink(target, link);
    if (::lchown(link.c_str(), 65534, 65534) != 0) return {};
    return link;
}

}  // namespace testsupport
