// Building the catalog and extents-overflow B-trees of an HFS or HFS+
// volume in a temporary file: leaf records arrive in key order and are only
// appended; the index levels, the allocation map and the header are written
// when the last record is in. Node 0 is the header, the leaves follow from
// node 1 in order, then the index levels from the bottom up, then any map
// nodes: every node is written once and only the current leaf is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CorvinRAWFile;

namespace volumefs {

enum class HFSFlavor { Hfs, HfsPlus };
enum class HFSTreeKind { Catalog, Extents };

// Node descriptor fields and kinds.
inline constexpr size_t kBTNodeDescriptorSize = 14;
inline constexpr size_t kBTForwardLink = 0;
inline constexpr size_t kBTBackwardLink = 4;
inline constexpr size_t kBTKind = 8;
inline constexpr size_t kBTHeight = 9;
inline constexpr size_t kBTRecordCount = 10;
inline constexpr int8_t kBTLeafNode = -1;
inline constexpr int8_t kBTIndexNode = 0;
inline constexpr int8_t kBTHeaderNode = 1;
inline constexpr int8_t kBTMapNode = 2;

// Header record fields (from the start of the record, byte 14 of node 0).
inline constexpr size_t kBTHeaderDepth = 0;
inline constexpr size_t kBTHeaderRoot = 2;
inline constexpr size_t kBTHeaderLeafRecords = 6;
inline constexpr size_t kBTHeaderFirstLeaf = 10;
inline constexpr size_t kBTHeaderLastLeaf = 14;
inline constexpr size_t kBTHeaderNodeSize = 18;
inline constexpr size_t kBTHeaderMaxKeyLength = 20;
inline constexpr size_t kBTHeaderTotalNodes = 22;
inline constexpr size_t kBTHeaderFreeNodes = 26;
inline constexpr size_t kBTHeaderClumpSize = 32;
inline constexpr size_t kBTHeaderCompareType = 37;
inline constexpr size_t kBTHeaderAttributes = 38;
// The map record of the header node runs from here to node size - 8; map
// nodes hold theirs from byte 14 to node size - 4.
inline constexpr size_t kBTHeaderMapStart = 248;
inline constexpr size_t kBTHeaderUserDataStart = 120;

// Key lengths as the header states them, and the fixed key length of HFS
// catalog index records.
inline constexpr uint16_t kHFSCatalogMaxKey = 37;
inline constexpr uint16_t kHFSExtentsMaxKey = 7;
inline constexpr uint16_t kHFSPlusCatalogMaxKey = 516;
inline constexpr uint16_t kHFSPlusExtentsMaxKey = 10;
// HFS nodes are always 512 bytes.
inline constexpr uint32_t kHFSNodeSize = 512;

// Bytes of a record's key as stored (length field included, HFS keys padded
// to an even length); 0 when the record is too short to say.
size_t StoredKeyBytes(HFSFlavor flavor, const uint8_t* record, size_t length);

// Key order of each tree: catalog keys by parent id, then name by the
// format's own comparison; extent keys by file id, fork type, first block.
// Both keys must be whole (StoredKeyBytes fits their records).
int CompareCatalogKeys(HFSFlavor flavor, const uint8_t* a, const uint8_t* b);
int CompareExtentKeys(HFSFlavor flavor, const uint8_t* a, const uint8_t* b);

class HFSBTreeBuilder {
public:
    // The file is open for writing and empty.
    HFSBTreeBuilder(HFSFlavor flavor, HFSTreeKind tree, uint32_t nodeSize, CorvinRAWFile* file);

    // Appends one leaf record (key and data as stored). 1 when the record
    // does not fit an empty node, its key does not follow the last one
    // strictly, or the file cannot be written.
    int Append(const uint8_t* record, size_t length);

    // Writes the last leaf, the index levels, the map and the header; 0 or 1.
    // The node count is rounded up to a multiple of nodeMultiple with free
    // nodes, so the tree fills the space it is copied into.
    int Finish(uint32_t nodeMultiple = 1);

    uint32_t TotalNodes() const { return totalNodes_; }
    uint64_t ByteSize() const { return uint64_t(totalNodes_) * nodeSize_; }
    uint32_t LeafRecords() const { return leafRecords_; }

private:
    struct NodeBuffer {
        std::vector<uint8_t> bytes;
        uint16_t records = 0;
        uint16_t freeOffset = 0;
    };
    void StartNode(NodeBuffer& node, int8_t kind, uint8_t height) const;
    bool Fits(const NodeBuffer& node, size_t length) const;
    void Put(NodeBuffer& node, const uint8_t* record, size_t length) const;
    bool WriteNode(uint32_t index, const NodeBuffer& node);
    bool WriteNode(uint32_t index, const std::vector<uint8_t>& bytes);
    int Compare(const uint8_t* a, const uint8_t* b) const;
    std::vector<uint8_t> IndexKey(const uint8_t* record) const;
    int BuildIndex();
    int WriteMapAndHeader(uint32_t nodeMultiple);

    HFSFlavor flavor_;
    HFSTreeKind tree_;
    uint32_t nodeSize_;
    CorvinRAWFile* file_;
    NodeBuffer leaf_;
    uint32_t leafIndex_ = 0;  // node number of leaf_, 0 before the first record
    uint32_t leafRecords_ = 0;
    uint32_t totalNodes_ = 1;
    uint32_t depth_ = 0;
    uint32_t root_ = 0;
    uint32_t firstLeaf_ = 0;
    uint32_t lastLeaf_ = 0;
    std::vector<uint8_t> lastKey_;
    // The first key of every node of the level being built, with its number.
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> level_;
};

}  // namespace volumefs
