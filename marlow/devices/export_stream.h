// Copies files and folders of the readers into a host folder: the folder
// structure kept or flattened, every name made safe and unique, named
// streams as side files, encrypted files in their raw form, access and write
// times restored, and every failure turned into a question (retry, possibly
// into another folder; skip; cancel).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marlow/devices/export_paths.h"
#include "marlow/devices/export_writers.h"
#include "marlow/devices/folder_visits.h"
#include "marlow/base/chosen_item.h"
#include "marlow/base/file_record.h"

class TBlockFileStreamStorage;
class TDeviceManager;
// Kind of every progress report the engine makes.
inline constexpr int32_t kExportProgressKind = -2;

// Results beside the host's errno values.
inline constexpr int32_t kExportNoEnumeration = 16;
inline constexpr int32_t kExportShortRead = 23;     // a copy cut short by a read error
inline constexpr int32_t kExportNoData = 24;        // the log's "There is no data in this file"
inline constexpr int32_t kExportNoStream = 29;
inline constexpr int32_t kExportDiskFull = 112;
inline constexpr int32_t kExportPathTooLong = 206;
inline constexpr int32_t kExportCancelled = 1223;

// Answers of the error question.
inline constexpr uint8_t kExportRetry = 0;
inline constexpr uint8_t kExportSkip = 1;
inline constexpr uint8_t kExportCancel = 2;

// What a copy cut short by a read error is kept as: "name.partial", the
// name cut so that the whole fits a host folder entry.
inline constexpr const char* kPartialSuffix = ".partial";

// Longest source path that is opened up, in UTF-16 units.
inline constexpr size_t kExportMaxSourcePath = 260;

// (percent, text, kind) -> go on.
using TExportProgress = std::function<bool(int32_t percent, const std::string& text, int32_t kind)>;
// (code, name, allowBrowse, message, folder) -> answer; the folder may be
// changed for a retry.
using TExportError = std::function<uint8_t(int32_t code, const std::u16string& name, int32_t allowBrowse,
                                           const std::string& message, std::string& folder)>;

// Which entries of a folder an export takes: those the file list shows.
struct TExportShown {
    bool Existing = true;
    bool Deleted = true;
};
// The list's rule: a file by its kind; a folder always, unless it is a
// deleted one (with an identity) and deleted entries are hidden.
bool ExportTakes(const TFileRecord& record, const TExportShown& shown);

// The order a walk saves a folder's entries in: existing ones before deleted
// ones, then by name, then by identity. It is the same whichever reader
// lists the folder, so folders whose names meet on the host get the same
// places in every export of a volume into one destination.
bool ExportsBefore(const TFileRecord& a, const TFileRecord& b);

struct TExportTarget {
    std::string Folder;  // a host path
    bool KeepStructure = true;
    bool RawEncrypted = true;
    TExportShown Shown{};
};

class TExportStream {
public:
    TExportStream(TExportError onError, TExportProgress onProgress);
    virtual ~TExportStream();
    TExportStream(const TExportStream&) = delete;
    TExportStream& operator=(const TExportStream&) = delete;

    virtual void SetStopped(bool value) { stopped_ = value; }
    bool IsStopped() const { return stopped_; }
    // While a question about the run is open, the writers behind the walk
    // write nothing more (the walk's own questions hold them the same way);
    // a stop set before the release ends each at the file it is writing.
    // Any thread may call them, and neither waits.
    void HoldWriters() { hold_.Hold(); }
    void ReleaseWriters() { hold_.Release(); }
    // Clears the counters; a total of 0 or less is kept as 1.
    void SetTotal(int64_t total);

    virtual int32_t Open(const TExportTarget& target) = 0;
    virtual bool Stop() = 0;
    // Saves the item's record, kept under its folder path when the
    // structure is kept.
    virtual int32_t ExportItem(const TChosenItem& item) = 0;
    // A record of the volume's root.
    int32_t ExportItem(const TFileRecord& record) { return ExportItem(TChosenItem{record, {}, {}}); }
    // Between the two, items may still be being written when ExportItem
    // returns; EndBatch returns when all are written (or have failed and
    // been asked about). Outside a batch, each item is written whole first.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
    virtual uint64_t FreeSpace() = 0;

    TExportError OnError;
    TExportProgress OnProgress;
    int64_t Total = 1;
    uint64_t FilesExported = 0;
    uint64_t FoldersExported = 0;
    // Files and folders that were not saved after a failure (skipped, or a
    // folder that could not be listed).
    uint64_t ItemsFailed = 0;
    // Folders (as the volume names them) that could not be listed, or not
    // whole: what they hold may be missing from the export unnamed.
    std::vector<std::u16string> FoldersUnread;
    uint64_t BytesDone = 0;

protected:
    std::atomic<bool> stopped_{false};
    TPauseGate hold_;
};

class TExportFile : public TExportStream {
public:
    TExportFile(TExportError onError, TExportProgress onProgress, TDeviceManager& manager);
    ~TExportFile() override;

    int32_t Open(const TExportTarget& target) override;
    bool Stop() override;
    using TExportStream::ExportItem;
    int32_t ExportItem(const TChosenItem& item) override;
    void BeginBatch() override;
    void EndBatch() override;
    uint64_t FreeSpace() override;

    // No API of this host writes named streams or imports raw encrypted
    // data, so streams become side files and encrypted files raw ones.
    static bool IsNtfsTarget(const std::string&) { return false; }

    const std::string& DestinationFolder() const { return destination_; }
    // The name the last top-level item got in the destination folder.
    const std::string& LastTopName() const { return lastTopName_; }

protected:
    // Bytes available to us on the folder's volume; a failed query is 0.
    virtual uint64_t FreeSpaceAt(int folderFd);
    // The record's main data; null when it does not open.
    virtual std::unique_ptr<TBlockFileStreamStorage> OpenData(const TFileRecord& record);
    // Makes a new file in the destination, as CreateExportFile does; the
    // writers' threads call it too, so it must be safe on any thread.
    virtual int32_t CreateTargetFile(const TFolderFd& folder, const std::string& name, int& fd,
                                     std::string& created);

private:
    // Makes a file to be written under the partial form of `name` (cut to
    // leave room for the mark); the name itself when the host still finds
    // that too long.
    int32_t CreateUnfinished(const TFolderFd& folder, const std::string& name, int& fd, std::string& created);
    struct TPartial;  // a file written in part, kept until the answer decides

    // behind: the file may go to the writers first. place: the place of the
    // file's folder when it is known (a file the writers gave back), else -1.
    int32_t ExportFileWithRetry(const TFileRecord& record, const std::u16string& relative,
                                const std::u16string& shownName, bool behind, int32_t place = -1);
    int32_t ExportFile(const TFileRecord& record, const std::u16string& relative, int32_t place);
    int32_t ExportFolder(const TFileRecord& record, const std::u16string& relative, const std::u16string& source);
    // The folder of the destination for a relative path: the place `place`
    // when it is 0 or more, else the one the path has (given out on first
    // use), made when missing. `place` gets the place used.
    int32_t MakeTargetFolder(const std::u16string& relative, int32_t& place, std::shared_ptr<TFolderFd>& out,
                             std::string& shown);
    // The place of a source folder path; a part met for the first time is
    // given a place of its own. The first parts are the chosen item's
    // folder, found by the identities the item carries for them.
    int32_t PlaceOf(const std::vector<std::u16string>& parts, int32_t& place);
    // Opens the folder of a folder the walk enters (`here` its path, its own
    // name adding `ownParts` parts): a new place, numbered when its name
    // meets a folder given out already, or the place its path was given
    // for this same source folder before the walk entered it.
    int32_t EnterFolder(const TFileRecord& folder, const std::u16string& here, size_t ownParts,
                        std::shared_ptr<TFolderFd>& out, std::string& shown);
    // Gives `name` a new place in `parent`, as TExportPlaces::Give does, its
    // folder opened.
    int32_t GivePlace(int32_t parent, const std::u16string& name, const TSourceFolder& source, bool entered,
                      int32_t& place, std::shared_ptr<TFolderFd>& out, std::string& shown);
    // Opens (makes what is missing of) the place's folder under the
    // destination; the last one is kept open, as a folder's files come one
    // after another.
    int32_t OpenPlace(int32_t place, std::shared_ptr<TFolderFd>& out, std::string& shown);
    // Whether the folder's volume has room for `needed` more bytes. The
    // volume is asked again only when what it said last, less what was
    // written since, may not be enough, or after kRoomRecheckFiles files.
    bool HasRoom(int folderFd, uint64_t needed);
    // The host folder's path in the export and the file's safe name.
    void TargetName(const TFileRecord& record, const std::u16string& relative, std::u16string& folderPart,
                    std::string& fileName) const;
    // (bytes) -> where the next piece is read to.
    using TPiecePlace = std::function<uint8_t*(size_t)>;
    // (data, count, position) -> 0 or an errno.
    using TPieceWriter = std::function<int32_t(const uint8_t*, size_t, int64_t)>;
    // Reads the parts of the stream the volume holds, up to size, in pieces
    // each read to where place says and handed to put. Answers 0,
    // kExportShortRead (message_ says where), kExportCancelled or put's error.
    int32_t ReadStream(const TFileRecord& record, TBlockFileStreamStorage& stream, int64_t size,
                       const std::string& text, const TPiecePlace& place, const TPieceWriter& put);
    // Reads a file and hands it to the writers piece by piece. Answers 0,
    // kExportCancelled, kExportShortRead (what was read written, the file
    // in partial_), or kNotBehind when the walk must copy it itself (side
    // streams, encrypted, any other failure so far).
    int32_t WriteBehind(const TFileRecord& record, const std::u16string& relative, const std::u16string& shownName);
    // The files the writers could not write, copied again by the walk.
    void CopyAgain(std::vector<TExportWriters::TFailed>& failed);
    // Waits until the writers have written what they were handed. After a
    // stop they end only the files they are in the middle of; the files
    // they dropped are taken off the count of files exported.
    void Settle();
    // Waits until the writers have made the folder's files; key is the
    // folder part TargetName gives (empty when the structure is not kept).
    void WaitFolder(const std::u16string& key);
    int32_t CopyStream(const TFileRecord& record, TBlockFileStreamStorage& stream,
                       const std::shared_ptr<TFolderFd>& folder, const std::string& name,
                       const std::string& shownFolder, std::string& created);
    int32_t ExportStreams(const TFileRecord& record, const std::shared_ptr<TFolderFd>& folder,
                          const std::string& shownFolder, const std::string& mainName);
    // Whether the walk goes on to its next file or folder, waiting first
    // while a question holds the writers: a folder or a file without data
    // reports no progress that could hold the walk, and would be made while
    // the question is open.
    bool GoOn();
    // Asks OnError with the writers held: nothing more is written while the
    // question is open, and a cancel answer drops what they still hold.
    uint8_t Ask(int32_t code, const std::u16string& name, int32_t allowBrowse, std::string& folder);
    // Asks about a failure; answers true to try again. Sets the stop flag on
    // a cancel answer and takes a new destination on a retry.
    bool AskRetry(int32_t code, const std::u16string& name);
    void DropPartial();
    // A folder whose entries could not all be read: logged as an error,
    // kept in FoldersUnread and counted as failed.
    void FolderUnread(const char* text, const std::u16string& source);
    // A folder given up after a question (its path too long, or it could
    // not be made): logged, and every file below it counted as failed, as
    // the wizard's tree counted them chosen. depth: the folder's own in the
    // walk; entered: its visit is counted already.
    void LeftOut(const TFileRecord& folder, const std::u16string& source, int depth, bool entered);
    uint64_t FilesBelow(const TFileRecord& folder, int depth, bool entered);
    // A skipped file whose copy a read error cut keeps the bytes read under
    // a name that says so, never under its own name.
    void MarkPartial();
    // The text of a read error: how far the source was read, its path in
    // the volume and the volume.
    std::string ReadErrorText(const TFileRecord& record, int64_t position, int64_t size) const;

    TDeviceManager& manager_;
    std::string destination_;  // ends in "/"
    bool keepStructure_ = true;
    bool rawEncrypted_ = true;
    TExportShown shown_;
    bool atTop_ = false;
    std::string lastTopName_;
    std::unique_ptr<TPartial> partial_;
    std::vector<uint8_t> buffer_;
    // Folders entered since Open: each folder of a volume is saved once,
    // under the first name the walk meets it by.
    TFolderVisits visits_;
    // The destination's folders given to source folders since Open.
    TExportPlaces places_;
    // The identities of the item's folder path parts, the first part first.
    std::vector<TSourceFolder> itemFolders_;
    int depth_ = 0;
    std::u16string source_;   // the file being copied, as the volume names it
    struct TTargetFolder {
        std::string Destination;
        int32_t Place = -1;
        std::shared_ptr<TFolderFd> Fd;
        std::string Shown;
    } lastFolder_;
    uint64_t room_ = 0;        // the volume's free bytes as last asked, less what was written since
    int roomAge_ = 0;          // files since the volume was last asked
    std::string message_;     // why the last copy failed, when more is known than the code
    std::unique_ptr<TExportWriters> writers_;  // made with the first small file
    bool batch_ = false;
};
