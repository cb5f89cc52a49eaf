/*
 * Loads an HFS or HFS+ volume found in an image into a tree of nodes, and afterwards reads, copies
 * and releases the forks of those nodes. An open step finds the volume and fills a Load with its
 * geometry and the forks of its two B-trees. Overflow extents are gathered before the catalog,
 * since the catalog's own fork may continue there, and the flat list of entries is then turned
 * into nodes by parent id. A file's extents are claimed from the control's memory manager and kept
 * in its node record, which later calls work from.
 */
#include "imagemodel/hfs_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "byteio/engine_error.h"
#include "common/file_name.h"
#include "containers/corvin_file.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/apple_partition_map.h"

namespace volumefs {

namespace {

constexpr uint64_t kVolumeBlock = kApmBlockSize;
constexpr size_t kBootBlockBytes = 1024;

// Reads exactly `count` bytes at an absolute image position; a short read counts as failure. The
// limits match the file calls, which take a 32-bit count and a signed 64-bit position split in two
// halves.
bool ReadImage(QuarnellControl* control, uint64_t byte, void* out, uint64_t count) {
    CorvinFile* file = control->imageFile;
    if (!file || count > UINT32_MAX || byte > uint64_t(INT64_MAX)) return false;
    const auto at = static_cast<int64_t>(byte);
    if (file->Seek(SeekLow(at), SeekHigh(at), 0) != 0) return false;
    return file->Read(out, static_cast<uint32_t>(count)) == count;
}

uint64_t ImageBytes(QuarnellControl* control) {
    CorvinFile* file = control->imageFile;
    if (!file || file->Seek(0, 0, 2) != 0) return 0;
    const uint64_t bytes = file->Tell();
    file->Seek(0, 0, 0);
    return bytes;
}

// Where the volume's allocation blocks lie and how many it has.
struct Geometry {
    bool plus = false;
    uint64_t allocByte = 0;
    uint32_t blockSize = 0;
    uint64_t blockCount = 0;
    uint64_t imageBytes = 0;
};

// One parsed catalog entry of a file or folder.
struct Entry {
    uint32_t parentId = 0;
    std::string name;
    bool privateData = false;
    uint32_t sector = 0;
    CatalogRecord record;
};

using OverflowKey = std::pair<uint8_t, uint32_t>;
// An overflow record: the file block it starts at and its extents.
using OverflowRecords = std::map<uint32_t, std::vector<HfsExtent>>;

// State of one load, filled in stages: geometry and tree forks, overflow extents, entries with
// their indexes, then the folders already loaded. `children` and `folders` hold positions in
// `entries` rather than pointers, because the vector moves its elements as it grows during the
// scan.
struct Load {
    QuarnellControl* control = nullptr;
    Geometry g;
    HfsFork catalogFork;
    HfsFork extentsFork;
    BTreeHeader catalogHeader;
    BTreeHeader extentsHeader;
    bool haveExtentsTree = false;
    std::map<OverflowKey, OverflowRecords> overflow;
    std::vector<Entry> entries;
    std::unordered_map<uint32_t, std::vector<size_t>> children;
    std::unordered_map<uint32_t, size_t> folders;
    std::unordered_set<uint32_t> loadedFolders;

    int ReadError() const { return g.plus ? kErrReadHfsPlus : kErrReadHfs; }
    int LoadError() const { return g.plus ? kErrLoadHfsPlus : kErrLoadHfs; }
};

uint32_t SectorOf(QuarnellControl* control, uint64_t byte) {
    const uint64_t sector = byte / control->sectorSize;
    return sector > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sector);
}

// Appends the extents to a fork, each checked against the volume's blocks
// and the image; stops at the first empty one, as the formats do.
bool AppendExtents(const Geometry& g, const std::vector<HfsExtent>& extents, HfsFork& fork, uint64_t& blocks) {
    // With 4096-byte blocks, extents {10, 3} and {20, 2} add pieces of 12288 and 8192 bytes, and
    // `blocks` grows by 5. Pieces added before a bad extent stay in the fork, so a caller that
    // goes on after false still has them.
    for (const HfsExtent& e : extents) {
        if (e.blockCount == 0) break;
        if (uint64_t{e.startBlock} + e.blockCount > g.blockCount) return false;
        const uint64_t byte = g.allocByte + uint64_t{e.startBlock} * g.blockSize;
        const uint64_t bytes = uint64_t{e.blockCount} * g.blockSize;
        if (byte > g.imageBytes || bytes > g.imageBytes - byte) return false;
        fork.pieces.push_back({byte, bytes, 0, 0, nullptr});
        blocks += e.blockCount;
    }
    return true;
}

// A fork from its record's extents and, for the blocks they leave out, the
// overflow records that continue it. `complete` is false when the extents
// found do not cover its length.
int MakeFork(const Load& load, uint32_t fileId, uint8_t forkType, uint64_t length,
             const std::vector<HfsExtent>& extents, HfsFork& fork, bool& complete) {
    fork = HfsFork{};
    fork.length = length;
    complete = true;
    // Rounded up: 10000 bytes in 4096-byte blocks need 3. If the record's own extents hold 2, the
    // loop below looks for the overflow record that starts at file block 2, and so on from
    // wherever the blocks gathered so far end.
    const uint64_t needed = (length + load.g.blockSize - 1) / load.g.blockSize;
    uint64_t blocks = 0;
    if (needed == 0) return kErrSuccess;
    if (!AppendExtents(load.g, extents, fork, blocks)) return kErrInvalidFileEntry;
    const auto found = load.overflow.find({forkType, fileId});
    for (uint32_t hops = 0; blocks < needed; ++hops) {
        if (found == load.overflow.end() || hops >= kHfsMaxOverflowRecords || blocks > UINT32_MAX) break;
        const auto next = found->second.find(static_cast<uint32_t>(blocks));
        if (next == found->second.end()) break;
        const uint64_t before = blocks;
        if (!AppendExtents(load.g, next->second, fork, blocks)) return kErrInvalidFileEntry;
        // A record whose first extent is empty adds nothing, and the same lookup would repeat
        // until the hop cap.
        if (blocks == before) break;
    }
    // The fork's length stays the catalog's even when this is false; ReadHfsFork then fails for a
    // range that no piece covers.
    complete = fork.CoveredBytes() >= length;
    return kErrSuccess;
}

// Reads node `number` of a tree whose fork and node size are given.
bool ReadNode(QuarnellControl* control, const HfsFork& fork, bool plus, uint32_t number, std::vector<uint8_t>& node) {
    const uint64_t at = uint64_t{number} * node.size();
    if (at >= fork.length || node.size() > fork.length - at) return false;
    return ReadHfsFork(control, fork, plus, at, node.size(), node.data()) == kErrSuccess;
}

// Walks the leaves of a tree from its first, calling `each` for every record;
// the walk ends at the last leaf, a zero link, a node already seen or the
// node cap. Node numbers outside the tree's fork and nodes that are not
// leaves are errors.
template <typename Each>
int WalkLeaves(Load& load, const HfsFork& fork, const BTreeHeader& header, const char* treeName, Each each) {
    QuarnellControl* control = load.control;
    std::vector<uint8_t> node(header.nodeSize);
    std::unordered_set<uint32_t> visited;
    const uint64_t nodesInFork = fork.length / header.nodeSize;
    uint32_t current = header.firstLeaf;
    // An empty tree has no first leaf and ends here as an error, which is why ReadCatalog looks at
    // leafRecords before it walks the extents tree.
    if (current == 0) return kErrReadImageFile;
    while (current != 0) {
        if (current >= nodesInFork || visited.size() >= kHfsMaxLeafNodes) return kErrReadImageFile;
        // A loop is reported but does not fail the walk: the records of the leaves before it have
        // been handed to `each` and are kept.
        if (!visited.insert(current).second) {
            control->loadDiagnostics.Add(kErrReadImageFile, 0, "\\",
                                         std::string(treeName) + " leaf chain loops back, the rest left out");
            break;
        }
        if (!ReadNode(control, fork, load.g.plus, current, node)) return kErrReadImageFile;
        NodeDescriptor d;
        ParseNodeDescriptor(node, d);
        if (d.kind != static_cast<int8_t>(BTreeNodeKind::Leaf)) return kErrReadImageFile;
        size_t skipped = 0;
        const auto records = NodeRecords(node, d.recordCount, &skipped);
        // Where the node lies, for the damage report.
        uint64_t nodeByte = 0;
        {
            // Steps through the pieces to turn an offset in the fork into an image byte. With
            // pieces of 8192 and 4096 bytes and 4096-byte nodes, node 2 is at offset 8192: the
            // first piece does not reach it, 0 is left after the subtraction, and the node starts
            // the second piece.
            uint64_t offset = uint64_t{current} * header.nodeSize;
            for (const HfsForkPiece& p : fork.pieces) {
                if (offset < p.bytes) {
                    nodeByte = p.imageByte + offset;
                    break;
                }
                offset -= p.bytes;
            }
        }
        const uint32_t sector = SectorOf(control, nodeByte);
        if (skipped)
            control->loadDiagnostics.Add(kErrReadImageFile, sector, "\\",
                                         std::string(treeName) + " record offsets outside their node, records left out");
        for (const auto& record : records) each(record, sector);
        if (current == header.lastLeaf) break;
        current = d.forwardLink;
    }
    return kErrSuccess;
}

// Indexes overflow extents by fork type and file id, then by the file block they continue from,
// which is how MakeFork and ReadCatalog look them up. For two records with the same key, emplace
// keeps the first. Records that do not parse are passed over without a report, and those past the
// cap are ignored.
int ReadOverflowTree(Load& load) {
    size_t records = 0;
    return WalkLeaves(load, load.extentsFork, load.extentsHeader, "extents tree",
                      [&](std::span<const uint8_t> bytes, uint32_t) {
                          ExtentsKey key;
                          std::vector<HfsExtent> extents;
                          const bool parsed = load.g.plus ? ParseHfsPlusExtentsRecord(bytes, key, extents)
                                                          : ParseHfsExtentsRecord(bytes, key, extents);
                          if (!parsed || ++records > kHfsMaxLeafNodes) return;
                          load.overflow[{key.forkType, key.fileId}].emplace(key.startBlock, std::move(extents));
                      });
}

// Turns leaf records into the flat `entries` list with its two indexes; no node is made yet.
// Children are filed under their parent id whether or not that parent exists, since the tree is
// built from the root down and an entry with no path to it is simply not reached.
int ScanCatalog(Load& load) {
    QuarnellControl* control = load.control;
    size_t bad = 0, tooMany = 0;
    uint32_t badSector = 0;
    const int rc = WalkLeaves(load, load.catalogFork, load.catalogHeader, "catalog",
                              [&](std::span<const uint8_t> bytes, uint32_t sector) {
        CatalogKey key;
        const bool keyed = load.g.plus ? ParseHfsPlusCatalogKey(bytes, key) : ParseHfsCatalogKey(bytes, key);
        Entry entry;
        const bool parsed = keyed && (load.g.plus ? ParseHfsPlusCatalogRecord(key.record, entry.record)
                                                  : ParseHfsCatalogRecord(key.record, entry.record));
        if (!parsed) {
            // An HFS key of length 0 is a record deleted in place.
            if (!(!load.g.plus && !bytes.empty() && bytes[0] == 0)) {
                ++bad;
                badSector = sector;
            }
            return;
        }
        const CatalogRecordType type = entry.record.type;
        // Other kinds of record, such as the format's thread records, stand for no file or folder
        // of their own, so they are skipped without counting as damage.
        if (type != CatalogRecordType::Folder && type != CatalogRecordType::File) return;
        if (load.entries.size() >= kHfsMaxCatalogEntries) {
            ++tooMany;
            return;
        }
        entry.parentId = key.parentId;
        entry.sector = sector;
        if (load.g.plus) {
            entry.privateData = type == CatalogRecordType::Folder && IsHfsPlusPrivateDataName(key.hfsPlusName);
            entry.name = entry.privateData ? std::string(kHfsPlusPrivateDataName) : HfsPlusNameToUtf8(key.hfsPlusName);
        } else {
            entry.name = HfsNameToUtf8(key.hfsName);
        }
        // Taken before the push below, so it is the position the entry will have. For a folder id
        // that appears twice, emplace keeps the first entry while `children` lists both; LoadChild
        // leaves out the one reached after that id has been loaded.
        const size_t index = load.entries.size();
        if (type == CatalogRecordType::Folder) load.folders.emplace(entry.record.id, index);
        load.children[entry.parentId].push_back(index);
        load.entries.push_back(std::move(entry));
    });
    if (bad)
        control->loadDiagnostics.Add(load.ReadError(), badSector, "\\",
                                     std::to_string(bad) + " damaged catalog records left out");
    if (tooMany)
        control->loadDiagnostics.Add(load.ReadError(), 0, "\\",
                                     std::to_string(tooMany) + " catalog entries past the loader's cap left out");
    return rc;
}

// Gives back only pieces that hold a run and then clears it, so calling this again, or on a fork
// claimed in part, releases nothing twice.
void ReleasePieces(QuarnellControl* control, HfsFork& fork) {
    for (HfsForkPiece& p : fork.pieces) {
        if (p.run) control->memMgr.ReleaseRange(p.run, p.firstSector, p.sectorCount);
        p.run = nullptr;
    }
}

// Works out the sectors of each piece and claims them, writing the sectors and the run into the
// piece itself. A record therefore has to be stored after its forks are claimed, not before.
int ClaimPieces(QuarnellControl* control, HfsFork& fork) {
    for (HfsForkPiece& p : fork.pieces) {
        if (!HfsPieceSectors(p.imageByte, p.bytes, control->sectorSize, &p.firstSector, &p.sectorCount))
            return kErrNoImageSpace;
        if (p.sectorCount == 0) continue;
        if (int rc = control->memMgr.ClaimRange(&p.run, p.firstSector, p.sectorCount, false)) {
            // The failed piece holds no claim, so its run is cleared before the rollback, which
            // must not try to release it.
            p.run = nullptr;
            ReleasePieces(control, fork);
            return rc;
        }
    }
    return kErrSuccess;
}

// A date of 0, or one that does not convert, leaves the default DateRecord. The flag passed on is
// set for HFS, whose format keeps local time where HFS+ keeps UTC.
DateRecord ToDate(uint32_t hfsDate, bool plus) {
    DateRecord date;
    uint8_t bytes[6];
    if (hfsDate != 0 && UnixTimeToDateBytes(HfsDateToUnixTime(hfsDate, !plus), bytes))
        date = DateRecord{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]};
    return date;
}

HfsNodeRecord RecordOf(const Load& load, const Entry& e) {
    HfsNodeRecord r;
    const CatalogRecord& c = e.record;
    r.plus = load.g.plus;
    r.privateData = e.privateData;
    r.catalogId = c.id;
    static_cast<HfsCatalogAttributes&>(r) = c;
    return r;
}

// Binds a node to its catalog entry; on failure nothing is claimed or
// counted and the node is as made.
int BindNode(Load& load, QuarnellNodeObject* node, const Entry& e, const std::string& path) {
    QuarnellControl* control = load.control;
    const CatalogRecord& c = e.record;
    HfsNodeRecord r = RecordOf(load, e);
    const bool file = c.type == CatalogRecordType::File;
    uint32_t sectors = 0;
    if (file) {
        if (c.dataFork.logicalSize >= kHfsForkSizeLimit || c.resourceFork.logicalSize >= kHfsForkSizeLimit)
            return kErrFileTooLarge;
        bool dataComplete = true, resourceComplete = true;
        if (int rc = MakeFork(load, c.id, kForkTypeData, c.dataFork.logicalSize, c.dataFork.extents, r.data, dataComplete))
            return rc;
        if (int rc = MakeFork(load, c.id, kForkTypeResource, c.resourceFork.logicalSize, c.resourceFork.extents,
                              r.resource, resourceComplete))
            return rc;
        if (!dataComplete || !resourceComplete)
            control->loadDiagnostics.Add(load.ReadError(), e.sector, path, "fork extents missing, file cut short");
        if (int rc = ClaimPieces(control, r.data)) return rc;
        if (int rc = ClaimPieces(control, r.resource)) {
            ReleasePieces(control, r.data);
            return rc;
        }
        // Rounded up: 5000 bytes in 2048-byte sectors count as 3. Only the data fork is counted
        // here; the resource fork's sectors are claimed but not added to the used total.
        const uint64_t count = (c.dataFork.logicalSize + control->sectorSize - 1) / control->sectorSize;
        sectors = static_cast<uint32_t>(count);
        int rc = control->AddUsedSectors(static_cast<int32_t>(sectors));
        if (rc == kErrSuccess) {
            // Comes after the claims because `r` now carries their runs, which ReleaseHfsData
            // later takes from the stored record.
            rc = SetHfsRecord(node, r);
            if (rc != kErrSuccess) control->AddUsedSectors(-static_cast<int32_t>(sectors));
        }
        if (rc != kErrSuccess) {
            ReleasePieces(control, r.data);
            ReleasePieces(control, r.resource);
            return rc;
        }
        node->size = c.dataFork.logicalSize;
        node->sectorCount = sectors;
        // The node points at the first run of its data fork, or of its resource fork when the data
        // fork has no pieces. A file with neither gets no run and sector 0.
        const HfsFork& first = r.data.pieces.empty() ? r.resource : r.data;
        node->dataRun = first.pieces.empty() ? nullptr : first.pieces[0].run;
        node->startSector = first.pieces.empty() ? 0 : first.pieces[0].firstSector;
        // Files never carry the hidden mark.
        node->isoFlags = 0;
    } else {
        if (int rc = SetHfsRecord(node, r)) return rc;
        // A folder claims no sectors: its record keeps the attributes with empty forks. The
        // Finder's invisible flag becomes the ISO hidden flag.
        node->isoFlags = kIsoDirectory | ((c.finderFlags & kFinderFlagInvisible) ? uint32_t{kIsoHidden} : 0u);
    }
    node->flags = (c.finderFlags & kFinderFlagNameLocked) ? uint32_t{kNodeLocked} : 0u;
    // An HFS name is no Joliet one (it is cut to 31 characters): the image's
    // Joliet names are kept where its Joliet tree is compared.
    node->date = ToDate(c.createDate, load.g.plus);
    node->hostPath.SetText("");
    node->reservedWord = 0;
    return kErrSuccess;
}

void LoadFolder(Load& load, QuarnellNodeTree* dir, uint32_t folderId, int depth);

void LoadChild(Load& load, QuarnellNodeTree* dir, const Entry& e, int depth) {
    QuarnellControl* control = load.control;
    LoadDiagnostics& damage = control->loadDiagnostics;
    const std::string path = ChildPath(dir, e.name);
    // Marks where this child's reports begin. If the child is not adopted, the reports from it and
    // from what lies below it are dropped in favour of a single one.
    const size_t damageMark = damage.Count();
    QuarnellNodeObject* child;
    int result;
    if (e.record.type == CatalogRecordType::Folder) {
        // Catches a folder that contains itself through some chain of parents, and a second entry
        // for an id already loaded. Without it a loop would be unrolled again and again down to
        // the depth limit.
        if (load.loadedFolders.count(e.record.id)) {
            damage.Add(kErrInvalidDirectory, e.sector, path, "folder loops back to one already loaded, left out");
            return;
        }
        if (depth >= kHfsMaxFolderDepth) {
            damage.Add(kErrInvalidDirectory, e.sector, path, "folder nested too deep, left out");
            return;
        }
        auto* sub = new QuarnellNodeTree(control, dir, nullptr);
        child = sub;
        result = BindNode(load, sub, e, path);
        if (result == kErrSuccess) {
            sub->StoreImageName(e.name.c_str());
            LoadFolder(load, sub, e.record.id, depth + 1);
        }
    } else {
        child = new QuarnellNodeFile(control, dir, nullptr);
        result = BindNode(load, child, e, path);
        if (result == kErrSuccess) child->StoreImageName(e.name.c_str());
    }
    const int adopted = dir->Adopt(child, result);
    if (adopted != kErrSuccess) {
        damage.Truncate(damageMark);
        damage.Add(adopted, e.sector, path, "entry could not be loaded, left out");
    }
}

void LoadFolder(Load& load, QuarnellNodeTree* dir, uint32_t folderId, int depth) {
    // Entered before the children are walked, so that a descendant with the same id is recognised
    // as a loop.
    load.loadedFolders.insert(folderId);
    const auto found = load.children.find(folderId);
    if (found == load.children.end()) return;
    // Taken from the list's end: children come in the reverse of their
    // catalog order.
    const std::vector<size_t>& kids = found->second;
    // A stopped open ends the walk; the open then leaves the whole tree.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        if (load.control->LoadedEntryStops()) return;
        LoadChild(load, dir, load.entries[*it], depth);
    }
}

// The label a loader leaves: at most what the label holds, cut on a
// character boundary.
void StoreLabel(QuarnellControl* control, const std::string& name) {
    std::string text = name;
    const size_t room = QuarnellControl::kVolumeLabelSize - 1;
    if (text.size() > room) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. If `room`
        // were 10 and a two-byte character lay at bytes 9 and 10, the cut would move from 10 to 9
        // and the whole character would go.
        size_t cut = room;
        while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    std::memset(control->volumeLabel, 0, sizeof control->volumeLabel);
    std::memcpy(control->volumeLabel, text.data(), text.size());
}

int BuildTree(Load& load, uint64_t volumeByte) {
    QuarnellControl* control = load.control;
    const auto rootAt = load.folders.find(kHfsRootFolderId);
    if (rootAt == load.folders.end()) return load.g.plus ? kErrNoHfsPlusRoot : kErrNoHfsRoot;
    const Entry& rootEntry = load.entries[rootAt->second];
    auto* root = new QuarnellNodeTree(control, nullptr, rootEntry.name.c_str());
    // Set before binding, so that a failure below leaves the root where ForgetAttempt finds and
    // deletes it.
    control->root = root;
    if (int rc = BindNode(load, root, rootEntry, "\\")) return rc;
    LoadFolder(load, root, kHfsRootFolderId, 0);

    // The boot blocks go back into a save that writes the volume again.
    _bufferPtr<char> boot(static_cast<int>(kBootBlockBytes));
    // Boot blocks that cannot be read leave an empty buffer and do not fail the load.
    if (ReadImage(control, volumeByte, boot.Data(), kBootBlockBytes)) control->hfsBootBlock = boot;
    else control->hfsBootBlock = _bufferPtr<char>(0);
    StoreLabel(control, rootEntry.name);
    control->appleVolumeName = rootEntry.name;
    // Named only after StoreLabel has run, so the root carries the label as cut, while
    // appleVolumeName keeps the full name.
    root->name.SetText(control->volumeLabel);
    return kErrSuccess;
}

// Reads a tree's header node; false when it is short or not a header.
bool ReadTreeHeader(Load& load, const HfsFork& fork, BTreeHeader& header) {
    // The tree's node size is not known until its header is parsed, so only the smallest size a
    // node can have is read.
    std::vector<uint8_t> node(kMinBTreeNodeSize);
    if (fork.length < node.size() ||
        ReadHfsFork(load.control, fork, load.g.plus, 0, node.size(), node.data()) != kErrSuccess)
        return false;
    return ParseBTreeHeader(node, load.g.plus, header);
}

// The trees, then the catalog's entries. Geometry and the trees' forks from
// the volume's own record are set.
int ReadCatalog(Load& load) {
    load.haveExtentsTree = ReadTreeHeader(load, load.extentsFork, load.extentsHeader);
    // Without the overflow extents the volume still reads: only the files
    // that go on there come out short, and each says so.
    if (load.haveExtentsTree && load.extentsHeader.leafRecords > 0 && ReadOverflowTree(load) != kErrSuccess)
        load.control->loadDiagnostics.Add(load.ReadError(), 0, "\\", "extents tree unreadable, overflow extents left out");
    // The catalog file itself may go on in overflow extents.
    const auto more = load.overflow.find({kForkTypeData, kHfsCatalogFileId});
    if (more != load.overflow.end()) {
        // The blocks covered so far also give the file block at which the next overflow record
        // starts, the same chain MakeFork follows for files.
        uint64_t blocks = load.catalogFork.CoveredBytes() / load.g.blockSize;
        for (uint32_t hops = 0; hops < kHfsMaxOverflowRecords && blocks <= UINT32_MAX; ++hops) {
            const auto next = more->second.find(static_cast<uint32_t>(blocks));
            if (next == more->second.end()) break;
            const uint64_t before = blocks;
            if (!AppendExtents(load.g, next->second, load.catalogFork, blocks) || blocks == before) break;
        }
    }
    // Shortened to what the pieces cover, so that WalkLeaves counts only nodes that can be read.
    // With 4096-byte nodes, a length of 40960 of which 32768 bytes are covered leaves nodes 0 to
    // 7, and a link to node 8 is an error before any read is tried.
    if (load.catalogFork.CoveredBytes() < load.catalogFork.length)
        load.catalogFork.length = load.catalogFork.CoveredBytes();
    if (!ReadTreeHeader(load, load.catalogFork, load.catalogHeader)) return load.LoadError();
    return ScanCatalog(load);
}

int LoadTrees(Load& load, uint64_t volumeByte) {
    if (int rc = ReadCatalog(load)) return rc;
    return BuildTree(load, volumeByte);
}

// The volume the partition map search finds, when it is of the kind wanted.
bool LocateVolume(QuarnellControl* control, HFSKind kind, uint64_t& volumeByte, std::vector<uint8_t>& header) {
    if (!control->imageFile) return false;
    const HFSVolumeLocation found = FindHFSVolume(CorvinFileReader(control->imageFile));
    // The start in blocks has to fit the 32-bit partitionStart that the loaders store.
    if (found.kind != kind || found.startByte / kVolumeBlock > UINT32_MAX) return false;
    volumeByte = found.startByte;
    header.assign(kHfsHeaderSize, 0);
    return ReadImage(control, volumeByte + kHfsSignatureOffset, header.data(), header.size());
}

// Fork of one of the volume's own files, from its record's extents only.
HfsFork SystemFork(const Geometry& g, const HfsForkInfo& info) {
    HfsFork fork;
    fork.length = info.logicalSize;
    uint64_t blocks = 0;
    if (!AppendExtents(g, info.extents, fork, blocks)) fork.pieces.clear();
    // A fork left without a single block is made empty, and ReadTreeHeader then turns it away by
    // its length. One covered in part keeps its length, since overflow extents may still continue
    // the catalog; they cannot be looked up here because their tree has not been read yet.
    if (fork.CoveredBytes() < fork.length && blocks == 0) fork.length = 0;
    return fork;
}

// BuildTree hangs the root on the control before its work is finished, so a failed load has to
// take it off again. Without a root this does nothing.
void ForgetAttempt(QuarnellControl* control) {
    if (control->root) {
        delete control->root;
        control->root = nullptr;
    }
}

}  // namespace

// Gives the sectors a byte range touches, the start rounded down and the end rounded up. With
// 2048-byte sectors, 2048 bytes at image byte 2560 run from sector 1 up to but not including
// sector 3, so the count is 2 although the length is that of one sector. The outputs are written
// only on success.
bool HfsPieceSectors(uint64_t imageByte, uint64_t bytes, uint32_t sectorSize, uint32_t* first, uint32_t* count) {
    const uint64_t start = imageByte / sectorSize;
    const uint64_t end = (imageByte + bytes + sectorSize - 1) / sectorSize;
    if (end > UINT32_MAX) return false;
    *first = static_cast<uint32_t>(start);
    *count = static_cast<uint32_t>(end - start);
    return true;
}

namespace {

// The geometry and the trees' forks a volume's own record names.
void SetUp(QuarnellControl* control, Load& load, bool plus, uint64_t allocByte, uint32_t blockSize,
           uint64_t blockCount, const HfsForkInfo& catalog, const HfsForkInfo& extents) {
    load.control = control;
    load.g = Geometry{plus, allocByte, blockSize, blockCount, ImageBytes(control)};
    load.catalogFork = SystemFork(load.g, catalog);
    load.extentsFork = SystemFork(load.g, extents);
}

// The HFS volume the map search finds, set up in `load`. False when there is
// none this loader reads.
bool OpenHfs(QuarnellControl* control, Load& load, uint64_t& volumeByte, std::vector<uint8_t>& header,
             MasterDirectoryBlock& mdb) {
    if (!LocateVolume(control, HFSKind::Hfs, volumeByte, header)) return false;
    if (!ParseMasterDirectoryBlock(header, mdb)) return false;
    // Allocation blocks are any multiple of 512 bytes.
    if (mdb.allocBlockSize == 0 || mdb.allocBlockSize % kVolumeBlock != 0) return false;
    // Allocation blocks begin firstAllocBlock units of 512 bytes after the volume's start: a value
    // of 16 puts block 0 at 8192 bytes into the volume.
    SetUp(control, load, false, volumeByte + uint64_t{mdb.firstAllocBlock} * kVolumeBlock, mdb.allocBlockSize,
          mdb.allocBlockCount, mdb.catalogFile, mdb.extentsFile);
    return true;
}

bool OpenHfsPlus(QuarnellControl* control, Load& load, uint64_t& volumeByte, std::vector<uint8_t>& header,
                 VolumeHeader& vh) {
    if (!LocateVolume(control, HFSKind::HfsPlus, volumeByte, header)) return false;
    // Case-sensitive volumes ("HX") are found but not loaded.
    if (!ParseVolumeHeader(header, vh) || vh.signature != kHfsPlusSignature) return false;
    if (!IsHfsBlockSize(vh.blockSize)) return false;
    // HFS+ counts its blocks from the start of the volume, so block 0 lies at `volumeByte` itself.
    SetUp(control, load, true, volumeByte, vh.blockSize, vh.totalBlocks, vh.catalogFile, vh.extentsFile);
    return true;
}

}  // namespace

int LoadHfsVolume(QuarnellControl* control) {
    uint64_t volumeByte = 0;
    std::vector<uint8_t> header;
    MasterDirectoryBlock mdb;
    Load load;
    if (!OpenHfs(control, load, volumeByte, header, mdb)) return kErrLoadHfs;
    HFSVolumeState& state = control->hfsVolume;
    state.partitionStart = static_cast<uint32_t>(volumeByte / kVolumeBlock);
    std::memcpy(state.masterDirectoryBlock, header.data(), kMdbSize);
    state.allocBlockSize = mdb.allocBlockSize;
    state.allocBlockMask = mdb.allocBlockSize - 1;
    state.allocSector = static_cast<uint32_t>(load.g.allocByte / kVolumeBlock);
    const int rc = LoadTrees(load, volumeByte);
    // Copied whether or not the trees loaded, since `load` ends with this call.
    state.catalogHeader = load.catalogHeader;
    state.extentsHeader = load.extentsHeader;
    if (rc != kErrSuccess) ForgetAttempt(control);
    return rc;
}

int LoadHfsPlusVolume(QuarnellControl* control) {
    uint64_t volumeByte = 0;
    std::vector<uint8_t> header;
    VolumeHeader vh;
    Load load;
    if (!OpenHfsPlus(control, load, volumeByte, header, vh)) return kErrLoadHfsPlus;
    HFSPlusVolumeState& state = control->hfsPlusVolume;
    state.partitionStart = static_cast<uint32_t>(volumeByte / kVolumeBlock);
    std::memcpy(state.volumeHeader, header.data(), kVhSize);
    state.blockSize = vh.blockSize;
    state.blockMask = vh.blockSize - 1;
    const int rc = LoadTrees(load, volumeByte);
    state.catalogHeader = load.catalogHeader;
    state.extentsHeader = load.extentsHeader;
    if (rc != kErrSuccess) ForgetAttempt(control);
    return rc;
}

// Reads the catalog alone, making no nodes and claiming no sectors, and counts the files whose
// record gives a resource fork length above 0. The count is 0 whenever an error is returned.
int CountHfsResourceForks(QuarnellControl* control, bool plus, uint64_t* count) {
    *count = 0;
    uint64_t volumeByte = 0;
    std::vector<uint8_t> header;
    Load load;
    MasterDirectoryBlock mdb;
    VolumeHeader vh;
    const bool opened = plus ? OpenHfsPlus(control, load, volumeByte, header, vh)
                             : OpenHfs(control, load, volumeByte, header, mdb);
    if (!opened) return plus ? kErrLoadHfsPlus : kErrLoadHfs;
    LoadDiagnostics& damage = control->loadDiagnostics;
    const size_t mark = damage.Count();
    int rc = ReadCatalog(load);
    // A record left out may be one with a resource fork.
    if (rc == kErrSuccess && damage.Count() != mark) rc = load.ReadError();
    // The reports served only as a sign of damage here: they are taken back, and the caller learns
    // of it through the returned code.
    damage.Truncate(mark);
    if (rc != kErrSuccess) return rc;
    for (const Entry& e : load.entries)
        if (e.record.type == CatalogRecordType::File && e.record.resourceFork.logicalSize > 0) ++*count;
    return kErrSuccess;
}

int ReadHfsFork(QuarnellControl* control, const HfsFork& fork, bool plus, uint64_t offset, uint64_t count,
                void* buffer) {
    const int failure = plus ? kErrReadHfsPlus : kErrReadHfs;
    if (offset > fork.length || count > fork.length - offset) return failure;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t pieceStart = 0;
    // With two pieces of 4096 bytes, 2000 bytes from offset 3000 come as 1096 from the end of the
    // first piece and 904 from the start of the second. `offset` moves on with each read, so it
    // equals the start of the next piece when the loop gets there.
    for (const HfsForkPiece& p : fork.pieces) {
        if (count == 0) break;
        const uint64_t pieceEnd = pieceStart + p.bytes;
        if (offset < pieceEnd) {
            const uint64_t take = std::min(count, pieceEnd - offset);
            if (!ReadImage(control, p.imageByte + (offset - pieceStart), out, take)) return failure;
            out += take;
            offset += take;
            count -= take;
        }
        pieceStart = pieceEnd;
    }
    // Bytes still wanted mean the pieces end before the fork's length does; the buffer then holds
    // only the first part.
    return count == 0 ? kErrSuccess : failure;
}

// Reads the data fork alone, with offsets counted from its start, and unpacks the node's record on
// each call. A node without a record gives kErrFailed.
int ReadHfsNodeData(const QuarnellNodeObject* node, uint64_t offset, uint64_t count, void* buffer) {
    HfsNodeRecord record;
    if (!GetHfsRecord(node, &record)) return kErrFailed;
    return ReadHfsFork(node->owner, record.data, record.plus, offset, count, buffer);
}

// The record is what names the runs, so they are released through it before it is cleared. dataRun
// is one of those same runs and is only reset, not released a second time.
void ReleaseHfsData(QuarnellNodeObject* node) {
    QuarnellControl* control = node->owner;
    HfsNodeRecord record;
    if (GetHfsRecord(node, &record)) {
        ReleasePieces(control, record.data);
        ReleasePieces(control, record.resource);
    }
    control->AddUsedBytes(-static_cast<int64_t>(node->size));
    node->dataRun = nullptr;
    ClearHfsRecord(node);
}

// Keeps on a node what the Apple volume beside its tree says of it. The resource fork gets claims
// made for this node; if they cannot be made, the attributes stay and the fork is left out without
// an error.
void KeepHfsBesideRecord(QuarnellNodeObject* node, const HfsNodeRecord& record) {
    NodeExtras& extras = node->EditExtras();
    extras.hfsBeside = static_cast<const HfsCatalogAttributes&>(record);
    extras.hfsBesideId = record.catalogId;
    ReleaseHfsBesideFork(node);
    // A node bound to the entry's own record has the fork there already.
    if (HasHfsRecord(node) || record.resource.length == 0) return;
    HfsFork fork = record.resource;
    // The runs the record names are the reader's of the volume beside.
    for (HfsForkPiece& p : fork.pieces) p.run = nullptr;
    if (ClaimPieces(node->owner, fork) == kErrSuccess) extras.hfsBesideResource = std::move(fork);
}

void ReleaseHfsBesideFork(QuarnellNodeObject* node) {
    if (node->Extras().hfsBesideResource.pieces.empty()) return;
    HfsFork& fork = node->EditExtras().hfsBesideResource;
    ReleasePieces(node->owner, fork);
    fork = HfsFork{};
}

void CopyHfsBesideFork(QuarnellNodeObject* node, const QuarnellNodeObject* other) {
    // The node's own fork goes first, so `node` and `other` have to be different nodes, or the
    // fork to be copied would be gone.
    ReleaseHfsBesideFork(node);
    if (other->Extras().hfsBesideResource.pieces.empty()) return;
    HfsFork fork = other->Extras().hfsBesideResource;
    // These runs are the other node's claims. ClaimPieces releases pieces that hold a run when a
    // claim fails, so left in place they could be given back while the other node still uses them.
    for (HfsForkPiece& p : fork.pieces) p.run = nullptr;
    if (ClaimPieces(node->owner, fork) == kErrSuccess) node->EditExtras().hfsBesideResource = std::move(fork);
}

// Lets a second node use the same image bytes, with sectors claimed and counted for it as well.
// `size` is not set here, and ReleaseHfsData gives space back by it, so it has to match the other
// node's.
int CopyHfsData(QuarnellNodeObject* node, const QuarnellNodeObject* other) {
    QuarnellControl* control = node->owner;
    HfsNodeRecord record;
    if (!GetHfsRecord(other, &record)) return kErrFailed;
    if (int rc = ClaimPieces(control, record.data)) return rc;
    if (int rc = ClaimPieces(control, record.resource)) {
        ReleasePieces(control, record.data);
        return rc;
    }
    // Each holder counts the data fork, as its release gives it back.
    int rc = control->AddUsedSectors(static_cast<int32_t>(other->sectorCount));
    if (rc == kErrSuccess) {
        rc = SetHfsRecord(node, record);
        if (rc != kErrSuccess) control->AddUsedSectors(-static_cast<int32_t>(other->sectorCount));
    }
    if (rc != kErrSuccess) {
        ReleasePieces(control, record.data);
        ReleasePieces(control, record.resource);
        return rc;
    }
    const HfsFork& first = record.data.pieces.empty() ? record.resource : record.data;
    node->dataRun = first.pieces.empty() ? nullptr : first.pieces[0].run;
    node->startSector = other->startSector;
    node->sectorCount = other->sectorCount;
    return kErrSuccess;
}

}  // namespace volumefs
