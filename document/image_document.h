// The image a front end edits: one image control with its working folder,
// opened (document/open_document.h adds the FAT disk image when no image
// reader takes a file), edited through commands that each return one
// result and tell the observers exactly what changed, listed through
// read-only views, and saved, extracted and converted through jobs
// (document/document_job.h). Front ends reach the image engine only here.
//
// Threads: a job may run on one worker thread while other threads list the
// views; edits, views and jobs take the document's lock in turn, so a listing
// waits for a running save to end. Observers are called on the thread that
// made the change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/cancel_reach.h"
#include "document/document_job.h"
#include "document/folder_listing.h"
#include "document/document_observer.h"
#include "document/document_prompts.h"
#include "document/image_properties.h"
#include "document/node_view.h"
#include "document/save_job.h"
#include "document/search_snapshot.h"
#include "imagemodel/load_diagnostics.h"
#include "imagemodel/node_edit.h"

class QuarnellControl;
class QuarnellNodeObject;
class QuarnellNodeTree;
class VideoCdDocument;

enum class FileSystemSwitch { Iso9660, Joliet, Udf, RockRidge, Hfs, HfsPlus, Xbox, Psp };

// The outcome of one edit command: its code (the first failure, 0 when all
// went well), one result per node it touched, and what it stepped over.
struct EditResult {
    EngineErrorCode code = kErrSuccess;
    std::vector<NodeEditResult> nodes;
    std::vector<std::string> diagnostics;
};

// How a transfer into a folder settles a name that is taken: askOverwrite is
// asked first (none: the existing node stays); when it says replace but the
// existing node is a system object, systemObject is told its name and the
// new item is skipped.
struct TransferQuestions {
    OverwriteCallback askOverwrite;
    std::function<void(const std::string& name)> systemObject;
};

// A job's step inside a document call: told each progress event, it
// answers true when the job should stop.
using JobStep = std::function<bool(const JobProgress&)>;

class ImageDocument {
public:
    // prompts answers the image-query requests while an image opens; none:
    // a protected image does not open.
    explicit ImageDocument(DocumentPrompts* prompts = nullptr);
    ~ImageDocument();
    ImageDocument(const ImageDocument&) = delete;
    ImageDocument& operator=(const ImageDocument&) = delete;

    void AddObserver(DocumentObserver* observer);
    void RemoveObserver(DocumentObserver* observer);

    // Starts an empty new image.
    [[nodiscard]] EngineErrorCode New();
    // Opens the image at path when a file (or anything) of that name
    // exists, else starts a new image. On a failed open a new image is
    // started and the open's code returned.
    [[nodiscard]] EngineErrorCode OpenOrNew(const std::string& path);
    // Drops the image and starts an empty new one.
    void Close();

    // --- a Video CD shown in the views ---
    // The disc's own tree becomes the content (observers get DocumentReset):
    // its engine object is shared, and from now on the disc's jobs and
    // edits take this document's lock. The disc answers for its modified
    // flag and its saving: IsModified is false while it is shown.
    void ShowVideoCd(VideoCdDocument& disc);
    // Starts an empty new image when the content is still that disc's.
    void DropVideoCd(const VideoCdDocument& disc);

    // --- DVD-Video (document/dvd_document.cpp) ---
    // A new DVD-Video image from the folder that holds the chosen
    // VIDEO_TS.IFO (the video manager's and every title set's files). Its
    // saves and burns put every IFO, VOB and BUP file at the sector the IFO
    // headers give. On failure nothing changes: 10 the file does not open, 1
    // it is no video-manager IFO, 77 the step asked to stop, else the code of
    // adding it. The folder is walked without the document's lock, the step
    // told each file as it is added (Adding, done and total in files).
    [[nodiscard]] EngineErrorCode NewDvdVideo(const std::string& videoTsIfo, const JobStep& step = {});
    // Opens path anew as a DVD-Video image, placed as above when saved or
    // burned; on failure nothing changes (46: no DVD-Video structure). The
    // file is read without the document's lock and the step is told as by
    // OpenImageFile; a cancel leaves the document as it was.
    [[nodiscard]] EngineErrorCode OpenDvdVideo(const std::string& path, const JobStep& step = {});
    // The content is such a DVD-Video image (new or opened as one).
    bool IsDvdVideo() const;
    // The opened image file holds AUDIO_TS and VIDEO_TS with a video-manager
    // IFO, whichever way it was opened; such a file is never saved in place.
    bool HoldsDvdVideo() const;
    // The Video-CD kind (1, 2 or 3 for a Super Video CD) of the opened
    // BIN/CUE image's tree, 0 when it holds none; read once per open.
    uint8_t VideoCdKind() const;

    // --- opening for a window ---
    // Opens the image file at path into a fresh control, first through the
    // image readers, then with the generic reader forced; a password typed
    // for the first try is given to the second too. On success the content
    // is replaced (observers get DocumentReset) and the old control is torn
    // down on a worker thread; on failure nothing changes and the second
    // try's code is returned; a question the user gave up ends it with
    // kErrCancelled. The file is read without the document's lock
    // (its questions may wait for a window that reads the document); only
    // the switch to the new content takes it. The step is told before and
    // after the read and, while the loaders walk, the entries made so far
    // (done); one that asks to stop, or RequestCancel, ends the read between
    // entries and leaves the document as it was.
    [[nodiscard]] EngineErrorCode OpenImageFile(const std::string& path, const JobStep& step = {});
    // Opens the disc of a drive (its DiscImagePath, while the drives that
    // gave it are held) as OpenOrNew would, read as by OpenImageFile: without
    // the document's lock, the step told the same way. A DVD-Video disc is
    // taken as one. A failed read leaves a new empty image, as OpenOrNew
    // does; a cancel leaves the document as it was.
    [[nodiscard]] EngineErrorCode OpenDisc(const std::string& discPath, const JobStep& step = {});
    // The prompts the document's opens ask (null: none).
    DocumentPrompts* Prompts() const { return query_.prompts; }
    // OpenDisc in two halves, for a reader the user may stop waiting for (a
    // drive that holds one command for minutes): ReadDisc reads the disc,
    // and what the document offers for it (DVD-Video, Video CD), into a
    // control of its own and touches no document, so it may run to its end
    // on a thread nobody waits for and its result be thrown away. A disc of
    // several sessions asks prompts which to open (DetachablePrompts keep a
    // reader left behind from a window that went). watch is told the
    // control being read (null once done), for a cancel to reach it; the
    // step is told as by OpenImageFile.
    struct DiscRead {
        EngineErrorCode result = kErrNotImageFile;
        std::shared_ptr<QuarnellControl> control;
        bool dvdVideo = false;
        uint8_t videoCdKind = 0;
    };
    using ReadWatch = std::function<void(QuarnellControl*)>;
    static DiscRead ReadDisc(const std::string& discPath, DocumentPrompts* prompts, const JobStep& step,
                             const ReadWatch& watch = {});
    // Takes what ReadDisc gave as OpenDisc would (the step told last under
    // the lock; the disc asks this document's prompts from then on); reads
    // nothing, so it holds the lock only briefly.
    EngineErrorCode TakeDisc(DiscRead read, const std::string& discPath, const JobStep& step = {});
    // Opens a file this document has just saved as a protected UIF: its
    // password is tried before the prompts are asked. On failure the old
    // image keeps its own password.
    EngineErrorCode OpenSavedImageFile(const std::string& path, const std::string& password);
    // An in-place save of the opened file cannot be done by its container
    // (UIF, CUE-type, DMG and DAA files): a save asks for a new name first.
    bool InPlaceNeedsNewName() const;
    // The opened file is a UIF image (saved in place as UIF).
    bool IsUifImage() const;

    // What the last open found besides the tree: a save it undid, a file in
    // the journal's way (with why it was not used), damage it stepped over.
    bool RestoredInterruptedSave() const;
    // The image's descriptor placed its tracks apart from where its data lie,
    // and the data's places were taken.
    bool TracksPlacedByDataOffsets() const;
    std::string UnusedJournal() const;
    std::string UnusedJournalReason() const;
    bool JournalReplayBlocked() const;
    // The look for the journal failed (UnusedJournalReason says why), and so did the open.
    bool JournalLookFailed() const;
    // A journal that did not match this image and was renamed: its old and
    // new paths and why; "" when none was.
    std::string SetAsideJournal() const;
    std::string SetAsideJournalName() const;
    std::string SetAsideJournalReason() const;
    const LoadDiagnostics& LoadWarnings() const;

    // errno of the write that made the last save fail, or 0.
    int LastSystemError() const;
    // The host path the last save could not use (an added file it could not
    // read, a link it did not follow, the state folder of its journal), or "".
    std::string LastFailedHostFile() const;
    // The undo journal a failed save names: the file left unused at its path
    // when one was found, else where the update keeps it.
    std::string JournalPath() const;

    bool IsModified() const;
    void MarkModified();
    bool IsNewImage() const;
    // What a size gauge and a caption read: the sectors the image takes now,
    // their size in bytes, and the file it was opened from (empty for a new
    // image).
    uint64_t UsedSectors() const;
    uint32_t SectorSize() const;
    std::string Path() const;

    // --- reads that never wait ---
    // Runs read (which may call any view above) while holding the
    // document's lock, or returns false at once when another thread holds
    // it. A job holds the document while it runs and may wait on the UI
    // thread for an answer; the UI thread's timed and queued reads go
    // through here, skip while the document is held and read again later.
    bool TryRead(const std::function<void()>& read) const;

    // An in-place save reads the saved file anew, so that the tree shown is
    // the file's as it now stands. A caller that only closes the document
    // after saving turns that off and is spared a second tree.
    void SetReopenAfterSave(bool on);

    // --- properties ---
    void SetVolumeLabel(const std::string& label);
    // False when this build cannot write that file system (nothing changes).
    bool SetFileSystem(FileSystemSwitch which, bool on);
    void SetIsoLevel(uint32_t level);
    void SetNameCase(uint32_t nameCase);
    [[nodiscard]] EngineErrorCode SetBootImage(const std::string& path, uint32_t emulation, uint32_t sectorCount);
    void RemoveBootImage();

    // --- edits of the working folder (imagemodel/node_edit.h) ---
    // The folder at an image path, taken from the root; false when the path
    // names no folder (the working folder stays).
    bool SelectFolder(const std::string& path);
    // The opened image file is never added to itself.
    [[nodiscard]] EditResult AddHostFiles(const std::string& path, const OverwriteCallback& askOverwrite,
                            const NodeEditProgress& progress = {});
    [[nodiscard]] EditResult CreateFolderPath(const std::string& path);
    [[nodiscard]] EditResult HideNodes(const std::string& pattern, bool hide);
    [[nodiscard]] EditResult DeleteNodes(const std::string& pattern);

    // --- adding, copying and extracting across folders (node_transfer.cpp) ---
    // Adds host paths into the folder at folderPath, in order; a Quit answer
    // or a failed add ends the list (what was added stays). The opened image
    // file is never added to itself. Taken names are asked about first,
    // without the document's lock; a step that asks to stop (or
    // RequestCancel) takes the whole add back: kErrCancelled, and the
    // document is as it was.
    [[nodiscard]] EditResult AddHostPathsTo(const std::string& folderPath, const std::vector<std::string>& hostPaths,
                                            const TransferQuestions& questions, const JobStep& step = {});
    // Copies the nodes at nodePaths into the folder at folderPath (data
    // shared, folders with their content). A move then removes each source
    // that was copied, unless a Quit or a failure ended the copy; a system
    // object is never moved (it is copied and stays).
    // The questions are asked first, without the lock. The copies are made
    // beside the tree before any takes its place, so a step that asks to
    // stop (or RequestCancel) while they are made gives kErrCancelled and
    // leaves the document as it was.
    [[nodiscard]] EditResult CopyNodesTo(const std::string& folderPath, const std::vector<std::string>& nodePaths,
                                         bool move, const TransferQuestions& questions, const JobStep& step = {});
    // Asks the add, copy, open, extract, save, file read or boot image save
    // that runs now to stop (any thread); a disc's read that its drive holds
    // ends with it (document/cancel_reach.h).
    void RequestCancel();
    // Whether the user interface may not rename, replace, delete or move the
    // node (a system object); false for a path that names nothing.
    bool IsSystemObject(const std::string& path) const;
    bool SetSystemObject(const std::string& path, bool on);
    // The host names extracting these nodes into one folder writes, in order
    // (duplicates renamed apart); empty for a path that names nothing.
    std::vector<std::string> ExtractionNames(const std::vector<std::string>& nodePaths) const;
    // The data bytes under each node (a folder: its whole content).
    uint64_t NodeBytes(const std::string& path) const;

    // --- read-only views ---
    // The working folder's image path.
    std::string WorkingFolder() const;
    // The node at an image path, none when it names nothing.
    std::optional<NodeView> Node(const std::string& path) const;
    // The children of the folder at an image path, in the folder's order;
    // with foldersOnly its folders alone (a tree skips the files), each with
    // its name, path and marks only.
    std::vector<NodeView> Children(const std::string& path, bool foldersOnly = false) const;
    // The children of that folder in the compact form the file lists hold;
    // an empty folder path when it names no folder.
    FolderListing Listing(const std::string& path) const;
    // Whether the open left entries out of the working folder or anything
    // under it (damaged ones, or ones the tree could not hold); an entry
    // kept in the tree that only a save in place could not keep is not one.
    bool FolderLostEntries() const;

    // --- the ISO page's edits of single nodes (document/image_document_nodes.cpp) ---
    // Each names its nodes by image path and tells the observers; a locked
    // node (a system object) and the root are never removed.
    [[nodiscard]] EngineErrorCode RemoveNode(const std::string& path);
    // kErrNameExists when the parent has a child of that name in any case
    // (the node itself included); the root's rename sets the volume label.
    // A name some tree of the image cannot hold (a path separator, a
    // character Joliet forbids, a control character) is refused with kErrFailed.
    [[nodiscard]] EngineErrorCode RenameNode(const std::string& path, const std::string& newName);
    // Whether every tree a save writes (ISO 9660, Joliet, Rock Ridge, UDF,
    // HFS) can hold the name as it stands.
    static bool NameFitsEveryTree(const std::string& name);
    // A folder under the folder at folderPath; an empty name takes the first
    // free "New Folder" name. madePath receives the new folder's path.
    [[nodiscard]] EngineErrorCode AddNewFolder(const std::string& folderPath, const std::string& name, std::string* madePath);
    // Sets or clears the hidden flag of each node; true when any flag changed
    // (only then is the image marked modified).
    bool SetNodesHidden(const std::vector<std::string>& paths, bool hide);
    void SetNodeLocked(const std::string& path, bool locked);
    // Extracts the node into folder under hostName (a name made safe by the
    // caller), replacing what is there, for viewing: a symbolic link of the
    // image gives the data of the file it leads to inside the image under its
    // own name, or nothing (kErrLoadFile) when it leads elsewhere; no link is
    // made on the host. Cancelled (RequestCancel, or step asking to stop),
    // the file being written is removed.
    [[nodiscard]] EngineErrorCode ExtractNodeAs(const std::string& path, const std::string& folder,
                                                const std::string& hostName, const JobStep& step = {});
    // The text of the symbolic link read from the image at path; empty for
    // any other entry.
    std::string LinkTargetText(const std::string& path) const;

    // --- image properties and the boot image ---
    ImageProperties Properties() const;
    // Writes every field but the serials read from the image; the root takes
    // the volume name as its name.
    void SetProperties(const ImageProperties& properties, const std::string& volumeName);
    bool IsBootable() const;
    // A boot record the image opened with but could not load: clearing the
    // boot image is what lets a save in place drop it.
    bool HasUnkeptBootRecord() const;
    // The boot catalog's entries a save to target would lack (their images
    // could not be sized, and the save lays the image out anew), one line
    // each: "entry 2 (BIOS, hard disk emulation, sector 37)". Empty when the
    // save keeps every entry (a save in place refuses instead; an unchanged
    // image is copied whole), or the boot image was chosen or cleared since
    // the image was opened.
    std::vector<std::string> BootEntriesCopyLacks(SaveTarget target) const;
    // Those entries whatever the save: what the image opened without.
    std::vector<std::string> BootEntriesUnsized() const;
    // The image paths of the Mode 2 Form 2 files a save to target holds as
    // their 2,048-byte view, as it lays them into sectors of 2,048 bytes
    // (a Form 2 sector holds 2,324): empty for a save in place (which
    // leaves them where they are), an unchanged image copied whole, and an
    // opened image that held no more than that view (a plain image or UIF).
    std::vector<std::string> Form2FilesCopyCuts(SaveTarget target) const;
    // Writes the boot image into a file that appears under target only when
    // whole; a step that asks to stop (told the bytes written), or
    // RequestCancel, gives kErrCancelled and leaves target as it was.
    [[nodiscard]] EngineErrorCode SaveBootImage(const std::string& target, const JobStep& step = {});
    // --- search (document/search_job.h) ---
    // The children of the folder at path and, with subfolders, those of every
    // folder below it, in the order a search lists them; empty when path
    // names no folder.
    std::vector<SearchItem> SearchSnapshot(const std::string& path, bool subfolders) const;
    // The content of the file at path as extraction delivers it, piece by
    // piece to sink (false stops); kErrLoadFile when path names no file,
    // kErrFailed for a link or special file, else the read's code.
    EngineErrorCode ReadFileData(const std::string& path,
                                 const std::function<bool(const uint8_t* data, size_t size)>& sink) const;
    // Where the content of the file at path can be read without the lock
    // (document/search_snapshot.h); Nothing when path names no file now.
    SearchContent SearchContentOf(const std::string& path) const;
    // The same for several paths under one lock, sharing one descriptor.
    std::vector<SearchContent> SearchContentsOf(const std::vector<std::string>& paths) const;

private:
    friend class SaveJob;
    friend class ExtractJob;
    friend class DiscBurnJob;
    friend class NodeListExtractJob;
    // The boot dialogs' steps (document/boot_editing.h).
    friend class BootEditing;

    // Whether the content came from a DVD-Video or a Video-CD image file.
    void NoteOfferedContentLocked();
    // An opened image that holds a DVD-Video image by the test above.
    EngineErrorCode ReopenAsDvdVideoLocked(const std::string& path);

    // Runs work on the control under the document's lock.
    EngineErrorCode WithControl(const std::function<EngineErrorCode(QuarnellControl&)>& work);

    // Opens path into control, which a generic reader's control may replace;
    // 0, or the open's code.
    EngineErrorCode OpenInto(const std::string& path, std::shared_ptr<QuarnellControl>& control);
    // Reads path into control with the reader its name calls for (read's
    // forceGeneric 0), then, when that fails and the generic reader is
    // another, into a new control that replaces it; the first reason stands
    // when both fail. query (when given) tells whether a question was given up.
    static EngineErrorCode OpenTryingGeneric(const std::string& path, const PromptedQuery* query,
                                             std::shared_ptr<QuarnellControl>& control,
                                             const std::function<EngineErrorCode(QuarnellControl&, int forceGeneric)>& read);
    // An open's read (open) into a control no one else sees yet (openLock_
    // held, lock_ not): the step told the entries loaded, RequestCancel
    // reaching the loaders.
    EngineErrorCode ReadImageInto(QuarnellControl& fresh, const std::string& path, const JobStep& step,
                                  const std::function<int()>& open);
    // The same read without the document: the step alone reaches the loaders.
    static EngineErrorCode ReadWatched(QuarnellControl& fresh, const std::string& path, const JobStep& step,
                                       const std::function<int()>& open);
    // ReadDisc's read, its questions asked through a query of its own.
    static DiscRead ReadDiscAsking(const std::string& discPath, DocumentPrompts* prompts, const JobStep& step,
                                   const ReadWatch& watch);
    // The end of an open's read (its result): the step told last under the
    // lock, then fresh becomes the content (taking told first), or goes on
    // a worker when the read failed or was cancelled.
    EngineErrorCode TakeReadControl(std::shared_ptr<QuarnellControl> fresh, EngineErrorCode result,
                                    const std::string& path, const JobStep& step,
                                    const std::function<void(const QuarnellControl&)>& taking = {});
    // An open's read of path into fresh (which the generic reader's
    // control may replace), through ReadImageInto; a question the user
    // gave up gives kErrCancelled.
    EngineErrorCode ReadFreshControl(const std::string& path, const JobStep& step,
                                     std::shared_ptr<QuarnellControl>& fresh);
    // What an open of path does once control_ holds the opened image: the
    // offered content noted (a DVD-Video image reopened as one), the root
    // shown and the observers told.
    void ShowOpenedLocked(const std::string& path);
    EngineErrorCode OpenLocked(const std::string& path);
    // Makes control the document's content, the old one torn down on a
    // worker thread.
    void ReplaceControlLocked(std::shared_ptr<QuarnellControl> control, bool disc = false);
    // After an in-place save: the old tree released, then the file opened
    // anew, the working folder kept where it still exists. On failure the
    // document is closed (a new empty image, as Close leaves it) and the
    // open's code returned.
    EngineErrorCode ReopenLocked();
    // Makes the document a new empty image after an open into `failed` did
    // not succeed, keeping what that open found of an interrupted save, and
    // tells the observers; the new image's own code is returned.
    EngineErrorCode CloseAfterFailedOpenLocked(const QuarnellControl& failed);
    // The jobs' work (document/save_job.h, document/extract_job.h); report
    // answers true when the job should stop.
    // uifPassword: the password a UIF target is enciphered with, or null.
    EngineErrorCode RunSave(SaveTarget target, const std::string& path,
                            const std::function<bool(const JobProgress&)>& report,
                            const char* uifPassword = nullptr);
    std::vector<NodeEditResult> RunExtract(const std::string& target, const std::string& pattern,
                                           const NodeEditProgress& progress);
    // The work of NodeListExtractJob (document/node_list_extract_job.h).
    using ExtractBytes = std::function<void(size_t item, uint64_t done)>;
    std::vector<NodeEditResult> RunExtractList(const std::vector<std::string>& nodePaths, const std::string& target,
                                               bool overwrite, const NodeEditProgress& progress,
                                               const ExtractBytes& bytes);
    // The stored bytes of a UIF image checked against the digest its file
    // carries (the only check a stored block has), before anything read from
    // them leaves the document: once for each open, since the file is held.
    // 0 (also for any other image), kErrImageDigestMismatch, kErrReadImageData
    // or kErrCancelled.
    EngineErrorCode CheckUifDigestLocked();
    // Lays the image out into a work file beside target and hands it to pack
    // (Converting events from its step); bridge is the save's event bridge.
    using UifStep = std::function<bool(uint64_t done, uint64_t total)>;
    using Packer = std::function<EngineErrorCode(const std::string& work, const UifStep& step)>;
    EngineErrorCode PackLocked(const std::string& target, void* bridge, const Packer& pack,
                               const std::function<bool(const JobProgress&)>& report);
    // The flag the engine's writers and walks poll.
    void SetCancel(bool on);
    // Makes control (none: nothing) the one RequestCancel reaches.
    void WatchCancel(QuarnellControl* control) const { cancelReach_.Watch(control); }
    std::string PathOfLocked(const QuarnellNodeTree* folder) const;
    // The file or folder at an image path, null when it names nothing.
    QuarnellNodeObject* FindNodeLocked(const std::string& path) const;
    void NotifyModifiedLocked();
    template <typename Call>
    void Notify(Call call) {
        for (DocumentObserver* observer : observers_) call(*observer);
    }

    // Before the control: the opened image keeps pointing at its password.
    PromptedQuery query_;
    // Shared only with a Video-CD document it shows.
    std::shared_ptr<QuarnellControl> control_;
    bool showsDisc_ = false;
    QuarnellNodeTree* folder_ = nullptr;
    std::vector<DocumentObserver*> observers_;
    bool toldModified_ = false;
    bool dvdVideoFile_ = false;
    // The control whose UIF file's digest was found to match.
    std::weak_ptr<QuarnellControl> uifDigestMatched_;
    uint8_t videoCdKind_ = 0;
    bool reopenAfterSave_ = true;
    // Handed to a Video-CD document it shows, which may outlive it.
    std::shared_ptr<std::recursive_mutex> sharedLock_ = std::make_shared<std::recursive_mutex>();
    std::recursive_mutex& lock_ = *sharedLock_;
    // One open at a time; it reads its file without lock_.
    std::mutex openLock_;
    // The control a cancellable step works on, while it runs (WatchCancel,
    // or a CancelWatch over it); RequestCancel reaches it.
    mutable CancelReach cancelReach_;
};
