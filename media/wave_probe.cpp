/*
 * Checks whether a file is a wave file with CD audio and opens a window on its sample bytes.
 * ProbeWaveFile lets FindCdWaveData read through ReadWhole, then passes the range it found to a
 * wavebinfile, whose positions count from the start of that range. The window opens the path
 * itself, because the probe's own descriptor closes on return.
 */
#include "media/wave_probe.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/wave_chunks.h"

namespace {

// All or nothing: reaching the end of the file early counts as failure, while an interrupted read
// is retried.
bool ReadWhole(int fd, uint64_t at, void* out, size_t bytes) {
    auto* p = static_cast<uint8_t*>(out);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, at += static_cast<uint64_t>(n), bytes -= static_cast<size_t>(n);
    }
    return true;
}

class Fd {
public:
    explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

wavebinfile::~wavebinfile() { Close(); }

int wavebinfile::Open(const std::string& path, uint64_t offset, uint64_t length, int mode) {
    (void)mode;
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return 1;
    struct stat st{};
    // Testing offset first keeps the subtraction from wrapping: in a 1000-byte file, offset 900
    // allows a length of up to 100.
    if (::fstat(fd_, &st) != 0 || offset > static_cast<uint64_t>(st.st_size) ||
        length > static_cast<uint64_t>(st.st_size) - offset) {
        Close();
        return 1;
    }
    offset_ = offset, length_ = length, position_ = 0;
    return 0;
}

void wavebinfile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    offset_ = length_ = position_ = 0;
}

int64_t wavebinfile::Read(void* buffer, uint64_t bytes) {
    if (fd_ < 0) return -1;
    // Seek keeps position_ within length_, so this cannot wrap: at 90 of 100, a request for 50
    // reads 10. On an error position_ stays where it was.
    bytes = std::min(bytes, length_ - position_);
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd_, p + done, bytes - done, static_cast<off_t>(offset_ + position_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;  // the file shrank under us
        done += static_cast<uint64_t>(n);
    }
    position_ += done;
    return static_cast<int64_t>(done);
}

// Seeking to length_ itself is allowed; the next Read then returns 0.
bool wavebinfile::Seek(uint64_t byte) {
    if (fd_ < 0 || byte > length_) return false;
    position_ = byte;
    return true;
}

int ProbeWaveFile(const std::string& path, uint64_t& dataLength, wavebinfile** window) {
    if (window) *window = nullptr;
    Fd fd(path);
    if (fd.get() < 0) return kWaveOpenFailed;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kWaveOpenFailed;
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    uint64_t body = 0;
    const CdWaveLookup found = FindCdWaveData(
        [&fd](uint64_t at, void* out, size_t bytes) { return ReadWhole(fd.get(), at, out, bytes); }, fileSize, body,
        dataLength);
    if (found == CdWaveLookup::kNotCdAudio) return kWaveNotCdAudio;
    if (found != CdWaveLookup::kFound) return kWaveNotRiff;
    // Without window the caller gets just the verdict and dataLength; with it, the caller owns the
    // new object.
    if (!window) return kWaveOk;
    *window = new wavebinfile;
    return (*window)->Open(path, body, dataLength, 2);
}
