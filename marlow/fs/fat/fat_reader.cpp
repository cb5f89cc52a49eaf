/*
 * Presents a FAT volume as a tree of folders and as files that can be read by handle. Mount loads
 * volume_, which the later calls use for cluster arithmetic and chain walks, and Scan then creates
 * the tree with only its root. FindFirst and FindFirstIn fill a folder the first time it is
 * entered: ListFolder gets the folder's bytes from ReadFolder, runs a DirCursor over them and adds
 * a node for each entry it keeps. OpenFile maps a file's cluster chain into runs once, and
 * ReadFile works from those runs alone.
 */
#include "marlow/fs/fat/fat_reader.h"

#include <algorithm>
#include <cmath>

#include "marlow/fs/fat/dos_time.h"
#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"

using namespace fat;

namespace {

// Data are read from the storage in pieces of at most this size.
constexpr uint64_t kReadPiece = 1 << 20;

}  // namespace

TTreeNode* TFatFileTree::CreateRootNode() {
    auto* root = new TFatNode;
    root->Attributes = kAttrDirectory;
    root->Name = u"\\";
    // Id 0 and parent -1 are the same pair that InitRootRecord receives. Entries of the root get
    // ParentId 0, so they point back to this Id.
    root->Id = 0;
    root->ParentId = -1;
    return root;
}

// The base class fills the common fields first; the fields that only TFatNode has are added
// afterwards, and a node of another type keeps the base result.
bool TFatFileTree::NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) {
    if (!TFileSystem_Tree::NodeToRecord(node, result, handle)) return false;
    if (auto* n = dynamic_cast<TFatNode*>(node)) {
        result.ParentId = n->ParentId;
        result.InitialId = n->InitialId;
        result.DamagePercent = n->DamagePercent;
    }
    return true;
}

bool TFatFileTree::MakeParentRecord(TTreeNode* node, TFileRecord& result) {
    TFileSystem_Tree::MakeParentRecord(node, result);
    if (auto* n = dynamic_cast<TFatNode*>(node)) {
        // The cluster the listing came from is used, not the node's Id: after SearchDeletedFolder
        // the two can differ, and ListFolder gives the children ListedCluster as their ParentId.
        result.Id = n->ListedCluster;
        result.ParentId = n->ParentId;
    }
    return true;
}

TFAT::TFAT(TStorage* storage, bool deletedMode) : FileSystem(storage), deletedMode_(deletedMode) {
    // The user's choice is read, never changed.
    advSearch_ = FatAdvSearch();
    InitRootRecord(0, -1);
}

TFAT::~TFAT() = default;

bool TFAT::Mount() {
    if (Storage == nullptr) return false;
    std::string error;
    if (!volume_.Load(*Storage, error)) {
        LogEvent(kLogFat, kErrFsNotSupported, 0, kLogError, "FAT: " + error);
        return false;
    }
    // Set only after a successful load, as is mounted_, which the other methods test before they
    // touch volume_.
    ClusterSize = volume_.ClusterBytes;
    mounted_ = true;
    return true;
}

bool TFAT::Scan() {
    if (!mounted_) return false;
    // No folder is read here. A repeated Scan keeps the existing tree and with it the folders
    // already listed.
    if (!tree_) tree_ = std::make_unique<TFatFileTree>(this);
    InitRootRecord(0, -1);
    RootRecord.Node = tree_->Root;
    return true;
}

bool TFAT::IsSectorUsed(int64_t sector) {
    if (!mounted_) return false;
    if (sector < static_cast<int64_t>(volume_.FirstDataSector)) return true;
    // Data clusters are numbered from 2. With the first data sector at 1000 and 8 sectors per
    // cluster, sector 1017 gives 17 / 8 + 2 = cluster 4.
    const uint64_t cluster = (static_cast<uint64_t>(sector) - volume_.FirstDataSector) / volume_.SectorsPerCluster + 2;
    if (cluster > UINT32_MAX) return true;
    return volume_.Entry(static_cast<uint32_t>(cluster)) != 0;
}

int64_t TFAT::GetFileFirstSector(const TFileRecord& record) {
    // Entries without a valid first cluster, such as empty files, report sector 0.
    if (!mounted_ || record.Id < 2 || !volume_.IsDataCluster(static_cast<uint64_t>(record.Id))) return 0;
    return static_cast<int64_t>(volume_.ClusterSector(static_cast<uint32_t>(record.Id)));
}

// Clusters whose data now belong to something else, in per cent of the
// clusters a deleted entry's size covers from its first cluster.
int8_t TFAT::DamageOf(uint32_t first, uint32_t size) const {
    const uint64_t last = uint64_t{first} + size / volume_.ClusterBytes;
    uint64_t total = 0;
    uint64_t used = 0;
    // Clusters 0 and 1 hold no data and numbers past MaxCluster do not exist, so neither is
    // counted. When nothing remains, the damage is 0.
    for (uint64_t c = std::max<uint64_t>(first, 2); c <= last && c <= volume_.MaxCluster(); ++c) {
        ++total;
        if (volume_.Entry(static_cast<uint32_t>(c)) != 0) ++used;
    }
    if (total == 0) return 0;
    // Adding half the total rounds to the nearest per cent: 2 used of 3 gives (200 + 1) / 3 = 67.
    return static_cast<int8_t>((used * 100 + total / 2) / total);
}

// Appends to out and stops at the first run that fails. That run is cut off again as a whole,
// while the runs before it stay for the caller to use.
bool TFAT::ReadRuns(const std::vector<ClusterRun>& runs, std::vector<uint8_t>& out) {
    for (const ClusterRun& r : runs) {
        const uint64_t bytes = uint64_t{r.Count} * volume_.ClusterBytes;
        const size_t at = out.size();
        out.resize(at + bytes);
        if (!Storage->ReadAt(out.data() + at, static_cast<int64_t>(bytes),
                             static_cast<int64_t>(volume_.ClusterOffset(r.First)))) {
            out.resize(at);
            LogEvent(kLogFat, kErrRead, StorageLastError(*Storage), kLogError,
                     "Cluster: " + std::to_string(r.First) + "; Sector:  " +
                         std::to_string(volume_.ClusterSector(r.First)));
            return false;
        }
    }
    return true;
}

// A false result means either that the cluster is no folder or that it could not be read.
// unreadable tells the two apart; it is only ever set to true, so the caller must start it at
// false.
bool TFAT::ClusterHoldsFolder(uint32_t cluster, bool* unreadable) {
    if (!volume_.IsDataCluster(cluster)) return false;
    uint8_t head[2 * kDirEntrySize];
    if (!Storage->ReadAt(head, sizeof head, static_cast<int64_t>(volume_.ClusterOffset(cluster)))) {
        if (unreadable) *unreadable = true;
        return false;
    }
    return HoldsFolder(head);
}

// Looks for a folder's contents at another cluster when the recorded one does not begin like a
// folder. On success it fills bytes and normally moves ListedCluster to the place found, leaving
// Id as recorded.
bool TFAT::SearchDeletedFolder(TFatNode* folder, std::vector<uint8_t>& bytes) {
    const uint64_t recorded = static_cast<uint64_t>(folder->Id);
    // Clusters that share the recorded low half: the high half of the first
    // cluster may have been cleared, or the recorded cluster reused.
    int tried = 0;
    uint32_t found = 0;
    // The step of 0x10000 keeps the low 16 bits: recorded cluster 0x1234 leads to 0x11234, then
    // 0x21234. On a volume whose MaxCluster is below 0x10000 there is nothing to try.
    for (uint64_t c = recorded + 0x10000; c <= volume_.MaxCluster() && tried < kAdvSearchCandidates; c += 0x10000) {
        // Clusters in use belong to something else. They are passed over without counting as
        // tried, so the limit applies to the clusters actually read.
        if (!volume_.IsFree(static_cast<uint32_t>(c))) continue;
        ++tried;
        if (ClusterHoldsFolder(static_cast<uint32_t>(c))) {
            found = static_cast<uint32_t>(c);
            break;
        }
    }
    if (found == 0) return false;
    const Chain chain = volume_.Walk(found, kAdvSearchClusters, kChainMode);
    LogEvent(kLogFat, 0, 0, kLogDebug, "Length:" + std::to_string(chain.Clusters));
    // One cluster at a time, until one shows the end of the folder or an
    // entry that cannot belong to it.
    std::vector<uint8_t> cluster;
    for (const ClusterRun& r : chain.Runs) {
        for (uint32_t i = 0; i < r.Count; ++i) {
            cluster.clear();
            if (!ReadRuns({{r.First + i, 1}}, cluster)) return !bytes.empty();
            // The cluster is added whole before it is judged, so entries beyond the stopping one
            // also reach DirCursor.
            bytes.insert(bytes.end(), cluster.begin(), cluster.end());
            bool last = false;
            for (size_t at = 0; at + kDirEntrySize <= cluster.size() && !last; at += kDirEntrySize) {
                const uint8_t* e = cluster.data() + at;
                if (e[0] == 0) last = true;
                if (e[11] == kAttrLongName || e[0] == '.') continue;
                const uint32_t c = Le16(e + 26) | uint32_t{Le16(e + 20)} << 16;
                // A cluster number past the volume, or a size without any cluster, cannot come
                // from a sound entry, so the folder is taken to end in this cluster.
                if (c > volume_.MaxCluster() || (c == 0 && Le32(e + 28) != 0)) last = true;
            }
            if (last) {
                LogEvent(kLogFat, 0, 0, kLogDebug, "Found valid dir at:" + std::to_string(found));
                folder->ListedCluster = found;
                return true;
            }
        }
    }
    LogEvent(kLogFat, 0, 0, kLogDebug, "Found valid dir at:" + std::to_string(found));
    folder->ListedCluster = found;
    return true;
}

// Collects the folder's bytes from the root area, from its own chain or from a cluster found by
// search. False means there is nothing to list. Incomplete marks a folder of which some part could
// not be read, and deletedFromStart tells DirCursor to treat each entry as deleted.
bool TFAT::ReadFolder(TFatNode* folder, std::vector<uint8_t>& bytes, bool& deletedFromStart) {
    deletedFromStart = false;
    // The limit is in clusters and never drops to 0, so a cluster larger than kMaxFolderBytes can
    // still be read.
    const uint64_t maxClusters = std::max<uint64_t>(kMaxFolderBytes / volume_.ClusterBytes, 1);
    if (folder == tree_->Root) {
        if (volume_.Type == 32) {
            // What was read is listed; the folder says it is not whole.
            if (!ReadRuns(volume_.Walk(volume_.RootCluster, maxClusters, kChainMode, true).Runs, bytes))
                folder->Incomplete = true;
            folder->ListedCluster = 0;
            return true;
        }
        // Outside FAT32 the root is a fixed area of sectors, not a cluster chain, so it is read in
        // one piece.
        const uint64_t n = std::min(volume_.RootSectors * volume_.BytesPerSector, kMaxFolderBytes);
        bytes.assign(n, 0);
        if (!Storage->ReadAt(bytes.data(), static_cast<int64_t>(n), static_cast<int64_t>(volume_.RootOffset()))) {
            LogEvent(kLogFat, kErrRead, StorageLastError(*Storage), kLogError, "FAT: the root folder cannot be read");
            bytes.clear();
            folder->Incomplete = true;
        }
        return true;
    }
    if (folder->Id == 0 && folder->ParentId == 0) return false;
    if (!volume_.IsDataCluster(static_cast<uint64_t>(folder->Id))) return false;
    const uint32_t first = static_cast<uint32_t>(folder->Id);
    // Set before the search, which overwrites it when it finds the folder elsewhere.
    folder->ListedCluster = first;
    // A first cluster marked free in the table means that the folder itself was deleted, and its
    // entries with it.
    deletedFromStart = volume_.IsFree(first);
    bool unreadable = false;
    if (ClusterHoldsFolder(first, &unreadable)) {
        const Chain chain = volume_.Walk(first, maxClusters, kChainMode, true);
        // A loop is only logged; the runs that Walk returned are still read and listed.
        if (chain.End == ChainEnd::Loop)
            LogEvent(kLogFat, kErrRead, 0, kLogError, "FAT: the chain of folder cluster " + std::to_string(first) + " loops");
        if (!ReadRuns(chain.Runs, bytes)) folder->Incomplete = true;
        return true;
    }
    if (advSearch_ && SearchDeletedFolder(folder, bytes)) {
        // Worked out again because the bytes now come from the cluster found, not from the
        // recorded one.
        deletedFromStart = volume_.IsFree(static_cast<uint32_t>(folder->ListedCluster));
        return true;
    }
    // A folder whose first cluster cannot be read is not an empty one.
    if (unreadable) {
        LogEvent(kLogFat, kErrRead, StorageLastError(*Storage), kLogError,
                 "FAT: folder cluster " + std::to_string(first) + " cannot be read");
        folder->Incomplete = true;
    }
    return false;
}

bool TFAT::IsLoop(const TFatNode* node) const {
    if (node == tree_->Root) return false;
    if (TFileSystem_Tree::IsLoopFolder(node, node->Id)) return true;
    // The FAT32 root is known by its cluster too.
    return volume_.Type == 32 && node->Id == volume_.RootCluster;
}

bool TFAT::ListFolder(TFatNode* folder) {
    if (folder->Listed) return true;
    // Set before any reading, so a folder that fails is not tried again and a second call cannot
    // add the same children twice.
    folder->Listed = true;
    if (IsLoop(folder)) return true;  // a loop lists only ".."
    std::vector<uint8_t> bytes;
    bool deletedFromStart = false;
    if (!ReadFolder(folder, bytes, deletedFromStart)) return true;
    const bool deletedParent = (folder->Attributes & kAttrDeleted) != 0;
    // Must come after ReadFolder, which sets ListedCluster and may have moved it.
    const int64_t parentId = folder == tree_->Root ? 0 : folder->ListedCluster;
    DirCursor cursor(bytes, deletedFromStart, volume_.Type == 32);
    DirEntry e;
    while (cursor.Next(e)) {
        // The volume label names the volume, not a file: listed, it would
        // export as an empty file.
        if ((e.Attributes & (kAttrVolumeId | kAttrDir)) == kAttrVolumeId) continue;
        // Deletion passes down: entries that look live inside a deleted folder are deleted too,
        // and without deletedMode_ they are left out.
        const bool deleted = e.Deleted || deletedParent;
        if (deleted && !deletedMode_) continue;
        AddEntry(folder, e, parentId, deleted);
    }
    return true;
}

void TFAT::AddEntry(TFatNode* folder, const DirEntry& e, int64_t parentId, bool deleted) {
    auto node = std::make_unique<TFatNode>();
    node->Id = e.Cluster;
    node->ParentId = parentId;
    node->InitialId = e.Cluster;
    node->Name = e.Name;
    node->Attributes = e.Attributes | (deleted ? kAttrDeleted : 0);
    node->Size = e.Size;
    node->CreationTime = DosDateTimeToFileTime(e.CreateDate, e.CreateTime);
    node->LastWriteTime = DosDateTimeToFileTime(e.WriteDate, e.WriteTime);
    // DirEntry carries no access date, so the write time is used for it.
    node->LastAccessTime = node->LastWriteTime;
    if (deleted) node->DamagePercent = DamageOf(e.Cluster, e.Size);
    // release() gives up ownership here; the node must not be used through this pointer
    // afterwards.
    tree_->AddChild(folder, node.release());
}

int32_t TFAT::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_) return kNoHandle;
    auto* folder = dynamic_cast<TFatNode*>(FindNodeListingPath(folderPath));
    if (folder == nullptr) return kNoHandle;
    // Listing happens here, on entry, so Scan stays quick and folders nobody opens cost no reads.
    if ((folder->Attributes & kAttrDirectory) != 0) ListFolder(folder);
    return tree_->FindFirstNode(folder, result);
}

int32_t TFAT::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string*) {
    if (!tree_) return kNoHandle;
    // The node pointer in the record is used directly, with no path lookup, so the record must
    // come from a tree that still exists.
    auto* node = dynamic_cast<TFatNode*>(folder.Node);
    if (node == nullptr) return kNoHandle;
    if ((node->Attributes & kAttrDirectory) != 0) ListFolder(node);
    return tree_->FindFirstNode(node, result);
}


// Walks the chain once for as many clusters as the size needs. A file that is empty or has no
// valid first cluster still gets a handle, only without runs; for the latter, ReadFile reports the
// missing data.
int32_t TFAT::OpenFile(const TFileRecord& record, int32_t readMode) {
    if (!mounted_) return kNoHandle;
    auto file = std::make_unique<OpenedFile>();
    file->Size = record.Size;
    file->Mode = readMode;
    file->FirstCluster = record.Id >= 0 && record.Id <= UINT32_MAX ? static_cast<uint32_t>(record.Id) : 0;
    // Rounds up to whole clusters: 10000 bytes in clusters of 4096 need (10000 + 4095) / 4096 = 3.
    const uint64_t needed = (file->Size + volume_.ClusterBytes - 1) / volume_.ClusterBytes;
    if (needed > 0 && volume_.IsDataCluster(file->FirstCluster)) {
        Chain chain = volume_.Walk(file->FirstCluster, needed, readMode);
        file->Runs = std::move(chain.Runs);
        file->End = chain.End;
    }
    uint64_t at = 0;
    for (const ClusterRun& r : file->Runs) {
        // RunStart holds the file offset at which each run begins, in rising order, as the binary
        // search in ReadFile needs. Runs of 2 and 3 clusters of 4096 bytes start at 0 and 8192.
        file->RunStart.push_back(at);
        at += uint64_t{r.Count} * volume_.ClusterBytes;
    }
    return files_.Add(std::move(file));
}

// Copies from run to run until the request, the file's size or the mapped clusters are used up.
// The result may be short, and Position moves only past bytes delivered.
uint32_t TFAT::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    OpenedFile* file = files_.Get(handle);
    if (file == nullptr || buffer == nullptr || file->Position >= file->Size) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t want = std::min<uint64_t>(count, file->Size - file->Position);
    uint64_t done = 0;
    while (done < want) {
        // The run holding the position.
        auto it = std::upper_bound(file->RunStart.begin(), file->RunStart.end(), file->Position);
        // upper_bound gives the first run that starts after the position, so the run wanted is the
        // one before it. With starts 0 and 8192, position 9000 gives index 2, run 1 and offset 808
        // within it.
        const size_t index = static_cast<size_t>(it - file->RunStart.begin());
        const uint64_t mapped = file->RunStart.empty()
                                    ? 0
                                    : file->RunStart.back() + uint64_t{file->Runs.back().Count} * volume_.ClusterBytes;
        // The size promises more than the chain holds. Index 0 occurs only without runs, since the
        // first run starts at 0. The reason is logged once per handle, so repeated reads do not
        // fill the log.
        if (index == 0 || file->Position >= mapped) {
            if (!file->ShortLogged) {
                file->ShortLogged = true;
                const char* why = file->End == ChainEnd::Loop     ? "loops"
                                  : file->End == ChainEnd::Broken ? "is broken"
                                                                  : "ends";
                LogEvent(kLogFat, kErrRead, 0, kLogError,
                         "FAT: the chain of cluster " + std::to_string(file->FirstCluster) + " " + why +
                             " before byte " + std::to_string(file->Position));
            }
            break;
        }
        const ClusterRun& run = file->Runs[index - 1];
        const uint64_t inRun = file->Position - file->RunStart[index - 1];
        const uint64_t runBytes = uint64_t{run.Count} * volume_.ClusterBytes;
        // A piece never crosses the end of a run, because the next run lies elsewhere on the
        // volume.
        const uint64_t n = std::min({want - done, runBytes - inRun, kReadPiece});
        const uint64_t pos = volume_.ClusterOffset(run.First) + inRun;
        if (!Storage->ReadAt(out + done, static_cast<int64_t>(n), static_cast<int64_t>(pos))) {
            // What lies before the cluster that fails is delivered.
            const uint64_t good = ReadUpToBadUnit(out + done, n, static_cast<int64_t>(pos), volume_.ClusterBytes, inRun);
            done += good;
            file->Position += good;
            // Position stays at the bad cluster, so the next read starts there. With a run from
            // cluster 100, inRun 4096, good 8192 and clusters of 4096, the bad one is 100 + 3 =
            // 103.
            const uint32_t bad = run.First + static_cast<uint32_t>((inRun + good) / volume_.ClusterBytes);
            LogEvent(kLogFat, kErrRead, StorageLastError(*Storage), kLogError,
                     "Cluster: " + std::to_string(bad) + "; Sector:  " + std::to_string(volume_.ClusterSector(bad)));
            break;
        }
        done += n;
        file->Position += n;
    }
    return static_cast<uint32_t>(done);
}

bool TFAT::CloseFile(int32_t& handle) { return files_.Close(handle); }

// Returns the new position. A result of 0 can mean the start of the file, an unknown handle or a
// refused seek; only the last is logged.
int64_t TFAT::SeekFile(int32_t handle, int64_t offset, int origin) {
    OpenedFile* file = files_.Get(handle);
    if (file == nullptr) return 0;
    if (!SeekWithinSize(*file, offset, origin)) {
        LogText("Error: FAT_FUNC.TFAT.Seek().Origin =" + std::to_string(origin));
        return 0;
    }
    return static_cast<int64_t>(file->Position);
}

bool TFAT::IsEof(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    // An unknown handle counts as being at the end, so a loop that reads until the end stops.
    return file == nullptr || file->Position >= file->Size;
}

int64_t TFAT::GetFileSize(int32_t handle) {
    const OpenedFile* file = files_.Get(handle);
    // -1 tells an unknown handle from an empty file, whose size is 0.
    return file != nullptr ? static_cast<int64_t>(file->Size) : -1;
}
