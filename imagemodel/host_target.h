// Host folders and files that extraction writes into. Every entry is made or
// opened relative to an open folder with one safe name component, and no
// symbolic link that already stands in the target is ever followed: folders
// are opened with O_NOFOLLOW, and files are written under a temporary name
// and renamed over whatever stood under their own (only when overwriting was
// asked for), which replaces a link and never follows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "byteio/fd_copy.h"
#include "platform/owned_fd.h"

class StagedFile;

class HostFolder {
public:
    HostFolder() = default;
    ~HostFolder();
    HostFolder(HostFolder&& other) noexcept;
    HostFolder& operator=(HostFolder&& other) noexcept;
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    int fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Opens the folder the user chose; creates it when it does not exist. A
    // link there or on its way is followed only as WalkToFolderOf allows
    // (else kErrTargetLink, and nothing is made). 0, kErrExtractFileClash when a
    // non-folder stands there, kErrCreateDirectory when it cannot be created
    // or opened. Both opens remove the temporary files that killed writes
    // left in the folder (SweepDeadWritersFiles): files are written there.
    int OpenRoot(const std::string& path);

    // Opens the child folder `name` of `parent`, creating it when missing.
    // 0; kErrExtractFileClash when a file or a link stands under that name;
    // kErrCreateDirectory on failure.
    int OpenChild(const HostFolder& parent, const std::string& name);

    // Whether a file made here may start unnamed and take its name by one
    // link: true until the folder's file system has shown that it cannot
    // (learnt once for the folder, not tried again for each file).
    bool TakesUnnamedFiles() const { return unnamedFiles_; }
    void RefusesUnnamedFiles() const { unnamedFiles_ = false; }

private:
    void Close();
    void Opened();
    int fd_ = -1;
    mutable bool unnamedFiles_ = true;
};

// Whether the entry `name` of the folder (not followed, if a link) is the
// file at `path` (links followed): the same device and inode. False when
// either cannot be looked up.
bool EntryIsFile(const HostFolder& folder, const std::string& name, const char* path);

// A file extraction writes, given its own name only by Commit, once it is
// whole. Where nothing stands under the name, it is made without a name and
// Commit links it there (never over an entry that came meanwhile), so no
// temporary name exists and nothing of it outlives the process, however that
// ends. Otherwise, or where the file system makes no unnamed files, it is
// written under a temporary name in the folder and renamed. Dropped or
// abandoned before Commit, at any moment and for any reason, it leaves no
// part of the file under the file's name, and a file it was to replace stays
// as it was until then; a stop signal the program handles removes a
// temporary file too. A writer that may be left behind on another thread
// keeps the object alive with it: the descriptor lives as long as the
// object. The folder stays open until Commit or Abandon.
class HostFileOutput {
public:
    HostFileOutput();
    ~HostFileOutput();
    HostFileOutput(HostFileOutput&&) noexcept;
    HostFileOutput& operator=(HostFileOutput&&) noexcept;
    HostFileOutput(const HostFileOutput&) = delete;
    HostFileOutput& operator=(const HostFileOutput&) = delete;

    // Makes the file `name` of `folder` to be written, with fd() open on it.
    // When an entry of that name exists: a folder gives
    // kErrExtractDirectoryClash; without `overwrite` the entry is kept,
    // nothing is made and the answer is 0 with Kept(); with `overwrite` a
    // file or a link (never what a link points at) is replaced by Commit.
    // kErrCreateFile when the file cannot be made (Errno says why), or when
    // the entry is the file at the path `never` (the image being read, looked
    // at only when something stands under the name), which is never
    // replaced.
    int Create(const HostFolder& folder, const std::string& name, bool overwrite, const char* never = nullptr);
    // True when an entry stood under the name and was kept: found by Create,
    // or put there by another program before Commit (without overwrite).
    bool Kept() const { return kept_; }
    // The file being written, open from Create until Commit or Abandon; the
    // object closes it.
    int fd() const;
    // Gives the whole file its name (over the old entry when overwriting);
    // 0, or kErrWriteFile with Errno, and the temporary file gone.
    int Commit();
    // Removes the temporary file; nothing under the name changes.
    void Abandon();
    // The system's reason the last step failed, 0 when none is known.
    int Errno() const { return errno_; }

private:
    int Stage();
    int CommitUnnamed();

    std::unique_ptr<StagedFile> staged_;
    // The unnamed file, the folder it is to be named in, and its name.
    platform::OwnedFd unnamed_;
    const HostFolder* folder_ = nullptr;
    std::string name_;
    bool overwrite_ = false;
    bool kept_ = false;
    int errno_ = 0;
};

// Makes the symbolic link `name` of `folder` with the text `text` (never
// followed), its times set to the node date. When an entry of that name
// exists: a folder gives kErrExtractDirectoryClash; without `overwrite` the
// entry is kept (0 with `kept`); with `overwrite` a file or a link is
// replaced only by the link made whole under a temporary name. 0, or
// kErrCreateFile.
int MakeHostLink(const HostFolder& folder, const std::string& name, const std::string& text, const uint8_t date[6],
                 bool overwrite, bool& kept);


// Sets the access and modification times of an open file (or folder) to a
// 6-byte UTC node date (years since 1900, month, day, hour, minute, second).
// An all-zero or impossible date leaves the times the system gave.
void SetHostTimes(int fd, const uint8_t date[6]);
