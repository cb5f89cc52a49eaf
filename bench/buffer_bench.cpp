// Moves bytes to standard output through the read-ahead ring or the stream
// buffer, so the benchmark (bench/stream_buffers.sh) and the tests can hold
// them against dd and cat.
//
//   buffer_bench ring FILE [KIB]     FILE through a ring of KIB (default 8192)
//   buffer_bench stream FOLDER [KIB] every regular file under FOLDER, in
//                                    sorted path order, each in whole 2048-byte
//                                    blocks, through a ring of KIB (0: directly)
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "optical/cd_mem_mgr.h"
#include "optical/file_cache.h"

namespace {

// Upper bound of one pass in Pump: the buffer has this size and no read asks for more, so every
// request fits the 32-bit length.
constexpr uint32_t kTake = 64 * 1024;
constexpr uint32_t kBlock = 2048;

// write() may take only part of the data, for example when standard output is a pipe, so the loop
// advances by what was taken until nothing is left. An interrupted call is repeated; a return of 0
// counts as failure, which keeps the loop from spinning. A length of 0 succeeds without a call.
bool WriteAll(const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the source from its position to its end, through a ring when
// capacity is not 0. 0 on success.
int Pump(CorvinFile& source, uint64_t size, uint32_t capacity) {
    std::vector<uint8_t> take(kTake);
    _FILE_CACHE* ring = capacity ? FileCacheCreate(&source, capacity, 0, 0) : nullptr;
    // A missing ring is an error only when one was asked for and there are bytes to move; with
    // size 0 the loop below never runs.
    if (capacity && !ring && size != 0) {
        std::fprintf(stderr, "buffer_bench: no ring of %u bytes could be made\n", capacity);
        return 1;
    }
    if (!ring) source.Seek(0, 0, 0);
    uint64_t moved = 0;
    int result = 0;
    while (moved < size) {
        // The minimum is taken in 64 bits, so sizes past 4 GiB are not cut off before the cast. A
        // size of 150000 gives requests of 65536, 65536 and 18928 bytes.
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kTake, size - moved));
        uint32_t got = ring ? FileCacheRead(ring, take.data(), want) : source.Read(take.data(), want);
        // Output comes before the check for a short read, so the bytes that did arrive are still
        // written and counted in the message.
        if (!WriteAll(take.data(), got)) {
            std::fprintf(stderr, "buffer_bench: writing the output failed: %s\n", std::strerror(errno));
            result = 1;
            break;
        }
        moved += got;
        // The size is known beforehand and want never exceeds the rest, so fewer bytes mean a
        // failed source, not its normal end.
        if (got < want) {
            std::fprintf(stderr, "buffer_bench: the source failed after %llu bytes\n",
                         static_cast<unsigned long long>(moved));
            result = 1;
            break;
        }
    }
    FileCacheDestroy(ring);
    return result;
}

// Accepts a whole decimal number of KiB and leaves bytes unchanged on failure. The limit keeps the
// shift within 32 bits: 4194303 KiB is the largest value taken and gives 4294966272 bytes. errno
// is cleared first because strtoull sets it on overflow but does not reset it on success.
bool ParseKib(const char* text, uint32_t& bytes) {
    char* end = nullptr;
    errno = 0;
    unsigned long long kib = std::strtoull(text, &end, 10);
    if (errno || !*text || *end || kib > (UINT32_MAX >> 10)) return false;
    bytes = static_cast<uint32_t>(kib << 10);
    return true;
}

int Ring(const char* path, uint32_t capacity) {
    CorvinFile file;
    if (!file.Open(path, "rb")) {
        std::fprintf(stderr, "buffer_bench: cannot open %s\n", path);
        return 1;
    }
    return Pump(file, file.size, capacity);
}

int Stream(const char* folder, uint32_t capacity) {
    std::vector<std::string> files;
    std::error_code error;
    // The error_code forms don't throw: a failure ends the loop and stays in error for the check
    // after it.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // symlink_status looks at the entry itself, so a link to a regular file is left out.
        if (it->symlink_status().type() == std::filesystem::file_type::regular) files.push_back(it->path().string());
    }
    if (error) {
        std::fprintf(stderr, "buffer_bench: cannot list %s: %s\n", folder, error.message().c_str());
        return 1;
    }
    // Directory iteration has no defined order; sorting makes the output repeatable and comparable
    // with a reference built in the same order.
    std::sort(files.begin(), files.end());
    CorvinCDMemMgr buffer(kBlock, "", 0, CorvinCDMemMgr::kDefaultEndBlock);
    for (const std::string& file : files) {
        std::error_code sizeError;
        uint64_t bytes = std::filesystem::file_size(file, sizeError);
        if (sizeError) {
            std::fprintf(stderr, "buffer_bench: cannot size %s\n", file.c_str());
            return 1;
        }
        if (bytes == 0) continue;  // takes no blocks
        _CD_RUN* run = nullptr;
        uint32_t first = 0;
        // The run must be allocated before a source can be bound to it; the short circuit skips
        // the binding when allocation fails.
        if (buffer.AllocateBytes(&run, &first, bytes) != kCDMemOk ||
            buffer.SetRunSource(run, kRunSourceHostFile, file.c_str(), 0) != 0) {
            std::fprintf(stderr, "buffer_bench: cannot bind %s\n", file.c_str());
            return 1;
        }
    }
    // The position at the end serves as the total size. The buffer then has to go back to the
    // start, since Pump copies from there.
    buffer.Seek(0, 0, 2);
    uint64_t size = buffer.Tell();
    buffer.Seek(0, 0, 0);
    return Pump(buffer, size, capacity);
}

}  // namespace

int main(int argc, char** argv) {
    // Used when no KIB is given: 8388608 bytes. ParseKib overwrites it only when a fourth argument
    // exists.
    uint32_t capacity = 8192u << 10;
    if (argc < 3 || argc > 4 || (argc == 4 && !ParseKib(argv[3], capacity))) {
        std::fprintf(stderr, "usage: buffer_bench ring FILE [KIB] | buffer_bench stream FOLDER [KIB]\n");
        return 2;
    }
    if (std::strcmp(argv[1], "ring") == 0) return Ring(argv[2], capacity);
    if (std::strcmp(argv[1], "stream") == 0) return Stream(argv[2], capacity);
    std::fprintf(stderr, "buffer_bench: unknown mode %s\n", argv[1]);
    return 2;
}
