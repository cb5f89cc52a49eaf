/*
 * Reads the catalog and extents B-trees of HFS and HFS+ volumes into plain lists of entries and
 * overflow records. ReadHeader comes first, since it sets the node size and node count that
 * ReadNode relies on. The catalog walk descends from the root through index nodes, while the
 * extents walk follows the chain of leaves; both cut a node into records with NodeRecords and
 * measure keys with KeyBytes. Node numbers, offsets and lengths come from the volume, so they are
 * checked before use, and node damage is noted in Damage while the records gathered so far are
 * kept.
 */
#include "marlow/fs/hfs/hfs_btree.h"

#include <algorithm>

#include "marlow/storage/hfs_layout.h"
#include "platform/mac_roman.h"

namespace hfs {

namespace {

// Private folders of HFS+ begin with up to this many NUL units.
constexpr size_t kMaxLeadingNuls = 4;

// A power of two has a single bit set, so size & (size - 1) is 0: 4096 & 4095 is 0, but 5000 &
// 4999 is not.
bool NodeSizeAcceptable(uint32_t size) {
    return size >= kMinNodeSize && size <= kMaxNodeSize && (size & (size - 1)) == 0;
}

}  // namespace

// The spans point into `node` and hold only until that buffer is filled again.
std::vector<std::span<const uint8_t>> NodeRecords(std::span<const uint8_t> node) {
    std::vector<std::span<const uint8_t>> out;
    if (node.size() < kNodeDescriptorSize + 2) return out;
    // The count comes from the node itself, so it is capped at the number of two-byte table
    // entries that could fit behind the descriptor.
    const size_t count = std::min<size_t>(Be16(node.data() + kNdRecords), (node.size() - kNodeDescriptorSize) / 2);
    // Offsets rise from record to record and stay below the offset table; the
    // first one that does not ends the records, whatever the count says.
    // The entry after the last record holds where free space starts.
    std::vector<size_t> offsets;
    for (size_t i = 0; i <= count && 2 * (i + 1) <= node.size(); ++i) {
        // The table grows backwards from the end of the node: in 512 bytes, record 0 has its
        // offset at 510, record 1 at 508, and with two records the start of free space is at 506.
        const size_t offset = Be16(node.data() + node.size() - 2 * (i + 1));
        if (offset < kNodeDescriptorSize || offset > node.size() - 2 * (i + 1) ||
            (!offsets.empty() && offset <= offsets.back()))
            break;
        offsets.push_back(offset);
    }
    for (size_t i = 0; i < offsets.size() && i < count; ++i) {
        // If the table broke off early, the last good record has no successor to end it and runs
        // up to the table. With two good offsets in 512 bytes that is 512 - 6 = 506.
        const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : node.size() - 2 * (offsets.size() + 1);
        if (end > offsets[i]) out.push_back(node.subspan(offsets[i], end - offsets[i]));
    }
    return out;
}

// The caller must have checked that a full record of pairs lies at `p`. HFS+ pairs are two 32-bit
// numbers, HFS pairs two 16-bit ones. Pairs with no blocks are dropped, wherever they stand.
std::vector<ExtentPair> ReadExtentPairs(const uint8_t* p, bool plus) {
    std::vector<ExtentPair> out;
    const int n = plus ? kPlusExtentsPerRecord : kHfsExtentsPerRecord;
    for (int i = 0; i < n; ++i) {
        ExtentPair e;
        if (plus) {
            e.StartBlock = Be32(p + 8 * i);
            e.BlockCount = Be32(p + 8 * i + 4);
        } else {
            e.StartBlock = Be16(p + 4 * i);
            e.BlockCount = Be16(p + 4 * i + 2);
        }
        if (e.BlockCount != 0) out.push_back(e);
    }
    return out;
}

THFSReader::THFSReader(ForkBytes read, bool plus, uint32_t nodeSize)
    : NodeSize(nodeSize), Plus(plus), read_(std::move(read)) {}

void THFSReader::Note(const char* what, uint32_t node) {
    Damage.push_back(std::string(what) + " (node " + std::to_string(node) + ")");
}

bool THFSReader::ReadHeader(uint32_t& root, uint32_t& firstLeaf) {
    // The node size is not known yet, so only the smallest node is read; the header fields lie
    // within it.
    std::vector<uint8_t> head(kMinNodeSize);
    if (!read_(0, head.data(), kMinNodeSize)) {
        Damage.push_back("the header node cannot be read");
        return false;
    }
    const uint32_t declared = Be16(head.data() + kHdrNodeSize);
    // HFS nodes are always 512 bytes; HFS+ takes the header's size.
    if (Plus && NodeSizeAcceptable(declared) && declared > kMinNodeSize) NodeSize = declared;
    root = Be32(head.data() + kHdrRoot);
    firstLeaf = Be32(head.data() + kHdrFirstLeaf);
    totalNodes_ = Be32(head.data() + kHdrTotalNodes);
    return true;
}

bool THFSReader::ReadNode(uint32_t number, std::vector<uint8_t>& node) {
    // Node 0 is the header node, so as a child or leaf number it can only be damage.
    if (number == 0 || number >= totalNodes_) {
        Note("a node number past the tree", number);
        return false;
    }
    node.assign(NodeSize, 0);
    // The product is taken in 64 bits: node 1048576 of 4096 bytes starts at 4 GB, which 32 bits
    // cannot hold.
    if (!read_(uint64_t{number} * NodeSize, node.data(), NodeSize)) {
        Note("a node cannot be read", number);
        return false;
    }
    ++NodesRead;
    return true;
}

// The size of the key with its length field, which is also where the record's data starts. 0 means
// that the record is too short for the key it claims, so callers must test for it before reading
// on.
size_t THFSReader::KeyBytes(std::span<const uint8_t> record) const {
    size_t bytes = 0;
    if (Plus) {
        if (record.size() < 2) return 0;
        bytes = 2 + size_t{Be16(record.data())};
    } else {
        if (record.empty()) return 0;
        // HFS pads keys to an even length.
        bytes = (1 + size_t{record[0]} + 1) & ~size_t{1};
    }
    return bytes <= record.size() ? bytes : 0;
}

THFSPlusCatalogReader::THFSPlusCatalogReader(ForkBytes read, bool deletedMode)
    : THFSPlusCatalogReader(std::move(read), deletedMode, true, 4096) {}

THFSPlusCatalogReader::THFSPlusCatalogReader(ForkBytes read, bool deletedMode, bool plus, uint32_t nodeSize)
    : THFSReader(std::move(read), plus, nodeSize), deletedMode_(deletedMode) {}

// Depth first with its own stack. A node that is unreadable or of an unknown kind costs only its
// own branch, so true means that the header was read, not that the tree was whole; Damage tells
// the difference.
bool THFSPlusCatalogReader::Walk() {
    uint32_t root = 0, firstLeaf = 0;
    if (!ReadHeader(root, firstLeaf)) return false;
    if (root == 0) return true;  // an empty catalog
    struct Step {
        uint32_t node;
        int depth;
    };
    std::vector<Step> pending{{root, 0}};
    // Nodes are marked when they are pushed, so a child named by two index records is read once
    // and a cycle cannot keep the walk going.
    std::unordered_set<uint32_t> visited{root};
    std::vector<uint8_t> node;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (!ReadNode(step.node, node)) continue;
        const uint8_t kind = node[kNdKind];
        if (kind == kKindLeaf) {
            ParseLeaf(node, step.node);
            continue;
        }
        if (kind != kKindIndex) {
            Note("a catalog node of an unknown kind", step.node);
            continue;
        }
        if (step.depth + 1 >= kMaxIndexDepth) {
            Note("an index chain deeper than the cap", step.node);
            continue;
        }
        // These spans lie in `node`, which the next ReadNode overwrites, so the child numbers are
        // copied out within this pass.
        const auto records = NodeRecords(node);
        // Pushed in reverse, so children are visited in key order.
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            const size_t key = KeyBytes(*it);
            // An index record is a key followed by the four-byte number of the child node.
            if (key == 0 || key + 4 > it->size()) continue;
            const uint32_t child = Be32(it->data() + key);
            if (visited.insert(child).second) pending.push_back({child, step.depth + 1});
        }
    }
    return true;
}

void THFSPlusCatalogReader::ParseLeaf(std::span<const uint8_t> node, uint32_t) {
    for (const auto record : NodeRecords(node)) {
        CatalogEntry entry;
        // Each record gets a fresh entry, and those that ParseRecord refuses are left out without
        // a note.
        if (ParseRecord(record, entry)) Entries.push_back(std::move(entry));
    }
}

bool THFSPlusCatalogReader::ParseRecord(std::span<const uint8_t> record, CatalogEntry& entry) {
    const size_t key = KeyBytes(record);
    if (key < kPlusKeyName) return false;
    const uint8_t* k = record.data();
    const size_t nameLength = Be16(k + kPlusKeyNameLength);
    // The name has to end inside the key: five units need 10 bytes after kPlusKeyName. Thread
    // records have an empty name in their key and already drop out here.
    if (nameLength == 0 || nameLength > kMaxPlusName || kPlusKeyName + 2 * nameLength > key) return false;
    std::u16string name;
    for (size_t i = 0; i < nameLength; ++i) name.push_back(static_cast<char16_t>(Be16(k + kPlusKeyName + 2 * i)));
    if (name.front() == 0) {
        // The private folders of hard links and their kin.
        if (!deletedMode_) return false;
        // Turns the leading NULs into visible characters, so that "HFS+ Private Data" behind four
        // NULs gets four underscores in front.
        for (size_t i = 0; i < name.size() && i < kMaxLeadingNuls && name[i] == 0; ++i) name[i] = u'_';
    }
    const std::span<const uint8_t> data = record.subspan(key);
    if (data.size() < 2) return false;
    const uint16_t type = Be16(data.data());
    if (type != kPlusFolder && type != kPlusFile) return false;  // thread records
    // This check covers the fixed-offset reads below, for files up to the end of both forks.
    if (data.size() < (type == kPlusFile ? kPlusFileSize : kPlusFolderSize)) return false;
    const uint8_t* d = data.data();
    entry.ParentId = Be32(k + kPlusKeyParent);
    entry.Id = Be32(d + kPlusRecId);
    entry.Name = std::move(name);
    entry.Folder = type == kPlusFolder;
    entry.Created = Be32(d + kPlusRecCreate);
    entry.Modified = Be32(d + kPlusRecModify);
    entry.Accessed = Be32(d + kPlusRecAccess);
    if (!entry.Folder) {
        for (auto [fork, at] : {std::pair{&entry.Data, kPlusFileDataFork}, {&entry.Resource, kPlusFileResourceFork}}) {
            fork->LogicalSize = Be64(d + at + kForkLogicalSize);
            // The catalog holds only the first extents of a fork; further ones are in the extents
            // tree.
            fork->Extents = ReadExtentPairs(d + at + kForkExtents, true);
        }
    }
    return true;
}

THFSCatalogReader::THFSCatalogReader(ForkBytes read, bool deletedMode)
    : THFSPlusCatalogReader(std::move(read), deletedMode, false, kMinNodeSize) {}

bool THFSCatalogReader::ParseRecord(std::span<const uint8_t> record, CatalogEntry& entry) {
    const size_t key = KeyBytes(record);
    if (key < kHfsKeyName + 1) return false;
    const uint8_t* k = record.data();
    const size_t nameLength = k[kHfsKeyName];
    // Measured against the length byte and not against `key`, so that a padding byte is not taken
    // for part of the name.
    if (nameLength == 0 || nameLength > kMaxHfsName || kHfsKeyName + 1 + nameLength > 1 + size_t{k[0]}) return false;
    const std::span<const uint8_t> data = record.subspan(key);
    if (data.empty()) return false;
    const uint8_t type = data[0];
    if (type != kHfsFolder && type != kHfsFile) return false;  // thread records
    if (data.size() < (type == kHfsFile ? kHfsFileSize : kHfsFolderSize)) return false;
    const uint8_t* d = data.data();
    for (size_t i = 0; i < nameLength; ++i)
        entry.Name.push_back(static_cast<char16_t>(platform::MacRomanToUnicode(k[kHfsKeyName + 1 + i])));
    entry.ParentId = Be32(k + kHfsKeyParent);
    entry.Folder = type == kHfsFolder;
    if (entry.Folder) {
        // Folders and files keep their ids at different offsets in HFS, unlike in HFS+.
        entry.Id = Be32(d + kHfsFolderId);
        return true;
    }
    entry.Id = Be32(d + kHfsFileId);
    entry.Data.LogicalSize = Be32(d + kHfsFileDataSize);
    entry.Data.Extents = ReadExtentPairs(d + kHfsFileDataExtents, false);
    entry.Resource.LogicalSize = Be32(d + kHfsFileResourceSize);
    entry.Resource.Extents = ReadExtentPairs(d + kHfsFileResourceExtents, false);
    return true;
}

THFSExtentsReader::THFSExtentsReader(ForkBytes read) : THFSExtentsReader(std::move(read), false, kMinNodeSize) {}

THFSExtentsReader::THFSExtentsReader(ForkBytes read, bool plus, uint32_t nodeSize)
    : THFSReader(std::move(read), plus, nodeSize) {}

THFSPlusExtentsReader::THFSPlusExtentsReader(ForkBytes read) : THFSExtentsReader(std::move(read), true, 4096) {}

// All the records are wanted, so the leaf level is read from end to end through the forward links
// and no index node is needed. A first leaf of 0 is an empty tree and still succeeds.
bool THFSExtentsReader::Walk() {
    uint32_t root = 0, leaf = 0;
    if (!ReadHeader(root, leaf)) return false;
    std::unordered_set<uint32_t> visited;
    std::vector<uint8_t> node;
    // Each leaf once: a chain that loops ends where it comes back.
    while (leaf != 0 && visited.insert(leaf).second) {
        if (!ReadNode(leaf, node)) break;
        if (node[kNdKind] != kKindLeaf) {
            Note("the extents leaf chain reaches a node that is no leaf", leaf);
            break;
        }
        ParseLeaf(node, leaf);
        leaf = Be32(node.data() + kNdForward);
    }
    if (leaf != 0 && visited.count(leaf) != 0) Note("the extents leaf chain loops", leaf);
    return true;
}

void THFSExtentsReader::ParseLeaf(std::span<const uint8_t> node, uint32_t) {
    const uint32_t pairsBytes = Plus ? 8 * kPlusExtentsPerRecord : 4 * kHfsExtentsPerRecord;
    for (const auto record : NodeRecords(node)) {
        const size_t key = KeyBytes(record);
        const size_t wantKey = Plus ? kPlusExtRecord : kHfsExtRecord;
        // Keys in this tree have one fixed size, so any other size marks a record that cannot be
        // used. The pairs must fit whole behind the key, as ReadExtentPairs does no bounds check:
        // 64 bytes on HFS+, 12 on HFS.
        if (key != wantKey || record.size() < key + pairsBytes) continue;
        const uint8_t* k = record.data();
        OverflowRecord r;
        r.ForkType = k[Plus ? kPlusExtKeyFork : kHfsExtKeyFork];
        r.FileId = Be32(k + (Plus ? kPlusExtKeyFile : kHfsExtKeyFile));
        // The block within the fork where this record's extents take up, which is what puts
        // several records of one file in order.
        r.StartBlock = Plus ? Be32(k + kPlusExtKeyStart) : Be16(k + kHfsExtKeyStart);
        r.Extents = ReadExtentPairs(k + key, Plus);
        Records.push_back(std::move(r));
    }
}

}  // namespace hfs
