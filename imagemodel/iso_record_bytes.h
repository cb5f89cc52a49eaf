// The raw ISO 9660 directory record a node keeps: one pointer wide. Its
// length is stored in front of the bytes, in the same allocation, and a blank
// record (kBlankIsoRecordSize zeros, as every node not loaded from ISO 9660
// has) allocates nothing at all. Reads never allocate; MutableData() gives a
// blank record its own bytes first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>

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
    const uint8_t* data() const { return block_ ? block_.get() + 1 : kBlank; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    std::span<const uint8_t> Bytes() const { return {data(), size()}; }

    // The bytes to change in place; a blank record gets its own zeros first.
    uint8_t* MutableData() {
        if (!block_) Take(kBlank, kBlankIsoRecordSize);
        return block_.get() + 1;
    }

    // Becomes a copy of [first, last), cut to kMaxBytes.
    template <typename It>
    void assign(It first, It last) {
        const size_t count = std::min(static_cast<size_t>(std::distance(first, last)), kMaxBytes);
        uint8_t copy[kMaxBytes];
        std::copy_n(first, count, copy);
        Store(copy, count);
    }

    // Becomes the blank record (n == kBlankIsoRecordSize and zero) or n bytes
    // of that value.
    void assign(size_t n, uint8_t value) {
        if (n == kBlankIsoRecordSize && value == 0) {
            block_.reset();
            return;
        }
        n = std::min(n, kMaxBytes);
        uint8_t bytes[kMaxBytes];
        std::memset(bytes, value, n);
        Store(bytes, n);
    }

    // Grows (with value) or shrinks to n bytes.
    void resize(size_t n, uint8_t value) {
        n = std::min(n, kMaxBytes);
        const size_t old = size();
        if (n == old) return;
        uint8_t bytes[kMaxBytes];
        std::memcpy(bytes, data(), std::min(old, n));
        if (n > old) std::memset(bytes + old, value, n - old);
        Store(bytes, n);
    }

private:
    static constexpr uint8_t kBlank[kBlankIsoRecordSize] = {};

    // Keeps count bytes: none for a blank record, else a block of their own.
    void Store(const uint8_t* bytes, size_t count) {
        if (count == kBlankIsoRecordSize && std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; })) {
            block_.reset();
            return;
        }
        Take(bytes, count);
    }

    void Take(const uint8_t* bytes, size_t count) {
        std::unique_ptr<uint8_t[]> fresh(new uint8_t[count + 1]);
        fresh[0] = static_cast<uint8_t>(count);
        std::memcpy(fresh.get() + 1, bytes, count);
        block_ = std::move(fresh);
    }

    std::unique_ptr<uint8_t[]> block_;
};
