// A map from 32-bit keys to references with duplicate keys, shaped as a
// fixed radix tree so every lookup descends a bounded number of levels and
// leaves stay small. Used while a whole scanned volume is linked together.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TFastIndex {
public:
    // Chooses among equal keys: (stored reference, caller's context).
    using MatchTest = std::function<bool(void* stored, void* context)>;

    TFastIndex();
    ~TFastIndex();
    TFastIndex(const TFastIndex&) = delete;
    TFastIndex& operator=(const TFastIndex&) = delete;

    void Add(uint32_t key, void* reference);
    // The newest reference under the key that the match test accepts (any
    // when no test is set), or nullptr.
    void* Get(uint32_t key, void* context) const;
    void SetMatchTest(MatchTest test) { match_ = std::move(test); }

private:
    struct Item {
        uint32_t key;
        void* reference;
    };
    struct Node {
        uint32_t Base = 0;
        uint32_t Width = 0;  // keys covered by each child
        int32_t Count = -1;  // -1 inner, else entries of a leaf
        std::vector<Item> Items;
        std::array<std::unique_ptr<Node>, 4> Children;
    };

    std::unique_ptr<Node> root_;
    MatchTest match_;
};
