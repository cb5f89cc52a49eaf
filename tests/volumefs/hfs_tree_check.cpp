/*
 * Reads back an image a tool has written and checks its HFS or HFS+ volume against itself,
 * reporting each mismatch as a test failure. CheckWrittenVolume picks the format from the volume
 * header, locates the forks, compares the block bitmap with them, and passes the catalog and
 * extents trees to CheckBTree. That function walks each tree twice, along the leaf chain and down
 * from the root, and returns the leaf records it copied. The catalog's records are then matched
 * with their threads, valences and header counts, and each file is listed under its path. Damage
 * that stops a walk ends it early with a partly filled summary, while other mismatches are
 * recorded and checking goes on.
 */
#include "tests/volumefs/hfs_tree_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/byte_order.h"
#include "platform/text_codec.h"
#include "tests/support/fixtures.h"

namespace hfstest {

using volumefs::HFSFlavor;
using volumefs::HFSTreeKind;

namespace {

// Byte positions in the image: the volume starts at 2048-byte sector 11, byte 22528, and the
// allocation blocks of an HFS volume at sector 16, byte 32768.
constexpr uint64_t kVolumeByte = 11 * 2048;
constexpr uint64_t kHFSAllocationByte = 16 * 2048;
// Trees of the test images are far smaller than this.
constexpr uint32_t kMaxDepth = 16;

// A view of one node. The pointer goes into the tree's own buffer, so a Node must not outlive that
// vector; record offsets count from the node's start.
struct Node {
    const uint8_t* bytes = nullptr;
    uint32_t forward = 0, backward = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    std::vector<std::pair<size_t, size_t>> records;  // offset, length
};

// Fills the node's fields and record list from the tree bytes. False means the records cannot be
// used; a wrong first offset is reported but does not stop the read.
bool ReadNode(const std::vector<uint8_t>& tree, uint32_t nodeSize, uint32_t index, Node& node) {
    if (uint64_t(index + 1) * nodeSize > tree.size()) {
        ADD_FAILURE() << "node " << index << " lies beyond the tree";
        return false;
    }
    const uint8_t* p = tree.data() + uint64_t(index) * nodeSize;
    node.bytes = p;
    node.forward = ReadBe32(p);
    node.backward = ReadBe32(p + 4);
    node.kind = static_cast<int8_t>(p[8]);
    node.height = p[9];
    const uint16_t count = ReadBe16(p + 10);
    node.records.clear();
    // The offset table needs one 2-byte entry more than there are records, and must leave room for
    // the descriptor. Testing this first keeps the table reads below inside the node.
    if (2u * (count + 1) + volumefs::kBTNodeDescriptorSize > nodeSize) {
        ADD_FAILURE() << "node " << index << " claims " << count << " records";
        return false;
    }
    size_t previous = 0;
    // Offsets are stored backwards from the node's end, and the extra last one marks the free
    // space. With 3 records in a 512-byte node they sit at 510, 508, 506 and 504, so the limit for
    // an offset is 504.
    for (uint16_t i = 0; i <= count; ++i) {
        const size_t offset = ReadBe16(p + nodeSize - 2 * (i + 1));
        const size_t limit = nodeSize - 2 * (size_t(count) + 1);
        if (i == 0 && offset != volumefs::kBTNodeDescriptorSize) ADD_FAILURE() << "node " << index << " first offset";
        if (offset < previous || offset > limit || (offset & 1)) {
            ADD_FAILURE() << "node " << index << " offset " << i << " = " << offset;
            return false;
        }
        // Each offset closes the record before it: 14 followed by 40 gives a record at 14 of 26
        // bytes. The free space offset closes the last one.
        if (i > 0) node.records.emplace_back(previous, offset - previous);
        previous = offset;
    }
    return true;
}

int CompareKeys(HFSFlavor flavor, HFSTreeKind tree, const uint8_t* a, const uint8_t* b) {
    return tree == HFSTreeKind::Catalog ? volumefs::CompareCatalogKeys(flavor, a, b)
                                        : volumefs::CompareExtentKeys(flavor, a, b);
}

// Bits count from the high end of each byte: bit 10 is mask 0x20 of byte 1. A number past the
// map's end reads as clear.
bool MapBit(const std::vector<uint8_t>& map, uint32_t n) { return n / 8 < map.size() && (map[n / 8] & (0x80 >> (n % 8))); }

}  // namespace

// Checks one whole tree and returns its counts and leaf records. The set of used nodes grows
// through the map, leaf and index walks and is compared with the allocation map at the end, so all
// three must come before that comparison.
TreeSummary CheckBTree(HFSFlavor flavor, HFSTreeKind tree, const std::vector<uint8_t>& bytes) {
    TreeSummary s;
    const bool plus = flavor == HFSFlavor::HfsPlus;
    if (bytes.size() < 512) {
        ADD_FAILURE() << "tree too short";
        return s;
    }
    // The header record is read directly because ReadNode needs the node size, which is stored in
    // it. The 512-byte minimum above covers this read.
    const uint8_t* h = bytes.data() + volumefs::kBTNodeDescriptorSize;
    const uint32_t nodeSize = ReadBe16(h + volumefs::kBTHeaderNodeSize);
    EXPECT_TRUE(plus ? nodeSize >= 512 : nodeSize == 512) << nodeSize;
    // The size is tested first so that a zero never reaches the division.
    if (nodeSize < 512 || bytes.size() % nodeSize) {
        ADD_FAILURE() << "tree of " << bytes.size() << " bytes, nodes of " << nodeSize;
        return s;
    }
    Node header;
    if (!ReadNode(bytes, nodeSize, 0, header)) return s;
    EXPECT_EQ(header.kind, volumefs::kBTHeaderNode);
    EXPECT_EQ(header.records.size(), 3u);
    s.depth = ReadBe16(h + volumefs::kBTHeaderDepth);
    const uint32_t root = ReadBe32(h + volumefs::kBTHeaderRoot);
    const uint32_t leafRecords = ReadBe32(h + volumefs::kBTHeaderLeafRecords);
    const uint32_t firstLeaf = ReadBe32(h + volumefs::kBTHeaderFirstLeaf);
    const uint32_t lastLeaf = ReadBe32(h + volumefs::kBTHeaderLastLeaf);
    s.totalNodes = ReadBe32(h + volumefs::kBTHeaderTotalNodes);
    const uint32_t freeNodes = ReadBe32(h + volumefs::kBTHeaderFreeNodes);
    EXPECT_EQ(uint64_t(s.totalNodes) * nodeSize, bytes.size()) << "total nodes against the fork";
    const bool catalog = tree == HFSTreeKind::Catalog;
    // The lengths leave out the key's own length field. For an HFS+ catalog key that is 4 bytes of
    // parent, 2 of name length and 255 units of 2 bytes, 516 in all.
    EXPECT_EQ(ReadBe16(h + volumefs::kBTHeaderMaxKeyLength),
              plus ? (catalog ? 516 : 10) : (catalog ? 37 : 7));
    if (plus) {
        EXPECT_EQ(h[volumefs::kBTHeaderCompareType], catalog ? 0xCF : 0);
        EXPECT_EQ(ReadBe32(h + volumefs::kBTHeaderAttributes), catalog ? 6u : 2u);
    }

    // The allocation map: the header's record, then the chain of map nodes.
    std::vector<uint8_t> map(header.bytes + header.records[2].first,
                             header.bytes + header.records[2].first + header.records[2].second);
    // Node 0 is the header and counts as used from the start. A failed insert into this set also
    // shows that a chain has returned to a node already seen.
    std::set<uint32_t> used{0};
    for (uint32_t next = header.forward, hops = 0; next != 0; ++hops) {
        Node m;
        if (hops > s.totalNodes || !used.insert(next).second || !ReadNode(bytes, nodeSize, next, m)) {
            ADD_FAILURE() << "map chain broken at " << next;
            break;
        }
        EXPECT_EQ(m.kind, volumefs::kBTMapNode);
        // The bits of a map node continue the numbering where the map so far ends, so the records
        // must be appended in chain order.
        if (m.records.size() == 1) map.insert(map.end(), m.bytes + m.records[0].first,
                                              m.bytes + m.records[0].first + m.records[0].second);
        next = m.forward;
    }
    EXPECT_GE(map.size() * 8, s.totalNodes);

    // Leaves in chain order, keys strictly ascending.
    std::vector<uint32_t> chain;
    // Kept across leaves, so the first key of a leaf is also compared with the last key of the
    // leaf before it. The comparison is strict, which makes a duplicate key fail too.
    const uint8_t* lastKey = nullptr;
    // Starts at 0 because the first leaf must have no backward link.
    uint32_t previous = 0;
    for (uint32_t next = firstLeaf; next != 0;) {
        Node leaf;
        if (!used.insert(next).second || !ReadNode(bytes, nodeSize, next, leaf)) {
            ADD_FAILURE() << "leaf chain broken at " << next;
            break;
        }
        EXPECT_EQ(leaf.kind, volumefs::kBTLeafNode) << next;
        EXPECT_EQ(leaf.height, 1) << next;
        EXPECT_EQ(leaf.backward, previous) << next;
        EXPECT_FALSE(leaf.records.empty()) << "empty leaf " << next;
        for (const auto& [offset, length] : leaf.records) {
            const uint8_t* r = leaf.bytes + offset;
            const size_t keyBytes = volumefs::StoredKeyBytes(flavor, r, length);
            // Stops the whole check, since comparing or storing a record without a complete key
            // would let later code read past it.
            if (keyBytes == 0) {
                ADD_FAILURE() << "record without a whole key in leaf " << next;
                return s;
            }
            if (lastKey) {
                EXPECT_LT(CompareKeys(flavor, tree, lastKey, r), 0) << "keys out of order in leaf " << next;
            }
            lastKey = r;
            // A copy, so the summary stays usable after the tree's bytes are gone.
            s.records.emplace_back(r, r + length);
        }
        chain.push_back(next);
        previous = next;
        next = leaf.forward;
    }
    EXPECT_EQ(s.records.size(), leafRecords) << "leaf records";
    EXPECT_EQ(chain.empty() ? 0u : chain.back(), lastLeaf);

    // The index from the root reaches the same leaves in the same order, each
    // index key equal to its child's first key.
    std::vector<uint32_t> reached;
    // Visits the subtree depth first, which gathers the leaves from left to right. The expected
    // height falls by one at each level, so the recursion ends even if child links form a loop.
    std::function<void(uint32_t, uint32_t)> descend = [&](uint32_t index, uint32_t height) {
        Node node;
        if (height == 0 || height > kMaxDepth || !ReadNode(bytes, nodeSize, index, node)) {
            ADD_FAILURE() << "index broken at " << index;
            return;
        }
        EXPECT_EQ(node.height, height) << index;
        // Leaf contents were checked along the chain, so the number is enough here. A leaf reached
        // twice would appear twice, which the chain cannot match.
        if (height == 1) {
            reached.push_back(index);
            return;
        }
        EXPECT_EQ(node.kind, volumefs::kBTIndexNode) << index;
        used.insert(index);
        for (const auto& [offset, length] : node.records) {
            const uint8_t* r = node.bytes + offset;
            const size_t keyBytes = volumefs::StoredKeyBytes(flavor, r, length);
            // An index record is a key followed by a 4-byte child number. A failure here leaves
            // this call only; the callers go on with their other children.
            ASSERT_EQ(keyBytes + 4, length) << "index record in node " << index;
            // With its length byte such a key takes 38 bytes, so the whole index record has 42
            // whatever the length of the name.
            if (!plus && catalog) {
                EXPECT_EQ(r[0], 37) << "HFS catalog index keys take the longest key's room";
            }
            const uint32_t child = ReadBe32(r + keyBytes);
            Node first;
            if (!ReadNode(bytes, nodeSize, child, first) || first.records.empty()) {
                ADD_FAILURE() << "empty child " << child;
                continue;
            }
            // Compared by the tree's key order and not byte by byte: an HFS catalog index key has
            // length 37 while the same key in the leaf may be shorter.
            EXPECT_EQ(CompareKeys(flavor, tree, r, first.bytes + first.records[0].first), 0)
                << "index key of node " << child;
            descend(child, height - 1);
        }
    };
    // Depth 0 means an empty tree, which must have no leaves either.
    if (s.depth > 0) descend(root, s.depth);
    else EXPECT_TRUE(chain.empty());
    EXPECT_EQ(reached, chain) << "leaves the index reaches";

    // Works in both directions: a node in use but marked free fails, and so does a node marked
    // used that no walk reached.
    for (uint32_t n = 0; n < s.totalNodes; ++n)
        EXPECT_EQ(MapBit(map, n), used.count(n) == 1) << "map bit of node " << n;
    s.usedNodes = static_cast<uint32_t>(used.size());
    EXPECT_EQ(freeNodes, s.totalNodes - s.usedNodes);
    return s;
}

namespace {

// A fork described by its first extent alone: length in bytes, then start and count in allocation
// blocks.
struct Fork {
    uint64_t size = 0;
    uint32_t start = 0, blocks = 0;
};

// Returns exactly the fork's length in bytes, without the unused tail of its last block. A fork
// that does not fit gives an empty vector, which CheckBTree then reports as too short.
std::vector<uint8_t> ForkBytes(const std::vector<uint8_t>& image, uint64_t base, uint32_t blockSize, const Fork& f) {
    const uint64_t at = base + uint64_t(f.start) * blockSize;
    if (at + f.size > image.size() || f.size > uint64_t(f.blocks) * blockSize) {
        ADD_FAILURE() << "fork beyond the image or its blocks";
        return {};
    }
    return std::vector<uint8_t>(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + f.size));
}

// HFS names come back as their stored bytes, with a one-byte length at 6. HFS+ names have a 16-bit
// unit count at 6 and big-endian UTF-16 from 8, and are converted to UTF-8.
std::string NameOf(bool plus, const uint8_t* key) {
    if (!plus) return std::string(reinterpret_cast<const char*>(key + 7), key[6]);
    std::u16string units;
    for (uint16_t i = 0; i < ReadBe16(key + 6); ++i) units.push_back(static_cast<char16_t>(ReadBe16(key + 8 + 2 * i)));
    return platform::Utf16ToUtf8(units);
}

}  // namespace

// Checks the volume in dependency order: header fields, bitmap, trees, then catalog content, each
// step using what the one before it located. The result holds both tree summaries and the files by
// path.
VolumeSummary CheckWrittenVolume(const std::filesystem::path& image) {
    VolumeSummary v;
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
    if (bytes.size() < kHFSAllocationByte + 2048) {
        ADD_FAILURE() << "image too short";
        return v;
    }
    const uint8_t* h = bytes.data() + kVolumeByte + 1024;
    v.plus = ReadBe16(h) == 0x482B;
    if (!v.plus && ReadBe16(h) != 0x4244) {
        ADD_FAILURE() << "no volume header at sector 11";
        return v;
    }
    const HFSFlavor flavor = v.plus ? HFSFlavor::HfsPlus : HFSFlavor::Hfs;
    uint32_t blockSize = 0, totalBlocks = 0, freeBlocks = 0, fileCount = 0, folderCount = 0;
    uint64_t base = 0, alternate = 0;
    Fork catalog, extents, bitmap;
    std::vector<uint8_t> bits;
    if (v.plus) {
        blockSize = ReadBe32(h + 40);
        totalBlocks = ReadBe32(h + 44);
        freeBlocks = ReadBe32(h + 48);
        fileCount = ReadBe32(h + 32);
        folderCount = ReadBe32(h + 36);
        // HFS+ block numbers count from the start of the volume, while HFS numbers count from a
        // separate allocation area, so each branch sets its own base.
        base = kVolumeByte;
        auto fork = [&](size_t at) {
            return Fork{ReadBe64(h + at), ReadBe32(h + at + 16), ReadBe32(h + at + 20)};
        };
        bitmap = fork(112);
        extents = fork(192);
        catalog = fork(272);
        // The fork's total block count must equal that of its first extent. ForkBytes reads one
        // contiguous run and depends on this.
        for (size_t at : {112, 192, 272}) EXPECT_EQ(ReadBe32(h + at + 12), ReadBe32(h + at + 20)) << "one extent";
        bits = ForkBytes(bytes, base, blockSize, bitmap);
        EXPECT_GE(bits.size() * 8, totalBlocks);
        alternate = base + uint64_t(totalBlocks) * blockSize - 1024;
    } else {
        blockSize = ReadBe32(h + 20);
        totalBlocks = ReadBe16(h + 18);
        freeBlocks = ReadBe16(h + 34);
        fileCount = ReadBe32(h + 84);
        folderCount = ReadBe32(h + 88);
        base = kVolumeByte + uint64_t(ReadBe16(h + 28)) * 512;
        // The header gives the start in 512-byte units from the volume, so a right value is 20:
        // 22528 + 20 * 512 = 32768.
        EXPECT_EQ(base, kHFSAllocationByte);
        extents = Fork{ReadBe32(h + 130), ReadBe16(h + 134), ReadBe16(h + 136)};
        catalog = Fork{ReadBe32(h + 146), ReadBe16(h + 150), ReadBe16(h + 152)};
        const uint64_t bitmapAt = kVolumeByte + uint64_t(ReadBe16(h + 14)) * 512;
        bits.assign(bytes.begin() + static_cast<long>(bitmapAt), bytes.begin() + static_cast<long>(base));
        // The alternate lies in the last 1024 bytes of the partition, after
        // the allocation blocks.
        alternate = base + (uint64_t(totalBlocks) * blockSize + 1024 + blockSize - 1) / blockSize * blockSize - 1024;
        // With 10 blocks of 2048 the sum rounds up to 11 blocks, 22528, and the alternate is at
        // 21504, past the end at 20480. With blocks of 512 it falls exactly on the end, 5120.
        EXPECT_GE(alternate, base + uint64_t(totalBlocks) * blockSize) << "alternate inside an allocation block";
    }
    if (alternate + 512 > bytes.size()) {
        ADD_FAILURE() << "alternate header beyond the image";
        return v;
    }
    EXPECT_TRUE(std::equal(h, h + 512, bytes.data() + alternate)) << "alternate header";

    uint32_t setBits = 0;
    for (uint32_t b = 0; b < totalBlocks; ++b) setBits += MapBit(bits, b);
    EXPECT_EQ(freeBlocks, totalBlocks - setBits) << "free blocks against the bitmap";
    // Checks that a run lies in the volume and is marked used. It stops at the first free block,
    // so a bad run gives one message; a count of 0 passes, as an empty file needs.
    auto expectAllocated = [&](uint32_t start, uint32_t count, const std::string& what) {
        EXPECT_LE(uint64_t(start) + count, totalBlocks) << what;
        for (uint32_t b = start; b < start + count && b < totalBlocks; ++b)
            if (!MapBit(bits, b)) {
                ADD_FAILURE() << what << ": block " << b << " free in the bitmap";
                break;
            }
    };
    expectAllocated(catalog.start, catalog.blocks, "catalog");
    expectAllocated(extents.start, extents.blocks, "extents");
    if (v.plus) {
        expectAllocated(bitmap.start, bitmap.blocks, "bitmap");
        // In HFS+ the alternate header is inside the last allocation block, which must therefore
        // be marked used. In HFS it follows the blocks and has no bit.
        expectAllocated(totalBlocks - 1, 1, "alternate header block");
    }

    v.catalog = CheckBTree(flavor, HFSTreeKind::Catalog, ForkBytes(bytes, base, blockSize, catalog));
    v.extents = CheckBTree(flavor, HFSTreeKind::Extents, ForkBytes(bytes, base, blockSize, extents));
    EXPECT_TRUE(v.extents.records.empty()) << "new images keep every fork in one extent";

    // Catalog content: threads, valences, counts, file extents.
    struct Folder {
        uint32_t parent = 0;
        std::string name;
        uint32_t valence = 0, children = 0;
        bool thread = false;
    };
    std::map<uint32_t, Folder> folders;
    std::map<uint32_t, std::pair<uint32_t, std::string>> fileParents;
    std::map<uint32_t, CatalogFile> files;
    std::set<uint32_t> fileThreads;
    for (const auto& r : v.catalog.records) {
        const uint8_t* key = r.data();
        const size_t keyBytes = volumefs::StoredKeyBytes(flavor, key, r.size());
        const uint8_t* data = key + keyBytes;
        const uint32_t parent = ReadBe32(key + 2);
        // Both formats number their records alike: 1 folder, 2 file, 3 folder thread, 4 file
        // thread. HFS+ stores the type in 16 bits and HFS in the first byte.
        const uint8_t type = v.plus ? static_cast<uint8_t>(ReadBe16(data)) : data[0];
        if (type == 1) {
            const uint32_t id = v.plus ? ReadBe32(data + 8) : ReadBe32(data + 6);
            Folder& f = folders[id];
            f.parent = parent;
            f.name = NameOf(v.plus, key);
            f.valence = v.plus ? ReadBe32(data + 4) : ReadBe16(data + 4);
        } else if (type == 2) {
            CatalogFile f;
            f.id = v.plus ? ReadBe32(data + 8) : ReadBe32(data + 20);
            if (v.plus) {
                f.size = ReadBe64(data + 88);
                EXPECT_EQ(ReadBe32(data + 88 + 12), (f.size + blockSize - 1) / blockSize);
                f.startBlock = ReadBe32(data + 88 + 16);
                f.blocks = ReadBe32(data + 88 + 20);
                EXPECT_EQ(ReadBe16(data + 2) & 2, 2) << "thread flag";
            } else {
                f.size = ReadBe32(data + 26);
                // HFS stores the allocated length in bytes, not blocks: 6000 bytes in blocks of
                // 2048 take 3 blocks and must be given as 6144.
                EXPECT_EQ(ReadBe32(data + 30), (f.size + blockSize - 1) / blockSize * blockSize);
                f.startBlock = ReadBe16(data + 74);
                f.blocks = ReadBe16(data + 76);
            }
            // The first extent must hold the entire data fork, so a fragmented file fails here; an
            // empty one must have 0 blocks.
            EXPECT_EQ(f.blocks, (f.size + blockSize - 1) / blockSize) << "extent of file " << f.id;
            expectAllocated(f.startBlock, f.blocks, "file " + std::to_string(f.id));
            f.dataByte = base + uint64_t(f.startBlock) * blockSize;
            fileParents[f.id] = {parent, NameOf(v.plus, key)};
            files[f.id] = f;
        } else if (type == 3 || type == 4) {
            EXPECT_EQ(v.plus ? ReadBe16(key + 6) : key[6], 0) << "thread keys have no name";
            const uint32_t threadParent = v.plus ? ReadBe32(data + 4) : ReadBe32(data + 10);
            // An HFS+ thread has its name length at 8 and its units from 10. Passing data + 2 puts
            // these at the 6 and 8 where NameOf looks in a key.
            const std::string name = v.plus ? NameOf(true, data + 2) : std::string(reinterpret_cast<const char*>(data + 15), data[14]);
            if (type == 3) {
                Folder& f = folders[parent];
                f.thread = true;
                // Needs the folder's own record to have been read already. That record is sorted
                // under the parent's number and the thread under the folder's own, so the check
                // relies on parents having lower numbers than their children. File threads below
                // rely on the same order.
                EXPECT_EQ(threadParent, f.parent) << "thread of folder " << parent;
                EXPECT_EQ(name, f.name);
            } else {
                fileThreads.insert(parent);
                EXPECT_EQ(threadParent, fileParents[parent].first);
                EXPECT_EQ(name, fileParents[parent].second);
            }
        } else {
            ADD_FAILURE() << "record type " << int(type);
        }
    }
    for (const auto& [id, parent] : fileParents) folders[parent.first].children++;
    // The root's parent is 1, which is no folder, so the root is not counted as a child. A parent
    // that has no entry is created here without a thread, and the next loop reports it.
    for (auto& [id, f] : folders)
        if (f.parent > 1) folders[f.parent].children++;
    for (const auto& [id, f] : folders) {
        EXPECT_TRUE(f.thread) << "folder " << id << " has no thread";
        EXPECT_EQ(f.valence, f.children) << "valence of folder " << id;
    }
    EXPECT_EQ(folders.count(2), 1u) << "root folder";
    EXPECT_EQ(fileCount, files.size());
    // The header's count leaves out the root folder, which the map includes.
    EXPECT_EQ(folderCount + 1, folders.size()) << "folders besides the root";
    if (v.plus) {
        EXPECT_EQ(fileThreads.size(), files.size()) << "every HFS+ file has a thread";
    }

    for (const auto& [id, f] : files) {
        std::string path = "/" + fileParents[id].second;
        // Climbs from the file to folder 2, the root, putting each name in front: "/doc" in folder
        // "a" becomes "/a/doc". The limit of 1024 steps ends the climb if parents form a loop or
        // never reach the root.
        for (uint32_t p = fileParents[id].first, hops = 0; p != 2 && hops < kMaxDepth * 64; ++hops) {
            path = "/" + folders[p].name + path;
            p = folders[p].parent;
        }
        v.files[path] = f;
    }
    return v;
}

}  // namespace hfstest
