/*
 * Reads an Ext2/3/4 volume and presents it as a tree of folders, links and readable files. Mount
 * must come first: it takes the geometry from the superblock and the inode table positions from
 * the group descriptors, which later inode reads depend on; Scan then sets up the tree and the
 * link table. Opening a file reads its inode and builds its run list, and ReadData follows those
 * runs to the volume. Folders are listed when they are entered, and each entry reads its inode for
 * size, times and, if needed, type. Link targets are read through the same open and read path as
 * file data.
 */
#include "marlow/fs/ext2/ext2_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "marlow/fs/ext2/ext2_dir.h"
#include "marlow/fs/ext2/ext2_layout.h"
#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/base/log.h"

using namespace ext2;

namespace {

// Group descriptor tables larger than this are damage, not volumes.
constexpr uint64_t kMaxGroups = uint64_t{1} << 22;
// Descriptor tables and data are read in pieces of at most this size.
constexpr uint64_t kReadPiece = 1 << 20;
// Targets of symbolic links longer than this are not followed.
constexpr uint64_t kMaxLinkTarget = 1023;
// Inode tables are read and kept in pieces of this size.
constexpr uint64_t kInodePiece = 64 << 10;
// A read that ends inside a sector and has no room for the rest of it goes
// through a copy up to this size.
constexpr uint64_t kTailCopyLimit = 256 << 10;
// A link is a folder only once its target is found to be one (RegisterLink):
// taken for a folder, a dangling link would be exported as one and fail.
constexpr uint32_t kLinkAttributes = kAttrLink | kAttrSystem;

// Joins two 32-bit halves that need not lie next to each other, as with the inode's size at
// offsets 4 and 108.
uint64_t Le64Pair(const uint8_t* lo, const uint8_t* hi) { return Le32(lo) | (uint64_t{Le32(hi)} << 32); }

// Supplies the type when a directory entry has none or an invalid one.
uint8_t TypeFromMode(uint16_t mode) {
    switch (mode & kModeTypeMask) {
        case kModeFile: return kTypeFile;
        case kModeDir: return kTypeDir;
        case kModeChar: return kTypeChar;
        case kModeBlock: return kTypeBlock;
        case kModeFifo: return kTypeFifo;
        case kModeSocket: return kTypeSocket;
        case kModeLink: return kTypeLink;
        default: return kTypeUnknown;
    }
}

uint32_t AttributesOfType(uint8_t type) {
    if (type == kTypeDir) return kAttrDirectory;
    if (type == kTypeLink) return kLinkAttributes;
    return kAttrNormal;
}

}  // namespace

TTreeNode* TExt2FileTree::CreateRootNode() {
    TTreeNode* root = TFileSystem_Tree::CreateRootNode();
    // ListFolder reads the inode named by Id and refuses numbers below 2, so without this the root
    // could not be listed.
    root->Id = kRootInode;
    return root;
}

// These accessors read fixed offsets without a check, so ReadInode must have sized Bytes first; it
// allots at least 128 bytes, which covers the last offset used here.
uint16_t TExt2::Inode::Mode() const { return Le16(Bytes.data() + kInMode); }
uint32_t TExt2::Inode::Flags() const { return Le32(Bytes.data() + kInFlags); }
uint64_t TExt2::Inode::RawSize() const { return Le64Pair(Bytes.data() + kInSizeLo, Bytes.data() + kInSizeHi); }
const uint8_t* TExt2::Inode::Area() const { return Bytes.data() + kInBlock; }

TExt2::TExt2(TStorage* storage, bool deletedMode) : FileSystem(storage), deletedMode_(deletedMode) {
    InitRootRecord(kRootInode, 0);
}

TExt2::~TExt2() = default;

// Fills the geometry fields that all later reads are computed from. It checks the magic first and
// leaves the fields as they were when the sector does not read or is not an Ext superblock.
bool TExt2::ReadSuperblock() {
    super_.assign(kSuperSize, 0);
    if (Storage == nullptr || !Storage->ReadAt(super_.data(), kSuperSize, kSuperOffset)) return false;
    const uint8_t* s = super_.data();
    if (Le16(s + kSbMagic) != kMagic) return false;
    // The shift is capped at 10, so a damaged value gives at most 1 MiB blocks and not an
    // undefined shift; a value of 2 gives 4096.
    blockSize_ = 1024u << std::min<uint32_t>(Le32(s + kSbLogBlockSize), 10);
    const uint16_t inodeSize = Le16(s + kSbInodeSize);
    // Accepts only the sizes listed and takes 128 otherwise. These sizes also divide kInodePiece
    // evenly, so no inode straddles two cached pieces.
    inodeSize_ = (inodeSize == 128 || inodeSize == 256 || inodeSize == 512 || inodeSize == 1024) ? inodeSize : 128;
    if (Le32(s + kSbRevLevel) == 0) inodeSize_ = 128;
    inodesCount_ = Le32(s + kSbInodesCount);
    inodesPerGroup_ = Le32(s + kSbInodesPerGroup);
    incompat_ = Le32(s + kSbFeatureIncompat);
    volumeBlocks_ = Le32(s + kSbBlocksCount);
    if (incompat_ & kIncompat64Bit) volumeBlocks_ |= uint64_t{Le32(s + kSbBlocksCountHi)} << 32;
    return true;
}

// Collects the inode table position of each group, indexed by group number. It works on the
// superblock already in super_, so ReadSuperblock must have succeeded.
bool TExt2::ReadDescriptors() {
    const uint8_t* s = super_.data();
    const uint64_t perGroup = Le32(s + kSbBlocksPerGroup);
    const uint64_t firstData = Le32(s + kSbFirstDataBlock);
    // Guards the divisions by both per-group counts, here and in ReadInode, and the subtraction
    // below, which would wrap on a volume smaller than its first data block.
    if (perGroup == 0 || inodesPerGroup_ == 0 || volumeBlocks_ <= firstData) return false;
    uint64_t descSize = kGdSmallSize;
    if (incompat_ & kIncompat64Bit) {
        descSize = Le16(s + kSbDescSize);
        // A power of two from 32 to 1024 divides the 1 MiB read piece evenly and cannot be zero,
        // which would break the division below.
        if (descSize < kGdSmallSize || descSize > kGdMaxSize || (descSize & (descSize - 1)) != 0) return false;
    }
    // Rounds up, since the last group may be partial: 20000 blocks at 8192 per group, with first
    // data block 0, give 3 groups.
    uint64_t groups = (volumeBlocks_ - firstData + perGroup - 1) / perGroup;
    groups = std::min(groups, kMaxGroups);
    const uint64_t start = (firstData + 1) * blockSize_;
    inodeTables_.clear();
    std::vector<uint8_t> piece;
    for (uint64_t g = 0; g < groups;) {
        const uint64_t n = std::min<uint64_t>(groups - g, kReadPiece / descSize);
        piece.assign(n * descSize, 0);
        if (!Storage->ReadAt(piece.data(), static_cast<int64_t>(piece.size()),
                             static_cast<int64_t>(start + g * descSize)))
            break;  // a truncated volume keeps the groups it has
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* d = piece.data() + i * descSize;
            uint64_t table = Le32(d + kGdInodeTable);
            // The high half is taken only from descriptors long enough to hold it; in a 32-byte
            // one, offset 40 would already be the next group's data.
            if (descSize >= kGdInodeTableHi + 4) table |= uint64_t{Le32(d + kGdInodeTableHi)} << 32;
            inodeTables_.push_back(table);
        }
        g += n;
    }
    return !inodeTables_.empty();
}

namespace {

// The names mke2fs gives the incompatible features in bits, unnamed ones as
// their hexadecimal value.
std::string IncompatNames(uint32_t bits) {
    static constexpr std::pair<uint32_t, const char*> kNames[] = {
        {kIncompatCompression, "compression"}, {kIncompatJournalDev, "journal_dev"}, {kIncompatMetaBg, "meta_bg"},
        {kIncompatDirData, "dirdata"},         {kIncompatInlineData, "inline_data"}, {kIncompatEncrypt, "encrypt"},
    };
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if ((bits & bit) == 0) continue;
        text += (text.empty() ? "" : ", ") + std::string(name);
        // Named bits are cleared as they are written out, so what remains after the loop is
        // exactly the unnamed rest, shown as one hexadecimal value.
        bits &= ~bit;
    }
    if (bits != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", bits);
        text += (text.empty() ? "" : ", ") + std::string(hex);
    }
    return text;
}

}  // namespace

// Goes from superblock to features to descriptors to root inode, each step using fields set by the
// one before. The cached inode pieces are dropped first, because they are keyed by volume position
// alone and would otherwise answer for the earlier contents.
bool TExt2::Mount() {
    ForgetInodePieces();
    RefusalReason.clear();
    if (!ReadSuperblock()) return false;
    // Tested before the descriptors are read, because some features move them: meta_bg, for one,
    // spreads the descriptor table over the volume. Feature bits 0x8042 leave 0x8000 here, and the
    // mount is refused.
    const uint32_t unknown = incompat_ & ~kIncompatUnderstood;
    if (unknown != 0) {
        LogEvent(kLogGeneral, kErrFsNotSupported, 0, kLogError,
                 "Ext2: incompatible features 0x" + [&] {
                     char hex[16];
                     std::snprintf(hex, sizeof hex, "%x", unknown);
                     return std::string(hex);
                 }() + " are not read");
        // The user is told what the volume uses, not that the disk is bad.
        RefusalReason = "the volume uses features this reader does not read: " + IncompatNames(unknown);
        return false;
    }
    if (!ReadDescriptors()) return false;
    if (!ReadInode(kRootInode, root_)) return false;
    ClusterSize = blockSize_;
    return true;
}

bool TExt2::Scan() {
    // A rescan reads the volume afresh.
    ForgetInodePieces();
    if (!tree_) tree_ = std::make_unique<TExt2FileTree>(this);
    // The field has a fixed length and may lack a terminator. Copying all 64 bytes into a string
    // first gives strlen a terminator to stop at, even when the field is full.
    std::string mounted(reinterpret_cast<const char*>(super_.data() + kSbLastMounted), kSbLastMountedSize);
    mounted.resize(std::strlen(mounted.c_str()));
    // A volume never mounted knows no mount path: its absolute links start at "/".
    if (mounted.empty()) mounted = "/";
    // Made once: links are registered as their folders are listed.
    if (!Links) Links = std::make_unique<TLinkTable>(DecodeVolumeName(mounted));
    RootRecord.Node = tree_->Root;
    return true;
}

std::u16string TExt2::VolumeLabel() const {
    // Before the first superblock read the buffer is empty, and the label is then empty too.
    if (super_.size() < kSuperSize) return {};
    std::string label(reinterpret_cast<const char*>(super_.data() + kSbVolumeName), kSbVolumeNameSize);
    label.resize(std::strlen(label.c_str()));
    return DecodeVolumeName(label);
}

// Finds the inode's place through its group's table and copies it, from a cached piece if possible
// and otherwise with a read of its own. It answers false for inodes 0 and 1, for numbers past the
// count and for groups whose descriptor was not read.
bool TExt2::ReadInode(uint64_t number, Inode& inode) {
    if (number < kRootInode || inodesPerGroup_ == 0) return false;
    if (number > inodesCount_) {
        LogFormat("Ext2: inode %llu past the inode count %u", static_cast<unsigned long long>(number), inodesCount_);
        return false;
    }
    // Inode numbers start at 1: with 8192 per group, inode 8193 is index 0 of group 1.
    const uint64_t group = (number - 1) / inodesPerGroup_;
    if (group >= inodeTables_.size()) return false;
    const uint64_t index = (number - 1) % inodesPerGroup_;
    const uint64_t table = inodeTables_[group];
    if (!BlockOnVolume(table)) {
        LogFormat("Ext2: inode table of group %llu past the volume", static_cast<unsigned long long>(group));
        return false;
    }
    inode.Bytes.assign(std::max<size_t>(inodeSize_, kInodeMinSize), 0);
    uint64_t tableStart = 0;
    uint64_t tableBytes = 0;
    // Once the whole table is known to end below INT64_MAX, the position arithmetic after this,
    // here and in InodeFromPiece, cannot overflow or turn negative.
    if (__builtin_mul_overflow(table, uint64_t{blockSize_}, &tableStart) ||
        __builtin_mul_overflow(uint64_t{inodesPerGroup_}, uint64_t{inodeSize_}, &tableBytes) ||
        tableStart > static_cast<uint64_t>(INT64_MAX) - tableBytes)
        return false;
    const uint64_t pos = tableStart + index * inodeSize_;
    if (const uint8_t* kept = InodeFromPiece(tableStart, tableStart + tableBytes, pos)) {
        std::memcpy(inode.Bytes.data(), kept, inodeSize_);
        return true;
    }
    // Reached when the piece holding this inode did not read; a single inode may still lie on good
    // sectors.
    if (!Storage->ReadAt(inode.Bytes.data(), inodeSize_, static_cast<int64_t>(pos))) {
        LogFormat("Ext2: inode %llu unreadable", static_cast<unsigned long long>(number));
        return false;
    }
    return true;
}

// Answers a pointer into a small cache of table pieces, or nullptr when the piece could not be
// read. The pointer holds only until the cache is next filled or forgotten, so the caller copies
// the bytes at once.
const uint8_t* TExt2::InodeFromPiece(uint64_t tableStart, uint64_t tableEnd, uint64_t pos) {
    // Pieces are aligned to the start of the table, not of the volume. For 256-byte inodes, index
    // 300 lies at 76800, so its piece starts at 65536 and it sits 11264 bytes in.
    const uint64_t start = tableStart + (pos - tableStart) / kInodePiece * kInodePiece;
    for (const InodePiece& piece : inodePieces_) {
        if (piece.Start != start) continue;
        // A piece that did not read is read inode by inode, so one bad
        // sector costs only the inodes it holds.
        if (pos + inodeSize_ > start + piece.Bytes.size()) return nullptr;
        return piece.Bytes.data() + (pos - start);
    }
    // The last piece stops at the end of the table, so a bad sector behind the table cannot fail
    // it.
    const uint64_t length = std::min(kInodePiece, tableEnd - start);
    // Slots are replaced in turn, whatever their last use.
    InodePiece& piece = inodePieces_[nextPiece_];
    nextPiece_ = (nextPiece_ + 1) % inodePieces_.size();
    // Set before the read: after a failure the slot keeps its start with no bytes, so the next
    // inode of this piece goes straight to a single read and does not repeat the large one.
    piece.Start = start;
    piece.Bytes.resize(length);
    if (!Storage->ReadAt(piece.Bytes.data(), static_cast<int64_t>(length), static_cast<int64_t>(start))) {
        piece.Bytes.clear();
        return nullptr;
    }
    return pos + inodeSize_ <= start + length ? piece.Bytes.data() + (pos - start) : nullptr;
}

void TExt2::ForgetInodePieces() {
    for (InodePiece& piece : inodePieces_) {
        // No piece can start here, since ReadInode refuses tables that reach past INT64_MAX; an
        // emptied slot therefore matches nothing.
        piece.Start = UINT64_MAX;
        piece.Bytes.clear();
    }
}

// Reads count bytes at pos into out. room is the space out really has: up to that many bytes may
// be overwritten, because the read may be widened to a full sector.
bool TExt2::ReadVolumeBytes(uint8_t* out, uint64_t count, uint64_t room, uint64_t pos) {
    // An unknown sector size turns the widening off, and the plain read at the end does the work.
    const uint64_t sector = Storage->SectorSize > 0 ? static_cast<uint64_t>(Storage->SectorSize) : 0;
    const uint64_t cut = sector != 0 ? (pos + count) % sector : 0;
    // With 512-byte sectors, 1000 bytes at 4096 end 488 bytes into a sector, so 1024 bytes are
    // read. A start inside a sector is not widened.
    if (cut != 0 && pos % sector == 0) {
        // The storage would read the last sector on its own; reading it
        // whole with the rest makes one read of a small file's data.
        const uint64_t whole = count + sector - cut;
        if (whole <= room) {
            if (Storage->ReadAt(out, static_cast<int64_t>(whole), static_cast<int64_t>(pos))) return true;
        } else if (whole <= kTailCopyLimit) {
            // The buffer is a member, so repeated small reads reuse its memory.
            tail_.resize(whole);
            if (Storage->ReadAt(tail_.data(), static_cast<int64_t>(whole), static_cast<int64_t>(pos))) {
                std::memcpy(out, tail_.data(), count);
                return true;
            }
        }
        // Past the end of a short storage: the exact range may still read.
    }
    return Storage->ReadAt(out, static_cast<int64_t>(count), static_cast<int64_t>(pos));
}

uint64_t TExt2::CappedSize(const Inode& inode) const {
    // What the inode's map can address at this block size.
    const uint64_t p = blockSize_ / 4;
    // With 1024-byte blocks the pointers reach 12 + 256 + 65536 + 16777216 blocks, about 16 GiB.
    // Extent entries number logical blocks with 32 bits, hence 2^32 for them.
    const uint64_t mapBlocks = (inode.Flags() & kInodeFlagExtents) ? (uint64_t{1} << 32)
                                                                   : kDirectPointers + p + p * p + p * p * p;
    // The product can exceed 64 bits: with 1 MiB blocks the triple indirect part alone is 2^54
    // blocks of 2^20 bytes.
    const uint64_t limit = mapBlocks > (UINT64_MAX / blockSize_) ? UINT64_MAX : mapBlocks * blockSize_;
    // Kept within INT64_MAX because GetFileSize hands the size out as a signed number.
    return std::min(inode.RawSize(), std::min<uint64_t>(limit, INT64_MAX));
}

// Prepares an inode for reading, with either its inline link text or its run list. Damage in the
// map does not stop it: the file opens, and reading fails only on reaching a Broken range. The
// answer is nullptr when the inode holds inline data.
std::unique_ptr<TExt2::OpenedFile> TExt2::BuildFile(uint32_t number, const Inode& inode) {
    auto file = std::make_unique<OpenedFile>();
    file->InodeNumber = number;
    file->Size = CappedSize(inode);
    const bool link = (inode.Mode() & kModeTypeMask) == kModeLink;
    if (inode.Flags() & kInodeFlagInline) {
        LogFormat("Ext2: inode %u keeps its data inline, which is not read", number);
        return nullptr;
    }
    // A short link keeps its target text where the block pointers would be. All of these tests
    // must hold before the area is taken as text; read as a map, its characters would be used as
    // block numbers.
    if (link && file->Size < kInBlockSize && !(inode.Flags() & kInodeFlagExtents) &&
        Le32(inode.Bytes.data() + kInBlocksLo) == 0) {
        file->IsInline = true;
        file->Inline.assign(reinterpret_cast<const char*>(inode.Area()), file->Size);
        return file;
    }
    MapInput in;
    in.BlockSize = blockSize_;
    in.VolumeBlocks = volumeBlocks_;
    // Rounds up without adding to the size first, so a size near the limit cannot overflow: 10000
    // bytes at 4096 give 3 blocks.
    in.NeededBlocks = file->Size / blockSize_ + (file->Size % blockSize_ != 0 ? 1 : 0);
    // Used while the map is being built and not kept in the opened file.
    in.ReadBlock = [this](uint64_t block, uint8_t* into) {
        return Storage->ReadAt(into, blockSize_, static_cast<int64_t>(block * blockSize_));
    };
    MapResult map = (inode.Flags() & kInodeFlagExtents) ? BuildExtentMap(inode.Area(), in)
                                                        : BuildBlockMap(inode.Area(), in);
    for (const std::string& line : map.Damage) LogFormat("Ext2: inode %u: %s", number, line.c_str());
    file->Runs = std::move(map.Runs);
    return file;
}

// Copies up to count bytes from the file's position and moves the position by what was delivered.
// A result below count means the end of the file, or a range that could not be read; room is
// passed on to ReadVolumeBytes and must be at least count.
uint64_t TExt2::ReadData(OpenedFile& file, uint8_t* out, uint64_t count, uint64_t room) {
    if (file.Position >= file.Size) return 0;
    count = std::min(count, file.Size - file.Position);
    if (file.IsInline) {
        std::memcpy(out, file.Inline.data() + file.Position, count);
        file.Position += count;
        return count;
    }
    uint64_t done = 0;
    while (done < count) {
        const uint64_t logical = file.Position / blockSize_;
        const uint64_t inBlock = file.Position % blockSize_;
        uint64_t nextStart = 0;
        // Each round serves one run or one hole. A hole lasts until nextStart, which is UINT64_MAX
        // when no run follows.
        const Run* run = FindRun(file.Runs, logical, nextStart);
        const uint64_t rangeEnd = run != nullptr ? run->End() : nextStart;
        // Where the byte offset would overflow, the range counts as unlimited, and the requested
        // count bounds the step instead.
        const uint64_t rangeBytes = rangeEnd >= UINT64_MAX / blockSize_
                                        ? UINT64_MAX
                                        : rangeEnd * blockSize_ - file.Position;
        uint64_t n = std::min(count - done, rangeBytes);
        if (run == nullptr || run->Kind == RunKind::Unwritten) {
            // Holes and unwritten extents give zeros without touching the volume, where an
            // unwritten block may still hold old data.
            std::memset(out + done, 0, n);
        } else if (run->Kind == RunKind::Broken) {
            LogFormat("Ext2: inode %u: the map of byte %llu could not be read", file.InodeNumber,
                      static_cast<unsigned long long>(file.Position));
            // The position stays at the first byte that failed, and the bytes before it are still
            // returned.
            break;
        } else {
            n = std::min(n, kReadPiece);
            // For a run of logical 10 at block 500 with 4096-byte blocks, byte 100 of logical
            // block 12 lies at 502 * 4096 + 100. Only room - done bytes of the buffer are left
            // from here on.
            const uint64_t pos = (run->Physical + (logical - run->Logical)) * blockSize_ + inBlock;
            if (!ReadVolumeBytes(out + done, n, room - done, pos)) {
                // Deliver what lies before the bad block, then end short.
                const uint64_t good = ReadUpToBadUnit(out + done, n, static_cast<int64_t>(pos), blockSize_, pos);
                done += good;
                file.Position += good;
                LogEvent(kLogIo, kErrRead, 0, kLogError,
                         "Ext2: inode " + std::to_string(file.InodeNumber) + ": block " +
                             std::to_string((pos + good) / blockSize_) + " unreadable");
                break;
            }
        }
        done += n;
        file.Position += n;
    }
    return done;
}

// The inode number comes from the record, or from its tree node when the record has none. Numbers
// outside 2 to UINT32_MAX are refused before the cast to 32 bits, which would otherwise turn them
// into some other inode.
int32_t TExt2::OpenFile(const TFileRecord& record, int32_t) {
    int64_t number = record.Id;
    if (number <= 0 && record.Node != nullptr) number = record.Node->Id;
    if (number < kRootInode || number > UINT32_MAX) return kNoHandle;
    Inode inode;
    if (!ReadInode(static_cast<uint64_t>(number), inode)) return kNoHandle;
    auto file = BuildFile(static_cast<uint32_t>(number), inode);
    return file ? files_.Add(std::move(file)) : kNoHandle;
}

uint32_t TExt2::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    OpenedFile* file = files_.Get(handle);
    if (file == nullptr || buffer == nullptr) return 0;
    // The count is passed as the room too, so a widened read cannot write past the caller's
    // buffer.
    return static_cast<uint32_t>(ReadData(*file, static_cast<uint8_t*>(buffer), count, count));
}

bool TExt2::CloseFile(int32_t& handle) { return files_.Close(handle); }

int64_t TExt2::SeekFile(int32_t handle, int64_t offset, int origin) {
    return SeekHandle(files_, handle, offset, origin);
}

bool TExt2::IsEof(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    // An unknown handle answers false, so a false result alone does not promise more data.
    return file != nullptr && file->Position >= file->Size;
}

int64_t TExt2::GetFileSize(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    return file != nullptr ? static_cast<int64_t>(file->Size) : 0;
}

// Answers the sector of the first Data run. The result is -1 when the file opens but has no such
// run, as with a short link or a file of holes, and 0 when the inode cannot be used.
int64_t TExt2::GetFileFirstSector(const TFileRecord& record) {
    Inode inode;
    if (record.Id < kRootInode || !ReadInode(static_cast<uint64_t>(record.Id), inode)) return 0;
    auto file = BuildFile(static_cast<uint32_t>(record.Id), inode);
    if (!file) return 0;
    for (const Run& r : file->Runs) {
        if (r.Kind != RunKind::Data) continue;
        // Block 500 of 4096 bytes is sector 4000 at 512 bytes each; the max keeps an unset sector
        // size from dividing by zero.
        const int64_t sector = static_cast<int64_t>(r.Physical * blockSize_ / std::max<uint32_t>(SectorSize, 1));
        return std::min(sector, std::max<int64_t>(Storage->SectorCount - 1, 0));
    }
    return -1;
}

// Lists a folder the first time it is entered.
bool TExt2::ListFolder(TTreeNode* folder) {
    if (TFileSystem_Tree::ListedOrLoop(folder)) return true;
    Inode inode;
    if (folder->Id < kRootInode || !ReadInode(static_cast<uint64_t>(folder->Id), inode)) return false;
    if ((inode.Mode() & kModeTypeMask) != kModeDir) {
        folder->Listed = true;  // not a folder: nothing to list
        return true;
    }
    auto file = BuildFile(static_cast<uint32_t>(folder->Id), inode);
    if (!file) return false;
    const bool indexed = (inode.Flags() & kInodeFlagIndex) != 0;
    const bool deletedParent = (folder->Attributes & kAttrDeleted) != 0;
    DirBlockOptions options;
    options.HasFileType = (incompat_ & kIncompatFiletype) != 0;
    options.DeletedMode = deletedMode_;
    std::vector<uint8_t> block(blockSize_);
    std::vector<DirEntry> entries;
    // Rounded down, so a partial last block is not parsed; the runs may still cover it, which is
    // why the loop below checks both limits.
    const uint64_t blocks = file->Size / blockSize_;
    // Only mapped blocks hold entries: holes are skipped, so a damaged size
    // costs nothing.
    for (const Run& run : file->Runs) {
        if (run.Kind == RunKind::Broken) {
            LogFormat("Ext2: folder inode %lld: part of its block map could not be read",
                      static_cast<long long>(folder->Id));
            // The folder is still listed from its readable blocks, and this flag tells that names
            // may be missing.
            folder->Incomplete = true;
            continue;
        }
        if (run.Kind != RunKind::Data) continue;
        for (uint64_t b = run.Logical; b < run.End() && b < blocks; ++b) {
            file->Position = b * blockSize_;
            if (ReadData(*file, block.data(), blockSize_, blockSize_) != blockSize_) {
                folder->Incomplete = true;  // logged by ReadData
                continue;
            }
            // The root and inner blocks of an index hold no names in their slack.
            options.ScanSlack =
                !(indexed && (b == 0 || (Le32(block.data()) == 0 && Le16(block.data() + 4) == blockSize_)));
            std::string damage;
            // Entries of all blocks gather in one vector, since AddEntries must compare deleted
            // names with live ones from other blocks. After damage the entries already found in
            // the block are kept.
            if (!ParseDirBlock(block.data(), blockSize_, options, entries, damage))
                LogFormat("Ext2: folder inode %lld, block %llu: %s", static_cast<long long>(folder->Id),
                          static_cast<unsigned long long>(b), damage.c_str());
        }
    }
    AddEntries(folder, entries, deletedParent);
    // Set even when the listing is incomplete, so the same entries are not added twice. The early
    // false returns leave it unset, and the folder can be tried again.
    folder->Listed = true;
    return true;
}

// Index splits copy entries to a new block and leave the old copies in the
// slack of the first; a slack name that the folder still lists live, for the
// same inode, is such a copy and no deleted file.
void TExt2::AddEntries(TTreeNode* folder, const std::vector<DirEntry>& entries, bool deletedParent) {
    // The set holds views into the names in entries, so that vector must stay unchanged while the
    // set is in use.
    std::set<std::pair<uint32_t, std::string_view>> live;
    for (const DirEntry& e : entries)
        if (!e.Deleted) live.emplace(e.Inode, e.Name);
    for (const DirEntry& e : entries) {
        // The key is inode and name together: a deleted name whose live namesake has another inode
        // is still shown. Entries are added in a second pass because a live copy may come later
        // than its deleted one.
        if (e.Deleted && live.count({e.Inode, e.Name}) != 0) continue;
        AddEntry(folder, e.Inode, e.Type, e.Name, e.Deleted || deletedParent);
    }
}

// Makes the tree node for one entry. When the inode cannot be read, the node is still added with
// its name and the entry's own type, but without size and times.
void TExt2::AddEntry(TTreeNode* folder, uint32_t inodeNumber, uint8_t type, const std::string& name, bool deleted) {
    if (inodeNumber > inodesCount_) {
        LogFormat("Ext2: entry of inode %u past the inode count %u", inodeNumber, inodesCount_);
        return;
    }
    auto node = std::make_unique<TTreeNode>();
    node->Id = inodeNumber;
    node->Name = DecodeVolumeName(name);
    Inode inode;
    if (ReadInode(inodeNumber, inode)) {
        // The entry's type is preferred; the inode's mode decides only when the type is missing or
        // above kTypeLast.
        if (type == kTypeUnknown || type > kTypeLast) type = TypeFromMode(inode.Mode());
        node->Size = CappedSize(inode);
        const uint8_t* b = inode.Bytes.data();
        // The on-disk times are taken as signed 32-bit seconds, so 0xFFFFFFFF is one second before
        // 1970. CreationTime is filled from the inode change time.
        node->CreationTime = UnixTimeToFileTime(static_cast<int32_t>(Le32(b + kInCtime)));
        node->LastAccessTime = UnixTimeToFileTime(static_cast<int32_t>(Le32(b + kInAtime)));
        node->LastWriteTime = UnixTimeToFileTime(static_cast<int32_t>(Le32(b + kInMtime)));
    }
    node->Attributes = AttributesOfType(type) | (deleted ? kAttrDeleted : 0);
    // The inode's size counts the folder's own entry blocks, not the files in it.
    if (type == kTypeDir) node->Size = 0;
    TTreeNode* added = tree_->AddChild(folder, node.release());
    // Must follow AddChild: deciding whether the link names a folder climbs the Parent chain, and
    // its path is taken from the tree.
    RegisterLink(added);
}

// Records where a link points and marks it as a folder when its target is one. Links of size 0 or
// above kMaxLinkTarget, and those whose target cannot be read, stay plain link nodes with no table
// entry.
void TExt2::RegisterLink(TTreeNode* node) {
    if (!Links || (node->Attributes & kAttrLink) == 0 || node->Size == 0 || node->Size > kMaxLinkTarget) return;
    std::string target;
    if (!ReadLinkTarget(static_cast<uint32_t>(node->Id), target)) return;
    // The answer affects only the attribute; a link to a file, or a dangling one, is entered in
    // the table as well.
    if (LinkNamesFolder(node, target)) node->Attributes |= kAttrDirectory;
    Links->AddLink(tree_->GetNodePath(node), DecodeVolumeName(target));
}

// Reads the target through an ordinary handle, so text in the inode and text in a data block are
// treated alike. It succeeds only for 1 to 1023 bytes read in full.
bool TExt2::ReadLinkTarget(uint32_t inode, std::string& target) {
    TFileRecord rec;
    rec.Id = inode;
    int32_t h = OpenFile(rec, kMainData);
    OpenedFile* file = files_.Get(h);
    if (file == nullptr) return false;
    const bool fits = file->Size > 0 && file->Size <= kMaxLinkTarget;
    target.assign(fits ? file->Size : 0, '\0');
    const uint64_t got = fits ? ReadData(*file, reinterpret_cast<uint8_t*>(target.data()), file->Size, file->Size) : 0;
    // Closed before the results are judged, so the failing paths release the handle too.
    CloseFile(h);
    if (!fits || got != target.size()) return false;
    // Cuts the target at its first zero byte, if it has one.
    target.resize(std::strlen(target.c_str()));
    return true;
}

// Finds the first entry of the folder at a path, resolving links and listing folders on the way as
// needed.
int32_t TExt2::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_ || linkDepth_ > kMaxLinkFollow) return kNoHandle;
    ++linkDepth_;
    // Lowers the depth again on every way out, early returns included. The counter belongs to the
    // reader, so nested calls add up and are stopped past kMaxLinkFollow.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{linkDepth_};
    auto resolve = [&]() -> std::u16string {
        std::u16string p = WithTrailingBackslash(folderPath);
        return Links ? Links->Resolve(p) : p;
    };
    std::u16string path = resolve();
    if (path.empty()) return kNoHandle;
    TTreeNode* node = tree_->FindNode(path);
    if (node == nullptr || !node->Listed) {
        ExpandPath(path);
        // Links are registered as folders are listed, so expanding the path may have made known a
        // link that the first resolve missed; the path and its node are therefore looked up again.
        path = resolve();
        if (path.empty()) return kNoHandle;
        node = tree_->FindNode(path);
    }
    if (node == nullptr) return kNoHandle;
    if (!node->Listed && (node->Attributes & kAttrDirectory) != 0) ListFolder(node);
    return tree_->FindFirstNode(node, result);
}

// Lists a folder the caller already has a record for. A link goes through its resolved path, since
// its own node has no children listed from the target; any other folder is used directly through
// its node.
int32_t TExt2::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) {
    if (!tree_) return kNoHandle;
    if ((folder.Attributes & kAttrLink) != 0 && Links) {
        // The caller's path is preferred; the path of the tree node is used when none is given.
        const std::u16string path = folderPath != nullptr ? *folderPath : tree_->GetNodePath(folder.Node);
        const std::u16string resolved = Links->Resolve(WithTrailingBackslash(path));
        if (resolved.empty()) return kNoHandle;
        return FindFirst(resolved, result);
    }
    TTreeNode* node = folder.Node;
    if (node == nullptr) return kNoHandle;
    // A folder that cannot be listed gives no handle, and so differs from an empty one, which goes
    // on to the node search.
    if (!node->Listed && !ListFolder(node)) return kNoHandle;
    return tree_->FindFirstNode(node, result);
}

