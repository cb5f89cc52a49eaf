#include "marlow/devices/export_stream.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/device_streams.h"
#include "marlow/devices/export_paths.h"
#include "marlow/devices/export_writers.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/file_names.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr size_t kCopyBlock = 0x80000;
// How many files may go by before the target volume's free space is asked
// again even when the last answer still covers them (another writer may
// fill it meanwhile).
constexpr int kRoomRecheckFiles = 256;
// WriteBehind's answer when the walk must copy the file itself.
constexpr int32_t kNotBehind = -1;
// Threads that write the files the walk reads, at most.
constexpr unsigned kMaxWriters = 4;
constexpr uint32_t kStreamData = 128;
constexpr int kMsgSaveAborted = 93;
constexpr const char* kEncryptedSuffix = ".efs_ntfs";
constexpr const char* kSavingText = "Saving file: ";
// ExportFolder's answer for a folder it did not enter (met before, or past a
// walk limit): nothing failed, and nothing is counted.
constexpr int32_t kFolderNotEntered = -1;

std::u16string Joined(const std::u16string& folder, const std::u16string& name) {
    return folder.empty() ? name : folder + u"\\" + name;
}

std::string FirstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

// The name a file is written under until it is whole.
std::string PartialName(const std::string& name) { return WithEnding(name, kPartialSuffix); }

// Whether a file made for `name` stands under its partial name (plain or
// numbered), not under its own one for want of room for the mark.
bool UnderPartialName(const std::string& created, const std::string& name) {
    const std::string partial = PartialName(name);
    if (created == partial) return true;
    const size_t open = created.rfind('[');
    if (open == std::string::npos) return false;
    const int n = std::atoi(created.c_str() + open + 1);
    return n > 0 && created == NumberedName(partial, n);
}

// Gives a file written whole its own name (or its first free numbered form).
int32_t NameWholeFile(const TFolderFd& folder, const std::string& created, const std::string& name,
                      std::string& named) {
    if (!UnderPartialName(created, name)) {
        named = created;
        return 0;
    }
    return RenameExportFile(folder, created, name, named);
}

}  // namespace

// Files made for the item being exported: removed again when the answer to
// its failure is retry or cancel, so neither leaves a partial file.
struct TExportFile::TPartial {
    struct TMade {
        std::shared_ptr<TFolderFd> Folder;
        std::string Name;
        bool Cut = false;     // a read error ended its copy
        bool Whole = false;   // every byte of it is written
        bool Marked = false;  // under its partial name
        bool Told = false;    // the log says what it is kept as
    };
    std::vector<TMade> Made;
};

bool ExportTakes(const TFileRecord& record, const TExportShown& shown) {
    const bool deleted = (record.Attributes & kAttrDeleted) != 0;
    if (record.Attributes & kAttrDirectory) return !deleted || shown.Deleted || record.Id < 0;
    return deleted ? shown.Deleted : shown.Existing;
}

bool ExportsBefore(const TFileRecord& a, const TFileRecord& b) {
    const bool deletedA = (a.Attributes & kAttrDeleted) != 0;
    const bool deletedB = (b.Attributes & kAttrDeleted) != 0;
    if (deletedA != deletedB) return deletedB;
    const int byName = RecordNameView(a).compare(RecordNameView(b));
    if (byName != 0) return byName < 0;
    return a.Id < b.Id;
}

TExportStream::TExportStream(TExportError onError, TExportProgress onProgress)
    : OnError(std::move(onError)), OnProgress(std::move(onProgress)) {}

TExportStream::~TExportStream() = default;

void TExportStream::SetTotal(int64_t total) {
    Total = total <= 0 ? 1 : total;
    BytesDone = 0;
    FilesExported = 0;
    FoldersExported = 0;
    ItemsFailed = 0;
    FoldersUnread.clear();
}

TExportFile::TExportFile(TExportError onError, TExportProgress onProgress, TDeviceManager& manager)
    : TExportStream(std::move(onError), std::move(onProgress)), manager_(manager), partial_(new TPartial) {}

TExportFile::~TExportFile() {
    // The writers end before the export is gone; nothing is asked any more,
    // and what they have not begun is dropped.
    stopped_ = true;
    Settle();
}

int32_t TExportFile::Open(const TExportTarget& target) {
    stopped_ = false;
    if (target.Folder.empty()) return ENOENT;
    destination_ = target.Folder.back() == '/' ? target.Folder : target.Folder + "/";
    keepStructure_ = target.KeepStructure;
    rawEncrypted_ = target.RawEncrypted;
    shown_ = target.Shown;
    visits_.Clear();
    places_.Clear();
    depth_ = 0;
    lastFolder_ = {};
    room_ = 0;
    roomAge_ = 0;
    errno = 0;
    if (!ForceDirectoriesW(Utf8ToWide(destination_))) return errno != 0 ? errno : ENOENT;
    return 0;
}

bool TExportFile::Stop() {
    stopped_ = true;
    return true;
}

uint64_t TExportFile::FreeSpace() {
    TFolderFd folder;
    return OpenBaseFolder(destination_, folder) == 0 ? FreeSpaceAt(folder.Get()) : 0;
}

uint64_t TExportFile::FreeSpaceAt(int folderFd) {
    struct statvfs info {};
    if (fstatvfs(folderFd, &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

int32_t TExportFile::CreateTargetFile(const TFolderFd& folder, const std::string& name, int& fd,
                                      std::string& created) {
    return CreateExportFile(folder, name, fd, created);
}

int32_t TExportFile::CreateUnfinished(const TFolderFd& folder, const std::string& name, int& fd,
                                      std::string& created) {
    // A file is written under its partial name and named only once whole:
    // a run held by a question, or ended by a kill, leaves no short file
    // that passes for the whole one.
    const int32_t result = CreateTargetFile(folder, PartialName(name), fd, created);
    // A host that holds shorter names than 255 bytes may still refuse the
    // mark: the file is then written under its own name.
    return result == ENAMETOOLONG ? CreateTargetFile(folder, name, fd, created) : result;
}

std::unique_ptr<TBlockFileStreamStorage> TExportFile::OpenData(const TFileRecord& record) {
    std::unique_ptr<TBlockFileStreamStorage> stream(TBlockFileStream::CreateFromItem(record, manager_));
    if (!stream || !stream->Opened) return nullptr;
    return stream;
}

int32_t TExportFile::ExportItem(const TChosenItem& item) {
    atTop_ = true;
    lastTopName_.clear();
    if (!GoOn()) return kExportCancelled;
    const TFileRecord& record = item.Record;
    const std::u16string name = RecordName(record);
    const std::vector<std::u16string> parts = keepStructure_ ? TreePathParts(item.Folder) : std::vector<std::u16string>();
    const std::u16string relative = JoinedTreePath(parts);
    itemFolders_.assign(parts.size(), TSourceFolder{});
    const size_t known = std::min(parts.size(), item.FolderIds.size());
    for (size_t i = 0; i < known; ++i)
        itemFolders_[parts.size() - known + i] = {record.Partition, item.FolderIds[item.FolderIds.size() - known + i]};
    int32_t result = 0;
    if (record.Attributes & kAttrDirectory) {
        // The walk's limits count from the chosen folder, as for one chosen
        // at the root.
        result = ExportFolder(record, relative, name);
        if (result == kFolderNotEntered) result = 0;
    } else {
        result = ExportFileWithRetry(record, relative, Joined(relative, name), false);
    }
    if (!batch_) Settle();
    return result;
}

void TExportFile::BeginBatch() { batch_ = true; }

void TExportFile::EndBatch() {
    Settle();
    batch_ = false;
}

bool TExportFile::GoOn() {
    hold_.WaitWhileHeld();
    return !stopped_;
}

uint8_t TExportFile::Ask(int32_t code, const std::u16string& name, int32_t allowBrowse, std::string& folder) {
    if (!OnError) return kExportSkip;
    hold_.Hold();
    const uint8_t answer = OnError(code, name, allowBrowse, message_, folder);
    if (answer == kExportCancel) stopped_ = true;  // before the writers go on
    hold_.Release();
    return answer;
}

bool TExportFile::AskRetry(int32_t code, const std::u16string& name) {
    std::string folder = destination_;
    const uint8_t answer = Ask(code, name, 1, folder);
    if (answer == kExportSkip) return false;
    if (answer == kExportCancel) {
        stopped_ = true;
        return false;
    }
    if (answer == kExportRetry && !folder.empty()) destination_ = folder.back() == '/' ? folder : folder + "/";
    return true;
}

void TExportFile::MarkPartial() {
    for (TPartial::TMade& made : partial_->Made) {
        if (made.Whole || made.Told || made.Name.empty()) continue;
        made.Told = true;
        std::string kept = made.Name;
        if (made.Marked || RenameExportFile(*made.Folder, made.Name, PartialName(made.Name), kept) == 0) {
            made.Marked = true;
            LogFormat("Kept what could be %s as %s", made.Cut ? "read" : "written", kept.c_str());
            made.Name = kept;
        } else {  // never left under its own name
            unlinkat(made.Folder->Get(), made.Name.c_str(), 0);
            made.Name.clear();
        }
    }
}

std::string TExportFile::ReadErrorText(const TFileRecord& record, int64_t position, int64_t size) const {
    std::u16string volume;
    if (record.Partition != nullptr) manager_.GetPartitionName(record.Partition, true, volume);
    // Said as the read problem it is, in the log and its status line too.
    return FormatStr("%s: the volume gave no data past byte %lld of %lld of %s%s%s.", ErrorCodeText(kErrRead).c_str(),
                     static_cast<long long>(position), static_cast<long long>(size), WideToUtf8(source_).c_str(),
                     volume.empty() ? "" : " on ", WideToUtf8(volume).c_str());
}

void TExportFile::FolderUnread(const char* text, const std::u16string& source) {
    // Its files cannot be named: the folder is, where the user looks.
    LogEvent(kLogGeneral, 0, 0, kLogError, text + WideToUtf8(source));
    FoldersUnread.push_back(source);
    ++ItemsFailed;
}

void TExportFile::LeftOut(const TFileRecord& folder, const std::u16string& source, int depth, bool entered) {
    const uint64_t files = FilesBelow(folder, depth, entered);
    ItemsFailed += files;
    LogEvent(kLogGeneral, 0, 0, kLogError,
             FormatStr("Not saved: %s, and the %llu files in it", WideToUtf8(source).c_str(),
                       static_cast<unsigned long long>(files)));
}

uint64_t TExportFile::FilesBelow(const TFileRecord& folder, int depth, bool entered) {
    if (!entered && visits_.Visit(folder, depth) != TFolderVisit::Enter) return 0;
    std::vector<TFileRecord> folders;
    uint64_t files = 0;
    TFileRecord child;
    const int32_t handle = manager_.FindFirstIn(folder.Partition, folder, nullptr, child);
    if (handle == -1) return 0;
    do {
        if (IsDotEntry(child) || !ExportTakes(child, shown_)) continue;
        if (!visits_.CountEntry()) break;
        if (child.Attributes & kAttrDirectory) folders.push_back(child);
        else ++files;
    } while (manager_.FindNext(handle, child));
    manager_.FindClose(handle);
    for (const TFileRecord& f : folders) files += FilesBelow(f, depth + 1, false);
    return files;
}

void TExportFile::DropPartial() {
    for (const TPartial::TMade& made : partial_->Made)
        if (!made.Name.empty()) unlinkat(made.Folder->Get(), made.Name.c_str(), 0);
    partial_->Made.clear();
}

int32_t TExportFile::ExportFileWithRetry(const TFileRecord& record, const std::u16string& relative,
                                         const std::u16string& shownName, bool behind, int32_t place) {
    for (;;) {
        partial_->Made.clear();
        message_.clear();
        // A retry copies the file itself.
        int32_t result = behind ? WriteBehind(record, relative, shownName) : kNotBehind;
        behind = false;
        if (result == kNotBehind) result = ExportFile(record, relative, place);
        if (result == 0) {
            partial_->Made.clear();
            ++FilesExported;
            return 0;
        }
        // What stands of the file while the question waits (and should the
        // process end before it is answered) never passes for the whole file.
        if (result != kExportCancelled && !stopped_) MarkPartial();
        if (result == kExportCancelled || stopped_ || !AskRetry(result, shownName)) {
            // Skip keeps what was written whole, and the rest only under a
            // partial name; a cancel keeps nothing of this file.
            if (stopped_) DropPartial();
            else MarkPartial();
            if (result != kExportCancelled) ++ItemsFailed;
            partial_->Made.clear();
            return result;
        }
        DropPartial();
    }
}

int32_t TExportFile::MakeTargetFolder(const std::u16string& relative, int32_t& place,
                                      std::shared_ptr<TFolderFd>& out, std::string& shown) {
    if (!keepStructure_) {
        place = TExportPlaces::kBase;
    } else if (place < 0) {
        const int32_t error = PlaceOf(TreePathParts(relative), place);
        if (error != 0) return error;
    }
    return OpenPlace(place, out, shown);
}

int32_t TExportFile::PlaceOf(const std::vector<std::u16string>& parts, int32_t& place) {
    place = TExportPlaces::kBase;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Below the item's folder the walk's own folders: the places it gave last.
        const TSourceFolder source = i < itemFolders_.size() ? itemFolders_[i] : TSourceFolder{};
        const int32_t known = places_.Known(place, parts[i], source);
        if (known >= 0) {
            places_.Claim(known, source);
            place = known;
            continue;
        }
        std::shared_ptr<TFolderFd> made;
        std::string shown;
        const int32_t error = GivePlace(place, parts[i], source, false, place, made, shown);
        if (error != 0) return error;
    }
    return 0;
}

int32_t TExportFile::EnterFolder(const TFileRecord& folder, const std::u16string& here, size_t ownParts,
                                 std::shared_ptr<TFolderFd>& out, std::string& shown) {
    std::vector<std::u16string> parts = TreePathParts(here);
    int32_t place = TExportPlaces::kBase;
    if (ownParts == 0 || parts.empty()) {
        // A name that adds no part: the folder's files go where its path leads.
        int32_t error = PlaceOf(parts, place);
        if (error == 0) error = OpenPlace(place, out, shown);
        if (error == 0) ++FoldersExported;
        return error;
    }
    const std::u16string name = std::move(parts.back());
    parts.pop_back();
    int32_t parent = TExportPlaces::kBase;
    int32_t error = PlaceOf(parts, parent);
    if (error != 0) return error;
    const TSourceFolder source{folder.Partition, folder.Id};
    const int32_t known = places_.Known(parent, name, source);
    if (known >= 0 && !places_.Entered(known)) {
        // Given when a path through it was saved (a chosen item's folder):
        // the same source folder.
        error = OpenPlace(known, out, shown);
        if (error != 0) return error;
        places_.SetEntered(known);
        places_.Claim(known, source);
        return 0;
    }
    return GivePlace(parent, name, source, true, place, out, shown);
}

int32_t TExportFile::GivePlace(int32_t parent, const std::u16string& name, const TSourceFolder& source,
                               bool entered, int32_t& place, std::shared_ptr<TFolderFd>& out, std::string& shown) {
    std::shared_ptr<TFolderFd> parentFd;
    std::string parentShown;
    int32_t error = OpenPlace(parent, parentFd, parentShown);
    if (error != 0) return error;
    TFolderFd made;
    std::string used;
    error = places_.Give(parent, name, source, entered, *parentFd, place, made, used);
    if (error != 0) return error;
    out = std::make_shared<TFolderFd>(std::move(made));
    shown = parentShown + used + "/";
    lastFolder_ = {destination_, place, out, shown};
    // Every folder a place is given counts, those made for a chosen item's
    // path too: the count is what the destination holds.
    ++FoldersExported;
    return 0;
}

int32_t TExportFile::OpenPlace(int32_t place, std::shared_ptr<TFolderFd>& out, std::string& shown) {
    if (lastFolder_.Fd && lastFolder_.Destination == destination_ && lastFolder_.Place == place) {
        out = lastFolder_.Fd;
        shown = lastFolder_.Shown;
        return 0;
    }
    lastFolder_ = {};
    TFolderFd base;
    int32_t error = OpenBaseFolder(destination_, base);
    if (error != 0) return error;
    TFolderFd made;
    error = OpenExportFolder(base, places_.Parts(place), made, shown);
    if (error != 0) return error;
    if (place != TExportPlaces::kBase) places_.Hold(made);
    out = std::make_shared<TFolderFd>(std::move(made));
    lastFolder_ = {destination_, place, out, shown};
    return 0;
}

bool TExportFile::HasRoom(int folderFd, uint64_t needed) {
    if (needed == 0) return true;
    if (needed > room_ || ++roomAge_ >= kRoomRecheckFiles) {
        room_ = FreeSpaceAt(folderFd);
        roomAge_ = 0;
    }
    if (room_ < needed) return false;
    room_ -= needed;
    return true;
}

int32_t TExportFile::ExportFile(const TFileRecord& record, const std::u16string& relative, int32_t place) {
    const std::u16string name = RecordName(record);
    std::u16string folderPart;
    std::string fileName;
    TargetName(record, relative, folderPart, fileName);
    std::shared_ptr<TFolderFd> folder;
    std::string shown;
    int32_t result = MakeTargetFolder(folderPart, place, folder, shown);
    if (result != 0) return result;
    // Files handed to the writers are made first, as they came first.
    WaitFolder(folderPart);
    const std::string shownFolder = destination_ + shown;

    std::unique_ptr<TBlockFileStreamStorage> stream = OpenData(record);
    if (!stream && record.Size != 0) {
        LogEvent(kLogGeneral, kExportNoData, 0, kLogError, WideToUtf8(name));
        return kExportNoData;
    }
    // Only what the volume holds is written; the rest stays holes.
    const uint64_t needed = stream ? static_cast<uint64_t>(std::max<int64_t>(stream->StoredBytes(), 0)) : 0;
    if (!HasRoom(folder->Get(), needed)) return kExportDiskFull;
    source_ = keepStructure_ ? Joined(relative, name) : name;

    const bool encrypted = (record.Attributes & kAttrEncrypted) != 0;
    if (encrypted && stream && static_cast<uint64_t>(stream->GetSize()) != record.Size)
        LogEvent(kLogGeneral, 0, 0, kLogNotice,
                 FormatStr("Real size of %s  -  %s", WideToUtf8(name).c_str(), SizeToText(needed).c_str()));
    std::string created;
    if (encrypted) fileName = WithEnding(fileName, kEncryptedSuffix);
    if (stream) {
        result = CopyStream(record, *stream, folder, fileName, shownFolder, created);
    } else {
        // An empty file whose data does not open is still an empty file.
        int fd = -1;
        result = CreateTargetFile(*folder, fileName, fd, created);
        if (result == 0) {
            SetExportTimes(fd, record);
            close(fd);
        }
    }
    if (result == 0 && atTop_) lastTopName_ = shown.empty() ? created : FirstComponent(shown);
    if (result != 0 || encrypted) return result;  // the raw form carries every stream
    stream.reset();
    return ExportStreams(record, folder, shownFolder, created);
}

int32_t TExportFile::ExportStreams(const TFileRecord& record, const std::shared_ptr<TFolderFd>& folder,
                                   const std::string& shownFolder, const std::string& mainName) {
    TUSER_ADS_List list;
    if (!manager_.GetStreams(record, list)) return 0;
    int32_t result = 0;
    for (const TUSER_ADS_List_Item& item : list) {
        if (item.Type != kStreamData || item.Name.empty()) continue;
        std::unique_ptr<TBlockFileStream> named(TBlockFileStream::CreateNamedStream(
            record, kStreamData, item.Name, item.FirstOfName ? -1 : item.Index, manager_));
        const int64_t stored = named && named->Opened ? named->StoredBytes() : 0;
        if (!HasRoom(folder->Get(), static_cast<uint64_t>(std::max<int64_t>(stored, 0)))) return kExportDiskFull;
        // Cut as one name, so the side file keeps the stream name's extension.
        const std::string side = FitHostName(mainName + "_" + SafeExportName(item.Name));
        const std::u16string mainSource = source_;
        source_ += u":" + item.Name;
        std::string created;
        const int32_t r = named && named->Opened
                              ? CopyStream(record, *named, folder, side, shownFolder, created)
                              : static_cast<int32_t>(kExportNoStream);
        source_ = mainSource;
        if (r == 0) continue;
        LogFormat("Don`t save, Error: %d, File: %s", r, (shownFolder + side).c_str());
        result = r;
        if (r == kExportCancelled) break;
    }
    return result;
}

int32_t TExportFile::ReadStream(const TFileRecord& record, TBlockFileStreamStorage& stream, int64_t size,
                                const std::string& text, const TPiecePlace& place, const TPieceWriter& put) {
    // Only the parts the volume holds are read; the rest stays holes.
    std::vector<TDataRun> runs;
    if (!stream.DataRuns(runs)) runs.assign(1, TDataRun{0, size});
    int32_t result = 0;
    for (const TDataRun& run : runs) {
        int64_t position = std::clamp<int64_t>(run.Offset, 0, size);
        const int64_t end = run.Length > size - position ? size : position + std::max<int64_t>(run.Length, 0);
        if (position < end) stream.Seek(position, 0);
        while (position < end && result == 0) {
            if (stopped_) return kExportCancelled;
            const int64_t want = std::min<int64_t>(static_cast<int64_t>(kCopyBlock), end - position);
            uint8_t* into = place(static_cast<size_t>(want));
            const int64_t got = stream.Read(into, want);
            if (got <= 0 || got > want) {
                message_ = ReadErrorText(record, position, size);
                return kExportShortRead;
            }
            result = put(into, static_cast<size_t>(got), position);
            position += got;
            BytesDone += static_cast<uint64_t>(got);
            if (result == 0 && OnProgress &&
                !OnProgress(static_cast<int32_t>(BytesDone * 100 / static_cast<uint64_t>(Total)), text,
                            kExportProgressKind)) {
                stopped_ = true;
                LogEvent(kLogGeneral, 0, 0, kLogNotice, GetMessageText(kMsgSaveAborted));
                result = kExportCancelled;
            }
        }
        if (result != 0) break;
    }
    return result;
}

int32_t TExportFile::CopyStream(const TFileRecord& record, TBlockFileStreamStorage& stream,
                                const std::shared_ptr<TFolderFd>& folder, const std::string& name,
                                const std::string& shownFolder, std::string& created) {
    int fd = -1;
    int32_t result = CreateUnfinished(*folder, name, fd, created);
    if (result != 0) return result;
    partial_->Made.push_back({folder, created, false, false, UnderPartialName(created, name)});
    const size_t made = partial_->Made.size() - 1;
    if (buffer_.size() != kCopyBlock) buffer_.resize(kCopyBlock);
    const int64_t size = std::max<int64_t>(stream.GetSize(), 0);
    int64_t fileEnd = 0;
    result = ReadStream(
        record, stream, size, kSavingText + shownFolder + created, [&](size_t) { return buffer_.data(); },
        [&](const uint8_t* data, size_t count, int64_t position) {
            return WriteSparse(fd, data, count, position, fileEnd);
        });
    if (result == kExportShortRead) {
        LogEvent(kLogGeneral, 0, 0, kLogError, message_);
        partial_->Made.back().Cut = true;
    }
    // The length the holes at the end leave unset.
    if (result == 0 && fileEnd != size && ftruncate(fd, static_cast<off_t>(size)) != 0) result = errno;
    // A copy that is not whole must not pass for the whole file.
    if (result == 0) SetExportTimes(fd, record);
    if (close(fd) != 0 && result == 0) result = errno;
    if (result == kExportCancelled) unlinkat(folder->Get(), created.c_str(), 0);
    if (result == 0) {
        std::string named;
        result = NameWholeFile(*folder, created, name, named);
        if (result == 0) created = named;
        partial_->Made[made].Name = created;
    }
    partial_->Made[made].Whole = result == 0;
    return result;
}

int32_t TExportFile::WriteBehind(const TFileRecord& record, const std::u16string& relative,
                                 const std::u16string& shownName) {
    if ((record.Attributes & kAttrEncrypted) != 0) return kNotBehind;
    TUSER_ADS_List streams;
    if (manager_.GetStreams(record, streams))
        for (const TUSER_ADS_List_Item& item : streams)
            if (item.Type == kStreamData && !item.Name.empty()) return kNotBehind;  // side files follow it
    std::u16string folderPart;
    std::string fileName;
    TargetName(record, relative, folderPart, fileName);
    std::shared_ptr<TFolderFd> folder;
    std::string shown;
    int32_t place = -1;
    if (MakeTargetFolder(folderPart, place, folder, shown) != 0) return kNotBehind;
    std::unique_ptr<TBlockFileStreamStorage> stream = OpenData(record);
    if (!stream) return kNotBehind;
    const int64_t size = std::max<int64_t>(stream->GetSize(), 0);
    const uint64_t needed = static_cast<uint64_t>(std::max<int64_t>(stream->StoredBytes(), 0));
    if (!HasRoom(folder->Get(), needed)) return kNotBehind;
    source_ = keepStructure_ ? Joined(relative, RecordName(record)) : RecordName(record);
    if (!writers_) {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        writers_ = std::make_unique<TExportWriters>(
            std::min(kMaxWriters, cores - 1),
            [this](const TFolderFd& f, const std::string& name, int& fd, std::string& created) {
                return CreateUnfinished(f, name, fd, created);
            },
            NameWholeFile, hold_, stopped_);
    }
    auto file = std::make_shared<TExportWriters::TOpenFile>();
    bool first = true;
    bool held = false;  // a piece read and not handed over: the last one ends the file
    TExportWriters::TJob piece;
    std::vector<TExportWriters::TFailed> failed;
    const auto hand = [&](bool last) {
        piece.Folder = folder;
        piece.FolderKey = folderPart;
        piece.File = file;
        piece.First = first;
        piece.Last = last;
        if (first) piece.Name = fileName;
        first = false;
        held = false;
        writers_->Submit(std::move(piece), failed);
        piece = {};
    };
    const uint64_t before = BytesDone;
    const int32_t result = ReadStream(
        record, *stream, size, kSavingText + destination_ + shown + fileName,
        [&](size_t want) {
            if (held) hand(false);
            piece.Data = writers_->Buffer(want, piece.Capacity);
            return piece.Data.get();
        },
        [&](const uint8_t*, size_t count, int64_t position) {
            piece.Offset = position;
            piece.Size = count;
            held = true;
            return 0;
        });
    if (result == 0) {
        if (!held) piece = {};
        piece.FileSize = size;
        piece.Origin = {record, relative, shownName, BytesDone - before, place};
        hand(true);
    } else if (result == kExportShortRead) {
        // What was read is written and the file kept as it stands, to be
        // asked about as a copy cut by a read error.
        if (held) hand(false);
        piece = {};
        piece.Cut = true;
        hand(true);
        WaitFolder(folderPart);
        LogEvent(kLogGeneral, 0, 0, kLogError, message_);
        if (!file->Created.empty())
            partial_->Made.push_back({folder, file->Created, true, false, UnderPartialName(file->Created, fileName)});
    } else if (!first) {
        piece = {};
        piece.Abandon = true;
        hand(true);
    }
    CopyAgain(failed);
    return result;
}

void TExportFile::CopyAgain(std::vector<TExportWriters::TFailed>& failed) {
    // These files lie inside a folder, whichever item is being exported now.
    const bool atTop = atTop_;
    atTop_ = false;
    uint64_t dropped = 0;
    for (TExportWriters::TFailed& f : failed) {
        --FilesExported;
        BytesDone -= std::min(BytesDone, f.Origin.Bytes);
        // Not saved because the run was stopped, as the files the walk never
        // reached: no failure of its own.
        if (f.Dropped) {
            ++dropped;
            continue;
        }
        if (stopped_) {
            ++ItemsFailed;
            continue;
        }
        // The same failure again, now asked about.
        ExportFileWithRetry(f.Origin.Record, f.Origin.Relative, f.Origin.Shown, false, f.Origin.Place);
    }
    failed.clear();
    atTop_ = atTop;
    if (dropped > 0)
        LogFormat("Not saved, the export was stopped before they were written: %llu files",
                  static_cast<unsigned long long>(dropped));
}

void TExportFile::Settle() {
    if (!writers_) return;
    std::vector<TExportWriters::TFailed> failed;
    writers_->Drain(failed);
    CopyAgain(failed);
}

void TExportFile::WaitFolder(const std::u16string& key) {
    if (writers_) writers_->WaitFolder(key);
}

void TExportFile::TargetName(const TFileRecord& record, const std::u16string& relative, std::u16string& folderPart,
                             std::string& fileName) const {
    // A record's name is one name; its folder is the path the walk or the
    // chosen item gave.
    folderPart = keepStructure_ ? relative : std::u16string();
    fileName = SafeExportName(RecordName(record));
}

int32_t TExportFile::ExportFolder(const TFileRecord& record, const std::u16string& relative,
                                  const std::u16string& source) {
    if (!(record.Attributes & kAttrDirectory)) return 0;
    if (source.size() > kExportMaxSourcePath) {
        std::string unused = destination_;
        message_.clear();
        Ask(kExportPathTooLong, source, 0, unused);
        // A retry meets the same path: every answer leaves the folder out.
        LeftOut(record, source, depth_ + 1, false);
        return kExportPathTooLong;
    }
    const std::u16string here = Joined(relative, RecordName(record));
    const TFolderVisit visit = visits_.Visit(record, depth_ + 1);
    if (visit != TFolderVisit::Enter) {
        LogFormat(visit == TFolderVisit::Again ? "Saved once already, under another name: %s"
                                               : "Not saved, past the walk's limits: %s",
                  WideToUtf8(source).c_str());
        return kFolderNotEntered;
    }
    if (keepStructure_) {
        const size_t cut = here.rfind(u'\\');
        WaitFolder(cut == std::u16string::npos ? std::u16string() : here.substr(0, cut));
        // Each folder entered gets a folder of its own, even where its name
        // meets one made for another on the host.
        const size_t ownParts = TreePathParts(RecordName(record)).size();
        for (;;) {
            std::shared_ptr<TFolderFd> made;
            std::string shown;
            const int32_t error = EnterFolder(record, here, ownParts, made, shown);
            if (error == 0) {
                if (atTop_) lastTopName_ = FirstComponent(shown);
                break;
            }
            if (stopped_) return error;
            if (!AskRetry(error, Utf8ToWide(destination_) + here)) {
                LeftOut(record, source, depth_ + 1, true);
                return error;
            }
        }
    }
    atTop_ = false;
    std::vector<TFileRecord> children;
    TFileRecord child;
    const int32_t handle = manager_.FindFirstIn(record.Partition, record, nullptr, child);
    if (handle == -1) {
        FolderUnread("The folder cannot be listed: ", source);
        return kExportNoEnumeration;
    }
    do {
        if (IsDotEntry(child) || !ExportTakes(child, shown_)) continue;
        if (!visits_.CountEntry()) {
            LogFormat("Not saved, past the walk's limits: entries of %s", WideToUtf8(source).c_str());
            break;
        }
        children.push_back(child);
    } while (!stopped_ && manager_.FindNext(handle, child));
    const bool incomplete = manager_.FindIncomplete(handle);
    manager_.FindClose(handle);
    std::stable_sort(children.begin(), children.end(), ExportsBefore);

    int32_t result = 0;
    ++depth_;
    for (const TFileRecord& c : children) {
        if (!GoOn()) break;
        const std::u16string childName = RecordName(c);
        if (c.Attributes & kAttrDirectory) {
            result = ExportFolder(c, here, source + u"\\" + childName);
            if (result == kFolderNotEntered) result = 0;
        } else {
            result = ExportFileWithRetry(c, here, Joined(here, childName), true);
        }
    }
    --depth_;
    if (incomplete && !stopped_) {
        // What could be read is saved; the folder itself counts as failed.
        FolderUnread("The folder could not be read whole: ", source);
        return kExportNoEnumeration;
    }
    return result;
}
