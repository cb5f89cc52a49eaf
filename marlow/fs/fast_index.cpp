/*
 * Finds references by descending from the root, where the key's distance from a node's Base
 * divided by its Width picks one of four children. Add creates the children it lacks; Get takes a
 * missing one as no entry.
 */
#include "marlow/fs/fast_index.h"

#include <algorithm>

namespace {
constexpr uint32_t kRootWidth = 0x40000000;
constexpr uint32_t kLeafKeys = 16;
}  // namespace

TFastIndex::TFastIndex() : root_(std::make_unique<Node>()) { root_->Width = kRootWidth; }

TFastIndex::~TFastIndex() = default;

void TFastIndex::Add(uint32_t key, void* reference) {
    Node* node = root_.get();
    while (node->Count < 0) {
        const uint32_t index = (key - node->Base) / node->Width;
        auto& child = node->Children[index];
        if (!child) {
            child = std::make_unique<Node>();
            child->Base = node->Base + index * node->Width;
            child->Width = node->Width / 4;
            // A node covers four times its Width, and splitting stops at 16 keys, 14 steps below
            // the root's 2^32, so only duplicate keys can push a leaf past 16 items.
            child->Count = static_cast<uint64_t>(child->Width) * 4 > kLeafKeys ? -1 : 0;
        }
        node = child.get();
    }
    // lower_bound lands before equal keys, so Get meets the newest duplicate first.
    auto at = std::lower_bound(node->Items.begin(), node->Items.end(), key,
                               [](const Item& item, uint32_t k) { return item.key < k; });
    node->Items.insert(at, Item{key, reference});
    ++node->Count;
}

void* TFastIndex::Get(uint32_t key, void* context) const {
    const Node* node = root_.get();
    while (node->Count < 0) {
        node = node->Children[(key - node->Base) / node->Width].get();
        if (node == nullptr) return nullptr;
    }
    for (const Item& item : node->Items) {
        if (item.key > key) break;
        if (item.key == key && (!match_ || match_(item.reference, context))) return item.reference;
    }
    return nullptr;
}
