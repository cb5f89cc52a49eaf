// streamimage [--write] [--ring KIB] OUT [SWITCHES] PATH...
// Makes a new document as qcli does, applies qcli's switches, adds each PATH
// to the root and writes the streamed layout's bytes to OUT ("-": standard
// output), read in 1 MiB pieces or through the read-ahead ring. --write
// saves with WriteImage instead. Exit code: 0, else the engine's code (or 1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_edit.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/preferences.h"
#include "imagemodel/quarnell_control.h"
#include "optical/stream_layout.h"
#include "optical/cd_mem_mgr.h"
#include "optical/file_cache.h"

namespace {

constexpr uint32_t kPieceBytes = 1u << 20;
// Boot image sizes qcli takes as emulated floppies (1.2, 1.44, 2.88 MB).
constexpr uint64_t kFloppySizes[] = {1228800, 1474560, 2949120};
constexpr uint32_t kBootSectorBytes = 512;

int Usage() {
    std::fprintf(stderr,
                 "usage: streamimage [--write] [--ring KIB] OUT [-aj -rj -ar -rr -l1 -l2 -l3 -k1 -k2 -k3 "
                 "-l LABEL -ab FILE] PATH...\n");
    return 1;
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        ssize_t n = ::write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

int SetBoot(QuarnellControl& c, const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return kErrNotImageFile;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    uint32_t emulation = 0, sectors = 1;
    for (uint32_t i = 0; i < 3; ++i)
        if (size == kFloppySizes[i]) emulation = i + 1;
    if (emulation == 0) sectors = static_cast<uint32_t>((size + kBootSectorBytes - 1) / kBootSectorBytes);
    return c.SetBootImage(path, emulation, 0, sectors);
}

// One switch; false when it is not one of ours.
bool ApplySwitch(QuarnellControl& c, const std::string& s, int argc, char** argv, int& i, int& rc) {
    if (s == "-aj" || s == "-rj") {
        c.SetJolietWanted(s == "-aj");
    } else if (s == "-ar" || s == "-rr") {
        c.SwitchFileSystems([&](FileSystemSet& f) { f.rockRidgeOn = s == "-ar"; });
    } else if (s == "-l1" || s == "-l2" || s == "-l3") {
        c.SetIsoLevel(static_cast<uint32_t>(s[2] - '1'));
    } else if (s == "-k1" || s == "-k2" || s == "-k3") {
        c.SetNameCase(static_cast<uint32_t>(s[2] - '1'));
    } else if (s == "-l" && i + 1 < argc) {
        c.SetVolumeLabel(argv[++i]);
    } else if (s == "-ab" && i + 1 < argc) {
        rc = SetBoot(c, argv[++i]);
    } else {
        return false;
    }
    return true;
}

int CopyOut(CorvinCDMemMgr& buffer, int fd, uint32_t ringKiB) {
    std::vector<uint8_t> piece(kPieceBytes);
    // The ring reads from the start it is given on its own thread: the
    // buffer is seeked here only when nothing else reads it.
    _FILE_CACHE* ring = ringKiB ? FileCacheCreate(&buffer, ringKiB * 1024u, 0, 0) : nullptr;
    if (ringKiB && !ring) return kErrFailed;
    if (!ring) buffer.Seek(0, 0, 0);
    uint64_t left = buffer.size;
    int rc = 0;
    while (left > 0 && rc == 0) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, piece.size()));
        const uint32_t got = ring ? FileCacheRead(ring, piece.data(), want) : buffer.Read(piece.data(), want);
        if (got != want) rc = kErrReadImageFile;
        else if (!WriteAll(fd, piece.data(), got)) rc = kErrWriteFile;
        left -= got;
    }
    if (ring) FileCacheDestroy(ring);
    return rc;
}

int Run(int argc, char** argv) {
    bool write = false;
    uint32_t ringKiB = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--write") == 0) write = true;
        else if (std::strcmp(argv[i], "--ring") == 0 && i + 1 < argc) ringKiB = static_cast<uint32_t>(std::atoi(argv[++i]));
        else return Usage();
    }
    if (i >= argc) return Usage();
    const std::string out = argv[i++];

    LoadPreferences(g_Preferences);
    auto control = std::make_unique<QuarnellControl>();
    if (int rc = control->NewImage()) return rc;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        int rc = 0;
        if (arg.size() > 1 && arg[0] == '-') {
            if (!ApplySwitch(*control, arg, argc, argv, i, rc)) return Usage();
        } else {
            for (const NodeEditResult& r : AddHostEntries(control->Root(), arg, std::string(), nullptr))
                if (r.code != 0 && rc == 0) rc = r.code;
        }
        if (rc != 0) {
            std::fprintf(stderr, "streamimage: %s: error %d\n", arg.c_str(), rc);
            return rc;
        }
    }

    if (write) {
        const int rc = control->WriteImage(out.c_str(), nullptr, nullptr);
        if (rc) std::fprintf(stderr, "streamimage: write failed: %d\n", rc);
        return rc;
    }
    auto buffer = std::make_unique<CorvinCDMemMgr>(2048, "", 0, CorvinCDMemMgr::kDefaultEndBlock);
    if (int rc = LayOutToStream(*control, buffer.get(), nullptr, nullptr)) {
        std::fprintf(stderr, "streamimage: layout failed: %d\n", rc);
        return rc;
    }
    const int fd = out == "-" ? STDOUT_FILENO : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kErrCreateFile;
    int rc = CopyOut(*buffer, fd, ringKiB);
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && rc == 0) rc = kErrWriteFile;
    if (rc) std::fprintf(stderr, "streamimage: read failed: %d\n", rc);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const int rc = Run(argc, argv);
    // Codes above 255 would wrap, some of them to 0.
    return rc == 0 ? 0 : rc < 256 ? rc : 1;
}
