#include "media/wave_probe.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/byte_order.h"

namespace {

constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFormatBytes = 16;
constexpr size_t kExtensibleFormatBytes = 40;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The PCM sub-format GUID's first two bytes; the rest is the fixed suffix.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kCdRate = 44100;
constexpr uint16_t kCdChannels = 2;
constexpr uint16_t kCdBits = 16;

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

bool IsCdAudioFormat(const uint8_t* fmt, uint32_t size) {
    const uint16_t tag = ReadLe16(fmt);
    if (tag == kFormatExtensible) {
        if (size < kExtensibleFormatBytes || std::memcmp(fmt + 24, kPcmSubFormat, sizeof kPcmSubFormat) != 0)
            return false;
    } else if (tag != kFormatPcm) {
        return false;
    }
    return ReadLe16(fmt + 2) == kCdChannels && ReadLe32(fmt + 4) == kCdRate &&
           ReadLe32(fmt + 8) == kCdRate * kCdChannels * kCdBits / 8 && ReadLe16(fmt + 12) == kCdChannels * kCdBits / 8 &&
           ReadLe16(fmt + 14) == kCdBits;
}

}  // namespace

wavebinfile::~wavebinfile() { Close(); }

int wavebinfile::Open(const std::string& path, uint64_t offset, uint64_t length, int mode) {
    (void)mode;
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return 1;
    struct stat st{};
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
    uint8_t riff[kRiffHeaderBytes];
    if (!ReadWhole(fd.get(), 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return kWaveNotRiff;

    bool haveFormat = false, cdAudio = false;
    uint64_t at = kRiffHeaderBytes;
    for (uint32_t chunk = 0; chunk < kWaveMaxChunks; ++chunk) {
        uint8_t header[kChunkHeaderBytes];
        if (at > fileSize || fileSize - at < kChunkHeaderBytes || !ReadWhole(fd.get(), at, header, sizeof header))
            return kWaveNotRiff;
        const uint32_t size = ReadLe32(header + 4);
        const uint64_t body = at + kChunkHeaderBytes;
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
            uint8_t fmt[kExtensibleFormatBytes] = {};
            if (size < kFormatBytes || !ReadWhole(fd.get(), body, fmt, std::min<size_t>(size, sizeof fmt)))
                return kWaveNotRiff;
            haveFormat = true;
            cdAudio = IsCdAudioFormat(fmt, size);
        } else if (strncasecmp(reinterpret_cast<const char*>(header), "data", 4) == 0) {
            if (!haveFormat) return kWaveNotRiff;
            if (!cdAudio) return kWaveNotCdAudio;
            // A size past the file's end (a recorder that never came back
            // to fix it) counts what the file holds.
            dataLength = std::min<uint64_t>(size, fileSize - body);
            if (!window) return kWaveOk;
            *window = new wavebinfile;
            return (*window)->Open(path, body, dataLength, 2);
        }
        // An odd-sized chunk is followed by its pad byte.
        at = body + size + (size & 1u);
    }
    return kWaveNotRiff;
}
