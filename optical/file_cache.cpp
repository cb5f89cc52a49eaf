#include "optical/file_cache.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "containers/corvin_file.h"

namespace {

// The reader waits for this much free room (or the rest of the range) before
// it reads again, so a consumer taking 64 KiB at a time does not make it
// issue 64 KiB source reads.
uint32_t RefillThreshold(uint32_t capacity) {
    return std::min<uint32_t>(capacity / 4, 1u << 20);
}

void FileCacheThreadProc(_FILE_CACHE* ring) {
    std::unique_lock<std::mutex> guard(ring->lock);
    while (!ring->stop.load()) {
        if (ring->done.load()) {
            ring->wake.wait(guard, [&] { return ring->stop.load(); });
            break;
        }
        uint32_t free = ring->capacity - ring->fill;
        uint64_t wanted = std::min<uint64_t>(RefillThreshold(ring->capacity), ring->remaining);
        if (free == 0 || free < wanted) {
            ring->wake.wait(guard);
            continue;
        }
        uint32_t writePosition = static_cast<uint32_t>((uint64_t(ring->readPosition) + ring->fill) % ring->capacity);
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(
            {uint64_t(free), ring->remaining, uint64_t(kFileCacheMaxSourceRead),
             uint64_t(ring->capacity - writePosition)}));
        guard.unlock();
        // Only the reader writes the free part of the ring; the consumer
        // never looks past fill, so this read needs no lock.
        uint32_t got = ring->source->Read(ring->buffer.get() + writePosition, chunk);
        guard.lock();
        if (got == chunk) {
            ring->remaining -= chunk;
            ring->fill += chunk;
            if (ring->remaining == 0) ring->done.store(true);
        } else {
            // Bytes of a failed read are not handed out: the consumer gets what
            // came before, then a short count and the error.
            ring->error.store(kFileCacheSourceFailed);
            ring->done.store(true);
        }
        ring->data.notify_all();
    }
    ring->exited = true;
    ring->exitedSignal.notify_all();
}

}  // namespace

_FILE_CACHE* FileCacheCreate(CorvinFile* source, uint32_t capacity, uint64_t start, uint64_t length,
                             const std::atomic<bool>* cancel) {
    if (!source || capacity == 0) return nullptr;
    std::unique_ptr<_FILE_CACHE> ring(new (std::nothrow) _FILE_CACHE);
    if (!ring) return nullptr;
    ring->buffer.reset(new (std::nothrow) uint8_t[capacity]);
    if (!ring->buffer) return nullptr;
    if (source->Seek(0, 0, 2) != 0) return nullptr;
    ring->sourceSize = source->Tell();
    if (start >= ring->sourceSize) return nullptr;
    ring->remaining = ring->sourceSize - start;
    if (length != 0 && length < ring->remaining) ring->remaining = length;
    if (source->Seek(SeekLow(static_cast<int64_t>(start)), SeekHigh(static_cast<int64_t>(start)), 0) != 0)
        return nullptr;
    ring->source = source;
    ring->capacity = capacity;
    ring->start = start;
    ring->length = length;
    ring->cancel = cancel;
    try {
        ring->thread = std::thread(FileCacheThreadProc, ring.get());
    } catch (...) {
        return nullptr;
    }
    return ring.release();
}

uint32_t FileCacheRead(_FILE_CACHE* ring, void* buffer, uint32_t length) {
    if (!ring || length == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    std::unique_lock<std::mutex> guard(ring->lock);
    while (copied < length) {
        // Wait until the whole rest of the take (or a full ring) is held, the
        // range ended, or the wait must give up.
        // The reader refills only once a quarter of the ring is free, so a
        // take never waits for more than the rest of the ring.
        uint32_t wanted = std::min(length - copied, ring->capacity - RefillThreshold(ring->capacity));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ring->waitMs);
        while (ring->fill < wanted && !ring->done.load()) {
            if (ring->cancel && ring->cancel->load()) {
                ring->error.store(kFileCacheCancelled);
                return copied;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ring->error.store(kFileCacheTimedOut);
                return copied;
            }
            ring->data.wait_for(guard, std::chrono::milliseconds(50));
        }
        if (ring->fill == 0) break;  // done: the range ended or the source failed
        uint32_t piece = std::min(ring->fill, length - copied);
        uint32_t first = std::min(piece, ring->capacity - ring->readPosition);
        std::memcpy(out + copied, ring->buffer.get() + ring->readPosition, first);
        std::memcpy(out + copied + first, ring->buffer.get(), piece - first);
        ring->readPosition = static_cast<uint32_t>((uint64_t(ring->readPosition) + piece) % ring->capacity);
        ring->fill -= piece;
        copied += piece;
        ring->wake.notify_all();
    }
    return copied;
}

uint32_t FileCacheGetError(_FILE_CACHE* ring) { return ring ? ring->error.load() : kFileCacheOk; }

uint32_t FileCacheFill(_FILE_CACHE* ring) {
    if (!ring) return 0;
    std::lock_guard<std::mutex> guard(ring->lock);
    return ring->fill;
}

void FileCacheDestroy(_FILE_CACHE* ring) {
    if (!ring) return;
    {
        std::unique_lock<std::mutex> guard(ring->lock);
        ring->stop.store(true);
        ring->wake.notify_all();
        if (!ring->exitedSignal.wait_for(guard, std::chrono::milliseconds(kFileCacheStopWaitMs),
                                         [&] { return ring->exited; })) {
            // A reader stuck in a source read is waited for, never cut off:
            // ending a thread from outside would leave the source and the
            // lock in an unknown state.
            std::fprintf(stderr, "read-ahead: the reader has not stopped after %u s; still waiting\n",
                         kFileCacheStopWaitMs / 1000);
            ring->exitedSignal.wait(guard, [&] { return ring->exited; });
        }
    }
    ring->thread.join();
    delete ring;
}
