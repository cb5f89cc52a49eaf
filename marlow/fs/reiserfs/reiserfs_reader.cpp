/*
 * Reads a ReiserFS volume in two phases. Mount takes the block size, block count and root block
 * from the super block; Scan then works through the folders, where ListFolder turns directory
 * entries into tree nodes, with FindStat giving mode, size and times and CollectPieces giving the
 * places of the data. These lookups descend the on-disk tree through FindLeaf. ReadData later
 * serves opened files from the collected pieces alone. Scan gives a bare root before a successful
 * Mount, and no file can be found before Scan.
 */
#include "marlow/fs/reiserfs/reiserfs_reader.h"

#include <algorithm>
#include <cstring>

#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/fs/reiserfs/reiserfs_layout.h"
#include "marlow/base/log.h"
#include "marlow/storage/reiser_signature.h"

using namespace reiserfs;

namespace {

// Folders nested deeper than this are damage; they are not listed.
constexpr int kMaxFolderDepth = 1024;
// Runs of adjacent data blocks are read in one piece of at most this size.
constexpr uint64_t kMaxRun = 1 << 20;


uint32_t TypeOfVersion1(uint32_t uniqueness) {
    switch (uniqueness) {
        case kTypeIndirect:
        case kTypeDirect:
        case kTypeDirEntry:
        case kTypeAny: return uniqueness;
        default: return kTypeStat;
    }
}

uint32_t TypeOfVersion2(uint32_t type) {
    switch (type) {
        case 1: return kTypeIndirect;
        case 2: return kTypeDirect;
        case 3: return kTypeDirEntry;
        case 15: return kTypeAny;
        default: return kTypeStat;
    }
}

// An indirect item holds 4-byte block numbers, so a Length of 40 with 4096-byte blocks covers 10 *
// 4096 = 40960 bytes. The last block may reach past the file's end; ReadData cuts by the file
// size.
uint64_t PieceBytes(const Piece& p, uint32_t blockSize) {
    return p.Indirect ? uint64_t{p.Length / 4u} * blockSize : p.Length;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

namespace reiserfs {

Key ParseKey(const uint8_t* p) {
    Key k;
    k.DirId = Le32(p);
    k.ObjectId = Le32(p + 4);
    const uint64_t value = Le64(p + 8);
    // In the version-1 form the high 32 bits are the uniqueness: 0 or 500 gives top 0, 0xFFFFFFFE
    // or 0xFFFFFFFF gives 15. In version 2 these 4 bits are the type, so 0x1000000000000001 means
    // indirect data at offset 1.
    const uint32_t top = static_cast<uint32_t>(value >> 60);
    if (top == 0 || top == 15) {
        k.Offset = Le32(p + 8);
        k.Type = TypeOfVersion1(Le32(p + 12));
    } else {
        k.Offset = value & ((uint64_t{1} << 60) - 1);
        k.Type = TypeOfVersion2(top);
    }
    return k;
}

}  // namespace reiserfs

TTreeNode* TReiserFsTree::CreateRootNode() {
    auto* root = new TReiserNode;
    root->Attributes = kAttrDirectory;
    root->Name = u"\\";
    root->DirId = kRootDirId;
    root->ObjectId = kRootObjectId;
    root->Id = kRootObjectId;
    root->Listed = true;
    return root;
}

TReiserFs::TReiserFs(TStorage* storage) : FileSystem(storage) { InitRootRecord(kRootObjectId, kRootDirId); }

TReiserFs::~TReiserFs() = default;

// Clears mounted_ first, so that after a failed Mount ReadBlock refuses every block.
bool TReiserFs::Mount() {
    mounted_ = false;
    super_.assign(kSuperSize, 0);
    if (Storage == nullptr || !Storage->ReadAt(super_.data(), kSuperSize, kSuperOffset)) return false;
    if (!IsReiserSignature(super_.data() + kReiserSignatureAt)) return false;
    const uint16_t size = Le16(super_.data() + kSbBlockSize);
    // Any other size on disk falls back to 4096. ParseLeaf needs the 8192 ceiling when it narrows
    // locations and lengths to 16 bits.
    blockSize_ = (size == 512 || size == 1024 || size == 2048 || size == 4096 || size == 8192) ? size
                                                                                                : kDefaultBlockSize;
    blockCount_ = Le32(super_.data() + kSbBlockCount);
    rootBlock_ = Le32(super_.data() + kSbRootBlock);
    ClusterSize = blockSize_;
    mounted_ = true;
    return true;
}

bool TReiserFs::ReadBlock(uint64_t block, std::vector<uint8_t>& out) {
    if (!mounted_ || block >= blockCount_) return false;
    out.assign(blockSize_, 0);
    if (!Storage->ReadAt(out.data(), blockSize_, static_cast<int64_t>(block * blockSize_))) {
        LogEvent(kLogIo, kErrRead, 0, kLogError, "ReiserFS: block " + std::to_string(block) + " unreadable");
        return false;
    }
    return true;
}

bool TReiserFs::ParseLeaf(uint64_t block, std::vector<uint8_t> bytes, Leaf& leaf) {
    const uint8_t* b = bytes.data();
    if (Le16(b + kBlkLevel) != kLeafLevel) return false;
    const uint32_t count = Le16(b + kBlkCount);
    if (kBlockHeadSize + uint64_t{count} * kItemHeadSize > blockSize_) return false;
    leaf.Block = block;
    leaf.Items.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* ih = b + kBlockHeadSize + i * kItemHeadSize;
        Leaf::Item item;
        item.Key = ParseKey(ih + kIhKey);
        // Location and length are cut so that the item ends inside the block: in 4096 bytes,
        // location 4000 with length 200 becomes length 96.
        item.Location = static_cast<uint16_t>(std::min<uint32_t>(Le16(ih + kIhLocation), blockSize_));
        item.Length = static_cast<uint16_t>(std::min<uint32_t>(Le16(ih + kIhLength), blockSize_ - item.Location));
        item.EntryCount = Le16(ih + kIhEntryCount);
        leaf.Items.push_back(item);
    }
    leaf.Bytes = std::move(bytes);
    return true;
}

bool TReiserFs::FindLeaf(const Key& key, Leaf& leaf, Key& right, bool& hasRight) {
    hasRight = false;
    uint64_t block = rootBlock_;
    int level = 0;
    std::vector<uint8_t> bytes;
    for (int step = 0; step < kMaxTreeHeight; ++step) {
        if (!ReadBlock(block, bytes)) return false;
        const int thisLevel = Le16(bytes.data() + kBlkLevel);
        // Each step goes down exactly one level: a child pointing up or
        // sideways ends the descent.
        if (step > 0 && thisLevel != level - 1) {
            LogFormat("ReiserFS: block %llu is not one level below its parent", static_cast<unsigned long long>(block));
            return false;
        }
        level = thisLevel;
        if (level == kLeafLevel) return ParseLeaf(block, std::move(bytes), leaf);
        const uint32_t count = Le16(bytes.data() + kBlkCount);
        if (level < 2 || level > kMaxTreeHeight || count == 0 ||
            kBlockHeadSize + uint64_t{count} * kKeySize + uint64_t{count + 1} * kChildSize > blockSize_)
            return false;
        // Child i holds the keys below separator i, and a key equal to separator i belongs to
        // child i + 1. With separators A < B, searching for A itself takes child 1.
        uint32_t i = 0;
        while (i < count && !(key < ParseKey(bytes.data() + kBlockHeadSize + i * kKeySize))) ++i;
        // A deeper separator is tighter, so it replaces the one from above. When the last child is
        // taken, this level has none and the earlier bound stands.
        if (i < count) {
            right = ParseKey(bytes.data() + kBlockHeadSize + i * kKeySize);
            hasRight = true;
        }
        // The count + 1 child pointers follow the keys: with 3 keys, child 2 lies at 24 + 3 * 16 +
        // 2 * 8 = 88.
        block = Le32(bytes.data() + kBlockHeadSize + count * kKeySize + i * kChildSize);
    }
    return false;
}

// Makes a fresh descent from the root for each leaf, using the right bound of the last one as the
// next search key. The visitor returns false to stop. An unreadable leaf ends the walk without a
// sign to the caller, who keeps the items met so far.
void TReiserFs::ForEachItem(uint32_t dirId, uint32_t objectId, const ItemVisit& visit) {
    // Stat data sit at offset 0, so starting at offset 1 steps over them.
    Key from{dirId, objectId, 1, kTypeStat};
    // A damaged tree may lead back to a leaf already visited; that ends the walk instead of
    // repeating its items.
    std::set<uint64_t> seen;
    Leaf leaf;
    while (true) {
        Key right;
        bool hasRight = false;
        if (!FindLeaf(from, leaf, right, hasRight) || !seen.insert(leaf.Block).second) return;
        for (const Leaf::Item& item : leaf.Items) {
            if (item.Key < from) continue;
            if (item.Key.DirId != dirId || item.Key.ObjectId != objectId) return;
            if (!visit(leaf, item)) return;
        }
        // The next leaf starts at the least key right of this one; keys only grow.
        if (!hasRight || !(from < right) || right.DirId != dirId || right.ObjectId != objectId) return;
        from = right;
    }
}

// Tries near, which may be null, before searching the tree; this saves a descent when the stat
// data share the folder's leaf. False means no such item, or one shorter than the 32 bytes of
// version 1.
bool TReiserFs::FindStat(uint32_t dirId, uint32_t objectId, const Leaf* near, Stat& stat) {
    const Key key{dirId, objectId, 0, kTypeStat};
    Leaf found;
    const Leaf* leaf = near;
    auto holds = [&key](const Leaf& l) {
        return std::find_if(l.Items.begin(), l.Items.end(), [&](const Leaf::Item& i) { return i.Key == key; }) !=
               l.Items.end();
    };
    if (leaf == nullptr || !holds(*leaf)) {
        Key right;
        bool hasRight = false;
        if (!FindLeaf(key, found, right, hasRight) || !holds(found)) return false;
        leaf = &found;
    }
    const auto item =
        *std::find_if(leaf->Items.begin(), leaf->Items.end(), [&](const Leaf::Item& i) { return i.Key == key; });
    const uint8_t* s = leaf->Bytes.data() + item.Location;
    stat.Mode = Le16(s);
    if (item.Length >= kStatV2Size) {
        stat.Size = Le64(s + 8);
        stat.Atime = Le32(s + 24);
        stat.Mtime = Le32(s + 28);
        stat.Ctime = Le32(s + 32);
    } else if (item.Length >= kStatV1Size) {
        stat.Size = Le32(s + 8);
        stat.Atime = Le32(s + 12);
        stat.Mtime = Le32(s + 16);
        stat.Ctime = Le32(s + 20);
    } else {
        return false;
    }
    return true;
}

// Gives the pieces sorted by offset and without overlap, which the binary search in ReadData
// depends on. Gaps between items stay gaps, and ReadData stops at them.
std::vector<Piece> TReiserFs::CollectPieces(uint32_t dirId, uint32_t objectId, uint64_t size) {
    std::vector<Piece> all;
    ForEachItem(dirId, objectId, [&](const Leaf& leaf, const Leaf::Item& item) {
        if (item.Key.Type != kTypeDirect && item.Key.Type != kTypeIndirect) return true;
        if (item.Key.Offset == 0 || item.Length == 0) return true;
        // Item offsets count from 1: offset 4097 is file byte 4096. Offset 0 is skipped above, as
        // the subtraction would wrap.
        const uint64_t at = item.Key.Offset - 1;
        if (at >= size) return false;  // items past the size end the file
        all.push_back(Piece{at, leaf.Block, item.Location, item.Length, item.Key.Type == kTypeIndirect});
        return true;
    });
    std::stable_sort(all.begin(), all.end(), [](const Piece& a, const Piece& b) { return a.FileOffset < b.FileOffset; });
    std::vector<Piece> pieces;
    uint64_t covered = 0;
    for (const Piece& p : all) {
        if (p.FileOffset < covered) continue;  // overlapping items: the first holds
        pieces.push_back(p);
        covered = p.FileOffset + PieceBytes(p, blockSize_);
    }
    return pieces;
}

void TReiserFs::ListFolder(TReiserNode* folder, std::vector<TReiserNode*>& pending) {
    struct Entry {
        uint32_t dirId, objectId;
        std::string name;
        size_t leaf;  // where the stat data most likely are
    };
    std::vector<Entry> entries;
    std::vector<Leaf> leaves;
    ForEachItem(folder->DirId, folder->ObjectId, [&](const Leaf& leaf, const Leaf::Item& item) {
        if (item.Key.Type != kTypeDirEntry) return true;
        // ForEachItem reuses its Leaf for the next block, so the leaf is copied for FindStat in
        // the second loop, once for adjacent items of the same block.
        if (leaves.empty() || leaves.back().Block != leaf.Block) leaves.push_back(leaf);
        const uint8_t* base = leaf.Bytes.data() + item.Location;
        const uint32_t count = std::min<uint32_t>(item.EntryCount, item.Length / kDirEntryHeadSize);
        uint32_t end = item.Length;  // names run up to the previous entry's name
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t* h = base + e * kDirEntryHeadSize;
            const uint32_t location = Le16(h + kDehLocation);
            std::string name;
            // Names are laid from the item's end backwards. In a 100-byte item with two entries at
            // 90 and 80, the names take bytes 90 to 99 and 80 to 89. A location inside the heads,
            // or not below the previous one, leaves the name empty and end unchanged.
            if (location >= count * kDirEntryHeadSize && location < end) {
                name.assign(reinterpret_cast<const char*>(base + location), end - location);
                name.resize(std::strlen(name.c_str()));
                end = location;
            }
            if (IsDotName(name)) continue;
            entries.push_back(Entry{Le32(h + kDehObjectDir), Le32(h + kDehObjectId), std::move(name), leaves.size() - 1});
        }
        return true;
    });
    for (Entry& e : entries) {
        if (met_.count({e.dirId, e.objectId}) != 0) continue;  // a second link
        Stat stat;
        if (!FindStat(e.dirId, e.objectId, &leaves[e.leaf], stat)) continue;
        const uint16_t type = stat.Mode & kModeTypeMask;
        if (type != kModeDir && type != kModeFile) continue;
        // Entered only once the object is accepted. As this lets a folder be queued only once,
        // entries leading back to a folder above cannot make Scan run in circles.
        met_.insert({e.dirId, e.objectId});
        auto node = std::make_unique<TReiserNode>();
        node->DirId = e.dirId;
        node->ObjectId = e.objectId;
        node->Id = e.objectId;
        node->Listed = true;
        // An entry whose name could not be taken is still listed, under a running number and
        // marked as deleted.
        if (e.name.empty()) {
            node->Name = DecodeVolumeName("File " + std::to_string(nameless_++));
            node->Attributes = kAttrDeleted;
        } else {
            node->Name = DecodeVolumeName(e.name);
        }
        node->CreationTime = UnixTimeToFileTime(stat.Ctime);
        node->LastAccessTime = UnixTimeToFileTime(stat.Atime);
        node->LastWriteTime = UnixTimeToFileTime(stat.Mtime);
        if (type == kModeDir) {
            // The |= keeps a kAttrDeleted set above. The folder counts as unlisted until Scan
            // takes it from pending.
            node->Attributes |= kAttrDirectory;
            node->Listed = false;
        } else {
            node->Size = std::min<uint64_t>(stat.Size, INT64_MAX);
            if (node->Size > 0) node->Pieces = CollectPieces(e.dirId, e.objectId, node->Size);
        }
        TTreeNode* added = tree_->AddChild(folder, node.release());
        if (type == kModeDir) pending.push_back(static_cast<TReiserNode*>(added));
    }
    folder->Listed = true;
}

// Once the root has children, a later call returns without reading again. The work list replaces
// recursion, so deep nesting costs no call stack. The answer is true even when nothing is mounted.
bool TReiserFs::Scan() {
    if (!tree_) tree_ = std::make_unique<TReiserFsTree>(this);
    RootRecord.Node = tree_->Root;
    if (!mounted_ || tree_->Root->FirstChild != nullptr) return true;
    met_.insert({kRootDirId, kRootObjectId});
    std::vector<TReiserNode*> pending{static_cast<TReiserNode*>(tree_->Root)};
    while (!pending.empty()) {
        TReiserNode* folder = pending.back();
        pending.pop_back();
        int depth = 0;
        // The root has depth 0. Counting stops one past the limit, and a folder at depth 1025
        // stays in the tree without children.
        for (TTreeNode* a = folder->Parent; a != nullptr && depth <= kMaxFolderDepth; a = a->Parent) ++depth;
        if (depth > kMaxFolderDepth) {
            folder->Listed = true;
            continue;
        }
        ListFolder(folder, pending);
    }
    return true;
}

int32_t TReiserFs::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_) return kNoHandle;
    return tree_->FindFirstByPath(WithTrailingBackslash(folderPath), result);
}

int32_t TReiserFs::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string*) {
    if (!tree_ || folder.Node == nullptr) return kNoHandle;
    return tree_->FindFirstRecord(folder, result);
}

// The handle borrows its node from tree_, which Scan creates once and does not replace. Folders,
// and records without a TReiserNode, get kNoHandle.
int32_t TReiserFs::OpenFile(const TFileRecord& record, int32_t) {
    const auto* node = dynamic_cast<const TReiserNode*>(record.Node);
    if (node == nullptr || (node->Attributes & kAttrDirectory) != 0) return kNoHandle;
    auto file = std::make_unique<OpenedFile>();
    file->Node = node;
    file->Size = node->Size;
    return files_.Add(std::move(file));
}

// Each pass serves one stretch: part of a direct item, or one run of blocks or holes. A gap in the
// pieces or an unreadable block makes the answer short; the bytes before it count, and Position
// stands right behind them.
uint64_t TReiserFs::ReadData(OpenedFile& file, uint8_t* out, uint64_t count) {
    if (file.Position >= file.Size) return 0;
    count = std::min(count, file.Size - file.Position);
    const std::vector<Piece>& pieces = file.Node->Pieces;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t pos = file.Position;
        // This finds the first piece starting after pos, so the one before it is the only
        // candidate, and it must also reach past pos.
        auto it = std::upper_bound(pieces.begin(), pieces.end(), pos,
                                   [](uint64_t p, const Piece& piece) { return p < piece.FileOffset; });
        if (it == pieces.begin() || pos >= (it - 1)->FileOffset + PieceBytes(*(it - 1), blockSize_)) {
            LogFormat("ReiserFS: object %u has no item for byte %llu", file.Node->ObjectId,
                      static_cast<unsigned long long>(pos));
            break;
        }
        const Piece& piece = *(it - 1);
        const uint64_t inPiece = pos - piece.FileOffset;
        const uint64_t pieceEnd = piece.FileOffset + PieceBytes(piece, blockSize_);
        if (cachedBlock_ != piece.Leaf) {
            if (!ReadBlock(piece.Leaf, cache_)) {
                // ReadBlock may have cleared cache_ already, so the old block number must not
                // match again.
                cachedBlock_ = UINT64_MAX;
                break;
            }
            cachedBlock_ = piece.Leaf;
        }
        const uint8_t* item = cache_.data() + piece.Location;
        uint64_t n = std::min(count - done, pieceEnd - pos);
        if (!piece.Indirect) {
            std::memcpy(out + done, item + inPiece, n);
        } else {
            // With 4096-byte blocks, byte 10000 of the piece is byte 1808 of the block named by
            // pointer 2.
            const uint64_t index = inPiece / blockSize_;
            const uint64_t within = inPiece % blockSize_;
            const uint32_t first = Le32(item + 4 * index);
            // Adjacent blocks (or adjacent holes) are taken together.
            uint64_t run = 1;
            const uint64_t pointers = piece.Length / 4u;
            while (index + run < pointers && run * blockSize_ < kMaxRun) {
                const uint32_t next = Le32(item + 4 * (index + run));
                if (first == 0 ? next != 0 : next != first + run) break;
                ++run;
            }
            // The run counts from the start of its first block: 3 blocks of 4096 entered at byte
            // 1808 leave 12288 - 1808 = 10480 bytes.
            n = std::min(n, run * blockSize_ - within);
            if (first == 0) {
                std::memset(out + done, 0, n);  // a hole
            } else if (first + run > blockCount_ ||
                       !Storage->ReadAt(out + done, static_cast<int64_t>(n),
                                        static_cast<int64_t>(uint64_t{first} * blockSize_ + within))) {
                const uint64_t at = uint64_t{first} * blockSize_ + within;
                const uint64_t good =
                    first + run > blockCount_ ? 0 : ReadUpToBadUnit(out + done, n, static_cast<int64_t>(at), blockSize_, within);
                done += good;
                file.Position += good;
                LogEvent(kLogIo, kErrRead, 0, kLogError,
                         "ReiserFS: object " + std::to_string(file.Node->ObjectId) + ": data at volume byte " +
                             std::to_string(at + good) + " unreadable");
                break;
            }
        }
        done += n;
        file.Position += n;
    }
    return done;
}

// An answer of 0 stands for an unknown handle or a null buffer as well as for the end of the file.
uint32_t TReiserFs::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    OpenedFile* file = files_.Get(handle);
    if (file == nullptr || buffer == nullptr) return 0;
    return static_cast<uint32_t>(ReadData(*file, static_cast<uint8_t*>(buffer), count));
}

bool TReiserFs::CloseFile(int32_t& handle) {
    files_.Close(handle);
    return true;
}

int64_t TReiserFs::SeekFile(int32_t handle, int64_t offset, int origin) {
    return SeekHandle(files_, handle, offset, origin);
}

bool TReiserFs::IsEof(int32_t handle) {
    return HandleAtEnd(files_, handle);
}

int64_t TReiserFs::GetFileSize(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    return file != nullptr ? static_cast<int64_t>(file->Size) : 0;
}
