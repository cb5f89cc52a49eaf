// Integer handles over records a reader or its tree owns. A handle is a key
// into the table, never a pointer: -1, 0, a number never handed out and a
// number already closed find nothing, and numbers are not reused while the
// table lives, so a stale handle cannot reach a newer record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

constexpr int32_t kNoHandle = -1;

template <typename T>
class THandleTable {
public:
    // Stores the record and answers its handle (always 1 or more).
    int32_t Add(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        do {
            next_ = next_ >= INT32_MAX ? 1 : next_ + 1;
        } while (items_.count(next_) != 0);
        items_.emplace(next_, std::move(item));
        return next_;
    }

    // The record of a live handle, or nullptr.
    T* Get(int32_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(handle);
        return it == items_.end() ? nullptr : it->second.get();
    }

    // Frees the record; false when the handle was not live.
    bool Remove(int32_t handle) {
        std::unique_ptr<T> gone;
        {
            std::lock_guard lock(mutex_);
            auto it = items_.find(handle);
            if (it == items_.end()) return false;
            gone = std::move(it->second);
            items_.erase(it);
        }
        return true;
    }

    // Remove, and the caller's handle set to kNoHandle.
    bool Close(int32_t& handle) {
        const bool removed = Remove(handle);
        handle = kNoHandle;
        return removed;
    }

    size_t Count() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<int32_t, std::unique_ptr<T>> items_;
    int32_t next_ = 0;
};
