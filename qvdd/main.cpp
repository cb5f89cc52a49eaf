// qvdd: the virtual-drive service. It runs as the user who started it, with
// that user's rights only, listens on the socket of the user's runtime folder
// and answers only peers of its own uid. It ends when asked for no drives, or
// on SIGTERM/SIGINT/SIGHUP, and leaves no drive attached.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "optical/qvd_protocol.h"
#include "optical/qvd_socket.h"
#include "qvdd/drive_table.h"

namespace {

volatile sig_atomic_t g_stop = 0;
constexpr int kPollMs = 250;
constexpr int kListenBacklog = 8;
// A service that is just ending may still hold the lock for a moment.
constexpr int kLockWaitMs = 3000;

void OnSignal(int) { g_stop = 1; }

void InstallSignals() {
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// One service per user: the lock is held for the service's life and holds
// its pid for whoever needs to find it.
int TakeLock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket left by a service that died; the folder is ours alone.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    umask(old);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// FUSE mounts a service that was killed left in its folder: nobody serves
// them any more.
void ClearStaleMounts(const std::string& mountRoot) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(mountRoot, ec)) {
        umount2(entry.path().c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
        rmdir(entry.path().c_str());
    }
}

bool PeerIsUs(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) &&
           peer.uid == geteuid();
}

void Answer(int fd, const QvdAnswer& answer) {
    std::vector<uint8_t> bytes(kQvdAnswerHeader + answer.output.size());
    PutLe32(bytes.data(), static_cast<uint32_t>(answer.status));
    PutLe32(bytes.data() + 4, static_cast<uint32_t>(answer.output.size()));
    if (!answer.output.empty()) std::memcpy(bytes.data() + kQvdAnswerHeader, answer.output.data(), answer.output.size());
    QvdSendAll(fd, bytes);
}

void Serve(int fd, DriveTable& table) {
    if (!PeerIsUs(fd)) return;
    QvdSetTimeouts(fd);
    uint8_t header[kQvdRequestHeader];
    if (!QvdReadAll(fd, header, sizeof(header))) return;
    QvdRequest request;
    if (!ParseQvdRequestHeader(header, request)) {
        Answer(fd, {EINVAL, {}});
        return;
    }
    std::vector<uint8_t> input(request.inputLength);
    if (!input.empty() && !QvdReadAll(fd, input.data(), input.size())) return;
    const QvdAnswer answer = table.Handle(request, input);
    // A mount record may carry a password.
    if (!input.empty()) explicit_bzero(input.data(), input.size());
    if (answer.output.size() > request.outputCapacity) {
        Answer(fd, {EPROTO, {}});
        return;
    }
    Answer(fd, answer);
}

}  // namespace

int main() {
    // Installed set-user-id it would open images for whoever ran it with
    // another user's rights: it refuses to run that way.
    if (getuid() != geteuid() || getgid() != getegid()) return 1;
    InstallSignals();
    std::string problem;
    const std::string socketPath = QvdSocketPath(problem);
    if (socketPath.empty()) return 1;
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    const int lock = TakeLock(socketPath + ".lock");
    if (lock < 0) return 1;
    const int listener = Listen(socketPath);
    if (listener < 0) return 1;

    const std::string mountRoot = socketPath + ".media";
    ClearStaleMounts(mountRoot);
    DriveTable table(mountRoot);
    table.SetCount(DriveTable::StoredCount(), false);
    while (!g_stop && !table.Finished()) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0) continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client, table);
        close(client);
    }
    close(listener);
    unlink(socketPath.c_str());
    table.UnmountAll();
    rmdir(mountRoot.c_str());
    close(lock);
    return 0;
}
