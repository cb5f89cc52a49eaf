// Advisory locks between processes of ours that open the same image: any
// number of readers, or one writer. The locks belong to an open file
// description of their own, so the image file itself can be closed and
// reopened (read-only, then for writing) while the lock is held.
#pragma once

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
    // Turns the held lock into an exclusive one at once, or answers kBusy
    // while another process holds any lock on the file. Without a held lock
    // the file at path is opened first.
    Result Exclusive(const std::string& path);
    // Holds the file for a virtual drive: a shared lock, so that no program of
    // ours changes it while the drive serves it, and a mark that tells them
    // why. Replaces any lock this object held.
    Result Attach(const std::string& path);
    // Whether some holder keeps the file attached to a virtual drive.
    static bool IsAttached(const std::string& path);
    // Back to shared after an exclusive phase.
    void Downgrade();
    void Release();
    bool Held() const { return fd_ >= 0; }
    // Whether path still names the file this lock was taken on, unchanged
    // since it was taken or since our own exclusive phase ended (Downgrade):
    // false when another file stands under the name, or another program
    // rewrote it (its size or modification time moved); true when no file is
    // held.
    bool StillNames(const std::string& path) const;

private:
    Result Set(short type, bool wait, int waitMs, long long byte);
    bool OpenFor(const std::string& path, bool forWriting);
    void Stamp();

    int fd_ = -1;
    bool writable_ = false;
    // The held file as it was when last stamped: device, inode, size and
    // modification time (seconds, nanoseconds).
    unsigned long long stamp_[5] = {};
};

}  // namespace platform
