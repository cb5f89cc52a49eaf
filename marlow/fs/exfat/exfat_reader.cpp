/*
 * Mounts an exFAT volume and serves its folders and files through the reader's tree and handle
 * calls. Mount takes the geometry from the boot sector or its backup, and the cluster, FAT and
 * size arithmetic elsewhere rests on it. Entering a folder opens it like a file, feeds its bytes
 * to EntryParser and turns the finished entry sets into tree nodes. Opening a file turns its first
 * cluster into runs of sectors, by following the FAT or by plain arithmetic when there is no
 * chain, and ReadData maps file positions onto those runs. The entry mask given at construction
 * decides whether deleted and incomplete sets are kept.
 */
#include "marlow/fs/exfat/exfat_reader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "marlow/fs/fat/dos_time.h"
#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/base/log.h"

namespace {

constexpr size_t kBootBytes = 512;
constexpr size_t kVolumeLengthAt = 72;  // sectors
constexpr int64_t kBackupBootSector = 12;
constexpr uint64_t kMaxFatField = 0x100000;
constexpr uint64_t kMinFatOffset = 13;
constexpr uint64_t kDefaultFatOffset = 128;
constexpr uint32_t kMaxClusterShift = 16;
constexpr uint32_t kDefaultClusterShift = 6;
// Clusters of the format are at most 32 MiB.
constexpr uint32_t kMaxClusterBytesShift = 25;
constexpr size_t kEntrySize = 32;
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kTypeFile = 0x85;
constexpr uint8_t kTypeStream = 0xC0;
constexpr uint8_t kTypeName = 0xC1;
// Bit 0x40 is not among these, so attributes from disk cannot set kExFatNoChainFlag; that flag
// comes from the stream entry alone.
constexpr uint16_t kKeptAttributes = 0x37;
constexpr uint8_t kFlagNoChain = 0x02;
// 260 characters of name.
constexpr size_t kMaxNameBytes = 520;
constexpr int kReportGapMs = 251;
// Folders and data are read in pieces of this size.
constexpr uint64_t kReadPiece = 1 << 20;
// The FAT is read through a cache of this size.
constexpr uint64_t kFatPiece = 64 * 1024;

bool ValidBoot(const std::vector<uint8_t>& b) {
    return b.size() >= kBootBytes && std::memcmp(b.data() + 3, "EXFAT   ", 8) == 0 && Le16(b.data() + 510) == 0xAA55;
}

}  // namespace

// One entry set as the parser collects it.
struct TExFat::PendingSet {
    TFileRecord Record{};
    // Raw little-endian UTF-16, 30 bytes from each name entry, decoded only when the set is
    // closed.
    std::string NameBytes;
    uint64_t ValidLength = 0;
    bool HasFile = false;
    bool HasStream = false;
    bool Deleted = false;
};

// Walks 32-byte entries, fed in pieces; sets may span pieces.
class TExFat::EntryParser {
public:
    struct Item {
        TFileRecord Record;
        std::u16string Name;
        uint64_t ValidLength = 0;
    };
    EntryParser(TExFat& reader, uint8_t mask) : reader_(reader), mask_(mask) {}

    // A tail shorter than one entry is dropped, not carried over, so each piece but the last must
    // be a multiple of 32 bytes. A set may span pieces because it stays in set_ between calls.
    void Feed(const uint8_t* bytes, uint64_t length, std::vector<Item>& out) {
        for (uint64_t at = 0; at + kEntrySize <= length; at += kEntrySize) Entry(bytes + at, out);
    }
    // No further file entry follows the last set to close it, so without this call the last item
    // of a folder would be lost.
    void Finish(std::vector<Item>& out) { Close(out); }

private:
    // With mask 0xFF only in-use types match. With 0x7F the in-use bit drops out on both sides, so
    // a deleted file entry 0x05 matches 0x85 and a deleted stream entry 0x40 matches 0xC0.
    bool Is(uint8_t type, uint8_t want) const { return (type & mask_) == (want & mask_); }

    // A file entry closes the set before it and starts a new one; stream and name entries add to
    // the current set. Other types, zero among them, are passed over and do not end the walk.
    void Entry(const uint8_t* e, std::vector<Item>& out) {
        const uint8_t type = e[0];
        const bool deleted = (type & kInUse) == 0;
        if (Is(type, kTypeFile)) {
            Close(out);
            set_ = std::make_unique<PendingSet>();
            set_->HasFile = true;
            set_->Record.Attributes = Le16(e + 4) & kKeptAttributes;
            set_->Record.CreationTime = PackedDateTimeToFileTime(Le32(e + 8));
            set_->Record.LastWriteTime = PackedDateTimeToFileTime(Le32(e + 12));
            set_->Record.LastAccessTime = PackedDateTimeToFileTime(Le32(e + 16));
            set_->Deleted = deleted;
        } else if (Is(type, kTypeStream)) {
            // A stream entry with no file entry before it still opens a set. Lacking HasFile, that
            // set is incomplete, and Close keeps it only under mask 0x7F.
            if (!set_) set_ = std::make_unique<PendingSet>();
            set_->HasStream = true;
            const uint64_t first = Le32(e + 20);
            // Id is the first cluster expressed in sectors counted from cluster 0: cluster 5 with
            // 8 sectors per cluster gives 40. Open divides by the same factor to get the cluster
            // back.
            set_->Record.Id = static_cast<int64_t>(first * reader_.sectorsPerCluster_);
            const int64_t valid = static_cast<int64_t>(Le64(e + 8));
            const int64_t data = static_cast<int64_t>(Le64(e + 24));
            // The size is the data length; the valid length says where the
            // written data end.
            uint64_t size = data < 0 ? 0 : static_cast<uint64_t>(data);
            // A damaged length is cut to the volume size, which also bounds the number of clusters
            // BuildRuns will ask for.
            size = std::min(size, reader_.volumeBytes_);
            set_->Record.Size = size;
            set_->ValidLength = valid < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(valid), size);
            if (e[1] & kFlagNoChain) set_->Record.Attributes |= kExFatNoChainFlag;
            if (deleted) set_->Deleted = true;
        } else if (Is(type, kTypeName)) {
            if (!set_) set_ = std::make_unique<PendingSet>();
            if (set_->NameBytes.size() < kMaxNameBytes)
                set_->NameBytes.append(reinterpret_cast<const char*>(e + 2), 30);
            if (deleted) set_->Deleted = true;
        }
    }

    void Close(std::vector<Item>& out) {
        if (!set_) return;
        // Moving the set out leaves set_ empty, so closing again without new entries adds nothing.
        std::unique_ptr<PendingSet> set = std::move(set_);
        std::u16string name;
        for (size_t i = 0; i + 1 < set->NameBytes.size(); i += 2) {
            const char16_t u = Le16(reinterpret_cast<const uint8_t*>(set->NameBytes.data() + i));
            // The name stops at the first zero unit, since the last name entry is filled up beyond
            // the end of the name.
            if (u == 0) break;
            name.push_back(u);
        }
        const bool complete = set->HasFile && set->HasStream && !name.empty();
        if (!complete && mask_ != 0x7F) return;
        if (!complete) set->Deleted = true;
        // Only the 0x7F mode gets here without a name. The number counts within one parser, so it
        // starts again at 1 for each folder.
        if (name.empty()) {
            const bool dir = (set->Record.Attributes & kAttrDirectory) != 0;
            name = DecodeVolumeName((dir ? "UnknownFolder_" : "UnknownFile_") + std::to_string(++unknown_));
        }
        Item item;
        item.Record = set->Record;
        if (set->Deleted) item.Record.Attributes |= kAttrDeleted;
        item.Record.Partition = reader_.Storage;
        item.Record.Reader = &reader_;
        // The record takes its name before the move below empties the string.
        SetRecordName(item.Record, MakeRecordName(name));
        item.Name = std::move(name);
        item.ValidLength = set->HasStream ? set->ValidLength : 0;
        out.push_back(std::move(item));
    }

    TExFat& reader_;
    uint8_t mask_;
    std::unique_ptr<PendingSet> set_;
    int unknown_ = 0;
};

TTreeNode* TExFatFileTree::CreateRootNode() {
    auto* root = new TExFatNode;
    root->Attributes = kAttrDirectory;
    root->Name = u"\\";
    return root;
}

// The no-chain flag stays on the node and is kept out of records handed to callers; Open reads it
// back from the node.
bool TExFatFileTree::NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) {
    if (!TFileSystem_Tree::NodeToRecord(node, result, handle)) return false;
    result.Attributes &= ~kExFatNoChainFlag;
    return true;
}

// Until Mount reads the declared length, sizes are limited by the storage alone, or not at all
// when there is no storage.
TExFat::TExFat(TStorage* storage, uint8_t entryMask)
    : FileSystem(storage), mask_(entryMask), volumeBytes_(storage != nullptr ? storage->ByteSize : UINT64_MAX) {}

TExFat::~TExFat() = default;

// Progress is passed on at most once per kReportGapMs, so steps of a quick mount may be skipped. A
// negative percent is exempt from the limit, so the closing -1 gets through.
void TExFat::Report(int32_t percent) {
    const auto now = std::chrono::steady_clock::now();
    if (percent >= 0 && now - lastReport_ < std::chrono::milliseconds(kReportGapMs)) return;
    lastReport_ = now;
    if (Progress) Progress(percent, "");
}

bool TExFat::ReadBoot(int64_t sector, uint32_t sectorBytes, std::vector<uint8_t>& boot) {
    boot.assign(kBootBytes, 0);
    return Storage->ReadAt(boot.data(), kBootBytes, sector * sectorBytes) && ValidBoot(boot);
}

// Can be called again: the old tree is dropped first, and mounted_ turns true only at the end, so
// OpenFile refuses handles until the geometry is set.
bool TExFat::Mount() {
    tree_.reset();
    mounted_ = false;
    if (Storage == nullptr) return false;
    tree_ = std::make_unique<TExFatFileTree>(this);
    Report(0);
    std::vector<uint8_t> main;
    std::vector<uint8_t> backup;
    const bool mainOk = ReadBoot(0, kBootBytes, main);
    Report(5);
    // The backup lies 12 sectors in; the sector size comes from whichever
    // copy can be read, else each size the format allows is tried.
    bool backupOk = false;
    if (mainOk) {
        const uint32_t shift = main[108];
        if (shift >= 9 && shift <= 12) backupOk = ReadBoot(kBackupBootSector, 1u << shift, backup);
    }
    for (uint32_t shift = 9; !backupOk && shift <= 12; ++shift) {
        // A copy found by trial must state the same sector size that led to it. Sector 12 is byte
        // 6144 with 512-byte sectors but byte 49152 with 4096-byte ones.
        backupOk = ReadBoot(kBackupBootSector, 1u << shift, backup) && backup[108] == shift;
    }
    Report(40);
    if (!mainOk && !backupOk) {
        Report(-1);
        LogEvent(kLogGeneral, kErrFsNotSupported, 0, kLogError, "exFAT: no valid boot sector");
        tree_.reset();
        return false;
    }
    const std::vector<uint8_t>& primary = mainOk ? main : backup;
    const std::vector<uint8_t>* second = backupOk ? &backup : nullptr;
    const uint8_t* p = primary.data();

    uint32_t bpsShift = p[108];
    if ((bpsShift < 9 || bpsShift > 12) && second != nullptr) bpsShift = (*second)[108];
    bytesPerSector_ = (bpsShift >= 9 && bpsShift <= 12) ? 1u << bpsShift
                                                        : static_cast<uint32_t>(std::max(Storage->SectorSize, 512));
    // Taken again from the final size, so that the shift is also right when the size came from the
    // storage.
    bpsShift = static_cast<uint32_t>(__builtin_ctz(bytesPerSector_));

    auto fatOffsetOk = [](uint64_t v) { return v >= kMinFatOffset && v <= kMaxFatField; };
    fatOffset_ = Le32(p + 80);
    if (!fatOffsetOk(fatOffset_) && second != nullptr) fatOffset_ = Le32(second->data() + 80);
    // The last check is looser than fatOffsetOk: an offset of 1 to 12 makes the second copy be
    // asked first, but is kept if nothing better turns up. Beyond that range the default is used.
    if (fatOffset_ < 1 || fatOffset_ > kMaxFatField) fatOffset_ = kDefaultFatOffset;
    fatLength_ = Le32(p + 84);
    // There is no default for the length. If it stays 0, BuildRuns finds no chained data, the root
    // folder included.
    if ((fatLength_ < 1 || fatLength_ > kMaxFatField) && second != nullptr) fatLength_ = Le32(second->data() + 84);
    Report(80);

    // The limit depends on the sector size: 512-byte sectors (shift 9) allow a cluster shift up to
    // 16, 4096-byte sectors (shift 12) only up to 13, both ending at 32 MiB.
    auto shiftOk = [&](uint32_t s) { return s <= kMaxClusterShift && s + bpsShift <= kMaxClusterBytesShift; };
    uint32_t spcShift = p[109];
    if (!shiftOk(spcShift)) spcShift = second != nullptr && shiftOk((*second)[109]) ? (*second)[109] : kDefaultClusterShift;
    if (!shiftOk(spcShift)) spcShift = 0;
    sectorsPerCluster_ = uint64_t{1} << spcShift;
    ClusterSize = bytesPerSector_ << spcShift;
    // Cluster numbers start at 2, so the heap start is moved back by two clusters and cluster n
    // lies at n times the cluster size. With the heap at sector 4096 and 8 sectors per cluster
    // this is 4080, and cluster 2 falls on 4096 again.
    cluster0Sector_ = static_cast<int64_t>(Le32(p + 88)) - 2 * static_cast<int64_t>(sectorsPerCluster_);
    rootCluster_ = Le32(p + 96);
    // No file is larger than the volume its boot sector declares; a cut
    // image still lists its larger files, read as far as the image goes.
    const uint64_t declared = Le64(p + kVolumeLengthAt);
    // The comparison before the shift keeps a huge declared length from wrapping round to a small
    // one.
    volumeBytes_ = std::max<uint64_t>(Storage->ByteSize, declared <= (UINT64_MAX >> bpsShift) ? declared << bpsShift
                                                                                             : UINT64_MAX);
    Report(90);

    InitRootRecord(static_cast<int64_t>(rootCluster_ * sectorsPerCluster_), 0);
    // The boot sector gives no size for the root. One cluster stands here, and Open follows the
    // root's chain to learn the real extent.
    RootRecord.Size = ClusterSize;
    RootRecord.Node = tree_->Root;
    tree_->Root->Id = RootRecord.Id;
    // Forgets the cached FAT piece, which may belong to an earlier mount with another FAT
    // position.
    fatPieceStart_ = UINT64_MAX;
    mounted_ = true;
    Report(100);
    Report(-1);
    return true;
}

int64_t TExFat::GetFileFirstSector(const TFileRecord& record) { return record.Id + cluster0Sector_; }

// Callers must have checked that the cluster lies inside the FAT; otherwise the piece could start
// past the end computed here. An entry never straddles two pieces, as both the FAT start and the
// piece size are multiples of 4.
bool TExFat::FatEntry(uint64_t cluster, uint32_t& value) {
    const uint64_t at = fatOffset_ * bytesPerSector_ + cluster * 4;
    const uint64_t piece = at / kFatPiece * kFatPiece;
    if (piece != fatPieceStart_) {
        // The last piece is cut at the end of the FAT.
        const uint64_t end = std::min(fatOffset_ * bytesPerSector_ + fatLength_ * bytesPerSector_, piece + kFatPiece);
        fatPiece_.assign(end - piece, 0);
        // Marked empty before the read, so a failed read does not leave a buffer that passes for a
        // loaded piece.
        fatPieceStart_ = UINT64_MAX;
        if (!Storage->ReadAt(fatPiece_.data(), static_cast<int64_t>(fatPiece_.size()), static_cast<int64_t>(piece)))
            return false;
        fatPieceStart_ = piece;
    }
    if (at - piece + 4 > fatPiece_.size()) return false;
    value = Le32(fatPiece_.data() + (at - piece));
    return true;
}

// Returns no runs for size 0, cluster 0 or a start outside the FAT. A chain that ends early or is
// damaged yields the clusters reached so far, and `allocated` tells the caller how much that is.
std::vector<TExFat::Run> TExFat::BuildRuns(uint64_t cluster, uint64_t size, bool noChain, uint64_t& allocated) {
    std::vector<Run> runs;
    allocated = 0;
    const uint64_t fatBytes = fatLength_ * bytesPerSector_;
    if (size == 0 || cluster == 0) return runs;
    // Rounded up to whole clusters: 10000 bytes in 4096-byte clusters need 3. This also bounds the
    // walk below, whatever the FAT holds.
    const uint64_t needed = (size + ClusterSize - 1) / ClusterSize;
    if (noChain) {
        runs.push_back({cluster * sectorsPerCluster_, needed * sectorsPerCluster_});
        allocated = needed * ClusterSize;
        return runs;
    }
    if (cluster * 4 >= fatBytes) return runs;
    // Runs taken so far, by first cluster, to stop at one met before.
    std::map<uint64_t, uint64_t> taken;
    uint64_t lastFirst = cluster;
    uint64_t lastCount = 1;
    taken[cluster] = 1;
    uint64_t count = 1;
    uint64_t current = cluster;
    while (count < needed) {
        uint32_t next = 0;
        if (!FatEntry(current, next)) break;
        if (uint64_t{next} * 4 >= fatBytes || next == 0 || next == 0xFFFFFFFF || next == current) break;
        // The only run that can hold `next` is the last one starting at or before it. For the
        // chain 5, 6, 7, 9, 6 the map holds 5 with length 3 and 9 with length 1; 6 falls under the
        // run at 5, which reaches to 7, so the walk stops.
        auto it = taken.upper_bound(next);
        if (it != taken.begin()) {
            --it;
            if (next < it->first + it->second) {
                LogFormat("exFAT: the chain of cluster %llu comes back to cluster %u",
                          static_cast<unsigned long long>(cluster), next);
                break;
            }
        }
        if (next == current + 1) {
            ++lastCount;
            // The map must grow along with the open run, or a jump back into its later clusters
            // would go unnoticed.
            taken[lastFirst] = lastCount;
        } else {
            runs.push_back({lastFirst * sectorsPerCluster_, lastCount * sectorsPerCluster_});
            lastFirst = next;
            lastCount = 1;
            taken[next] = 1;
        }
        current = next;
        ++count;
    }
    // The run still open is added here, whether the walk ended normally or broke off.
    runs.push_back({lastFirst * sectorsPerCluster_, lastCount * sectorsPerCluster_});
    allocated = count * ClusterSize;
    return runs;
}

std::unique_ptr<TExFat::OpenedFile> TExFat::Open(const TFileRecord& record, bool folder) {
    auto file = std::make_unique<OpenedFile>();
    auto* node = dynamic_cast<TExFatNode*>(record.Node);
    // The node is asked first because NodeToRecord strips the flag from records. A record without
    // a node, as ScanLostEntries makes, still carries it in its own attributes.
    const bool noChain = ((node != nullptr ? node->Attributes : record.Attributes) & kExFatNoChainFlag) != 0;
    const uint64_t cluster = sectorsPerCluster_ != 0 ? static_cast<uint64_t>(record.Id) / sectorsPerCluster_ : 0;
    const bool root = node != nullptr && node == tree_->Root;
    // A folder's size is what its clusters hold: the root's chain, other
    // folders up to the format's limit.
    uint64_t want = record.Size;
    if (folder) want = root ? kMaxExFatFolderBytes : std::min(record.Size, kMaxExFatFolderBytes);
    uint64_t allocated = 0;
    if (record.Id > 0) file->Runs = BuildRuns(cluster, want, noChain, allocated);
    // A file never claims more than its clusters hold: 10000 bytes whose chain breaks after two
    // 4096-byte clusters open as 8192.
    file->Size = folder ? allocated : std::min(record.Size, allocated);
    file->ValidLength = node != nullptr && !root && !folder ? std::min(node->ValidLength, file->Size) : file->Size;
    uint64_t at = 0;
    for (const Run& r : file->Runs) {
        // Running byte offsets, ascending and parallel to Runs, which the binary search in
        // ReadData needs.
        file->RunStart.push_back(at);
        at += r.Length * bytesPerSector_;
    }
    return file;
}

int32_t TExFat::OpenFile(const TFileRecord& record, int32_t) {
    if (!mounted_) return kNoHandle;
    const bool folder = (record.Attributes & kAttrDirectory) != 0;
    auto file = Open(record, folder);
    // An empty file opens with size 0; a file whose data cannot be found does not.
    if (file->Runs.empty() && record.Size != 0) return kNoHandle;
    return files_.Add(std::move(file));
}

// Advances Position by exactly the bytes delivered and returns that count, which is smaller than
// asked at the end of the file or at a read error.
uint64_t TExFat::ReadData(OpenedFile& file, uint8_t* out, uint64_t count) {
    if (file.Position >= file.Size) return 0;
    count = std::min(count, file.Size - file.Position);
    uint64_t done = 0;
    while (done < count) {
        if (file.Position >= file.ValidLength) {
            // Allocated but never written: zeros.
            const uint64_t n = count - done;
            std::memset(out + done, 0, n);
            done += n;
            file.Position += n;
            break;
        }
        // Finds the first run starting after Position and steps back one. With runs starting at 0
        // and 12288, position 12288 belongs to the second run and 12287 to the first.
        auto it = std::upper_bound(file.RunStart.begin(), file.RunStart.end(), file.Position);
        if (it == file.RunStart.begin()) break;
        const size_t index = static_cast<size_t>(it - file.RunStart.begin()) - 1;
        const Run& run = file.Runs[index];
        const uint64_t inRun = file.Position - file.RunStart[index];
        const uint64_t runBytes = run.Length * bytesPerSector_;
        if (inRun >= runBytes) break;
        // Each pass stays within one run, stops where the zeros begin and reads at most 1 MiB, so
        // a request across several runs takes several passes.
        const uint64_t n = std::min({count - done, runBytes - inRun, file.ValidLength - file.Position, kReadPiece});
        const int64_t pos = (static_cast<int64_t>(run.Start) + cluster0Sector_) * bytesPerSector_ + static_cast<int64_t>(inRun);
        if (pos < 0 || !Storage->ReadAt(out + done, static_cast<int64_t>(n), pos)) {
            // What lies before the sector that fails is delivered.
            const uint64_t good = ReadUpToBadUnit(out + done, n, pos, bytesPerSector_, inRun);
            done += good;
            file.Position += good;
            LogEvent(kLogIo, kErrRead, StorageLastError(*Storage), kLogError,
                     "exFAT: byte " + std::to_string(pos + static_cast<int64_t>(good)) + " of the volume unreadable");
            break;
        }
        done += n;
        file.Position += n;
    }
    return done;
}

uint32_t TExFat::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    OpenedFile* file = files_.Get(handle);
    if (file == nullptr || buffer == nullptr) return 0;
    return static_cast<uint32_t>(ReadData(*file, static_cast<uint8_t*>(buffer), count));
}

bool TExFat::CloseFile(int32_t& handle) { return files_.Close(handle); }

int64_t TExFat::SeekFile(int32_t handle, int64_t offset, int origin) {
    return SeekHandle(files_, handle, offset, origin);
}

bool TExFat::IsEof(int32_t handle) {
    return HandleAtEnd(files_, handle);
}

// An unknown handle gives 0, the same answer as an empty file.
int64_t TExFat::GetFileSize(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    return file != nullptr ? static_cast<int64_t>(file->Size) : 0;
}

// The bytes are parsed as one whole, so a set cut off at either end counts as incomplete. Null
// bytes add nothing but still leave the caller with a list.
void TExFat::ScanLostEntries(const uint8_t* bytes, uint64_t length, std::unique_ptr<TDirListEx>& list) {
    if (!list) list = std::make_unique<TDirListEx>();
    EntryParser parser(*this, mask_);
    std::vector<EntryParser::Item> items;
    if (bytes != nullptr) parser.Feed(bytes, length, items);
    parser.Finish(items);
    for (const auto& item : items) list->Add(item.Record);
}

// Children are added only after the whole folder has been read and parsed. A failure on the way
// leaves no partial set of nodes, so a later retry does not add duplicates.
bool TExFat::ListFolder(TTreeNode* folder) {
    if (TFileSystem_Tree::ListedOrLoop(folder)) return true;
    TFileRecord rec;
    if (!tree_->GetNodeRecord(folder, rec)) return false;
    rec.Attributes |= folder->Attributes & kExFatNoChainFlag;
    auto file = Open(rec, true);
    if (file->Size == 0) return false;  // tried again next time
    EntryParser parser(*this, mask_);
    std::vector<EntryParser::Item> items;
    std::vector<uint8_t> piece;
    while (file->Position < file->Size) {
        piece.assign(std::min<uint64_t>(kReadPiece, file->Size - file->Position), 0);
        const uint64_t got = ReadData(*file, piece.data(), piece.size());
        // An unreadable folder lists nothing, and is tried again; meanwhile
        // it says it is not whole rather than look empty.
        if (got != piece.size()) {
            folder->Incomplete = true;
            return false;
        }
        parser.Feed(piece.data(), got, items);
    }
    parser.Finish(items);
    const bool deletedParent = (folder->Attributes & kAttrDeleted) != 0;
    for (auto& item : items) {
        auto node = std::make_unique<TExFatNode>();
        node->Id = item.Record.Id;
        // Whatever lies under a deleted folder is marked deleted too, even if its own entries
        // still have the in-use bit.
        node->Attributes = item.Record.Attributes | (deletedParent ? kAttrDeleted : 0);
        node->CreationTime = item.Record.CreationTime;
        node->LastAccessTime = item.Record.LastAccessTime;
        node->LastWriteTime = item.Record.LastWriteTime;
        node->Size = item.Record.Size;
        node->ValidLength = item.ValidLength;
        node->Name = std::move(item.Name);
        tree_->AddChild(folder, node.release());
    }
    folder->Incomplete = false;
    folder->Listed = true;
    return true;
}

int32_t TExFat::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_) return kNoHandle;
    TTreeNode* node = FindNodeListingPath(folderPath);
    if (node == nullptr) return kNoHandle;
    // The result is not checked: after a failed listing the search goes on over the children the
    // node has, and the folder may be marked Incomplete.
    if ((node->Attributes & kAttrDirectory) != 0) ListFolder(node);
    return tree_->FindFirstNode(node, result);
}

int32_t TExFat::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string*) {
    if (!tree_ || folder.Node == nullptr) return kNoHandle;
    if ((folder.Node->Attributes & kAttrDirectory) != 0) ListFolder(folder.Node);
    return tree_->FindFirstNode(folder.Node, result);
}

