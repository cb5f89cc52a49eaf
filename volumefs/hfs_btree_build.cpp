/*
 * Packs sorted records into fixed-size B-tree nodes and writes them to a file as they fill. Append
 * fills the current leaf and notes each leaf's first key in level_; Finish turns that list into
 * index nodes, level by level, until one root is left, then adds the map and header. totalNodes_
 * hands out the node numbers for all of them, so a full node can link forward to its successor
 * before it is written. The comparison functions work on raw big-endian keys and let Append insist
 * on strictly rising order. All Append calls must come before the single Finish.
 */
#include "volumefs/hfs_btree_build.h"

#include <algorithm>
#include <cstring>

#include "byteio/raw_file.h"
#include "common/byte_order.h"
#include "volumefs/hfs_names.h"

namespace volumefs {

namespace {

constexpr size_t kHeaderRecordSize = 106;
// HFS catalog index keys are padded to the longest key: length byte + 37.
constexpr size_t kHFSCatalogIndexKeyBytes = 1 + kHFSCatalogMaxKey;
constexpr size_t kChildPointerBytes = 4;

// Converts big-endian units to host order; the caller must have checked that 2 * count bytes are
// there.
std::u16string UnitsAt(const uint8_t* p, size_t count) {
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(ReadBe16(p + 2 * i));
    return units;
}

// Compares instead of subtracting, since an unsigned difference would wrap.
int Order(uint32_t a, uint32_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

}  // namespace

size_t StoredKeyBytes(HFSFlavor flavor, const uint8_t* record, size_t length) {
    if (flavor == HFSFlavor::Hfs) {
        if (length < 1) return 0;
        // Adds the length byte and rounds up to even: a key length of 37 or 36 gives 38 bytes, 7
        // gives 8.
        const size_t bytes = (size_t(record[0]) + 2) & ~size_t(1);
        return bytes <= length ? bytes : 0;
    }
    if (length < 2) return 0;
    const size_t bytes = size_t(ReadBe16(record)) + 2;
    return bytes <= length ? bytes : 0;
}

int CompareCatalogKeys(HFSFlavor flavor, const uint8_t* a, const uint8_t* b) {
    if (flavor == HFSFlavor::Hfs) {
        if (int o = Order(ReadBe32(a + 2), ReadBe32(b + 2))) return o;
        // The name length is capped by what the key length leaves after the 6 bytes before the
        // name, so a name cannot run past its own key. A key length under 6 compares as an empty
        // name.
        const size_t la = std::min<size_t>(a[6], a[0] >= 6 ? a[0] - 6u : 0u);
        const size_t lb = std::min<size_t>(b[6], b[0] >= 6 ? b[0] - 6u : 0u);
        return CompareHFSNames({reinterpret_cast<const char*>(a + 7), la}, {reinterpret_cast<const char*>(b + 7), lb});
    }
    if (int o = Order(ReadBe32(a + 2), ReadBe32(b + 2))) return o;
    const size_t ka = ReadBe16(a), kb = ReadBe16(b);
    // The same cap in 16-bit units: a key length of 16 leaves room for 5 units, whatever the name
    // length says.
    const size_t ua = std::min<size_t>(ReadBe16(a + 6), ka >= 6 ? (ka - 6) / 2 : 0);
    const size_t ub = std::min<size_t>(ReadBe16(b + 6), kb >= 6 ? (kb - 6) / 2 : 0);
    return CompareHFSPlusNames(UnitsAt(a + 8, ua), UnitsAt(b + 8, ub));
}

int CompareExtentKeys(HFSFlavor flavor, const uint8_t* a, const uint8_t* b) {
    if (flavor == HFSFlavor::Hfs) {
        if (int o = Order(ReadBe32(a + 2), ReadBe32(b + 2))) return o;
        // The fork type is stored before the file id but ranks after it, so the keys cannot be
        // compared as plain bytes.
        if (int o = Order(a[1], b[1])) return o;
        return Order(ReadBe16(a + 6), ReadBe16(b + 6));
    }
    if (int o = Order(ReadBe32(a + 4), ReadBe32(b + 4))) return o;
    if (int o = Order(a[2], b[2])) return o;
    return Order(ReadBe32(a + 8), ReadBe32(b + 8));
}

HFSBTreeBuilder::HFSBTreeBuilder(HFSFlavor flavor, HFSTreeKind tree, uint32_t nodeSize, CorvinRAWFile* file)
    : flavor_(flavor), tree_(tree), nodeSize_(nodeSize), file_(file) {}

// Zeroing the whole node also sets both links to 0, which stands for no neighbour.
void HFSBTreeBuilder::StartNode(NodeBuffer& node, int8_t kind, uint8_t height) const {
    node.bytes.assign(nodeSize_, 0);
    node.bytes[kBTKind] = static_cast<uint8_t>(kind);
    node.bytes[kBTHeight] = height;
    node.records = 0;
    node.freeOffset = kBTNodeDescriptorSize;
}

// An empty 512-byte node takes a record of up to 494 bytes: 14 for the descriptor and 4 for two
// offsets are gone.
bool HFSBTreeBuilder::Fits(const NodeBuffer& node, size_t length) const {
    // The offset table grows by one entry and always keeps the free offset.
    return size_t(node.freeOffset) + length + 2 * (size_t(node.records) + 2) <= nodeSize_;
}

// Requires Fits. The offset table grows down from the node's end: a first record of 100 bytes in a
// 512-byte node puts 14 at byte 510 and the new free offset, 114, at byte 508.
void HFSBTreeBuilder::Put(NodeBuffer& node, const uint8_t* record, size_t length) const {
    std::memcpy(node.bytes.data() + node.freeOffset, record, length);
    PutBe16(node.bytes.data() + nodeSize_ - 2 * (size_t(node.records) + 1), node.freeOffset);
    node.records++;
    node.freeOffset = static_cast<uint16_t>(node.freeOffset + length);
    PutBe16(node.bytes.data() + nodeSize_ - 2 * (size_t(node.records) + 1), node.freeOffset);
    PutBe16(node.bytes.data() + kBTRecordCount, node.records);
}

bool HFSBTreeBuilder::WriteNode(uint32_t index, const NodeBuffer& node) { return WriteNode(index, node.bytes); }

bool HFSBTreeBuilder::WriteNode(uint32_t index, const std::vector<uint8_t>& bytes) {
    const uint64_t at = uint64_t(index) * nodeSize_;
    // The 64-bit position goes to the seek as low and high halves.
    if (RawFileSeek(file_, static_cast<uint32_t>(at), static_cast<int32_t>(at >> 32), 0) != 0) return false;
    return RawFileWrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

int HFSBTreeBuilder::Compare(const uint8_t* a, const uint8_t* b) const {
    return tree_ == HFSTreeKind::Catalog ? CompareCatalogKeys(flavor_, a, b) : CompareExtentKeys(flavor_, a, b);
}

std::vector<uint8_t> HFSBTreeBuilder::IndexKey(const uint8_t* record) const {
    const size_t keyBytes = StoredKeyBytes(flavor_, record, nodeSize_);
    if (flavor_ == HFSFlavor::Hfs && tree_ == HFSTreeKind::Catalog) {
        // HFS catalog index keys always take the longest key's room.
        std::vector<uint8_t> key(kHFSCatalogIndexKeyBytes, 0);
        std::memcpy(key.data(), record, std::min(keyBytes, key.size()));
        // The length byte must state the padded length, not that of the copied key; the name
        // length inside still tells where the name ends.
        key[0] = static_cast<uint8_t>(kHFSCatalogMaxKey);
        return key;
    }
    return std::vector<uint8_t>(record, record + keyBytes);
}

int HFSBTreeBuilder::Append(const uint8_t* record, size_t length) {
    const size_t keyBytes = StoredKeyBytes(flavor_, record, length);
    // Odd lengths are refused, which keeps every record offset in the node even.
    if (keyBytes == 0 || (length & 1)) return 1;
    // Equal keys are refused too, so duplicates never enter the tree.
    if (!lastKey_.empty() && Compare(lastKey_.data(), record) >= 0) return 1;
    // Node 0 is the header, so a leafIndex_ of 0 can mean that no leaf is open.
    if (leafIndex_ == 0 || !Fits(leaf_, length)) {
        // Tried on an empty node before the full leaf is closed, so an oversized record leaves the
        // builder as it was.
        NodeBuffer probe;
        StartNode(probe, kBTLeafNode, 1);
        if (!Fits(probe, length)) return 1;
        const uint32_t next = totalNodes_;
        if (leafIndex_ != 0) {
            PutBe32(leaf_.bytes.data() + kBTForwardLink, next);
            if (!WriteNode(leafIndex_, leaf_)) return 1;
        }
        StartNode(leaf_, kBTLeafNode, 1);
        // Must come before leafIndex_ changes, as it still names the previous leaf, or 0 for the
        // first.
        PutBe32(leaf_.bytes.data() + kBTBackwardLink, leafIndex_);
        if (firstLeaf_ == 0) firstLeaf_ = next;
        leafIndex_ = lastLeaf_ = next;
        totalNodes_++;
        level_.emplace_back(IndexKey(record), next);
    }
    Put(leaf_, record, length);
    leafRecords_++;
    lastKey_.assign(record, record + keyBytes);
    return 0;
}

// Each pass groups the nodes of one level under parents and makes the parents the next level. With
// 42-byte HFS catalog index records, a 512-byte node holds 11 children, so 100 leaves need 10
// index nodes and then one root, a depth of 3.
int HFSBTreeBuilder::BuildIndex() {
    uint8_t height = 1;
    while (level_.size() > 1) {
        ++height;
        std::vector<std::pair<std::vector<uint8_t>, uint32_t>> above;
        NodeBuffer node;
        uint32_t nodeIndex = 0;
        for (const auto& [key, child] : level_) {
            std::vector<uint8_t> record(key);
            record.resize(key.size() + kChildPointerBytes);
            PutBe32(record.data() + key.size(), child);
            if (nodeIndex == 0 || !Fits(node, record.size())) {
                const uint32_t next = totalNodes_++;
                if (nodeIndex != 0) {
                    PutBe32(node.bytes.data() + kBTForwardLink, next);
                    if (!WriteNode(nodeIndex, node)) return 1;
                }
                StartNode(node, kBTIndexNode, height);
                PutBe32(node.bytes.data() + kBTBackwardLink, nodeIndex);
                nodeIndex = next;
                // A parent is known by its first child's key, which becomes its own key one level
                // up.
                above.emplace_back(key, next);
            }
            Put(node, record.data(), record.size());
        }
        if (!WriteNode(nodeIndex, node)) return 1;
        level_ = std::move(above);
    }
    // A single leaf is its own root at depth 1; a tree without records has depth and root 0.
    depth_ = level_.empty() ? 0 : height;
    root_ = level_.empty() ? 0 : level_.front().second;
    return 0;
}

int HFSBTreeBuilder::WriteMapAndHeader(uint32_t nodeMultiple) {
    // What is left after the offset tables: four 2-byte offsets in the header node, two in a map
    // node. With 512-byte nodes that is 256 and 494 bytes.
    const size_t headerMapBytes = nodeSize_ - 8 - kBTHeaderMapStart;
    const size_t nodeMapBytes = nodeSize_ - 4 - kBTNodeDescriptorSize;
    const uint32_t multiple = std::max<uint32_t>(nodeMultiple, 1);
    // Map nodes count themselves: add them until every node, the free ones
    // that round the count up included, has its bit.
    uint32_t mapNodes = 0;
    uint64_t padded = 0;
    // With 512-byte nodes the header maps 2048 nodes. For 2100 nodes and a multiple of 8, 2104
    // bits do not fit; one map node adds 3952 bits and makes 2101 used, again rounded to 2104,
    // which leaves 3 free.
    for (;;) {
        const uint64_t used = uint64_t(totalNodes_) + mapNodes;
        padded = (used + multiple - 1) / multiple * multiple;
        if (uint64_t(headerMapBytes + mapNodes * nodeMapBytes) * 8 >= padded) break;
        ++mapNodes;
    }
    const uint32_t firstMap = totalNodes_;
    totalNodes_ += mapNodes;
    const uint32_t freeNodes = static_cast<uint32_t>(padded - totalNodes_);

    std::vector<uint8_t> bits((totalNodes_ + 7) / 8, 0);
    // The highest bit comes first: node 9 is 0x40 in byte 1. Free nodes get no bit here, and the
    // zeroed map records show them as free.
    for (uint32_t n = 0; n < totalNodes_; ++n) bits[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));

    // The header node holds the first part of the map, so the map nodes continue from there.
    size_t taken = std::min(bits.size(), headerMapBytes);
    for (uint32_t m = 0; m < mapNodes; ++m) {
        NodeBuffer node;
        StartNode(node, kBTMapNode, 0);
        const uint32_t index = firstMap + m;
        PutBe32(node.bytes.data() + kBTForwardLink, m + 1 < mapNodes ? index + 1 : 0);
        PutBe32(node.bytes.data() + kBTBackwardLink, m == 0 ? 0 : index - 1);
        std::vector<uint8_t> record(nodeMapBytes, 0);
        const size_t piece = std::min(nodeMapBytes, bits.size() - std::min(bits.size(), taken));
        if (piece) std::memcpy(record.data(), bits.data() + taken, piece);
        taken += piece;
        Put(node, record.data(), record.size());
        if (!WriteNode(index, node)) return 1;
    }
    // Free nodes are written out as zeros so that the file really has the length ByteSize reports.
    const std::vector<uint8_t> empty(nodeSize_, 0);
    for (uint32_t n = 0; n < freeNodes; ++n)
        if (!WriteNode(totalNodes_ + n, empty)) return 1;
    totalNodes_ += freeNodes;

    std::vector<uint8_t> header(nodeSize_, 0);
    uint8_t* n = header.data();
    PutBe32(n + kBTForwardLink, mapNodes ? firstMap : 0);
    n[kBTKind] = static_cast<uint8_t>(kBTHeaderNode);
    PutBe16(n + kBTRecordCount, 3);
    uint8_t* h = n + kBTNodeDescriptorSize;
    const bool catalog = tree_ == HFSTreeKind::Catalog, plus = flavor_ == HFSFlavor::HfsPlus;
    PutBe16(h + kBTHeaderDepth, depth_);
    PutBe32(h + kBTHeaderRoot, root_);
    PutBe32(h + kBTHeaderLeafRecords, leafRecords_);
    PutBe32(h + kBTHeaderFirstLeaf, firstLeaf_);
    PutBe32(h + kBTHeaderLastLeaf, lastLeaf_);
    PutBe16(h + kBTHeaderNodeSize, nodeSize_);
    PutBe16(h + kBTHeaderMaxKeyLength, plus ? (catalog ? kHFSPlusCatalogMaxKey : kHFSPlusExtentsMaxKey)
                                            : (catalog ? kHFSCatalogMaxKey : kHFSExtentsMaxKey));
    PutBe32(h + kBTHeaderTotalNodes, totalNodes_);
    PutBe32(h + kBTHeaderFreeNodes, freeNodes);
    if (plus) {
        // Case-folding names; big keys, and variable index keys in the catalog.
        h[kBTHeaderCompareType] = catalog ? 0xCF : 0;
        PutBe32(h + kBTHeaderAttributes, catalog ? 6 : 2);
    }
    std::memcpy(n + kBTHeaderMapStart, bits.data(), std::min(bits.size(), headerMapBytes));
    // Starts of the three records, then the free offset, stored backwards from the node's end: in
    // a 512-byte node, 14 is at byte 510 and 504 at byte 504.
    const uint16_t offsets[4] = {static_cast<uint16_t>(kBTNodeDescriptorSize),
                                 static_cast<uint16_t>(kBTNodeDescriptorSize + kHeaderRecordSize),
                                 static_cast<uint16_t>(kBTHeaderMapStart), static_cast<uint16_t>(nodeSize_ - 8)};
    for (int i = 0; i < 4; ++i) PutBe16(n + nodeSize_ - 2 * (i + 1), offsets[i]);
    return WriteNode(0, header) ? 0 : 1;
}

// The order matters: the index needs the complete list of leaves, the map needs the final node
// count, and the header needs the root and totals from both.
int HFSBTreeBuilder::Finish(uint32_t nodeMultiple) {
    if (leafIndex_ != 0 && !WriteNode(leafIndex_, leaf_)) return 1;
    if (int rc = BuildIndex()) return rc;
    return WriteMapAndHeader(nodeMultiple);
}

}  // namespace volumefs
