/*
 * Supplies what the file systems share: path lookup, the root record, reads that stop at a bad
 * unit, and plain answers for features a file system does not offer. Lookups go one folder at a
 * time through FindFirstIn, FindNext and FindClose, so FindPath and ExpandPath work with whatever
 * listing the derived class provides. Enumeration handles belong to the tree from GetTree, and the
 * calls that use it allow for there being none. RootRecord is the default starting point, so
 * InitRootRecord has to run before paths are looked up from the root.
 */
#include "marlow/fs/file_system.h"

#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"

FileSystem::FileSystem(TStorage* storage) : Storage(storage) {
    if (storage != nullptr) {
        SectorSize = storage->SectorSize;
        Progress = storage->Progress;
    }
}

FileSystem::~FileSystem() {
    // The storage is used until this point, so it must outlive the file system object.
    if (Storage != nullptr) Storage->Close(false);
}

bool FileSystem::SetProgressCallback(TProgressCallback callback) {
    Progress = callback;
    if (Storage != nullptr) Storage->Progress = callback;
    return true;
}

// Walks the path part by part from `start` or the root, each match becoming the next folder. When
// a part is missing, `result` is left at the last folder that matched; a path that is too long
// leaves it untouched.
bool FileSystem::FindPath(std::u16string_view path, TFileRecord& result, const TFileRecord* start,
                          bool acceptFiles) {
    if (path.size() > kMaxLookupPath) return false;
    result = start != nullptr ? *start : RootRecord;
    if (path == u"\\") return true;
    if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    // Without a leading backslash the path is not split: all of it is looked up as one name in the
    // starting folder.
    if (path.empty() || path.front() != u'\\') return FindInFolder(result, path, result, acceptFiles);
    bool found = false;
    size_t pos = 1;
    while (true) {
        const size_t end = path.find(u'\\', pos);
        // For "\Docs\a.txt" the first part starts at 1 with length 4; the second starts at 6 and
        // runs to the end, as npos makes substr take the rest.
        const size_t len = end == std::u16string_view::npos ? std::u16string_view::npos : end - pos;
        const TFileRecord folder = result;
        found = FindInFolder(folder, path.substr(pos, len), result, acceptFiles);
        if (!found || end == std::u16string_view::npos) break;
        pos = end + 1;
    }
    return found;
}

// Writes `result` only on a match, so the caller may pass the same record as folder and result, as
// FindPath does. An exception while listing counts as not found.
bool FileSystem::FindInFolder(const TFileRecord& folder, std::u16string_view name, TFileRecord& result,
                              bool acceptFiles) {
    try {
        TFileRecord entry;
        const int32_t h = FindFirstIn(folder, entry, nullptr);
        if (h == kNoHandle) return false;
        bool found = false;
        bool more = true;
        while (more) {
            // When files are not accepted, one with the right name is passed over and the search
            // goes on to a folder of that name.
            if (SameTextNoCase(RecordName(entry), name) &&
                ((entry.Attributes & kAttrDirectory) != 0 || acceptFiles)) {
                found = true;
                break;
            }
            more = FindNext(h, entry);
        }
        FindClose(h);
        if (!found) return false;
        result = entry;
        // Ties the record to this reader and storage, whatever the listing put there.
        result.Reader = this;
        result.Partition = Storage;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool FileSystem::GetRecordByPath(std::u16string_view path, TFileRecord& result) {
    std::u16string resolved(path);
    if (Links) resolved = Links->Resolve(resolved);
    TFileSystem_Tree* tree = GetTree();
    if (tree == nullptr || resolved.empty()) return false;
    TTreeNode* node = tree->FindNode(resolved);
    return node != nullptr && tree->NodeToRecord(node, result, kNoHandle);
}

// Folders only: a part that matches just a file fails the call.
bool FileSystem::ExpandPath(std::u16string_view path) {
    TFileRecord current = RootRecord;
    tTqvFilePath parts(path, true);
    for (size_t i = 0; i < parts.Count(); ++i) {
        const TFileRecord folder = current;
        if (!FindInFolder(folder, parts.Part(i), current, false)) return false;
    }
    TFileRecord entry;
    // Started and closed at once, only to have the last folder listed. Whether it yields an entry
    // is not checked, so true means that the path was found.
    FindClose(FindFirstIn(current, entry, nullptr));
    return true;
}

void FileSystem::InitRootRecord(int64_t id, int64_t parentId) {
    InitFileRecord(RootRecord, id, parentId);
    SetRecordName(RootRecord, u"\\");
    RootRecord.Attributes = kAttrDirectory;
    RootRecord.Reader = this;
    RootRecord.Partition = Storage;
}

// Returns how many leading bytes were read before the first failure. `skip` is the offset of `pos`
// within its unit, and `unit` must not be 0. With unit 4096, skip 1000 and n 10000 the pieces are
// 3096, 4096 and 2808 bytes; if the second fails, the result is 3096.
uint64_t FileSystem::ReadUpToBadUnit(uint8_t* out, uint64_t n, int64_t pos, uint64_t unit, uint64_t skip) {
    uint64_t good = 0;
    while (pos >= 0 && good < n) {
        const uint64_t piece = std::min<uint64_t>(n - good, unit - (skip + good) % unit);
        if (!Storage->ReadAt(out + good, static_cast<int64_t>(piece), pos + static_cast<int64_t>(good))) break;
        good += piece;
    }
    return good;
}

TTreeNode* FileSystem::FindNodeListingPath(std::u16string_view folderPath) {
    TFileSystem_Tree* tree = GetTree();
    if (tree == nullptr) return nullptr;
    const std::u16string path = WithTrailingBackslash(folderPath);
    TTreeNode* node = tree->FindNode(path);
    if (node == nullptr || !node->Listed) {
        // The result is ignored because the second FindNode decides; the node returned may still
        // be null or unlisted.
        ExpandPath(path);
        node = tree->FindNode(path);
    }
    return node;
}

int32_t FileSystem::OpenStream(const TFileRecord&, int32_t, int32_t, std::u16string_view) { return kNoHandle; }
uint32_t FileSystem::GetReadBufferSize(int32_t) { return GetBlockSize(); }
bool FileSystem::FindNext(int32_t handle, TFileRecord& result) {
    TFileSystem_Tree* tree = GetTree();
    return tree != nullptr && tree->FindNext(handle, result);
}

void FileSystem::FindClose(int32_t handle) {
    if (TFileSystem_Tree* tree = GetTree()) tree->FindClose(handle);
}

bool FileSystem::GetStreams(const TFileRecord&, TUSER_ADS_List&) { return false; }

bool FileSystem::GetFreeSpace(int64_t& bytes) {
    bytes = 0;
    return false;
}

void FileSystem::SaveFreeSpace(std::u16string_view) {}
void FileSystem::GetFileInfoText(const TFileRecord&, std::u16string&) {}

TItemTag* FileSystem::GetItemTag(const TFileRecord& record) {
    return record.Node != nullptr ? record.Node->Tag.get() : nullptr;
}

// The node owns the tag, so it is shared by the records that point to that node. For a record
// without a node the tag is destroyed on return.
void FileSystem::SetItemTag(const TFileRecord& record, std::unique_ptr<TItemTag> tag) {
    if (record.Node != nullptr) record.Node->Tag = std::move(tag);
}

int FileSystem::GetEncryptedFiles(std::vector<TTreeNode*>&) { return 0; }

bool FileSystem::GetRecordOfNode(TTreeNode*, TFileRecord& result) {
    result = TFileRecord{};
    return false;
}

// Empty parts in the middle are kept, but a trailing backslash adds none: "\a\\b\" gives "a", ""
// and "b" when the leading one is skipped. "\" alone then gives no parts, which makes ExpandPath
// list the root.
tTqvFilePath::tTqvFilePath(std::u16string_view path, bool skipLeading) {
    size_t pos = 0;
    if (skipLeading && !path.empty() && path.front() == u'\\') pos = 1;
    while (true) {
        const size_t end = path.find(u'\\', pos);
        if (end == std::u16string_view::npos) {
            if (pos < path.size()) parts_.emplace_back(path.substr(pos));
            break;
        }
        parts_.emplace_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
}

void FsLogText(std::string_view text) { LogText(text); }

bool FileSystem::GetDataRuns(int32_t, std::vector<TDataRun>&) { return false; }

bool FileSystem::IsListingIncomplete(int32_t handle) {
    TFileSystem_Tree* tree = GetTree();
    return tree != nullptr && tree->EnumerationIncomplete(handle);
}
