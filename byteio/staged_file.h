// A new output file that appears under its name only when it is whole: it is
// written under a temporary name in the same folder, synced, then renamed over
// the target. An interrupted or failed write leaves the target as it was (or
// absent) and removes the temporary file, also when the program is stopped by
// a signal that platform::InstallSignalCleanup handles.
//
// A kill that no handler sees (SIGKILL, a crash) leaves the temporary file
// behind. Its name is ".TARGET.PID-RANDOM.part", and the writer holds an
// exclusive lock on it from before its name appears until it is renamed or
// removed, so the next staged write to the same target removes such a file
// once its lock is free: a lock dies with its writer, whatever process may
// have the writer's id since. Files staged for such a file's own name, and
// the ".TARGET.image" work files packed images were once laid out in, go
// the same way.
#pragma once

#include <functional>
#include <string>

#include "platform/signal_cleanup.h"

// An unnamed file in the open folder, read-write: it goes with its last
// descriptor, however the process ends, until NameUnnamedFile names it. -1
// with errno EOPNOTSUPP when the folder's file system makes none, else -1
// with the system's reason.
int MakeUnnamedFile(int folder);
// Gives the unnamed file `fd` the entry `name` of `folder`; never over an
// entry that stands there (errno EEXIST). false with errno.
bool NameUnnamedFile(int fd, int folder, const std::string& name);

// Removes from the folder the temporary files that staged writes to any of
// its names left when they were killed, on the same terms as the sweep a
// staged write makes for its own target: only a file whose writer's lock is
// free. A writer of many files in one folder (extraction) calls it once for
// the folder, where a staged write for each name would list it each time.
void SweepDeadWritersFiles(int folder);

// "." NAME SUFFIX, with NAME cut short (at a whole UTF-8 character) when the
// whole would not fit in one name of a folder: a temporary name beside a
// file whose own name is already as long as names may be.
std::string ShortTemporaryName(const std::string& name, const std::string& suffix);

class StagedFile {
public:
    explicit StagedFile(std::string target);
    // Removes the temporary file unless Commit succeeded.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file (empty, exclusively). false when the target's
    // folder takes no new file, or when the target or a folder on its way is
    // a link that may not be followed (RefusedLink then names it; nothing was
    // written).
    bool Prepare();
    // As Prepare, for a writer that holds the target's folder open already
    // (it walked there itself, one checked name at a time): the file is made
    // in that folder (duplicated here) for the entry `name`, which must be
    // one plain name. The constructor's target is then only shown. Files
    // left by killed writes are not looked for: a writer of many files in
    // one folder sweeps it once (SweepDeadWritersFiles). A name as long as
    // names may be is staged under a shortened one.
    bool PrepareIn(int folder, const std::string& name);
    const std::string& RefusedLink() const { return refusedLink_; }
    // The temporary file's path, for messages and for a staged write of its
    // own over it (which walks the path anew, checking each link), never for
    // an open: another user who may write the folder can put anything under
    // that name, and a folder on the way can be swapped. Writes go through
    // Descriptor.
    const std::string& TempPath() const { return temp_; }
    // The temporary file, open read-write from Prepare until it is renamed
    // or removed (the caller duplicates it, never closes it); -1 before.
    int Descriptor() const { return lockFd_; }
    // A name that opens that same file whatever its name or folder hold now,
    // for writers that can only open by name. Empty before Prepare.
    std::string DescriptorPath() const;
    // The folder the target is renamed in, open from Prepare until this
    // object goes, and the target's name in it: steps after the rename act
    // there, never through the path again. -1 before Prepare.
    int FolderDescriptor() const { return folderFd_; }
    // Opens for reading what the temporary name holds now (the file made
    // here, or the file a staged write of this program renamed over it), in
    // the held folder and without following a link: only a regular file of
    // this user with one name. The caller closes it; -1 otherwise.
    int OpenTemporaryName() const;
    const std::string& FinalName() const { return name_; }
    // The temporary file's name in that folder ("" before Prepare), and the
    // file made under it as fstat tells it apart (false once it is renamed
    // or removed, or when the look failed).
    const std::string& TempName() const { return tempName_; }
    bool Identity(platform::FileIdentity& file) const;
    // Why Prepare failed: the engine code for its cause, and the system's
    // own reason (errno) when a call failed, else 0.
    int PrepareError() const;
    int PrepareErrno() const { return prepareErrno_; }
    // The target the rename replaces, with no link in it: a symbolic link on
    // the way (at the last name or at a folder) is followed when
    // WalkToFolderOf allows it, so the file it points at is replaced and the
    // link kept. The rename is made in the folder opened in Prepare, so a
    // link put under the name or on the way later is replaced or bypassed,
    // never followed.
    const std::string& FinalPath() const { return final_; }

    // Syncs the temporary file, gives it the permission bits of the file it
    // replaces (but never its set-user-id and set-group-id bits: the new file
    // is this user's, whoever owned the old one), renames it over the target
    // and syncs the folder. 0, or kErrWriteFile: the temporary file is then
    // removed, unless the rename was made and only a step after it failed
    // (the folder's sync, or the look at the target's name: the new file then
    // has the target's name, which a crash may still undo). A temporary name
    // that no longer holds the file made here (another user renamed something
    // over it) fails with EEXIST before the rename; when that happened just
    // before the rename, so that the target's name is seen to hold that other
    // file after it, Commit answers kErrOutputReplaced and leaves that file.
    // A look that fails is never taken for such a file: it fails the run with
    // its own reason.
    int Commit();
    // True once the rename gave the file made here the target's name, also
    // when a step after it failed.
    bool Renamed() const { return committed_; }
    // Steps Commit runs at its rename, on its thread with the stop signals
    // held: justBefore right before it, justAfter right after it succeeded
    // (the temporary name has then left the signal handler's list). A writer
    // of several files settles its own names in the handler's list there.
    void SetRenameSteps(std::function<void()> justBefore, std::function<void()> justAfter);
    // Commit gives the new file the permission bits of this name in the held
    // folder (a plain file there, else none) instead of the target's: a file
    // that takes the target's name through a name of its own first.
    void TakeModeFrom(std::string name) { modeFrom_ = std::move(name); }
    // How Commit treats the target's name, for a writer of many files
    // (extraction) that sets each file's own permission bits.
    struct Rules {
        // false: a name that is taken by the time of the rename is left to
        // what holds it (Commit then fails with NameTaken, and the temporary
        // file goes), on any file system.
        bool replace = true;
        // false: the new file keeps the permission bits it was given.
        bool takeOldMode = true;
        // false: the data are synced only when they replace a file (the
        // old one must never go before the new one is whole), and the
        // folder is not synced: a new name a crash takes back loses nothing
        // that was there.
        bool syncAlways = true;
    };
    void SetRules(const Rules& rules) { rules_ = rules; }
    // True when Commit left the target's name to the entry that held it (a
    // rule without replace).
    bool NameTaken() const { return nameTaken_; }
    // Syncs the temporary file without renaming it: a failing disc shows
    // here, before anything under the target's name changed. 0 or
    // kErrWriteFile (the temporary file stays, for Commit or removal).
    int Sync();
    // The system's reason (errno) Sync or Commit failed, 0 when none is known.
    int CommitErrno() const { return commitErrno_; }

private:
    // What the name in the held folder holds: the file made by Prepare,
    // another (errno EEXIST), or not known because a look failed (errno its
    // reason).
    enum class Holder { Made, Other, Unknown };
    Holder NameHolds(const std::string& name) const;
    void Remove();
    void Unlock();
    void CloseFolder();
    // Makes the temporary file in folderFd_ for name_.
    bool MakeTemporary();
    // Gives the target the permission bits Commit keeps and syncs the data
    // as the rules say; false with errno when a step failed.
    bool ReadyForRename();
    int RenameOverTarget();

    std::string target_;
    std::string folder_;
    std::string final_;
    std::string temp_;
    std::string name_;
    std::string tempName_;
    std::string refusedLink_;
    std::string modeFrom_;
    // The folder of final_, open from Prepare until this object goes.
    int folderFd_ = -1;
    int signalSlot_ = -1;
    // Open read-write on the temporary file, holding its lock, until it is
    // renamed or removed.
    int lockFd_ = -1;
    std::function<void()> beforeRename_, afterRename_;
    Rules rules_;
    bool committed_ = false;
    // Set by PrepareIn: the temporary name may shorten the target's.
    bool shortenName_ = false;
    bool nameTaken_ = false;
    int prepareErrno_ = 0;
    int commitErrno_ = 0;
};
