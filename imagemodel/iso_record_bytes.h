// The raw ISO 9660 directory record a node keeps: one pointer wide. The
// bytes, with their length in front, lie in the document's RecordArena, and
// a blank record (kBlankIsoRecordSize zeros, as every node not loaded from
// ISO 9660 has) takes no room at all. Reads never allocate; MutableData()
// gives a blank record its own bytes first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "imagemodel/record_arena.h"
#include "volumefs/iso_layout.h"

// Size of the raw directory record a node not loaded from ISO 9660 carries.
inline constexpr size_t kBlankIsoRecordSize = volumefs::kIsoRecordMinSize;

class IsoRecordBytes {
public:
    // A record's first byte is its length, so no record is longer.
    static constexpr size_t kMaxBytes = 255;

    IsoRecordBytes() = default;

    size_t size() const { return block_ ? block_[0] : kBlankIsoRecordSize; }
    bool empty() const { return size() == 0; }
    const uint8_t* data() const { return block_ ? block_ + 1 : kBlank; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    std::span<const uint8_t> Bytes() const { return {data(), size()}; }

    // Becomes the blank record.
    void Clear() { block_ = nullptr; }
    // Becomes the blank record, its bytes given back to the arena when they
    // are the last it gave out.
    void GiveBack(RecordArena& arena) {
        if (block_) arena.TakeBackLast(block_, size_t{block_[0]} + 1);
        Clear();
    }

    // Becomes a copy of bytes (cut to kMaxBytes), kept in arena unless blank.
    void Assign(std::span<const uint8_t> bytes, RecordArena& arena) {
        const size_t count = std::min(bytes.size(), kMaxBytes);
        if (count == kBlankIsoRecordSize &&
            std::all_of(bytes.begin(), bytes.begin() + count, [](uint8_t b) { return b == 0; })) {
            Clear();
            return;
        }
        Take(bytes.data(), count, arena);
    }

    // The bytes to change in place; a blank record gets its own zeros first.
    uint8_t* MutableData(RecordArena& arena) {
        if (!block_) Take(kBlank, kBlankIsoRecordSize, arena);
        return block_ + 1;
    }

private:
    static constexpr uint8_t kBlank[kBlankIsoRecordSize] = {};

    void Take(const uint8_t* bytes, size_t count, RecordArena& arena) {
        uint8_t* fresh = arena.Allocate(count + 1);
        fresh[0] = static_cast<uint8_t>(count);
        std::memcpy(fresh + 1, bytes, count);
        block_ = fresh;
    }

    // Owned by the arena, never freed here.
    uint8_t* block_ = nullptr;
};
