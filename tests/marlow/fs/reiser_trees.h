// Hand-built ReiserFS trees (leaves, internal nodes, stat data, directory,
// direct and indirect items) for layouts no tool makes without a kernel: the
// reader's tests build them, and so do the fuzz target's seeds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace reisertest {

using Bytes = std::vector<uint8_t>;

// Keys as stored: version 1 (offset 32, uniqueness 32) and version 2 (type
// in the top 4 bits of a 64-bit offset).
constexpr uint32_t kV1Stat = 0, kV1Indirect = 0xFFFFFFFE, kV1Direct = 0xFFFFFFFF, kV1DirEntry = 500;
constexpr uint32_t kV2Stat = 0, kV2Indirect = 1, kV2Direct = 2, kV2DirEntry = 3;
Bytes KeyV1(uint32_t dir, uint32_t object, uint32_t offset, uint32_t uniqueness);
Bytes KeyV2(uint32_t dir, uint32_t object, uint64_t offset, uint32_t type);

Bytes StatV2(uint16_t mode, uint64_t size);
Bytes StatV1(uint16_t mode, uint32_t size);

struct DirEntry {
    uint32_t dir = 0;
    uint32_t object = 0;
    std::string name;  // empty: the entry's name location points nowhere
    uint32_t offset = 0;
};
Bytes DirItem(const std::vector<DirEntry>& entries);
Bytes Pointers(const std::vector<uint32_t>& blocks);

struct Item {
    Bytes key;
    Bytes body;
    uint16_t entryCount = 0;
};
Bytes Leaf(uint32_t blockSize, const std::vector<Item>& items);
Bytes Internal(uint32_t blockSize, uint16_t level, const std::vector<Bytes>& keys, const std::vector<uint32_t>& children);

// A volume image of `blocks` blocks with a 3.6 super block naming `root`.
class Volume {
public:
    Volume(uint32_t blockSize, uint32_t blocks, uint32_t root);
    void Put(uint32_t block, const Bytes& bytes);
    void SetDeclaredBlockSize(uint16_t size);
    Bytes image;
    uint32_t blockSize;
};

// The small tree most crafted tests use (height 2, four leaves): a folder
// whose entries lie in two directory items in two leaves, files of a direct
// item, of indirect items with a direct tail, of v1 keys with a hole, and a
// sub-folder with a nameless entry. `files` receives the expected contents.
Volume SampleTree(std::vector<std::pair<std::string, std::string>>* files = nullptr);

}  // namespace reisertest
