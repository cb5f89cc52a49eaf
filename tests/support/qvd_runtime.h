// A private runtime folder for the drive service in a test: a short 0700
// folder under /tmp (socket paths are limited to 107 bytes), set as
// XDG_RUNTIME_DIR while the object lives. On the way out any service that
// still runs there is stopped (SIGTERM, which makes it empty its drives) and
// waited for, so no test leaves a process, loop device or mount behind.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/hung_test.h"

namespace testsupport {

// True while the process exists and is not a zombie waiting to be reaped.
inline bool ProcessRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return false;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class QvdRuntime {
public:
    QvdRuntime() {
        char pattern[] = "/tmp/qvdt-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~QvdRuntime() {
        StopService();
        if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    QvdRuntime(const QvdRuntime&) = delete;
    QvdRuntime& operator=(const QvdRuntime&) = delete;

    const std::string& path() const { return path_; }
    std::string Socket() const { return path_ + "/quarnell-qvd.sock"; }
    // The pid the running service wrote into its lock file, or 0.
    pid_t ServicePid() const {
        std::ifstream lock(Socket() + ".lock");
        long pid = 0;
        return lock >> pid ? static_cast<pid_t>(pid) : 0;
    }
    // Ends the service if one runs; true when it is gone within the limit.
    bool StopService() const {
        const pid_t pid = ServicePid();
        if (pid <= 0 || !ProcessRuns(pid)) return true;
        kill(pid, SIGTERM);
        return WaitGone(pid);
    }
    static bool WaitGone(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHungTestMs);
        while (ProcessRuns(pid)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::string path_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace testsupport
