// Host folders and files that extraction writes into. Every entry is made or
// opened relative to an open folder with one safe name component, and no
// symbolic link that already stands in the target is ever followed: folders
// are opened with O_NOFOLLOW, files are created with O_EXCL after whatever
// stood under their name was removed (only when overwriting was asked for).
#pragma once

#include <cstdint>
#include <string>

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
    // or opened.
    int OpenRoot(const std::string& path);

    // Opens the child folder `name` of `parent`, creating it when missing.
    // 0; kErrExtractFileClash when a file or a link stands under that name;
    // kErrCreateDirectory on failure.
    int OpenChild(const HostFolder& parent, const std::string& name);

private:
    void Close();
    int fd_ = -1;
};

// Result of CreateHostFile beside the engine code.
enum class HostFileState { Created, KeptExisting };

// Creates the file `name` in `folder` for writing; `fd` receives it. When an
// entry of that name exists: a folder gives 48; without `overwrite` the
// entry is kept, nothing is created and the result is 0 with KeptExisting;
// with `overwrite` the entry (a file or a link, never what a link points
// at) is removed and the file created anew. kErrCreateFile when it cannot be
// created.
int CreateHostFile(const HostFolder& folder, const std::string& name, bool overwrite, int& fd,
                   HostFileState& state);

// Writes all bytes, retrying short writes; false on failure.
bool WriteAllBytes(int fd, const void* data, size_t count);

// Sets the access and modification times of an open file (or folder) to a
// 6-byte UTC node date (years since 1900, month, day, hour, minute, second).
// An all-zero or impossible date leaves the times the system gave.
void SetHostTimes(int fd, const uint8_t date[6]);
