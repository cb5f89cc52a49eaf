// An owning list of record copies: folder listings, search results, export
// lists and thumbnail queues.
#pragma once

#include <memory>
#include <vector>

#include "marlow/base/file_record.h"

class TDirListEx {
public:
    int Add(const TFileRecord& record) {
        items_.push_back(std::make_unique<TFileRecord>(record));
        return static_cast<int>(items_.size()) - 1;
    }
    bool IsValidIndex(int index) const { return index >= 0 && index < Count(); }
    // Stays valid until Clear or destruction; nullptr outside the list.
    TFileRecord* Item(int index) const { return IsValidIndex(index) ? items_[index].get() : nullptr; }
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TFileRecord>> items_;
};
