// The frame of an in-place update: everything that can be checked is checked
// before the first byte is written (no other program uses the image, it is
// writable, the disk has room for the growth, every host file to copy can be
// read); from then on every write goes through an undo journal beside the
// image, so a failure at any point restores the image's old bytes and length,
// and a kill or a power cut is undone when the image is opened next. The
// image is synced before the journal goes: that is the commit point.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CorvinFile;
class EntryPointGuard;
class JournaledImageFile;
class QuarnellControl;
class QuarnellNodeTree;
struct ImagePlace;

// Test seams of an update.
struct InPlaceUpdateHooks {
    // Wraps the file every write of the update goes through (it sits above
    // the journal); none keeps the journal itself.
    std::function<std::unique_ptr<CorvinFile>(CorvinFile* journaled)> wrapWrites;
};

class InPlaceUpdateSession {
public:
    // Host folders nested deeper than this are not checked further (the same
    // cap the tree writers keep).
    static constexpr int kMaxCheckDepth = 1024;
    // Spare room asked for beyond the growth of the image file.
    static constexpr uint64_t kFreeSpaceMargin = 32768;
    // How long a save waits for other holders of the image (readers, or
    // another save) to let go before it is refused as busy.
    static constexpr int kLockWaitMs = 5000;

    InPlaceUpdateSession(QuarnellControl* control, const InPlaceUpdateHooks* hooks);
    // An update that was begun and neither committed nor aborted is aborted.
    ~InPlaceUpdateSession();
    InPlaceUpdateSession(const InPlaceUpdateSession&) = delete;
    InPlaceUpdateSession& operator=(const InPlaceUpdateSession&) = delete;

    // Checks, then opens the image file for writing behind the journal,
    // hides the image's entry points (see entry_point_guard.h) and points the
    // control's image file at it. 0, or the first failing check's
    // code with the image untouched and open for reading: kErrImageBusy
    // another program kept the image open for kLockWaitMs, kErrDamagedImage the load
    // left entries out or a file of the image lies past its end,
    // kErrEntryNotKept the load left out only entries of one tree of a sound
    // image that it could not keep there (entries the tree holds only while
    // it still holds them), kErrNoDiskSpace no room for the
    // growth, kErrLoadFile a host file that cannot be read (or is shorter than
    // when it was added), kErrWriteImageFile the image cannot be opened for
    // writing, kErrCreateTempFile no journal (it could not be made beside the
    // image), kErrJournalIndex the journal cannot be recorded in the user's
    // state folder (the save's failed host path names that folder),
    // kErrJournalInTheWay something already lies at the journal's path
    // (control's journalInTheWay names it), kErrJournalLookFailed the look
    // at that path failed (the save's system error says why), kErrTargetLink the image was
    // opened through a link another user placed or could swap (the failed
    // host path names it), kErrImageReplaced another file stands under the
    // name or another program rewrote it, kErrNotSavedInPlace a container
    // that keeps its data elsewhere or in tables of its own, kErrImageAttached
    // the image is attached to a virtual drive. After kErrImageBusy,
    // kErrImageReplaced and kErrImageAttached found while waiting, the image's
    // lock is set down (the file stays held; a later Begin judges it anew).
    int Begin();

    // The file the update writes through (also the control's image file while
    // the update runs).
    CorvinFile* Writer() const { return writer_; }

    // Pads the image to a whole sector, writes the entry points back once
    // everything else is on disk, closes it, cuts (or extends) a plain
    // image file to finalSectors, syncs it, drops the journal and opens the
    // image for reading again. A failure here rolls the whole update back and
    // is returned.
    int Commit(uint32_t finalSectors);

    // Writes the saved bytes back, gives the file its old length and opens it
    // for reading again. 0, or kErrRestoreAtNextOpen when the old bytes could
    // not all be put back (the journal then stays beside the image for the
    // next open).
    int Abort();

    const std::string& JournalPath() const { return journalPath_; }

    // The code of a write the image file refused since Begin (a data track
    // that cannot grow, kErrDataTrackFull), else 0: the cause of a failed
    // update that the writers only saw as a short write. Where the layout
    // puts new data is known only as it is written, so such a save is
    // refused by its rollback, which gives back every byte.
    int WriteRefusal() const;

    // Whether the container keeps its length at Commit (only a plain image
    // file is cut or extended to the final size).
    bool KeepsLength() const;

private:
    int CheckContainer() const;
    // Sets the image's lock down (another program holds or changed the
    // image); returns code.
    int Refused(int code);
    int BeginLocked();
    // Notes errno as the control's last system error; returns code.
    int NoteSystemError(int code);
    // A look at the open image the system refused: its reason noted, and
    // the code that says nothing was written.
    int LookFailed(int error);
    void DropJournal();
    int CheckFreeSpace();
    int CheckHostFiles(const QuarnellNodeTree* dir, int depth) const;
    // Whether the tree still holds a file marked kNodeNotKeptInPlace.
    bool HoldsEntryNotKept(const QuarnellNodeTree* dir, int depth) const;
    int CheckLoadedExtents(const QuarnellNodeTree* dir, uint64_t imageBytes, int depth) const;
    void ReopenForReading();
    // The descriptor of the image file the open held (imageLock's).
    int HeldFd() const;
    // The folder the open found that file in, where its journal goes.
    ImagePlace Place() const;
    void RestoreControlFile();
    void Finish();
    // Aborts; the abort's own failure outranks the cause.
    int Undo(int cause);

    QuarnellControl* control_;
    const InPlaceUpdateHooks* hooks_;
    CorvinFile* file_ = nullptr;  // the control's own image file
    int refusal_ = 0;             // the container's refusal an abort kept
    std::unique_ptr<JournaledImageFile> journal_;
    std::unique_ptr<EntryPointGuard> guard_;
    std::unique_ptr<CorvinFile> wrapper_;
    CorvinFile* writer_ = nullptr;
    std::string path_;
    std::string journalPath_;
    uint64_t originalHostLength_ = 0;
    bool active_ = false;
};
