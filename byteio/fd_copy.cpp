/*
 * Copies a file by advancing one offset, `at`, up to the size taken at the start. The kernel copy
 * is tried first on every pass, and when it fails the same range goes through pread and
 * WriteAllBytes, so a copy can change ways midway without losing its place.
 */
#include "byteio/fd_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// The most one call of the system's copy is asked to move.
constexpr off_t kSystemCopyPiece = off_t{1} << 30;
// The buffer a copy through memory moves at once.
constexpr size_t kBufferPiece = size_t{1} << 20;

}  // namespace

bool WriteAllBytes(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t wrote = ::write(fd, bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

bool CopyFileBytes(int from, int to) {
    struct stat st{};
    if (::fstat(from, &st) != 0) return false;
    std::vector<uint8_t> buffer;
    for (off_t at = 0; at < st.st_size;) {
        const size_t want = static_cast<size_t>(std::min(st.st_size - at, kSystemCopyPiece));
        // Advances `at` itself, so success needs no addition below; the null offset makes `to`
        // move its own position, where a later buffered write carries on.
        ssize_t moved = ::copy_file_range(from, &at, to, nullptr, want, 0);
        if (moved < 0 && errno == EINTR) continue;
        // Nothing moved before the recorded size means the file shrank; continuing would loop for
        // ever.
        if (moved == 0) {
            errno = EIO;
            return false;
        }
        if (moved > 0) continue;
        // Where the system copies nothing itself: through a buffer.
        if (buffer.empty()) buffer.resize(kBufferPiece);
        // With 2.5 MiB left, passes through the buffer read at most 1 MiB, 1 MiB and 0.5 MiB.
        moved = ::pread(from, buffer.data(), std::min(want, buffer.size()), at);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0 || !WriteAllBytes(to, buffer.data(), static_cast<size_t>(moved))) {
            if (moved == 0) errno = EIO;
            return false;
        }
        at += moved;
    }
    return true;
}
