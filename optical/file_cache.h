// The read-ahead ring: a reader thread of its own fills a ring buffer from a
// byte range of a CorvinFile while a recorder's write loop takes blocks out,
// so the drive is fed at the speed of the ring, not of the source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CorvinFile;

// Why a ring stopped giving data before its range ended.
enum FileCacheError : uint32_t {
    kFileCacheOk = 0,
    kFileCacheSourceFailed = 1,  // a source read came back short
    kFileCacheTimedOut = 2,      // the consumer waited kFileCacheWaitMs in vain
    kFileCacheCancelled = 3,     // the cancel flag given at creation was set
};

inline constexpr uint32_t kFileCacheWaitMs = 240000;
inline constexpr uint32_t kFileCacheStopWaitMs = 120000;
// The reader looks at the stop request between source reads of at most this.
inline constexpr uint32_t kFileCacheMaxSourceRead = 4u << 20;

struct _FILE_CACHE {
    CorvinFile* source = nullptr;  // not owned; open until the ring is destroyed
    uint32_t capacity = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::thread thread;
    std::condition_variable wake;  // consumer took bytes, or stop
    std::condition_variable data;  // reader added bytes or finished
    uint64_t sourceSize = 0;
    std::mutex lock;  // guards readPosition, fill, remaining, error, exited
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t readPosition = 0;
    uint32_t fill = 0;
    uint64_t remaining = 0;
    std::atomic<uint32_t> error{kFileCacheOk};
    uint64_t start = 0;
    uint64_t length = 0;
    const std::atomic<bool>* cancel = nullptr;
    uint32_t waitMs = kFileCacheWaitMs;
    bool exited = false;
    std::condition_variable exitedSignal;
};

// A ring over [start, start + length) of the source (length 0: to its end,
// cut to the end when longer). Null for a null source, a capacity of 0, a
// start at or past the source's end, or when memory runs out: the caller then
// reads directly. cancel, when given, ends a consumer's wait at once.
_FILE_CACHE* FileCacheCreate(CorvinFile* source, uint32_t capacity, uint64_t start, uint64_t length,
                             const std::atomic<bool>* cancel = nullptr);

// Copies up to length bytes in order. A take larger than the ring is served
// in pieces. Fewer than length bytes only at the end of the range or after a
// failure; FileCacheGetError then tells which (kFileCacheOk: the range ended).
uint32_t FileCacheRead(_FILE_CACHE* ring, void* buffer, uint32_t length);

uint32_t FileCacheGetError(_FILE_CACHE* ring);
// Bytes held now, for the burn loop's status text.
uint32_t FileCacheFill(_FILE_CACHE* ring);

// Stops and waits for the reader (it is never cut off), then frees the ring.
void FileCacheDestroy(_FILE_CACHE* ring);
