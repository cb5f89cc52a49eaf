// The image-file interface: every container presents itself as one stream of
// 2048-byte user-data sectors with 64-bit positions. CorvinFile itself passes
// straight through to its host file.
#pragma once

#include "byteio/sector_geometry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

class CorvinRAWFile;
class CorvinFile;

// What Seek answers.
inline constexpr int kSeekDone = 0;
inline constexpr int kSeekFailed = 1;

// Asks the opener during Open. Requests: 1 the session to mount (answer: in/out
// u32, 1-based), 50 a corrected path for a missing archive part (data: in/out
// path text), 100 a password (data: attempts so far). Nonzero means refused.
using ImageQueryCallback = uint32_t (*)(CorvinFile* file, uint32_t request, void* data, void* answer);

enum ImageQueryRequest : uint32_t {
    kQuerySession = 1,
    kQueryMissingPart = 50,
    kQueryPassword = 100,
};

// The descriptor files a CD-image format keeps beside its data; a copy in
// another container may carry them to give the image back in its first form.
enum class TrackDescriptorFormat { kNone, kCue, kCcd, kMds, kNrg };

class CorvinFile {
public:
    CorvinFile() = default;
    CorvinFile(const CorvinFile&) = delete;
    CorvinFile& operator=(const CorvinFile&) = delete;

    virtual ~CorvinFile();
    virtual bool Open(const char* path, const char* mode);
    virtual uint32_t Read(void* buffer, uint32_t bytes);
    virtual uint32_t Write(const void* buffer, uint32_t bytes);
    // The offset is the signed 64-bit value high:low; origin 0 begin, 1
    // current, 2 end. kSeekDone, or kSeekFailed when the seek cannot be done.
    virtual int Seek(uint32_t low, int32_t high, int origin);
    virtual uint64_t Tell();
    virtual void Close();
    virtual bool IsOpen();
    virtual bool Create(const char* path);
    // Up to `bytes` of the image from position `offset`, without moving the
    // position that Seek and Read share; short only at the end of the image
    // or on a read error. Any number of threads may call it at once, but not
    // beside Seek, Read or Write on another thread. Plain files and the sector
    // views over them read positionally in parallel; a container that decodes
    // through caches of its own is read here, one call at a time.
    virtual uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t bytes);

    // A file that holds the image's sectors from sector 16 on and nothing
    // else after them, the first at host offset *hostOffset: its host length
    // follows the image's size. False for containers with framing or tables
    // of their own.
    virtual bool HoldsSectorsAlone(uint64_t* hostOffset) const {
        (void)hostOffset;
        return false;
    }
    // The writes since the file was opened were undone byte for byte (an
    // update rolled back): a container that rebuilds itself on close once
    // written need not.
    virtual void ForgetWrites() {}
    // The descriptor files the format this file reads keeps beside its data.
    virtual TrackDescriptorFormat DescriptorFormat() const { return TrackDescriptorFormat::kNone; }
    // Bytes of the image a write may reach: a raw CD image opened for writing
    // whose data track other tracks follow cannot grow into them. Writes past
    // it are refused, with writeError set.
    virtual uint64_t WritableSize() const { return UINT64_MAX; }

    bool readOnly = false;
    CorvinRAWFile* raw = nullptr;
    uint64_t size = 0;
    ImageQueryCallback queryCallback = nullptr;
    void* queryUser = nullptr;
    bool cancelled = false;
    uint32_t openError = 0;
    // The system's reason (errno) the image's file could not be opened or
    // looked at by Open (its kind, its size), else 0: a look that failed is
    // told as such, not as a file that holds no image.
    int openErrno = 0;
    // Set by the opener before Open: a file that waits on a slow source (a
    // drive that retries a damaged disc) gives up between its commands once
    // the flag is raised, so a cancel does not sit through every read left.
    const std::atomic<bool>* stopRequested = nullptr;
    // Engine code of work that Close could not finish (a container that is
    // completed on close, such as a BIN rebuild); 0 when none. The writers
    // check it after Close so a failed final write never passes as success.
    uint32_t closeError = 0;
    // Engine code of a write the container refused (kErrDataTrackFull); 0
    // when none since Open.
    uint32_t writeError = 0;

private:
    std::mutex readAtLock_;
};

// Splits a signed 64-bit offset into the low and high halves of Seek.
inline uint32_t SeekLow(int64_t offset) { return static_cast<uint32_t>(static_cast<uint64_t>(offset)); }
inline int32_t SeekHigh(int64_t offset) { return static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32); }

// Containers that do not store the 16-sector system area: it reads as zeros
// and writes to it are accepted and dropped. Each answers the bytes of the
// request it took care of and advances the position past them.

inline uint32_t ReadUnstoredSystemArea(uint8_t* out, uint32_t bytes, uint64_t& position) {
    if (position >= kSystemAreaBytes) return 0;
    const uint32_t zeros = static_cast<uint32_t>(std::min<uint64_t>(bytes, kSystemAreaBytes - position));
    std::memset(out, 0, zeros);
    position += zeros;
    return zeros;
}

inline uint32_t SkipUnstoredSystemArea(uint32_t bytes, uint64_t& position) {
    if (position >= kSystemAreaBytes) return 0;
    const uint32_t dropped = static_cast<uint32_t>(std::min<uint64_t>(bytes, kSystemAreaBytes - position));
    position += dropped;
    return dropped;
}

// Joins the two halves of a Seek offset.
inline int64_t SeekOffset(uint32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

// The logical position base + offset of a container that maps positions
// itself: a target before the start is taken as 0; false on overflow.
inline bool ResolveSeekTarget(int64_t base, int64_t offset, uint64_t& position) {
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) return false;
    position = target < 0 ? 0 : static_cast<uint64_t>(target);
    return true;
}
