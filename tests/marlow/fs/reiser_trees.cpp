/*
 * Builds ReiserFS images in memory, byte by byte. The key, stat and directory functions return raw
 * bytes for an Item, Leaf packs items into a block, Internal joins blocks by number, and Volume
 * copies each finished block to its place behind a super block that names the root. SampleTree
 * combines them into one two-level tree. Nothing is sorted here: callers must pass items and keys
 * in ascending key order, and few enough to fit one block.
 */
#include "tests/marlow/fs/reiser_trees.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace reisertest {

namespace {

// Stores the low byte first whatever the host's byte order; the buffer must already be long
// enough.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

constexpr uint16_t kDir = 0x41ED, kFile = 0x81A4;

// 7 * 4096 is a multiple of 256, so without the i / 4096 term all 4096-byte blocks would be the
// same. With it, each block differs from the one before by one, and blocks read in the wrong order
// show up.
std::string Pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 4096);
    return s;
}

}  // namespace

Bytes KeyV1(uint32_t dir, uint32_t object, uint32_t offset, uint32_t uniqueness) {
    Bytes k(16);
    Put32(k, 0, dir);
    Put32(k, 4, object);
    Put32(k, 8, offset);
    Put32(k, 12, uniqueness);
    return k;
}

// The offset must stay below 2^60 to leave the type bits free. Offset 8193 with type 2 is stored
// as 0x2000000000002001.
Bytes KeyV2(uint32_t dir, uint32_t object, uint64_t offset, uint32_t type) {
    Bytes k(16);
    Put32(k, 0, dir);
    Put32(k, 4, object);
    Put64(k, 8, offset | (uint64_t{type} << 60));
    return k;
}

// The three times differ by one second each, so a reader that mixes them up gets a different
// value. Bytes not set here stay zero.
Bytes StatV2(uint16_t mode, uint64_t size) {
    Bytes s(44);
    Put16(s, 0, mode);
    Put32(s, 4, 1);
    Put64(s, 8, size);
    Put32(s, 24, 1700000000);
    Put32(s, 28, 1700000001);
    Put32(s, 32, 1700000002);
    return s;
}

Bytes StatV1(uint16_t mode, uint32_t size) {
    Bytes s(32);
    Put16(s, 0, mode);
    Put16(s, 2, 1);
    Put32(s, 8, size);
    Put32(s, 12, 1600000000);
    Put32(s, 16, 1600000001);
    Put32(s, 20, 1600000002);
    return s;
}

// Heads of 16 bytes grow from the front and names fill up from the back, so the first entry's name
// lies last. For ".", "..", "a.txt" and "sub" the item has 64 + 11 = 75 bytes, with names at 74,
// 72, 67 and 64.
Bytes DirItem(const std::vector<DirEntry>& entries) {
    size_t names = 0;
    for (const DirEntry& e : entries) names += e.name.size();
    Bytes item(entries.size() * 16 + names);
    size_t end = item.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const DirEntry& e = entries[i];
        const size_t h = i * 16;
        Put32(item, h, e.offset);
        Put32(item, h + 4, e.dir);
        Put32(item, h + 8, e.object);
        Put16(item, h + 14, 4);  // visible
        if (e.name.empty()) {
            Put16(item, h + 12, 0);  // inside the heads: no name
            continue;
        }
        end -= e.name.size();
        std::memcpy(item.data() + end, e.name.data(), e.name.size());
        Put16(item, h + 12, static_cast<uint16_t>(end));
    }
    return item;
}

Bytes Pointers(const std::vector<uint32_t>& blocks) {
    Bytes b(blocks.size() * 4);
    for (size_t i = 0; i < blocks.size(); ++i) Put32(b, i * 4, blocks[i]);
    return b;
}

// Item heads follow the 24-byte block head in order, while bodies are packed from the block's end
// downwards; each head stores where its body starts.
Bytes Leaf(uint32_t blockSize, const std::vector<Item>& items) {
    Bytes b(blockSize, 0);
    Put16(b, 0, 1);
    Put16(b, 2, static_cast<uint16_t>(items.size()));
    size_t end = blockSize;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        end -= it.body.size();
        std::memcpy(b.data() + end, it.body.data(), it.body.size());
        const size_t h = 24 + i * 24;
        std::memcpy(b.data() + h, it.key.data(), 16);
        Put16(b, h + 16, it.entryCount);
        Put16(b, h + 18, static_cast<uint16_t>(it.body.size()));
        Put16(b, h + 20, static_cast<uint16_t>(end));
        Put16(b, h + 22, 1);
    }
    // Free space between the last head and the lowest body. Two items with bodies of 44 and 75
    // bytes in a 4096-byte block leave 3977 - 24 - 48 = 3905.
    Put16(b, 4, static_cast<uint16_t>(end - 24 - 24 * items.size()));
    return b;
}

// Needs one child more than keys: child i covers what sorts before keys[i], and the last child
// takes everything from the last key on.
Bytes Internal(uint32_t blockSize, uint16_t level, const std::vector<Bytes>& keys, const std::vector<uint32_t>& children) {
    Bytes b(blockSize, 0);
    Put16(b, 0, level);
    Put16(b, 2, static_cast<uint16_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) std::memcpy(b.data() + 24 + 16 * i, keys[i].data(), 16);
    for (size_t i = 0; i < children.size(); ++i) {
        Put32(b, 24 + 16 * keys.size() + 8 * i, children[i]);
        Put16(b, 24 + 16 * keys.size() + 8 * i + 4, 100);
    }
    return b;
}

// The super block sits at 64 KiB, so the image must reach past that point. With 4096-byte blocks
// it occupies block 16, which tree blocks must avoid.
Volume::Volume(uint32_t blockSize_, uint32_t blocks, uint32_t root) : image(size_t{blockSize_} * blocks, 0), blockSize(blockSize_) {
    const size_t s = 0x10000;
    Put32(image, s + 0, blocks);
    Put32(image, s + 8, root);
    Put16(image, s + 44, static_cast<uint16_t>(blockSize_));
    std::memcpy(image.data() + s + 52, "ReIsEr2Fs", 9);
}

// Input longer than a block is cut off; shorter input leaves the rest of the block as it was.
void Volume::Put(uint32_t block, const Bytes& bytes) {
    std::memcpy(image.data() + size_t{block} * blockSize, bytes.data(), std::min<size_t>(bytes.size(), blockSize));
}

// Changes only the field in the super block. Put keeps using the member blockSize, so the declared
// size can differ from the real layout.
void Volume::SetDeclaredBlockSize(uint16_t size) { Put16(image, 0x10000 + 44, size); }

Volume SampleTree(std::vector<std::pair<std::string, std::string>>* files) {
    constexpr uint32_t bs = 4096;
    Volume v(bs, 64, 24);
    const std::string hello = "hello";
    const std::string tail = Pattern(2 * bs + 100, 'a');
    std::string big = Pattern(5 * bs, 'k');
    std::fill(big.begin() + bs, big.begin() + 2 * bs, '\0');  // a zero pointer
    auto data = [&](uint32_t block, const std::string& s, size_t from) {
        v.Put(block, Bytes(s.begin() + static_cast<ptrdiff_t>(from), s.begin() + static_cast<ptrdiff_t>(from + bs)));
    };
    data(30, tail, 0);
    data(31, tail, bs);
    data(32, big, 0);
    // Block 1 of big is the hole and gets no disk block, so disk block 33 holds file block 2.
    data(33, big, 2 * bs);
    data(34, big, 3 * bs);
    data(35, big, 4 * bs);
    const std::string tailEnd = tail.substr(2 * bs);

    v.Put(20, Leaf(bs, {{KeyV2(1, 2, 0, kV2Stat), StatV2(kDir, 48)},
                        {KeyV1(1, 2, 1, kV1DirEntry),
                         DirItem({{1, 2, ".", 1}, {0, 1, "..", 2}, {2, 10, "a.txt", 100}, {2, 11, "sub", 200}}), 4}}));
    // Continues the root folder's entries from the previous leaf; the item's key offset, 300, is
    // that of its first entry.
    v.Put(21, Leaf(bs, {{KeyV1(1, 2, 300, kV1DirEntry), DirItem({{2, 12, "tail.bin", 300}, {2, 13, "big.bin", 400}}), 2},
                        {KeyV2(2, 10, 0, kV2Stat), StatV2(kFile, hello.size())},
                        {KeyV2(2, 10, 1, kV2Direct), Bytes(hello.begin(), hello.end())}}));
    // Item offsets count from 1: two pointers cover bytes 1 to 8192, so the 100-byte direct tail
    // starts at 8193.
    v.Put(22, Leaf(bs, {{KeyV2(2, 11, 0, kV2Stat), StatV2(kDir, 48)},
                        {KeyV1(2, 11, 1, kV1DirEntry),
                         DirItem({{2, 11, ".", 1}, {1, 2, "..", 2}, {11, 20, "x", 100}, {11, 21, "", 200}}), 4},
                        {KeyV2(2, 12, 0, kV2Stat), StatV2(kFile, tail.size())},
                        {KeyV2(2, 12, 1, kV2Indirect), Pointers({30, 31})},
                        {KeyV2(2, 12, 2 * bs + 1, kV2Direct), Bytes(tailEnd.begin(), tailEnd.end())}}));
    v.Put(23, Leaf(bs, {{KeyV1(2, 13, 0, kV1Stat), StatV1(kFile, static_cast<uint32_t>(big.size()))},
                        {KeyV1(2, 13, 1, kV1Indirect), Pointers({32, 0})},
                        {KeyV1(2, 13, 2 * bs + 1, kV1Indirect), Pointers({33, 34, 35})},
                        {KeyV2(11, 20, 0, kV2Stat), StatV2(kFile, 3)},
                        {KeyV2(11, 20, 1, kV2Direct), Bytes{'x', 'y', 'z'}},
                        {KeyV2(11, 21, 0, kV2Stat), StatV2(kFile, 2)},
                        {KeyV2(11, 21, 1, kV2Direct), Bytes{'n', 'n'}}}));
    // Each key repeats the first key of the leaf to its right: 21, 22 and 23.
    v.Put(24, Internal(bs, 2, {KeyV1(1, 2, 300, kV1DirEntry), KeyV2(2, 11, 0, kV2Stat), KeyV1(2, 13, 0, kV1Stat)},
                       {20, 21, 22, 23}));
    // The nameless entry in sub is expected to be listed as "File 0".
    if (files != nullptr)
        *files = {{"a.txt", hello}, {"tail.bin", tail}, {"big.bin", big}, {"sub/x", "xyz"}, {"sub/File 0", "nn"}};
    return v;
}

}  // namespace reisertest
