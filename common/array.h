// The engine's growable array: capacity that grows by the step or by half of
// itself, whichever is more, and only grows until Clear, and direct element
// access whose index the caller keeps below Count().
//
// Every slot of the storage (not only the first Count()) holds a constructed
// element: a growth constructs the new slots (InitRange), Clear destroys them
// all. Plain records and pointers are zero-filled; a `_bufferPtr<char>` slot
// starts as its own fresh 1024-byte text buffer, an inner `_Array` empty.
// Removing a pointer never deletes what it points to.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class _Array {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned element type");

public:
    static constexpr int kDefaultStep = 512;

    // A step of 0 (or less) is taken as 1.
    explicit _Array(int step = kDefaultStep) : step_(step > 0 ? step : 1) {}

    _Array(const _Array& other) : step_(other.step_) { AppendAll(other); }

    _Array(_Array&& other) noexcept
        : step_(other.step_), items_(other.items_), capacity_(other.capacity_), count_(other.count_) {
        other.items_ = nullptr;
        other.capacity_ = 0;
        other.count_ = 0;
    }

    // Clear, then append every element of other in order; the step stays.
    _Array& operator=(const _Array& other) {
        if (this != &other) {
            Clear();
            AppendAll(other);
        }
        return *this;
    }

    _Array& operator=(_Array&& other) noexcept {
        if (this != &other) {
            Clear();
            items_ = std::exchange(other.items_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    ~_Array() { Clear(); }

    int Step() const { return step_; }
    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    bool IsEmpty() const { return count_ == 0; }

    T* Items() { return items_; }
    const T* Items() const { return items_; }
    T& operator[](int i) { return items_[i]; }
    const T& operator[](int i) const { return items_[i]; }

    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    // Puts value at index (index >= Count() appends; a negative index is taken
    // as 0), moving the later elements up by one. False, with the array
    // unchanged, only when the storage could not grow.
    bool Insert(const T& value, int index) {
        T copy(value);  // value may live inside this array's storage
        if (count_ >= capacity_ && !Grow()) return false;
        if (index < 0) index = 0;
        if (index >= count_) {
            items_[count_] = std::move(copy);
        } else {
            for (int i = count_; i > index; --i) items_[i] = std::move(items_[i - 1]);
            items_[index] = std::move(copy);
        }
        ++count_;
        return true;
    }

    bool Append(const T& value) { return Insert(value, count_); }

    // Removes the element at index; an index outside [0, Count()) does nothing.
    // The removed element itself is not deleted when it is a pointer.
    void RemoveAt(int index) {
        if (index < 0 || count_ == 0 || index >= count_) return;
        for (int i = index; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
        --count_;
    }

    // Destroys every element and frees the storage; the step stays, so the
    // next Insert starts again from capacity 0.
    void Clear() {
        if (!items_) return;
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (int i = 0; i < capacity_; ++i) items_[i].~T();
        ::operator delete(static_cast<void*>(items_));
        items_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

private:
    void AppendAll(const _Array& other) {
        for (int i = 0; i < other.count_; ++i)
            if (!Append(other.items_[i])) return;
    }

    // Grows by the step or by half the capacity, whichever is more: a fixed
    // step makes appending n elements cost n^2 / step moves, which a folder of
    // 100,000 children turns into most of an open. Half, not double, keeps
    // the unused slots (each a constructed element) to a third at most.
    bool Grow() {
        const int64_t wanted = static_cast<int64_t>(capacity_) + std::max(step_, capacity_ / 2);
        if (wanted > INT_MAX || static_cast<uint64_t>(wanted) > SIZE_MAX / sizeof(T)) return false;
        const int newCapacity = static_cast<int>(wanted);
        void* raw = ::operator new(sizeof(T) * static_cast<size_t>(newCapacity), std::nothrow);
        if (!raw) return false;
        T* fresh = static_cast<T*>(raw);
        if (items_) {
            if constexpr (std::is_trivially_copyable_v<T>) {
                std::memcpy(raw, static_cast<const void*>(items_), sizeof(T) * static_cast<size_t>(capacity_));
            } else {
                for (int i = 0; i < capacity_; ++i) {
                    new (&fresh[i]) T(std::move(items_[i]));
                    items_[i].~T();
                }
            }
            ::operator delete(static_cast<void*>(items_));
        }
        const int oldCapacity = capacity_;
        items_ = fresh;
        capacity_ = newCapacity;
        InitRange(oldCapacity, newCapacity - oldCapacity);
        return true;
    }

    // Constructs the slots [start, start + n) that a growth added.
    void InitRange(int start, int n) {
        if (start < 0 || n < 0 || static_cast<int64_t>(start) + n > capacity_) return;
        for (int i = start; i < start + n; ++i) new (&items_[i]) T();
    }

    int step_;
    T* items_ = nullptr;
    int capacity_ = 0;
    int count_ = 0;
};
