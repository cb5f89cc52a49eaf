#include "tests/support/traced_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
            ::waitpid(child, nullptr, 0);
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
    ::waitpid(child, &childStatus, 0);
    ::waitpid(tracer, &tracerStatus, 0);
    if (!started || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) return std::nullopt;
    return said;
}

}  // namespace testsupport
