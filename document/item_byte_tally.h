// The bytes of one item of a list extraction: the engines tell bytes done per
// file, the extract dialog shows them per item. A new file adds what the last
// one reached to the item's running total.
#pragma once

#include <cstdint>

template <typename Node>
class ItemByteTally {
public:
    // Bytes done of the whole item once file node has done done.
    uint64_t Tell(const Node* node, uint64_t done) {
        if (node != current_) {
            base_ += last_;
            current_ = node;
            last_ = 0;
        }
        last_ = done;
        return base_ + done;
    }

private:
    const Node* current_ = nullptr;
    uint64_t base_ = 0;
    uint64_t last_ = 0;
};
