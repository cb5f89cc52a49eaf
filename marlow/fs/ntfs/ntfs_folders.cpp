// Folders listed from their $I30 indexes, links, lookups, the streams of a
// file and its sector list.
#include "marlow/fs/ntfs/ntfs_reader.h"

#include <algorithm>
#include <cstring>

#include "marlow/base/fs_text.h"
#include "marlow/fs/ntfs/ntfs_index.h"
#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"

using namespace ntfs;

namespace {

// Sector numbers in an information text before it is cut.
constexpr int64_t kMaxInfoSectors = 65536;
// A reparse value outside these bounds is not read.
constexpr uint64_t kMinReparse = 8;
constexpr uint64_t kMaxReparse = 63999;
// An index bitmap past this (a bit a 4 KiB block: 32 GiB of index) is damage.
constexpr uint64_t kMaxIndexBitmap = uint64_t{1} << 20;

}  // namespace

// --- scan, folders, lookups ---------------------------------------------------

bool TNTFS::Scan() {
    // Mount must have run before this, since reading the bitmap already goes through the MFT runs.
    // The bitmap is loaded first, then a new tree and an empty link table replace the earlier
    // ones, and the link table is filled last from the nodes the tree holds.
    scanning_ = true;
    LoadBitmap();
    LogEvent(kLogNtfs, 0, 0, kLogDebug, "Begin scan MFT");
    tree_ = std::make_unique<TFileTree>(this);
    Links = std::make_unique<TLinkTable>(u"\\");
    // Deleted mode fills the tree here in one pass over the MFT, provided its runs map at least
    // one byte. Otherwise the tree grows folder by folder through ListFolder, which in turn reads
    // no index in deleted mode.
    if (deletedMode_ && RunsBytes(mftInfo_.Runs) > 0) tree_->ScanMft();
    RootRecord.Node = tree_->Root;
    RootRecord.Id = kRootRecord;
    // This picks up links of nodes already in the tree; folders listed later add theirs from
    // ListFolder.
    tree_->BuildLinkTable(*Links);
    if (Progress) {
        Progress(100, "Done ...");
        Progress(-1, "");
    }
    LogEvent(kLogNtfs, 0, 0, kLogDebug, "End scan MFT");
    return true;
}

// Fills a folder's children from its index the first time it is asked for. A null folder, one
// already listed or one that has children is left as it is and counts as success. An index read in
// part also returns true, with Incomplete set on the folder; false is returned for a record number
// that does not fit 32 bits.
bool TNTFS::ListFolder(TTreeNode* folder) {
    if (folder == nullptr || folder->Listed || folder->FirstChild != nullptr) return true;
    // Set before the index is read, so a folder whose index fails is not read again at each call.
    folder->Listed = true;
    if (deletedMode_) return true;
    if (TFileSystem_Tree::IsLoopFolder(folder, folder->Id)) return true;  // a loop lists only ".."
    if (folder->Id < 0 || folder->Id > UINT32_MAX) return false;
    TDirListEx list;
    // What was read is listed; the folder says it is not whole, so that an
    // unreadable index is not shown as an empty folder.
    if (!ReadFolderIndex(list, static_cast<uint32_t>(folder->Id))) {
        LogFormat("NTFS: the index of folder record %lld could not be read whole", static_cast<long long>(folder->Id));
        folder->Incomplete = true;
    }
    for (int i = 0; i < list.Count(); ++i) {
        const TFileRecord& rec = *list.Item(i);
        auto node = std::make_unique<TNtfsTreeNode>();
        node->Attributes = rec.Attributes;
        node->CreationTime = rec.CreationTime;
        node->LastAccessTime = rec.LastAccessTime;
        node->LastWriteTime = rec.LastWriteTime;
        node->Size = rec.Size;
        // Sizes in the index are those of the name's last update; the
        // volume's own files grow without one ($MFT most of all).
        if (rec.Id >= 0 && rec.Id < kFirstUserFile && (rec.Attributes & kAttrDirectory) == 0)
            node->Size = MainDataSize(static_cast<uint32_t>(rec.Id), rec.Size);
        node->Id = rec.Id;
        node->ParentId = static_cast<uint32_t>(rec.ParentId);
        node->Name = RecordName(rec);
        // The node is handed over by release, so from here on the code works with the pointer
        // AddChild returns and not with the one it passed in.
        TTreeNode* added = tree_->AddChild(folder, node.release());
        if ((rec.Attributes & kAttrLink) == 0 || !Links) continue;
        TFileRecord child;
        // ReadLinkTarget needs both the record number and the node, the latter for the link's own
        // path. That is why the record is taken from the node after it joined the tree and not
        // from the index entry.
        tree_->GetNodeRecord(added, child);
        const std::u16string target = ReadLinkTarget(child);
        if (!target.empty()) Links->AddLink(WithTrailingBackslash(tree_->GetNodePath(added)), target);
    }
    return true;
}

// Takes the size from the file's own unnamed $DATA attribute: the value length when it is
// resident, DataSize when it has runs. The fallback is returned when the record or the attribute
// cannot be read or DataSize is negative.
uint64_t TNTFS::MainDataSize(uint32_t number, uint64_t fallback) {
    TNtfs_File_Streams streams;
    TNtfsAttrInfo data;
    if (!Catalogue(number, streams) || !SelectStream(streams, kAttrData, u"", data)) return fallback;
    if (data.Resident) return data.ResidentLength;
    return data.DataSize >= 0 ? static_cast<uint64_t>(data.DataSize) : fallback;
}

// Works in two steps: the index root, which lies inside an MFT record, and then the index blocks
// if the root says there are some. True means that each block in use was read and parsed. On false
// the list may still hold the names that were found, and ListFolder shows them.
bool TNTFS::ReadFolderIndex(TDirListEx& list, uint32_t number) {
    TNtfs_File_Streams streams;
    if (!Catalogue(number, streams)) return false;
    TNtfsAttrInfo root;
    if (!SelectStream(streams, kAttrIndexRoot, u"$I30", root) || !root.Resident) return false;
    IndexListing listing;
    // A file is as large as the volume its boot sector declares, however
    // much of it the image still holds: a cut image keeps its larger files.
    const uint64_t clusters = static_cast<uint64_t>(std::max<int64_t>(geometry_.VolumeClusters, 0));
    // The division tests beforehand whether the product would wrap; if so 0 is taken and the image
    // size decides below. With 262144 clusters of 4096 bytes the limit is 1 GiB even if the image
    // was cut to 600 MiB, so an 800 MiB file stays listed.
    const uint64_t volumeBytes = clusters <= UINT64_MAX / geometry_.ClusterSize ? clusters * geometry_.ClusterSize : 0;
    listing.VolumeBytes = std::max<uint64_t>(Storage->ByteSize, volumeBytes);
    {
        std::vector<uint8_t> record(kRecordBuffer, 0);
        // SelectStream gives offsets and not bytes, and the root may lie in an extension record,
        // so the record it names is read here.
        if (!ReadMftRecord(root.RecordNumber, record.data())) return false;
        const uint8_t* value = record.data() + root.ValueRecordOffset;
        // The inner minimum keeps the subtraction from wrapping when the offset lies past the
        // buffer; the outer one cuts a value that claims to run beyond it.
        const uint32_t length =
            std::min<uint32_t>(root.ResidentLength, kRecordBuffer - std::min(kRecordBuffer, root.ValueRecordOffset));
        bool hasAllocation = false;
        // For an index over something else hasAllocation stays false and no record was added, so
        // the folder lists nothing and counts as whole.
        if (!ParseIndexRoot(value, length, listing, hasAllocation)) LogText("Non _FILE_NAME Indexes");
        if (!hasAllocation) {
            for (const TFileRecord& r : listing.Records) list.Add(r);
            return true;
        }
    }
    // The root says its names go on in index blocks: each block the index's
    // bitmap marks in use must be read; a block it marks free holds only
    // names that were removed.
    bool whole = false;
    TNtfsAttrInfo alloc;
    if (SelectStream(streams, kAttrIndexAllocation, kAnyStreamName, alloc)) {
        std::vector<uint8_t> inUse;
        TNtfsAttrInfo bitmap;
        // The second call runs only if the bitmap attribute was found. With no usable bitmap the
        // blocks are still read, each taken as in use, but the result can no longer be whole.
        const bool mapped = SelectStream(streams, kAttrBitmap, u"$I30", bitmap) &&
                            ReadWholeValue(bitmap, kMaxIndexBitmap, inUse);
        if (!mapped) LogFormat("NTFS: the index bitmap of folder record %u could not be read", number);
        int32_t h = OpenAttribute(alloc, number);
        const int64_t size = GetFileSize(h);
        std::vector<uint8_t> block(kIndexBlockSize);
        whole = h != kNoHandle && mapped;
        // One bit a block, lowest bit first: block 10 is bit 2 of byte 1. A block past the end of
        // the bitmap counts as free.
        const auto used = [&](int64_t index) {
            const uint64_t byte = static_cast<uint64_t>(index) / 8;
            return !mapped || (byte < inUse.size() && (inUse[byte] & (1u << (index % 8))) != 0);
        };
        // No block past the bitmap's bits (or the largest bitmap) is in use.
        const int64_t bits = static_cast<int64_t>(mapped ? inUse.size() * 8 : kMaxIndexBitmap * 8);
        const int64_t blocks = std::min<int64_t>(size / kIndexBlockSize, bits);
        for (int64_t pos = 0, index = 0; h != kNoHandle && index < blocks; pos += kIndexBlockSize, ++index) {
            // Free blocks are read too, because the reads follow each other without a seek and the
            // handle has to stay in step with pos. A failed read counts against the result only if
            // the block is in use.
            const bool read = ReadFile(h, block.data(), kIndexBlockSize) == kIndexBlockSize;
            if (used(index) && (!read || !ParseIndexBlock(block.data(), kIndexBlockSize, listing))) {
                LogFormat("NTFS: index block %lld of folder record %u %s", static_cast<long long>(index), number,
                          read ? "is damaged" : "could not be read");
                whole = false;
            }
            // Past a block that failed, the walk goes on from the next one
            // (seeks land on cluster boundaries only).
            if (!read && SeekFile(h, pos + kIndexBlockSize, 0) != pos + kIndexBlockSize) {
                // The next block cannot be reached, so the walk ends here. The listing stays whole
                // only if no later block is in use: a failure at free block 5 of 8 does no harm
                // when blocks 6 and 7 are free as well.
                for (int64_t later = index + 1; whole && later < blocks; ++later)
                    whole = !used(later);
                break;
            }
        }
        CloseFile(h);
    }
    // Names of the root come first, then those of the blocks in block order. They are passed on
    // even when whole is false.
    for (const TFileRecord& r : listing.Records) list.Add(r);
    return whole;
}

// Reads the reparse value of a record and turns it into a path of this volume ending in a
// backslash. Whatever cannot be followed gives an empty string, which callers take as no link.
std::u16string TNTFS::ReadLinkTarget(const TFileRecord& record) {
    if (record.Id < 0 || record.Id > UINT32_MAX) return {};
    TNtfs_File_Streams streams;
    TNtfsAttrInfo info;
    if (!Catalogue(static_cast<uint32_t>(record.Id), streams) ||
        !SelectStream(streams, kAttrReparsePoint, u"", info))
        return {};
    std::vector<uint8_t> value;
    // A negative DataSize becomes 0 and is then refused by the lower bound, instead of turning
    // into a huge unsigned size.
    const uint64_t size = info.Resident ? info.ResidentLength : static_cast<uint64_t>(std::max<int64_t>(info.DataSize, 0));
    if (size < kMinReparse || size > kMaxReparse || !ReadWholeValue(info, kMaxReparse, value)) return {};
    std::u16string target = ParseReparseTarget(value.data(), value.size());
    if (target.empty()) return {};
    LogTextW(u"Local_Link: " + target);
    const std::u16string own = record.Node != nullptr ? tree_->GetNodePath(record.Node) : std::u16string();
    LogTextW(u"iFileName: " + own);
    target = WithTrailingBackslash(target);
    // A link into its own folder or below would make a loop.
    if (!own.empty() && StartsWithNoCase(WithTrailingBackslash(own), target)) return {};
    return target;
}

// Resolves links in the path, makes sure the folder it ends at is listed, and starts an
// enumeration over its nodes. kNoHandle is returned when the path leads nowhere or too many calls
// are nested.
int32_t TNTFS::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_ || !Links || linkDepth_ > kMaxLinkRewrites) return kNoHandle;
    ++linkDepth_;
    // The destructor takes the count back on each way out, early returns and exceptions included.
    // A missed step would add up until FindFirst refused every path.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{linkDepth_};
    std::u16string path = Links->Resolve(WithTrailingBackslash(folderPath));
    if (path.empty()) return kNoHandle;
    TTreeNode* node = tree_->FindNode(path);
    if (node == nullptr || (!node->Listed && node->FirstChild == nullptr)) {
        if (!deletedMode_) ExpandPath(path);
        // Listing folders can add links to the table, so the path may resolve differently now and
        // is resolved again from the caller's original text.
        path = Links->Resolve(WithTrailingBackslash(folderPath));
        if (path.empty()) return kNoHandle;
        node = tree_->FindNode(path);
    }
    if (node == nullptr) return kNoHandle;
    // The result is not tested: a folder read in part is still enumerated with the names it has.
    ListFolder(node);
    return tree_->FindFirstNode(node, result);
}

// For a link the enumeration runs over the target; for other folders, or when the target cannot be
// opened, over the folder's own node. The caller may pass the path it came by, otherwise the path
// of the node is used.
int32_t TNTFS::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) {
    if (!tree_) return kNoHandle;
    if ((folder.Attributes & kAttrLink) != 0 && Links) {
        const std::u16string path = folderPath != nullptr ? *folderPath : tree_->GetNodePath(folder.Node);
        const std::u16string resolved = Links->Resolve(WithTrailingBackslash(path));
        if (resolved.empty()) return kNoHandle;
        // Resolve was given the path with its trailing backslash, so the comparison needs the same
        // form. An equal result means that no link applied.
        if (resolved != WithTrailingBackslash(path)) {
            const int32_t h = FindFirst(resolved, result);
            if (h != kNoHandle) return h;
        }
    }
    TTreeNode* node = folder.Node;
    if (node == nullptr) return kNoHandle;
    ListFolder(node);
    return tree_->FindFirstNode(node, result);
}

bool TNTFS::GetRecordByPath(std::u16string_view path, TFileRecord& result) {
    return FileSystem::GetRecordByPath(path, result);
}

// The result is cleared first, so a call without a tree or node leaves an empty record and not the
// caller's old one.
bool TNTFS::GetRecordOfNode(TTreeNode* node, TFileRecord& result) {
    result = TFileRecord{};
    return tree_ && node != nullptr && tree_->GetNodeRecord(node, result);
}

// Deleted mode answers from the sector kept in the node, or -1 for a node of another type or none.
// Otherwise the main stream is opened and its first data run gives the sector.
int64_t TNTFS::GetFileFirstSector(const TFileRecord& record) {
    if (deletedMode_) {
        const auto* node = dynamic_cast<const TNtfsTreeNode*>(record.Node);
        return node != nullptr ? node->FirstSector : -1;
    }
    TFileRecord plain = record;
    // The flag is set on a copy, so the caller's record stays as it was.
    plain.Attributes |= kAttrRawRequest;
    int32_t h = OpenStream(plain, kMainData, -1, u"");
    const TNtfsFileHandle* file = files_.Get(h);
    int64_t sector = -1;
    if (file != nullptr) {
        if (file->Info.Resident) {
            // Resident data lies inside the MFT record, so the sector of that record is the
            // answer.
            sector = file->Info.RecordSector;
        } else {
            for (const TNtfsRun& r : file->Runs)
                if (r.IsData()) {
                    sector = r.StartSector;
                    break;
                }
        }
    }
    CloseFile(h);
    // If the stream did not open, the sector of the file's MFT record is given instead.
    if (file == nullptr && record.Id >= 0 && record.Id <= UINT32_MAX)
        sector = RecordSector(static_cast<uint32_t>(record.Id));
    return sector;
}

// --- streams and information ----------------------------------------------------

bool TNTFS::GetStreams(const TFileRecord& record, TUSER_ADS_List& list) {
    try {
        list.clear();
        if (record.Id < 0 || record.Id > UINT32_MAX) return false;
        TNtfs_File_Streams streams;
        if (!Catalogue(static_cast<uint32_t>(record.Id), streams)) return false;
        for (size_t i = 0; i < streams.Items.size(); ++i) {
            const TNtfs_File_Stream& s = streams.Items[i];
            const bool named = s.Type == kAttrData || s.Type == kAttrLoggedUtilityStream;
            // A stream split into several pieces appears once for each in the catalogue, but is
            // listed once. Attributes of other types are listed one by one, even if type and name
            // repeat.
            if (named && AdsListContains(list, s.Type, s.Name)) continue;
            TUSER_ADS_List_Item item;
            item.Name = s.Name;
            item.Type = s.Type;
            item.AttributeId = s.AttributeId;
            item.Flags = s.Flags;
            // This is the position in the catalogue and not in the list; the two drift apart once
            // a piece has been skipped.
            item.Index = static_cast<int32_t>(i);
            item.FirstOfName = named;
            item.IsMainOrMeta = !(s.Type == kAttrLoggedUtilityStream || s.Type == kAttrReparsePoint ||
                                  (s.Type == kAttrData && !s.Name.empty()));
            // Sizes from this one catalogue: reopening the record for each
            // item would read an attribute list once per item.
            TNtfsAttrInfo info;
            bool selected = false;
            if (named) {
                selected = SelectStream(streams, s.Type, s.Name, info);
            } else {
                // SelectStream matches by type and name and would join two attributes that share
                // both. A catalogue holding just this item keeps them apart.
                TNtfs_File_Streams one;
                one.Record = streams.Record;
                one.RecordNumber = streams.RecordNumber;
                one.RecordSector = streams.RecordSector;
                one.Items = {s};
                selected = SelectStream(one, s.Type, s.Name, info);
            }
            int32_t h = selected ? OpenAttribute(info, record.Id) : kNoHandle;
            const int64_t size = GetFileSize(h);
            // StreamSize is unsigned, so a negative size must become 0 here. The item is listed
            // even if its attribute could not be opened.
            item.StreamSize = size > 0 ? static_cast<uint64_t>(size) : 0;
            CloseFile(h);
            AdsListAdd(list, item);
        }
        return !list.empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Gives one number, the sector of the MFT record, for a file that is resident or does not open;
// otherwise a list of the sectors of its data runs, each followed by a comma.
void TNTFS::GetFileInfoText(const TFileRecord& record, std::u16string& text) {
    text.clear();
    TFileRecord plain = record;
    plain.Attributes |= kAttrRawRequest;
    int32_t h = OpenStream(plain, kMainData, -1, u"");
    const TNtfsFileHandle* file = files_.Get(h);
    if (file == nullptr || file->Info.Resident) {
        const int64_t sector =
            record.Id >= 0 && record.Id <= UINT32_MAX ? RecordSector(static_cast<uint32_t>(record.Id)) : -1;
        text = Utf8ToWide(std::to_string(sector));
        CloseFile(h);
        return;
    }
    std::string list;
    int64_t written = 0;
    for (const TNtfsRun& r : file->Runs) {
        if (!r.IsData()) continue;
        // Steps through the run in units of 512 bytes: a run of 4096 bytes from sector 800 adds
        // 800 to 807. The count goes on across runs, so the limit holds for the whole text.
        for (int64_t off = 0; off < r.EndOffset - r.StartOffset && written < kMaxInfoSectors; off += 512, ++written)
            list += std::to_string(r.StartSector + off / 512) + ",";
        if (written >= kMaxInfoSectors) {
            list += "...";
            break;
        }
    }
    CloseFile(h);
    text = Utf8ToWide(list);
}

// Walks the tree with its own stack instead of recursion, so deep folders cost no call depth. It
// sees the nodes already in the tree and lists no folder itself. The pointers returned belong to
// tree_, which Scan replaces.
int TNTFS::GetEncryptedFiles(std::vector<TTreeNode*>& list) {
    list.clear();
    if (!tree_) return 0;
    try {
        std::vector<TTreeNode*> pending{tree_->Root};
        while (!pending.empty()) {
            TTreeNode* n = pending.back();
            pending.pop_back();
            for (TTreeNode* c = n->FirstChild; c != nullptr; c = c->Next) pending.push_back(c);
            // An encrypted folder is not added, but its children were pushed above and are still
            // examined.
            if ((n->Attributes & kAttrEncrypted) != 0 && (n->Attributes & kAttrDirectory) == 0) list.push_back(n);
        }
    } catch (const std::exception&) {
        LogText("BuildListOfEncryptedFiles exception");
        // A list cut short by the exception is dropped, so it agrees with the 0 returned.
        list.clear();
        return 0;
    }
    return static_cast<int>(list.size());
}

