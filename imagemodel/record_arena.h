// The bytes of the ISO 9660 records a document's nodes keep, packed into
// large blocks: a folder of 100,000 entries would otherwise pay a heap
// allocation, its header and its rounding for each record. Nothing is given
// back one record at a time; the records of removed or re-bound nodes stay
// until the document is closed (Reset), which is when its tree is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class RecordArena {
public:
    // Each block holds this many bytes; a request never spans two blocks.
    static constexpr size_t kBlockBytes = 64 * 1024;

    RecordArena() = default;
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // Room for `bytes` (at most kBlockBytes), valid until Reset. Throws
    // std::bad_alloc as new does when memory runs out.
    uint8_t* Allocate(size_t bytes);
    // Takes back the room Allocate gave last (`place`, `bytes` long) for a
    // record dropped as soon as it was made; any other stays until Reset.
    void TakeBackLast(const uint8_t* place, size_t bytes);
    // Frees every block: only once no node points into them.
    void Reset();
    size_t BytesHeld() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t usedInLast_ = kBlockBytes;
};
