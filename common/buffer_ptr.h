// The engine's shared buffer: every holder of the same data shares one
// reference-count cell, the data and the capacity. There is no copy on write:
// a write through one holder is seen by all of them. Only the operations that
// change the size (SetText with another length, Reserve) give a holder a new
// private buffer and release its reference to the old one.
//
// The count cell and the capacity sit in the same allocation as the data,
// just before them, so a holder is one pointer, and a buffer of no elements
// allocates nothing: a node carries many buffers that are empty or small, and
// one allocation each is what they cost.
//
// `_bufferPtr<char>` is the engine's text buffer: its data holds a
// zero-terminated text, and a default-made one has kTextBufferSize bytes.
// Buffer data are cleared when made, so a fresh text buffer holds "".
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "common/alloc.h"

inline constexpr int kTextBufferSize = 1024;

template <typename T>
class _bufferPtr {
    static_assert(std::is_trivially_copyable_v<T>, "buffer elements are plain records");

public:
    static constexpr int kDefaultElements = std::is_same_v<T, char> ? kTextBufferSize : 0;

    _bufferPtr() : _bufferPtr(kDefaultElements) {}

    // A buffer of n cleared elements with its own count cell at 1; for n <= 0
    // (or when memory runs out) no data, no count and capacity 0. Callers that
    // size a buffer from outside input check Capacity() afterwards.
    explicit _bufferPtr(int n) {
        if (n <= 0) return;
        const size_t bytes = kHeaderBytes + sizeof(T) * static_cast<size_t>(n);
        uint8_t* block = AllocBytes(bytes);
        if (!block) return;
        reinterpret_cast<int32_t*>(block)[0] = 1;
        reinterpret_cast<int32_t*>(block)[1] = n;
        data_ = reinterpret_cast<T*>(block + kHeaderBytes);
    }

    _bufferPtr(const _bufferPtr& other) noexcept : data_(other.data_) { AddRef(); }

    _bufferPtr(_bufferPtr&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

    _bufferPtr& operator=(const _bufferPtr& other) {
        Assign(other);
        return *this;
    }

    _bufferPtr& operator=(_bufferPtr&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }

    ~_bufferPtr() { Release(); }

    // Drops this holder's reference and shares other's data.
    void Assign(_bufferPtr other) {
        Release();
        data_ = other.data_;
        AddRef();
    }

    T* Data() const { return data_; }
    int Capacity() const { return data_ ? Header()[1] : 0; }
    T& operator[](int i) const { return data_[i]; }

    // Number of holders sharing this data (0 for a holder without data: an
    // empty buffer or one that was moved from).
    int UseCount() const { return data_ ? std::atomic_ref<int32_t>(Header()[0]).load() : 0; }

    // Grows to at least size elements: nothing when the capacity suffices;
    // otherwise a private buffer of max(size, capacity + step) elements takes
    // the old contents. False (buffer unchanged) when that size cannot be made.
    bool Reserve(int size, int step) {
        const int capacity = Capacity();
        if (capacity >= size) return true;
        const int64_t wanted = std::max<int64_t>(size, static_cast<int64_t>(capacity) + step);
        if (wanted > INT_MAX) return false;
        _bufferPtr grown(static_cast<int>(wanted));
        if (grown.Capacity() != wanted) return false;
        if (data_) std::memcpy(grown.data_, data_, sizeof(T) * static_cast<size_t>(capacity));
        *this = std::move(grown);
        return true;
    }

    // --- text operations of _bufferPtr<char> ---

    // The text held, "" when there are no data.
    const char* Text() const
        requires std::is_same_v<T, char>
    {
        return data_ ? data_ : "";
    }

    // Length of the text, never reading past the capacity.
    int TextLength() const
        requires std::is_same_v<T, char>
    {
        return data_ ? static_cast<int>(strnlen(data_, static_cast<size_t>(Capacity()))) : 0;
    }

    // Stores text (nullptr counts as ""). With capacity exactly length + 1 the
    // text is copied into the shared data in place; otherwise this holder takes
    // a private buffer of exactly length + 1 bytes. False (unchanged) when the
    // text is too long or memory runs out.
    bool SetText(const char* text)
        requires std::is_same_v<T, char>
    {
        if (!text) text = "";
        const size_t length = std::strlen(text);
        if (length >= static_cast<size_t>(INT_MAX)) return false;
        const int needed = static_cast<int>(length) + 1;
        if (data_ && needed == Capacity()) {
            std::memmove(data_, text, length + 1);
            return true;
        }
        _bufferPtr fresh(needed);
        if (fresh.Capacity() != needed) return false;
        std::memcpy(fresh.data_, text, length + 1);  // text may live in our old data
        *this = std::move(fresh);
        return true;
    }

    // Appends text, first growing with Reserve(needed, step) when the capacity
    // is below the combined length plus terminator.
    bool AppendText(const char* text, int step)
        requires std::is_same_v<T, char>
    {
        if (!text) return true;
        const size_t addLength = std::strlen(text);
        const int current = TextLength();
        const uint64_t needed = static_cast<uint64_t>(addLength) + static_cast<uint64_t>(current) + 1;
        if (needed > static_cast<uint64_t>(INT_MAX)) return false;
        if (Capacity() < static_cast<int>(needed)) {
            // Reserve may free the data text points into; keep a reference.
            _bufferPtr keep(*this);
            if (!Reserve(static_cast<int>(needed), step)) return false;
            std::memmove(data_ + current, text, addLength);
        } else {
            std::memmove(data_ + current, text, addLength);
        }
        data_[current + addLength] = '\0';
        return true;
    }

private:
    // The count cell and the capacity, padded so the data after them keep
    // their alignment.
    static constexpr size_t kHeaderBytes =
        (2 * sizeof(int32_t) + alignof(T) - 1) / alignof(T) * alignof(T);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned element type");

    int32_t* Header() const { return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(data_) - kHeaderBytes); }

    void AddRef() {
        if (data_) std::atomic_ref<int32_t>(Header()[0]).fetch_add(1);
    }

    void Release() {
        if (data_ && std::atomic_ref<int32_t>(Header()[0]).fetch_sub(1) == 1) {
            FreeBytes(reinterpret_cast<uint8_t*>(Header()));
        }
        data_ = nullptr;
    }

    T* data_ = nullptr;
};
