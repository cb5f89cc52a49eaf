#include <algorithm>
#include <vector>

#include "marlow/storage/hfs_layout.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/volume_labels.h"
#include "platform/mac_roman.h"

namespace {
using namespace hfs;

// The byte on the volume of `offset` in the catalog, through the header's
// extents; false past them (a catalog whose first leaf is in the overflow
// file is left unnamed).
bool CatalogByte(const uint8_t* header, uint64_t offset, uint64_t& at) {
    const uint64_t blockSize = Be32(header + kVhBlockSize);
    if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0) return false;
    for (int i = 0; i < kPlusExtentsPerRecord; ++i) {
        const uint8_t* e = header + kVhCatalogFork + kForkExtents + 8 * i;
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
    const size_t records = Be16(node.data() + kNdRecords);
    if (records > (size - kNodeDescriptorSize) / 2) return {};
    for (size_t r = 0; r < records; ++r) {
        const size_t start = Be16(node.data() + size - 2 * (r + 1));
        if (start < kNodeDescriptorSize || start + 8 > size) continue;
        const uint8_t* key = node.data() + start;
        const size_t keyLength = Be16(key);
        const size_t units = Be16(key + kPlusKeyNameLength);
        if (Be32(key + kPlusKeyParent) != kRootParentId || units > kMaxPlusName || kPlusKeyName - 2 + 2 * units > keyLength) continue;
        size_t data = start + 2 + keyLength;
        data += data & 1;
        if (data > size || size - data < kPlusRecId + 4) continue;
        if (Be16(node.data() + data) != kPlusFolder || Be32(node.data() + data + kPlusRecId) != kRootFolderId)
            continue;
        std::u16string name;
        for (size_t i = 0; i < units; ++i) name.push_back(static_cast<char16_t>(Be16(key + kPlusKeyName + 2 * i)));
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
    if (Be16(header) != kSigPlus && Be16(header) != kSigX) return {};
    uint8_t head[kMinNodeSize];
    if (!ReadCatalog(partition, header, 0, head, kMinNodeSize)) return {};
    const uint32_t nodeSize = Be16(head + kHdrNodeSize);
    const uint32_t firstLeaf = Be32(head + kHdrFirstLeaf);
    if (nodeSize < kMinNodeSize || nodeSize > kMaxNodeSize || (nodeSize & (nodeSize - 1)) != 0 || firstLeaf == 0)
        return {};
    std::vector<uint8_t> node(nodeSize);
    if (!ReadCatalog(partition, header, uint64_t{firstLeaf} * nodeSize, node.data(), nodeSize)) return {};
    if (node[kNdKind] != kKindLeaf) return {};
    return RootName(node);
}

// The master directory block names the volume itself, in at most 27 Mac Roman
// bytes; a longer length byte is damage, and the name is cut at the bound.
std::u16string HfsReadVolumeLabel(TPartition& partition) {
    uint8_t mdb[kHeaderSize];
    if (!partition.ReadAt(mdb, kHeaderSize, kHeaderOffset) || Be16(mdb) != kSigHfs) return {};
    const uint32_t length = std::min<uint32_t>(mdb[kMdbVolumeName], kMaxHfsVolumeName);
    std::u16string name;
    // Every Mac Roman character lies in the Basic Multilingual Plane.
    for (uint32_t i = 0; i < length; ++i)
        name.push_back(static_cast<char16_t>(platform::MacRomanToUnicode(mdb[kMdbVolumeName + 1 + i])));
    return name;
}
