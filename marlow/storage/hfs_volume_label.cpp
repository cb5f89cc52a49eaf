#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/volume_labels.h"

namespace {
// The volume header of HFS+ and HFSX, at byte 1024, big-endian.
constexpr int64_t kHeaderOffset = 1024;
constexpr size_t kHeaderSize = 512;
constexpr size_t kBlockSize = 40;
constexpr size_t kCatalogExtents = 272 + 16;  // the catalog fork's eight extents
constexpr int kExtents = 8;
// B-tree nodes: the descriptor, then in node 0 the header record.
constexpr size_t kNodeKind = 8;
constexpr size_t kNodeRecords = 10;
constexpr size_t kDescriptorSize = 14;
constexpr size_t kFirstLeaf = 14 + 10;
constexpr size_t kNodeSizeField = 14 + 18;
constexpr uint8_t kLeafNode = 0xFF;
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 0x8000;
// Catalog keys and the root folder's record.
constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint16_t kFolderRecord = 1;
constexpr size_t kFolderId = 8;
constexpr size_t kMaxNameUnits = 255;

// The byte on the volume of `offset` in the catalog, through the header's
// extents; false past them (a catalog whose first leaf is in the overflow
// file is left unnamed).
bool CatalogByte(const uint8_t* header, uint64_t offset, uint64_t& at) {
    const uint64_t blockSize = Be32(header + kBlockSize);
    if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0) return false;
    for (int i = 0; i < kExtents; ++i) {
        const uint8_t* e = header + kCatalogExtents + 8 * i;
        const uint64_t length = uint64_t{Be32(e + 4)} * blockSize;
        if (offset < length) {
            at = uint64_t{Be32(e)} * blockSize + offset;
            return true;
        }
        offset -= length;
    }
    return false;
}

bool ReadCatalog(TPartition& partition, const uint8_t* header, uint64_t offset, uint8_t* out, uint32_t count) {
    uint64_t at = 0, last = 0;
    // A node split across two extents is left unread.
    if (!CatalogByte(header, offset, at) || !CatalogByte(header, offset + count - 1, last) || last - at != count - 1)
        return false;
    return at <= INT64_MAX && partition.ReadAt(out, count, static_cast<int64_t>(at));
}

// The name of the root folder's record in a leaf node: the key whose parent
// is the root's parent, with a folder record of the root's ID after it.
std::u16string RootName(const std::vector<uint8_t>& node) {
    const size_t size = node.size();
    const size_t records = Be16(node.data() + kNodeRecords);
    if (records > (size - kDescriptorSize) / 2) return {};
    for (size_t r = 0; r < records; ++r) {
        const size_t start = Be16(node.data() + size - 2 * (r + 1));
        if (start < kDescriptorSize || start + 8 > size) continue;
        const uint8_t* key = node.data() + start;
        const size_t keyLength = Be16(key);
        const size_t units = Be16(key + 6);
        if (Be32(key + 2) != kRootParentId || units > kMaxNameUnits || 6 + 2 * units > keyLength) continue;
        size_t data = start + 2 + keyLength;
        data += data & 1;
        if (data > size || size - data < kFolderId + 4) continue;
        if (Be16(node.data() + data) != kFolderRecord || Be32(node.data() + data + kFolderId) != kRootFolderId)
            continue;
        std::u16string name;
        for (size_t i = 0; i < units; ++i) name.push_back(static_cast<char16_t>(Be16(key + 8 + 2 * i)));
        return name;
    }
    return {};
}

}  // namespace

// The label without mounting: the root folder's name in the catalog, which
// sorts first (its parent ID is the lowest) and so lies in the first leaf.
std::u16string HfsPlusReadVolumeLabel(TPartition& partition) {
    uint8_t header[kHeaderSize];
    if (!partition.ReadAt(header, kHeaderSize, kHeaderOffset)) return {};
    if (header[0] != 'H' || (header[1] != '+' && header[1] != 'X')) return {};
    uint8_t head[kMinNodeSize];
    if (!ReadCatalog(partition, header, 0, head, kMinNodeSize)) return {};
    const uint32_t nodeSize = Be16(head + kNodeSizeField);
    const uint32_t firstLeaf = Be32(head + kFirstLeaf);
    if (nodeSize < kMinNodeSize || nodeSize > kMaxNodeSize || (nodeSize & (nodeSize - 1)) != 0 || firstLeaf == 0)
        return {};
    std::vector<uint8_t> node(nodeSize);
    if (!ReadCatalog(partition, header, uint64_t{firstLeaf} * nodeSize, node.data(), nodeSize)) return {};
    if (node[kNodeKind] != kLeafNode) return {};
    return RootName(node);
}
