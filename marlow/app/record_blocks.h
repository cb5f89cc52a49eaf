// The file list's records in blocks that never move: a listing grows by
// whole blocks made on a worker, so a large folder's list never copies what
// it already holds, and a record's address stays put while the list grows.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "marlow/base/file_record.h"

class TRecordBlocks {
public:
    // Every block but the last holds this many records.
    static constexpr size_t kBlock = 4096;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TFileRecord& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const TFileRecord& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }
    // A block that starts on a block boundary is taken whole; anything else
    // is added record by record.
    void Append(std::vector<TFileRecord> records) {
        if (size_ % kBlock == 0 && records.size() <= kBlock) {
            size_ += records.size();
            if (!records.empty()) blocks_.push_back(std::move(records));
            return;
        }
        for (TFileRecord& r : records) push_back(std::move(r));
    }
    void push_back(TFileRecord record) {
        if (blocks_.empty() || blocks_.back().size() == kBlock) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(std::move(record));
        ++size_;
    }
    std::vector<TFileRecord> Flat() const {
        std::vector<TFileRecord> all;
        all.reserve(size_);
        for (const auto& block : blocks_) all.insert(all.end(), block.begin(), block.end());
        return all;
    }

    template <typename Owner, typename Record>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TFileRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = Record*;
        using reference = Record&;
        Iterator(Owner* owner, size_t at) : owner_(owner), at_(at) {}
        reference operator*() const { return (*owner_)[at_]; }
        pointer operator->() const { return &(*owner_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        Owner* owner_;
        size_t at_;
    };
    using iterator = Iterator<TRecordBlocks, TFileRecord>;
    using const_iterator = Iterator<const TRecordBlocks, const TFileRecord>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    std::vector<std::vector<TFileRecord>> blocks_;
    size_t size_ = 0;
};
