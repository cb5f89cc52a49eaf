/*
 * Decodes an MP3 file to 16-bit stereo PCM through mpg123, which reads a window of the file that
 * leaves out an ID3v2 tag in front and an ID3v1 tag behind. Open finds that window, fixes the
 * output format and measures the decoded length. Read and Seek then work on the one decoder
 * position they share. CheckDecode moves that position too, as it runs the stream through Read, so
 * it belongs before playback and not during it.
 */
#include "media/mp3_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kId3v2HeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;
// The run of 0xFF bytes after an ID3v2 tag is read in pieces of this size.
constexpr size_t kPaddingPiece = 4096;
// The piece of PCM the full decode of a check reads at once.
constexpr size_t kDecodeCheckBytes = 64 * 1024;

// Reads exactly the bytes asked for or fails: pread may return fewer, so the loop carries on, and
// reaching the end of the file counts as a failure.
bool ReadFd(void* user, uint64_t offset, void* out, size_t bytes) {
    const int fd = *static_cast<int*>(user);
    auto* p = static_cast<uint8_t*>(out);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, offset += static_cast<uint64_t>(n), bytes -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t WindowRead(void* handle, void* buffer, size_t bytes) {
    const int64_t n = static_cast<wavebinfile*>(handle)->Read(buffer, bytes);
    return n < 0 ? -1 : static_cast<ssize_t>(n);
}

// Offsets here count from the window's start, not the file's. A target before the start is refused
// while still signed, since the cast would turn it into a huge offset.
off_t WindowSeek(void* handle, off_t offset, int whence) {
    auto* window = static_cast<wavebinfile*>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<int64_t>(window->Position());
    else if (whence == SEEK_END) base = static_cast<int64_t>(window->Length());
    const int64_t to = base + offset;
    if (to < 0 || !window->Seek(static_cast<uint64_t>(to))) return -1;
    return static_cast<off_t>(to);
}

void InitialiseDecoderLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// True when a decoder that resyncs over any stretch of bytes finds a frame
// with sound in this window of the file: what follows the place where the
// decoder stopped is then sound behind damage, not a tail.
bool SoundFollows(const std::string& path, uint64_t offset, uint64_t length) {
    if (length == 0) return false;
    wavebinfile window;
    // A window or decoder that cannot be had counts as sound, so that a doubt makes the file
    // damaged rather than whole.
    if (window.Open(path, offset, length, 2) != 0) return true;
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder) return true;
    bool found = false;
    if (mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
        mpg123_param(decoder, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK &&
        mpg123_replace_reader_handle(decoder, &WindowRead, &WindowSeek, nullptr) == MPG123_OK &&
        mpg123_open_handle(decoder, &window) == MPG123_OK) {
        std::vector<uint8_t> piece(kDecodeCheckBytes);
        for (;;) {
            size_t got = 0;
            const int rc = mpg123_read(decoder, piece.data(), piece.size(), &got);
            if (got > 0) {
                found = true;
                break;
            }
            if (rc != MPG123_NEW_FORMAT && rc != MPG123_OK) break;
        }
        mpg123_close(decoder);
    }
    mpg123_delete(decoder);
    return found;
}

}  // namespace

bool LocateMp3Data(Mp3ByteReader read, void* user, uint64_t fileSize, Mp3DataWindow& out) {
    out = Mp3DataWindow{};
    out.length = fileSize;
    uint8_t head[kId3v2HeaderBytes];
    if (fileSize >= sizeof head && read(user, 0, head, sizeof head) && std::memcmp(head, "ID3", 3) == 0 &&
        head[3] < 0xFF && head[4] < 0xFF && (head[6] | head[7] | head[8] | head[9]) < 0x80) {
        // The tag size holds seven bits a byte, which is why bytes of 0x80 and up are refused
        // above: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, and with the 10-byte header the tag ends at
        // 267.
        const uint64_t tagEnd = kId3v2HeaderBytes + (uint64_t{head[6]} << 21 | uint64_t{head[7]} << 14 |
                                                     uint64_t{head[8]} << 7 | head[9]);
        // Padding of 0xFF after the tag: the last 0xFF of the run may be the
        // first byte of a frame's sync, so the data begin there.
        uint64_t at = tagEnd;
        uint8_t piece[kPaddingPiece];
        bool more = true;
        while (more && at < fileSize) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, fileSize - at));
            if (!read(user, at, piece, n)) return false;
            size_t k = 0;
            while (k < n && piece[k] == 0xFF) ++k;
            at += k;
            more = k == n;
        }
        // The loop stops on the first byte that is not 0xFF. With a tag ending at 267 and a
        // frame's FF FB there, that is 268, so the data start at 267.
        out.offset = at - 1;
    }
    if (out.offset >= fileSize) return false;
    out.length = fileSize - out.offset;
    if (out.length >= kId3v1Bytes && read(user, fileSize - kId3v1Bytes, out.id3v1, kId3v1Bytes) &&
        std::memcmp(out.id3v1, "TAG", 3) == 0) {
        out.length -= kId3v1Bytes;
    } else {
        // The read may have filled id3v1 with audio, so its first byte is cleared to keep it from
        // passing for a tag.
        out.id3v1[0] = 0;
    }
    return out.length > 0;
}

mp3binfile::~mp3binfile() { Close(); }

void mp3binfile::Close() {
    // The decoder reads through window_, so it has to go before the window does.
    if (decoder_) {
        mpg123_close(decoder_);
        mpg123_delete(decoder_);
    }
    decoder_ = nullptr;
    stoppedInTail_ = false;
    delete window_;
    window_ = nullptr;
    length_ = 0;
}

int mp3binfile::Open(const std::string& path) {
    if (window_) return kMp3AlreadyOpen;
    Mp3DataWindow where;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return kMp3CannotOpen;
        struct stat st{};
        int copy = fd;
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        LocateMp3Data(&ReadFd, &copy, static_cast<uint64_t>(st.st_size), where);
        ::close(fd);
        if (!ok) return kMp3DecoderError;
    }
    std::memcpy(id3v1, where.id3v1, sizeof id3v1);
    path_ = path;
    where_ = where;
    window_ = new wavebinfile;
    if (int rc = window_->Open(path, where.offset, where.length, 2)) {
        Close();
        return rc;
    }

    InitialiseDecoderLibrary();
    int error = MPG123_OK;
    decoder_ = mpg123_new(nullptr, &error);
    if (!decoder_) {
        Close();
        return kMp3DecoderError;
    }
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    // Signed 16-bit stereo is the one format allowed, at each rate mpg123 lists, so mono is
    // doubled and nothing is resampled: the rate found is the file's own, for the caller to check.
    bool ok = mpg123_param(decoder_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0) == MPG123_OK &&
              mpg123_format_none(decoder_) == MPG123_OK;
    for (size_t i = 0; ok && i < rateCount; ++i)
        ok = mpg123_format(decoder_, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    long sampleRate = 0;
    int channels = 0, encoding = 0;
    // The order matters: getformat reads up to the first frame, then the scan goes through the
    // whole window so that mpg123_length is a count and not an estimate, and the seek below
    // returns to the start.
    ok = ok && mpg123_replace_reader_handle(decoder_, &WindowRead, &WindowSeek, nullptr) == MPG123_OK &&
         mpg123_open_handle(decoder_, window_) == MPG123_OK &&
         mpg123_getformat(decoder_, &sampleRate, &channels, &encoding) == MPG123_OK &&
         encoding == MPG123_ENC_SIGNED_16 && channels == 2 && mpg123_scan(decoder_) == MPG123_OK;
    mpg123_frameinfo info{};
    ok = ok && mpg123_info(decoder_, &info) == MPG123_OK;
    const off_t samples = ok ? mpg123_length(decoder_) : -1;
    if (!ok || samples < 0 || mpg123_seek(decoder_, 0, SEEK_SET) < 0) {
        Close();
        return kMp3DecoderError;
    }
    rate = static_cast<int32_t>(sampleRate);
    stereo = info.mode == MPG123_M_MONO ? 0 : 1;
    length_ = static_cast<uint64_t>(samples) * 4;
    return kMp3Ok;
}

int64_t mp3binfile::Read(void* buffer, uint64_t bytes) {
    if (!decoder_) return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < bytes) {
        size_t got = 0;
        const int rc = mpg123_read(decoder_, p + done, static_cast<size_t>(bytes - done), &got);
        done += got;
        if (rc == MPG123_DONE) break;
        if (rc == MPG123_NEW_FORMAT || rc == MPG123_OK) {
            // Without this an OK that brings no bytes would loop forever; NEW_FORMAT without bytes
            // is normal and goes round again.
            if (got == 0 && rc == MPG123_OK) break;
            continue;
        }
        // An error after the last counted sample is the end of the sound: with length_ 176400, a
        // position of 44100 samples gives 176400 and ends the read, while 44099 gives 176396 and
        // fails it.
        const off_t at = mpg123_tell(decoder_);
        if (at >= 0 && static_cast<uint64_t>(at) * 4 >= length_) {
            stoppedInTail_ = true;
            break;
        }
        return -1;
    }
    return static_cast<int64_t>(done);
}

// Counts from where the decoder stands, so it must begin at the start, as Open leaves it, or the
// total falls short of length_. A check cut short by step or a read error does not rewind.
mp3binfile::CheckResult mp3binfile::CheckDecode(const std::function<bool(uint64_t, uint64_t)>& step) {
    if (!decoder_ || !window_) return kMp3Damaged;
    std::vector<uint8_t> piece(kDecodeCheckBytes);
    uint64_t decoded = 0;
    int64_t got = 0;
    stoppedInTail_ = false;
    do {
        got = Read(piece.data(), piece.size());
        if (got < 0) return kMp3Damaged;
        decoded += static_cast<uint64_t>(got);
        if (step && step(std::min(decoded, length_), length_)) return kMp3CheckStopped;
    } while (static_cast<uint64_t>(got) == piece.size());
    // A decoder that gave up on bytes after the sound it counted: past
    // where it stopped lies a tail, or sound that damage cut off.
    const uint64_t stopped = std::min(window_->Position(), window_->Length());
    const bool whole = decoded >= length_ &&
                       !(stoppedInTail_ && SoundFollows(path_, where_.offset + stopped, window_->Length() - stopped));
    return mpg123_seek(decoder_, 0, SEEK_SET) >= 0 && whole ? kMp3Whole : kMp3Damaged;
}

bool mp3binfile::Seek(uint64_t byte) {
    // A byte inside a sample goes down to that sample's start: byte 7 seeks to sample 1, which is
    // byte 4.
    return decoder_ && mpg123_seek(decoder_, static_cast<off_t>(byte / 4), SEEK_SET) >= 0;
}
