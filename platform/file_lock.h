// Advisory locks between processes of ours that open the same image: any
// number of readers, or one writer. The locks belong to an open file
// description of their own, so the image file itself can be closed and
// reopened (read-only, then for writing) while the lock is held.
#pragma once

#include <functional>
#include <string>

namespace platform {

class FileLock {
public:
    // kUnsupported: the file is open but its file system keeps no locks;
    // callers go on without one, as they did before locks existed.
    enum class Result { kHeld, kBusy, kFailed, kUnsupported };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // A shared lock on path, waiting up to waitMs for a writer to finish.
    // Replaces any lock this object held. kFailed when path is not a regular
    // file or block device that can be opened for reading.
    Result Share(const std::string& path, int waitMs);
    // The same on the file open at fd (an O_PATH descriptor will do), which
    // is opened anew as itself, never by a name. The caller keeps fd.
    Result ShareHeld(int fd, int waitMs);
    // Turns the held lock into an exclusive one at once, or answers kBusy
    // while another process holds any lock on the file. Without a held lock
    // the file at path is opened first.
    Result Exclusive(const std::string& path);
    // The same on the held file only (opened anew for writing when the lock
    // was taken for reading): kFailed without one.
    Result Exclusive();
    // The same, waiting up to waitMs (or until stop says so) for the other
    // holders to let go. The held lock is set down while it waits, so two
    // holders that both want to write do not wait for each other: one writes
    // and the other finds the file changed (StillNames, whose stamp stays
    // the one taken when the lock was first held). kBusy leaves the lock set
    // down.
    Result ExclusiveWaiting(int waitMs, const std::function<bool()>& stop);
    // Lets the lock go but keeps the file and its stamp: a refused writer
    // lets the program it met finish while it reports, and a later
    // Exclusive judges the file against the same stamp.
    void SetDown();
    // Takes the shared lock again on the held file after SetDown (or a
    // refused ExclusiveWaiting), waiting up to waitMs for a writer; the stamp
    // stays the one the file was first held with, so StillNames and
    // HeldUnchanged still tell a change made while the lock was down.
    // kFailed without a held file.
    Result ShareAgain(int waitMs);
    // Holds the file for a virtual drive: a shared lock, so that no program of
    // ours changes it while the drive serves it, and a mark that tells them
    // why. Replaces any lock this object held.
    Result Attach(const std::string& path);
    // Whether some holder keeps the file attached to a virtual drive.
    static bool IsAttached(const std::string& path);
    // The same for the held file (false without one).
    bool HeldFileAttached() const;
    // Back to shared after an exclusive phase.
    void Downgrade();
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The held file's own descriptor (open for writing once Exclusive held),
    // or -1.
    int Descriptor() const { return fd_; }
    // A name that opens the held file itself whatever stands under its own
    // name meanwhile ("" without one).
    std::string HeldPath() const;
    // Whether path still names the file this lock was taken on, unchanged
    // since it was taken or since our own exclusive phase ended (Downgrade):
    // false when another file stands under the name, or another program
    // rewrote it (its size, modification or change time moved); true when
    // no file is held. A look the system refused (an I/O error) is no
    // answer: false, with lookError (when given) set to its reason; 0 there
    // when the answer is the file's own.
    bool StillNames(const std::string& path, int* lookError = nullptr) const;
    // The same judged on the held file alone, whatever its name leads to
    // now: what a reader of the held file needs to know.
    bool HeldUnchanged() const;
    // Whether the stamp's modification and change times are whole seconds
    // (their file system keeps no finer times), so StillNames cannot tell a
    // rewrite within the second the stamp was taken.
    bool StampInWholeSeconds() const { return fd_ >= 0 && stamp_[4] == 0 && stamp_[6] == 0; }

private:
    Result Set(short type, bool wait, int waitMs, long long byte);
    bool OpenFor(const std::string& path, bool forWriting);
    void Stamp();

    int fd_ = -1;
    bool writable_ = false;
    // The held file as it was when last stamped: device, inode, size,
    // modification and change time (seconds, nanoseconds). A rewrite that
    // restores the size and the modification time still moves the change
    // time, which no program can set.
    unsigned long long stamp_[7] = {};
};

}  // namespace platform
