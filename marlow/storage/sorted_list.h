// Binary search over lists of items kept sorted by a comparator (key, item)
// that answers negative, 0 or positive.
#pragma once

#include <cstdint>
#include <vector>

template <typename Item, typename Key, typename Compare>
bool ListBinarySearch(const std::vector<Item*>* list, const Key& key, Compare compare, int& index) {
    index = -1;
    if (!list || list->empty()) return false;
    size_t low = 0, high = list->size() - 1;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int c = compare(key, (*list)[mid]);
        if (c == 0) {
            index = static_cast<int>(mid);
            return true;
        }
        if (c < 0) high = mid;
        else low = mid + 1;
    }
    index = static_cast<int>(low);
    return compare(key, (*list)[low]) == 0;
}

template <typename Item, typename Key, typename Compare>
Item* ListBinaryFind(const std::vector<Item*>* list, const Key& key, Compare compare) {
    int index = -1;
    return ListBinarySearch(list, key, compare, index) ? (*list)[index] : nullptr;
}

// Comparators of a key with the same leading field of an item.
template <typename Item>
int CompareUInt32Item(uint32_t key, const Item* item) {
    const uint32_t v = *reinterpret_cast<const uint32_t*>(item);
    return key < v ? -1 : (key > v ? 1 : 0);
}
template <typename Item>
int CompareInt64Item(int64_t key, const Item* item) {
    const int64_t v = *reinterpret_cast<const int64_t*>(item);
    return key < v ? -1 : (key > v ? 1 : 0);
}
