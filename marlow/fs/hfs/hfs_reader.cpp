/*
 * Mounts HFS, HFS+ and HFSX volumes, turns their catalog into a file tree and serves reads from
 * it. Mount checks the volume header and keeps it in header_ along with the block geometry, and
 * Scan works from both. Scan fills overflow_ first, because MakeFork consults it for the catalog
 * and for each file, and BuildTree then links the nodes. Extents are settled into sorted byte runs
 * at scan time, so ReadFile needs just the node and ReadFork. Damage in the B-trees is collected
 * in damage_ and stepped over.
 */
#include "marlow/fs/hfs/hfs_reader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "marlow/base/fs_text.h"
#include "marlow/storage/hfs_layout.h"
#include "marlow/base/log.h"

using namespace hfs;

namespace {

constexpr uint32_t kSpecialAttributes = kAttrHidden | kAttrSystem | kAttrNormal;
constexpr uint32_t kUnknownFolderAttributes = kAttrDirectory | kAttrDeleted;
constexpr char16_t kUnknownFolderName[] = u"Unknown files";
constexpr char16_t kResourceSuffix[] = u"_Resource";

struct SpecialFile {
    uint32_t id;
    uint32_t headerOffset;
    const char16_t* name;
};
// In the order they are listed.
constexpr SpecialFile kSpecialFiles[] = {
    {kAllocationFileId, kVhAllocationFork, u"AllocationFile"},
    {kExtentsFileId, kVhExtentsFork, u"ExtentsFile"},
    {kCatalogFileId, kVhCatalogFork, u"CatalogFile"},
    {kAttributesFileId, kVhAttributesFork, u"AttributesFile"},
    {kStartupFileId, kVhStartupFork, u"StartupFile"},
};

// A 0 stays 0 instead of becoming a date in 1904. Entries of plain HFS give 0 the same way, since
// their times are not filled in.
uint64_t MacTimeToFileTime(uint32_t seconds) {
    return seconds == 0 ? 0 : UnixTimeToFileTime(int64_t{seconds} - kMacEpochDelta);
}

// The fork record of a special file in the header (HFS keeps only the
// extents overflow and catalog files there).
bool HeaderFork(const std::vector<uint8_t>& header, bool plus, uint32_t id, uint32_t plusOffset, ForkRecord& fork) {
    const uint8_t* h = header.data();
    // HFS+ finds the fork by plusOffset and ignores id; HFS goes by id and ignores plusOffset. The
    // false at the end makes AddSpecialFiles pass over files HFS has no header record for.
    if (plus) {
        fork.LogicalSize = Be64(h + plusOffset + kForkLogicalSize);
        fork.Extents = ReadExtentPairs(h + plusOffset + kForkExtents, true);
        return true;
    }
    if (id == kExtentsFileId) {
        fork.LogicalSize = Be32(h + kMdbExtentsSize);
        fork.Extents = ReadExtentPairs(h + kMdbExtentsRecord, false);
        return true;
    }
    if (id == kCatalogFileId) {
        fork.LogicalSize = Be32(h + kMdbCatalogSize);
        fork.Extents = ReadExtentPairs(h + kMdbCatalogRecord, false);
        return true;
    }
    return false;
}

}  // namespace

TTreeNode* THfsFileTree::CreateRootNode() {
    auto* root = new THfsNode;
    root->Attributes = kAttrDirectory;
    root->Name = u"\\";
    root->Id = kRootFolderId;
    root->ParentId = kRootParentId;
    root->Listed = true;
    return root;
}

THFS::THFS(TStorage* storage, bool deletedMode) : FileSystem(storage), deletedMode_(deletedMode) {
    InitRootRecord(kRootFolderId, kRootParentId);
}

THFS::~THFS() = default;

// Returns false when the callback asks to stop. With no callback set the answer is true, so the
// work runs through.
bool THFS::Report(int32_t percent, const std::string& text) { return !Progress || Progress(percent, text); }

bool THFS::Mount() {
    if (!Report(0, "Processing system files")) return false;
    // Scan takes a header_ of kHeaderSize bytes as the sign that Mount got this far; before that
    // the vector is empty.
    header_.assign(kHeaderSize, 0);
    if (Storage == nullptr || !Storage->ReadAt(header_.data(), kHeaderSize, kHeaderOffset)) return false;
    const uint16_t signature = Be16(header_.data());
    if (signature == kSigPlus || signature == kSigX) {
        plus_ = true;
        blockSize_ = Be32(header_.data() + kVhBlockSize);
        // HFS+ counts allocation blocks from the start of the volume, HFS from a sector given in
        // its header: with that field at 16 and 512-byte sectors, block 0 lies at byte 8192.
        firstBlockByte_ = 0;
    } else if (signature == kSigHfs) {
        plus_ = false;
        blockSize_ = Be32(header_.data() + kMdbBlockSize);
        firstBlockByte_ = uint64_t{Be16(header_.data() + kMdbFirstBlockSector)} * kHfsSector;
    } else {
        return false;
    }
    // Allocation blocks are whole 512-byte sectors, a power of two on HFS+.
    if (blockSize_ < kHfsSector || blockSize_ % kHfsSector != 0 || (plus_ && (blockSize_ & (blockSize_ - 1)) != 0)) {
        // A size of 1536 passes on HFS, being three sectors, but is refused on HFS+, where 1536 &
        // 1535 leaves 1024.
        LogFormat("HFS: allocation block size %u is not read", blockSize_);
        return false;
    }
    ClusterSize = blockSize_;
    Report(30, "");
    return true;
}

// Turns a fork record into byte runs on the volume: the record's own extents, then those overflow_
// holds for the same file and fork. The result is sorted by Logical and free of overlaps, which
// the binary search in ReadFork depends on.
THFS::Fork THFS::MakeFork(const ForkRecord& record, uint32_t id, uint8_t forkType) const {
    Fork fork;
    // A damaged LogicalSize could claim more than the volume holds, so it is cut to the larger of
    // the two sizes the storage gives. Negative counts are taken as 0.
    const uint64_t volumeBytes =
        std::max<uint64_t>(Storage->ByteSize, static_cast<uint64_t>(std::max<int64_t>(Storage->SectorCount, 0)) *
                                                  static_cast<uint64_t>(std::max(Storage->SectorSize, 0)));
    fork.Size = std::min(record.LogicalSize, volumeBytes);
    std::vector<Extent> all;
    auto append = [&](const std::vector<ExtentPair>& pairs, uint64_t logical) {
        for (const ExtentPair& p : pairs) {
            Extent e;
            e.Logical = logical;
            // Block numbers are widened before multiplying: block 2,000,000 of 4096 bytes lies at
            // byte 8,192,000,000, which does not fit 32 bits.
            e.Start = firstBlockByte_ + uint64_t{p.StartBlock} * blockSize_;
            e.Length = uint64_t{p.BlockCount} * blockSize_;
            logical += e.Length;
            all.push_back(e);
        }
    };
    // The record's own extents start at byte 0 of the fork. An overflow record names the fork
    // block it continues at, so StartBlock 100 with 4096-byte blocks begins at logical byte
    // 409600.
    append(record.Extents, 0);
    const auto it = overflow_.find({id, forkType});
    if (it != overflow_.end())
        for (const OverflowRecord& r : it->second) append(r.Extents, uint64_t{r.StartBlock} * blockSize_);
    // The sort is stable, so of two runs starting at the same byte the one from the fork record,
    // appended first, stays ahead of the one from overflow_.
    std::stable_sort(all.begin(), all.end(), [](const Extent& a, const Extent& b) { return a.Logical < b.Logical; });
    // Overlapping runs are damage: the first claim of a range holds.
    uint64_t covered = 0;
    for (const Extent& e : all) {
        // A run that starts inside the covered range is dropped whole, tail included. After a run
        // over bytes 0 to 8191, one over 4096 to 12287 goes and one starting at 8192 stays.
        if (e.Logical < covered || e.Logical >= fork.Size) continue;
        fork.Extents.push_back(e);
        covered = e.End();
    }
    return fork;
}

uint64_t THFS::ReadFork(const std::vector<Extent>& extents, uint64_t size, uint64_t offset, uint8_t* out,
                        uint64_t count, const std::string& what) {
    // Tested before the subtraction below, which would wrap for an offset past the end.
    if (offset >= size) return 0;
    count = std::min(count, size - offset);
    uint64_t done = 0;
    // This finds the first run starting after offset, and the step back gives the run that may
    // hold it. With runs starting at 0, 8192 and 20480, offset 10000 finds 20480 and steps back to
    // 8192.
    auto it = std::upper_bound(extents.begin(), extents.end(), offset,
                               [](uint64_t pos, const Extent& e) { return pos < e.Logical; });
    if (it != extents.begin()) --it;
    while (done < count) {
        const uint64_t pos = offset + done;
        while (it != extents.end() && it->End() <= pos) ++it;
        // A gap ends the read instead of being filled with zeros, so the caller sees a short
        // count.
        if (it == extents.end() || it->Logical > pos) {
            LogFormat("HFS: %s has no extent for byte %llu", what.c_str(), static_cast<unsigned long long>(pos));
            break;
        }
        const uint64_t n = std::min(count - done, it->End() - pos);
        const uint64_t at = it->Start + (pos - it->Logical);
        // ReadAt takes signed offsets, so a position past INT64_MAX is refused before the cast
        // could make it negative. After a failed read the bytes ahead of the bad unit still count
        // as done.
        if (at > INT64_MAX - n || !Storage->ReadAt(out + done, static_cast<int64_t>(n), static_cast<int64_t>(at))) {
            const uint64_t good =
                at > INT64_MAX - n ? 0 : ReadUpToBadUnit(out + done, n, static_cast<int64_t>(at), std::max<uint32_t>(SectorSize, 512), at);
            done += good;
            LogEvent(kLogIo, kErrRead, 0, kLogError,
                     "HFS: " + what + ": volume byte " + std::to_string(at + good) + " unreadable");
            break;
        }
        done += n;
    }
    return done;
}

// The returned reader refers to fork without copying it, so the Fork must outlive the reader.
// ReadOverflow and ReadCatalog see to that by declaring the fork first. A short read becomes
// false, as ForkBytes promises all bytes or failure.
ForkBytes THFS::ForkReader(const Fork& fork, const std::string& what) {
    return [this, &fork, what](uint64_t offset, uint8_t* out, uint32_t count) {
        return ReadFork(fork.Extents, fork.Size, offset, out, count, what) == count;
    };
}

void THFS::ReadOverflow() {
    // Without this a second Scan would append every record again to the lists of the first.
    overflow_.clear();
    ForkRecord record;
    HeaderFork(header_, plus_, kExtentsFileId, kVhExtentsFork, record);
    // The extents overflow file keeps all its extents in the header.
    const Fork fork = MakeFork(record, kExtentsFileId, kForkData);
    if (fork.Size == 0) return;
    std::unique_ptr<THFSExtentsReader> reader;
    if (plus_)
        reader = std::make_unique<THFSPlusExtentsReader>(ForkReader(fork, "the extents overflow file"));
    else
        reader = std::make_unique<THFSExtentsReader>(ForkReader(fork, "the extents overflow file"));
    // A failed Walk does not end the scan: the records gathered until then are used, and the
    // damage is passed on.
    reader->Walk();
    for (const std::string& d : reader->Damage) damage_.push_back("extents overflow file: " + d);
    for (OverflowRecord& r : reader->Records) {
        if (r.FileId == kExtentsFileId) continue;  // it cannot extend itself
        overflow_[{r.FileId, r.ForkType}].push_back(std::move(r));
    }
    for (auto& [key, records] : overflow_)
        std::stable_sort(records.begin(), records.end(),
                         [](const OverflowRecord& a, const OverflowRecord& b) { return a.StartBlock < b.StartBlock; });
}

std::vector<CatalogEntry> THFS::ReadCatalog() {
    ForkRecord record;
    HeaderFork(header_, plus_, kCatalogFileId, kVhCatalogFork, record);
    const Fork fork = MakeFork(record, kCatalogFileId, kForkData);
    if (fork.Size == 0) return {};
    std::unique_ptr<THFSPlusCatalogReader> reader;
    if (plus_)
        reader = std::make_unique<THFSPlusCatalogReader>(ForkReader(fork, "the catalog"), deletedMode_);
    else
        reader = std::make_unique<THFSCatalogReader>(ForkReader(fork, "the catalog"), deletedMode_);
    reader->Walk();
    for (const std::string& d : reader->Damage) damage_.push_back("catalog: " + d);
    return std::move(reader->Entries);
}

std::unique_ptr<THfsNode> THFS::MakeNode(const CatalogEntry& entry, bool resource) const {
    auto node = std::make_unique<THfsNode>();
    node->ParentId = entry.ParentId;
    // Both forks share one catalog id, so kResourceBit keeps their nodes apart. MakeFork below
    // still gets the plain id, because overflow_ is keyed by that and the fork type.
    node->Id = resource ? (entry.Id | kResourceBit) : entry.Id;
    node->Name = resource ? entry.Name + kResourceSuffix : entry.Name;
    node->CreationTime = MacTimeToFileTime(entry.Created);
    node->LastWriteTime = MacTimeToFileTime(entry.Modified);
    node->LastAccessTime = MacTimeToFileTime(entry.Accessed);
    node->Listed = true;
    if (entry.Folder) {
        node->Attributes = kAttrDirectory;
        return node;
    }
    node->Attributes = plus_ ? kAttrNormal : 0;
    Fork fork = MakeFork(resource ? entry.Resource : entry.Data, entry.Id, resource ? kForkResource : kForkData);
    node->Size = fork.Size;
    node->Extents = std::move(fork.Extents);
    return node;
}

void THFS::AddSpecialFiles(std::vector<std::unique_ptr<THfsNode>>& nodes) const {
    for (const SpecialFile& s : kSpecialFiles) {
        ForkRecord record;
        if (!HeaderFork(header_, plus_, s.id, s.headerOffset, record) || record.LogicalSize == 0) continue;
        auto node = std::make_unique<THfsNode>();
        node->ParentId = kRootFolderId;
        node->Id = s.id;
        node->Name = s.name;
        node->Attributes = kSpecialAttributes;
        node->Listed = true;
        // The lookup in overflow_ goes by the special file's own id, so an attributes file with
        // more than the eight extents of its header record gets its further runs too.
        Fork fork = MakeFork(record, s.id, kForkData);
        node->Size = fork.Size;
        node->Extents = std::move(fork.Extents);
        nodes.push_back(std::move(node));
    }
}

bool THFS::Scan() {
    tree_ = std::make_unique<THfsFileTree>(this);
    // RootRecord has to follow each new tree, or it would still point into the one just replaced.
    RootRecord.Node = tree_->Root;
    damage_.clear();
    // The destructor reports -1 on every way out, cancelled or finished, so the callback learns
    // that the scan is over.
    struct Done {
        THFS* self;
        ~Done() { self->Report(-1, ""); }
    } done{this};
    if (header_.size() != kHeaderSize || !Report(33, "Processing system files")) return false;
    if (!Report(35, "Processing indexes")) return false;
    ReadOverflow();
    std::vector<CatalogEntry> entries = ReadCatalog();
    if (!Report(70, "Building folder structure")) return false;
    if (!Report(75, "Building file structure")) return false;
    BuildTree(std::move(entries));
    // Logged after BuildTree, which may add a line of its own about unreached records.
    for (const std::string& d : damage_) LogText("HFS: " + d);
    Report(100, "");
    return true;
}

// Links every node under its parent folder, walking down from the root, so a
// folder whose parent chain loops or breaks is never reached that way.
void THFS::BuildTree(std::vector<CatalogEntry> entries) {
    // Owns each node until AddChild takes it. A released slot stays in place as null, so the
    // indices in childrenOf remain right and null marks a node as placed.
    std::vector<std::unique_ptr<THfsNode>> nodes;
    AddSpecialFiles(nodes);
    std::vector<uint32_t> listedIds;
    for (const CatalogEntry& e : entries) {
        listedIds.push_back(e.Id);
        // The volume's root folder is the tree's root.
        if (e.Folder && e.Id == kRootFolderId && e.ParentId == kRootParentId) {
            tree_->Root->CreationTime = MacTimeToFileTime(e.Created);
            tree_->Root->LastWriteTime = MacTimeToFileTime(e.Modified);
            tree_->Root->LastAccessTime = MacTimeToFileTime(e.Accessed);
            continue;
        }
        // The resource fork is listed before the data fork's own entry.
        if (!e.Folder && e.Resource.LogicalSize != 0) nodes.push_back(MakeNode(e, true));
        nodes.push_back(MakeNode(e, false));
    }
    entries.clear();
    std::unordered_map<uint32_t, std::vector<size_t>> childrenOf;
    for (size_t i = 0; i < nodes.size(); ++i) childrenOf[nodes[i]->ParentId].push_back(i);
    std::unordered_set<uint32_t> expanded;
    // Records may name either the root folder or the root's own parent as their parent; both end
    // up under the root. The vector is used as a stack, so kRootFolderId, pushed last, is expanded
    // first.
    std::vector<std::pair<TTreeNode*, uint32_t>> pending{{tree_->Root, kRootParentId}, {tree_->Root, kRootFolderId}};
    auto placeChildren = [&](TTreeNode* parent, uint32_t id) {
        if (!expanded.insert(id).second) return;  // a folder ID given twice lists its children once
        const auto it = childrenOf.find(id);
        if (it == childrenOf.end()) return;
        // Added in reverse, so they list in catalog order.
        for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
            std::unique_ptr<THfsNode>& node = nodes[*c];
            if (!node) continue;
            // The flag and the id are read before release() empties the slot.
            const bool folder = (node->Attributes & kAttrDirectory) != 0;
            const uint32_t childId = static_cast<uint32_t>(node->Id);
            TTreeNode* added = tree_->AddChild(parent, node.release());
            if (folder) pending.emplace_back(added, childId);
        }
    };
    auto walk = [&] {
        while (!pending.empty()) {
            // A copy is needed: the entry is popped, and placeChildren may grow pending and move
            // its storage.
            const auto [parent, id] = pending.back();
            pending.pop_back();
            placeChildren(parent, id);
        }
    };
    walk();
    size_t unreached = 0;
    for (const auto& node : nodes) unreached += node ? 1 : 0;
    // Counted before orphans are gathered, so in deleted-files mode the number includes records
    // that later show up under the unknown folder.
    if (unreached != 0) damage_.push_back(std::to_string(unreached) + " catalog records are not reached from the root");
    if (!deletedMode_) return;
    // Orphans are the records whose parent folder is not in the catalog at
    // all; what lies below them comes along through the same walk. Records in
    // a loop of folders stay out.
    std::unordered_set<uint32_t> folderIds;
    // Reached folders are already released, so this holds just the ids of unreached ones. If
    // folder 40 names a missing parent 30 and file 41 lies in 40, folder 40 is added by the loop
    // below and 41 follows through the walk.
    for (const auto& n : nodes)
        if (n && (n->Attributes & kAttrDirectory) != 0) folderIds.insert(static_cast<uint32_t>(n->Id));
    auto unknown = std::make_unique<THfsNode>();
    unknown->Name = kUnknownFolderName;
    unknown->Attributes = kUnknownFolderAttributes;
    unknown->Listed = true;
    for (auto& n : nodes) {
        if (!n || folderIds.count(n->ParentId) != 0 || expanded.count(n->ParentId) != 0) continue;
        const bool folder = (n->Attributes & kAttrDirectory) != 0;
        const uint32_t id = static_cast<uint32_t>(n->Id);
        TTreeNode* added = tree_->AddChild(unknown.get(), n.release());
        if (folder) pending.emplace_back(added, id);
    }
    walk();
    AddUnknownFiles(*unknown, listedIds);
    // An unknown folder that stayed empty is not attached and is freed by its unique_ptr.
    if (unknown->FirstChild != nullptr) tree_->AddChild(tree_->Root, unknown.release());
}

void THFS::AddUnknownFiles(TTreeNode& folder, const std::vector<uint32_t>& listedIds) {
    // Extents of files the catalog does not hold.
    const std::unordered_set<uint32_t> known(listedIds.begin(), listedIds.end());
    for (const auto& [key, records] : overflow_) {
        const uint32_t id = key.first;
        // Special files have no entry of their own in the catalog, so their extents would
        // otherwise pass for lost files. The extents file needs no test, because ReadOverflow
        // keeps its records out of overflow_.
        const bool special = id < kRootFolderId || id == kCatalogFileId || id == kAllocationFileId ||
                             id == kStartupFileId || id == kAttributesFileId;
        if (known.count(id) != 0 || special) continue;
        auto node = std::make_unique<THfsNode>();
        const uint32_t nodeId = key.second == kForkResource ? (id | kResourceBit) : id;
        node->Id = nodeId;
        // The id is printed signed, so 0x80000010 shows as -2147483632.
        node->Name = DecodeVolumeName("FileID_" + std::to_string(static_cast<int32_t>(nodeId)));
        node->Listed = true;
        tree_->AddChild(&folder, node.release());
    }
    // Folders that kept nothing are left out.
    TTreeNode** link = &folder.FirstChild;
    // link is the address of the pointer leading to the current child, either FirstChild or a
    // sibling's Next, so removing the first child needs no special case. After a removal link
    // stays put, since it already leads to the next child. Folders further down are not examined.
    while (*link != nullptr) {
        TTreeNode* child = *link;
        if ((child->Attributes & kAttrDirectory) != 0 && child->FirstChild == nullptr) {
            *link = child->Next;
            --tree_->Count;
            tree_->FreeNode(child);
            continue;
        }
        link = &child->Next;
    }
}

int64_t THFS::GetFileFirstSector(const TFileRecord& record) {
    const auto* node = dynamic_cast<const THfsNode*>(record.Node);
    // The answer is -1 for a record without an HFS node and for a file without runs.
    if (node == nullptr || node->Extents.empty()) return -1;
    return static_cast<int64_t>(node->Extents.front().Start / std::max<uint32_t>(SectorSize, 1));
}

int32_t THFS::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_) return kNoHandle;
    return tree_->FindFirstByPath(WithTrailingBackslash(folderPath), result);
}

int32_t THFS::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string*) {
    if (!tree_ || folder.Node == nullptr) return kNoHandle;
    return tree_->FindFirstRecord(folder, result);
}

int32_t THFS::OpenFile(const TFileRecord& record, int32_t) {
    const auto* node = dynamic_cast<const THfsNode*>(record.Node);
    // The stream kind plays no part, since a resource fork is a node of its own. The handle points
    // to a node of tree_, so it must not be used once another Scan has replaced the tree.
    if (node == nullptr || (node->Attributes & kAttrDirectory) != 0) return kNoHandle;
    auto file = std::make_unique<OpenedFile>();
    file->Node = node;
    file->Size = node->Size;
    return files_.Add(std::move(file));
}

uint32_t THFS::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    OpenedFile* file = files_.Get(handle);
    if (file == nullptr || buffer == nullptr) return 0;
    const uint64_t got = ReadFork(file->Node->Extents, file->Size, file->Position, static_cast<uint8_t*>(buffer),
                                  count, "file " + std::to_string(file->Node->Id));
    // Position moves by the bytes delivered, so after a short read the next call starts at the
    // byte that failed.
    file->Position += got;
    return static_cast<uint32_t>(got);
}

bool THFS::CloseFile(int32_t& handle) {
    files_.Close(handle);
    return true;
}

int64_t THFS::SeekFile(int32_t handle, int64_t offset, int origin) {
    return SeekHandle(files_, handle, offset, origin);
}

bool THFS::IsEof(int32_t handle) {
    return HandleAtEnd(files_, handle);
}

int64_t THFS::GetFileSize(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    return file != nullptr ? static_cast<int64_t>(file->Size) : 0;
}
