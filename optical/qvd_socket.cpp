/*
 * Finds the drive service's socket, starts the service and carries single requests to it.
 * QvdSocketPath takes its folder from QvdRuntimeFolder, which hands out a folder only after
 * FolderIsPrivate has accepted it. QvdStartService launches the program detached and then polls
 * with QvdConnect until something listens. QvdExchange starts nothing itself: it opens a
 * connection, sends header and input, reads the answer and closes, so no state is kept between
 * calls. Failures come back as text in problem or as errno values.
 */
#include "optical/qvd_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/byte_order.h"

namespace {

// "name (uid N)", or "uid N" for a user the system does not name.
std::string UserName(uid_t uid) {
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    // An unknown user gives 0 with found still null, and an entry too big for the buffer gives
    // ERANGE; both fall back to the bare number.
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name) return number;
    return std::string(found->pw_name) + ", " + number;
}

// A folder that holds the socket: a real folder (no link), ours, and shut to
// everybody else, so nobody else can put a socket of theirs in our way.
bool FolderIsPrivate(const std::string& folder, std::string& problem) {
    struct stat st{};
    // lstat describes a link itself, where stat would describe the folder behind it and hide the
    // link from the next test.
    if (lstat(folder.c_str(), &st) != 0) {
        problem = folder + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        problem = folder + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        problem = folder + " belongs to another user (" + UserName(st.st_uid) +
                  "), so virtual drives cannot be used; that user or root must remove it";
        return false;
    }
    // The mask covers the group's and others' bits: 0700 passes, 0750 leaves 050 and is refused.
    if ((st.st_mode & 077) != 0) {
        problem = folder + " is open to other users";
        return false;
    }
    return true;
}

// The environment's choice wins over the program's own folder. An override set to an empty text,
// like an unreadable /proc link, gives an empty path, which QvdStartService reports as missing.
std::string ServiceProgram() {
    if (const char* chosen = std::getenv("QUARNELL_QVDD")) return chosen;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (self.parent_path() / "qvdd").string();
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path the longest path is 107
    // characters.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Starts the program detached (its own session, standard streams on
// /dev/null) through a short-lived middle process, so it is never our child
// to reap and outlives us.
bool Spawn(const std::string& program) {
    const pid_t middle = fork();
    if (middle < 0) return false;
    if (middle == 0) {
        setsid();
        const pid_t service = fork();
        if (service == 0) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                if (null > 2) close(null);
            }
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            execv(program.c_str(), argv);
            // _exit skips the exit handlers and buffered output copied from the parent by fork.
            // Spawn does not see this 127: a failed exec shows up only when QvdStartService runs
            // out of time.
            _exit(127);
        }
        // The middle process ends at once and reports just whether the second fork worked; the
        // orphaned service is then adopted and reaped by the system.
        _exit(service < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string QvdRuntimeFolder(std::string& problem) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder that is set but fails the check is an error; there is no fall back to /tmp.
    if (runtime && *runtime) return FolderIsPrivate(runtime, problem) ? std::string(runtime) : std::string();
    const std::string folder = "/tmp/quarnell-" + std::to_string(geteuid());
    // EEXIST is no failure here, because the folder may be ours from an earlier run. Whose it is
    // and how it is shut is decided by the check below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = folder + ": " + std::strerror(errno);
        return {};
    }
    return FolderIsPrivate(folder, problem) ? folder : std::string();
}

std::string QvdSocketPath(std::string& problem) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = QvdRuntimeFolder(problem);
    if (folder.empty()) return {};
    // The file name follows the folder's origin: user 1000 without a runtime folder gets
    // /tmp/quarnell-1000/qvd.sock.
    return folder + (runtime && *runtime ? "/quarnell-qvd.sock" : "/qvd.sock");
}

int QvdConnect(const std::string& socketPath) {
    sockaddr_un address;
    if (!FillAddress(socketPath, address)) return -ENAMETOOLONG;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // close may change errno, so the reason is kept first.
        const int error = errno;
        close(fd);
        return -error;
    }
    QvdSetTimeouts(fd);
    return fd;
}

bool QvdStartService(const std::string& socketPath, std::string& problem) {
    const std::string program = ServiceProgram();
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        problem = "the drive service " + (program.empty() ? std::string("qvdd") : program) + " is missing";
        return false;
    }
    if (!Spawn(program)) {
        problem = "the drive service " + program + " cannot be started";
        return false;
    }
    // The steady clock keeps the wait the same when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQvdStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The probe sends nothing: a connection that opens is proof enough, and the service sees
        // it close without a request.
        const int fd = QvdConnect(socketPath);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    problem = "the drive service " + program + " started but does not answer on " + socketPath;
    return false;
}

void QvdSetTimeouts(int fd) {
    // 5000 ms splits into 5 s and 0 µs. A call that hits the limit returns -1 with EAGAIN, which
    // QvdSendAll and QvdReadAll treat as failure.
    timeval limit{kQvdIoTimeoutMs / 1000, (kQvdIoTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

bool QvdSendAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool QvdReadAll(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before size bytes came, so a short answer is a failure.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool QvdExchange(const std::string& socketPath, QvdRequestKind kind, std::span<const uint8_t> input,
                 uint32_t outputCapacity, QvdAnswer& answer) {
    answer = {};
    // The header carries the input's length in 32 bits, and the service
    // takes no more than kQvdMaxInput.
    if (input.size() > kQvdMaxInput) {
        answer.status = EMSGSIZE;
        return false;
    }
    const int fd = QvdConnect(socketPath);
    if (fd < 0) {
        answer.status = -fd;
        return false;
    }
    std::vector<uint8_t> request(kQvdRequestHeader + input.size());
    PutQvdRequestHeader(request.data(), {kind, static_cast<uint32_t>(input.size()), outputCapacity});
    if (!input.empty()) std::memcpy(request.data() + kQvdRequestHeader, input.data(), input.size());
    uint8_t header[kQvdAnswerHeader];
    bool ok = QvdSendAll(fd, request) && QvdReadAll(fd, header, sizeof(header));
    // The request may hold a password: it does not outlive the send.
    explicit_bzero(request.data(), request.size());
    if (ok) {
        // A nonzero status from the service is still a completed exchange and returns true;
        // callers must look at both.
        answer.status = static_cast<int>(ReadLe32(header));
        const uint32_t length = ReadLe32(header + 4);
        // The length is checked before the resize, so the peer cannot make us allocate more than
        // the caller allowed.
        ok = length <= outputCapacity;
        if (ok) {
            answer.output.resize(length);
            ok = length == 0 || QvdReadAll(fd, answer.output.data(), length);
        }
    }
    close(fd);
    // Any failure after the connect, a time-out included, becomes EPROTO, and output read so far
    // is dropped.
    if (!ok) {
        answer = {};
        answer.status = EPROTO;
    }
    return ok;
}
