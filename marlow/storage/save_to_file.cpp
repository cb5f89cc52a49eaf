// Copy of a sector range of any storage into a new image file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "marlow/base/file_names.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/storage/storage.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

// Also the unit of loss: one failed read blanks the whole chunk.
constexpr int64_t kCopyChunkBytes = 8 << 20;

// Carries on after short writes and interrupted calls; a write that returns 0 counts as failure,
// so the loop cannot spin without progress.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A block device is compared by the device it stands for, since several nodes can lead to the same
// disk; other files are compared by file system and inode. An unknown source identity matches
// nothing.
bool SameSource(const TSourceIdentity& source, const struct stat& st) {
    if (!source.Known) return false;
    if (S_ISBLK(st.st_mode)) return source.RDev != 0 && st.st_rdev == source.RDev;
    return st.st_dev == source.Dev && st.st_ino == source.Ino;
}

// Closes the storage and ends the progress display on every way out.
struct CopyGuard {
    TStorage& storage;
    // Set only after Open succeeds, so a failed open is not paired with a Close.
    bool opened = false;
    ~CopyGuard() {
        if (opened) storage.Close(false);
        if (storage.Progress) storage.Progress(-1, "");
    }
};

// The range as the copy takes it (-1: sector 0 / to the end); false when it
// lies outside the storage.
bool ResolveRange(const TStorage& storage, int64_t& first, int64_t& count) {
    // The start is settled first because the open-ended count depends on it: start 900 of 1000
    // sectors with count -1 gives 100.
    if (first == -1) first = 0;
    if (count == -1) count = storage.SectorCount - first;
    // Comparing against SectorCount - first avoids the overflow that first + count could cause. An
    // empty range passes, even at the very end.
    if (first < 0 || count < 0 || first > storage.SectorCount || count > storage.SectorCount - first ||
        storage.SectorSize <= 0) {
        LogEvent(kLogGeneral, kErrCreateImage, 0, kLogError, FormatStr("Sectors %lld..+%lld outside the storage",
                 static_cast<long long>(first), static_cast<long long>(count)));
        return false;
    }
    return true;
}

// Only logs the shortfall; the copy still goes ahead.
void WarnWhenShort(const struct statvfs& vfs, uint64_t needed, const std::string& folder, const std::string& name) {
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free < needed)
        LogEvent(kLogGeneral, kErrNoFreeSpace, 0, kLogError,
                 FormatStr(GetMessageText(21).c_str(), SizeToText(needed - free).c_str(), folder.c_str(), name.c_str()));
}

}  // namespace

bool TStorage::SaveToFile(const std::string& fileName, int64_t first, int64_t count) {
    if (fileName.size() <= 2) return false;
    if (!ResolveRange(*this, first, count)) {
        ReportProgress(-1, "");
        return false;
    }
    const std::u16string wideName = Utf8ToWide(fileName);
    std::u16string folder = ExtractFileDirW(wideName);
    if (folder.empty()) folder = u".";
    if (!DirectoryExistsW(folder) && !ForceDirectoriesW(folder)) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        LogEvent(kLogGeneral, 0, 0, kLogNotice,
                 FormatStr("%s \"%s\"\n\r%s", GetMessageText(26).c_str(), WideToUtf8(folder).c_str(),
                           OsErrorText(error).c_str()));
        ReportProgress(-1, "");
        return false;
    }
    struct statvfs vfs{};
    // If the free space cannot be read, the warning is skipped and the copy goes on.
    if (::statvfs(WideToUtf8(folder).c_str(), &vfs) == 0)
        WarnWhenShort(vfs, static_cast<uint64_t>(count) * static_cast<uint64_t>(SectorSize), WideToUtf8(folder),
                      fileName);

    // The target must not be the storage being copied: truncating it would
    // destroy the source. Checked before the file is touched and again on the
    // opened file.
    struct stat before{};
    if (::stat(fileName.c_str(), &before) == 0 && SameSource(SourceIdentity(), before)) {
        LogEvent(kLogGeneral, kErrCreateImage, 0, kLogError, "The target is the source itself: " + fileName);
        ReportProgress(-1, "");
        return false;
    }
    // A link under the name is never followed: it could lead anywhere.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogEvent(kLogGeneral, 0, errno, kLogError, fileName);
        ReportProgress(-1, "");
        return false;
    }
    // The open did not ask for truncation, so an existing file keeps its contents until CopyInto
    // has checked the descriptor.
    const bool saved = CopyInto(fd, fileName, first, count);
    ::close(fd);
    return saved;
}

// The descriptor remains the caller's to close, whatever the result. It must be writable and stand
// at offset 0, because the truncation in CopyInto does not move the file position.
bool TStorage::SaveToDescriptor(int fd, const std::string& shownName, int64_t first, int64_t count) {
    if (fd < 0 || !ResolveRange(*this, first, count)) {
        ReportProgress(-1, "");
        return false;
    }
    struct statvfs vfs{};
    if (::fstatvfs(fd, &vfs) == 0) {
        // The folder is needed only for the text of the warning; a name without a slash is shown
        // as being in ".".
        const size_t slash = shownName.rfind('/');
        WarnWhenShort(vfs, static_cast<uint64_t>(count) * static_cast<uint64_t>(SectorSize),
                      slash == std::string::npos ? std::string(".") : shownName.substr(0, slash), shownName);
    }
    return CopyInto(fd, shownName, first, count);
}

// Expects a range already settled by ResolveRange, which also guarantees the nonzero sector size
// divided by below. The result is true only if the whole range was read and written.
bool TStorage::CopyInto(int fd, const std::string& fileName, int64_t first, int64_t count) {
    CopyGuard guard{*this};
    struct stat opened{};
    // The order matters: truncation comes last, so a target that is the source or not a regular
    // file is left as it was.
    if (::fstat(fd, &opened) != 0 || SameSource(SourceIdentity(), opened) || !S_ISREG(opened.st_mode) ||
        ::ftruncate(fd, 0) != 0) {
        LogEvent(kLogGeneral, kErrCreateImage, errno, kLogError, "Not a new regular file: " + fileName);
        return false;
    }

    if (!Open(true, false, false)) {
        LogEvent(kLogGeneral, kErrCantOpenDisk, 0, kLogError, WideToUtf8(StorageName()));
        return false;
    }
    guard.opened = true;
    ReportProgress(0, fileName);

    const int64_t chunkSectors = std::max<int64_t>(1, kCopyChunkBytes / SectorSize);
    // No larger than the range needs, but at least one sector, so an empty range still gets a
    // valid buffer.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(chunkSectors, std::max<int64_t>(count, 1)) * SectorSize));
    bool complete = true;
    for (int64_t done = 0; done < count;) {
        // With 512-byte sectors a chunk is 16384 sectors, so a range of 20000 is copied as 16384
        // and 3616, with progress 81 and then 100.
        const int64_t n = std::min(chunkSectors, count - done);
        const size_t bytes = static_cast<size_t>(n * SectorSize);
        if (!ReadSectors(chunk.data(), static_cast<int32_t>(n), first + done)) {
            // Zeros of the same length keep the later sectors at their right offsets in the image.
            // The copy continues, but the final result is false.
            std::fill(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
            LogEvent(kLogGeneral, kErrRead, 0, kLogError,
                     FormatStr("Sectors %lld..%lld unreadable, written as zeros", static_cast<long long>(first + done),
                               static_cast<long long>(first + done + n - 1)));
            complete = false;
        }
        if (!WriteAll(fd, chunk.data(), bytes)) {
            LogEvent(kLogGeneral, kErrFileSave, errno, kLogError, fileName);
            return false;
        }
        done += n;
        // A false return is the request to stop; what has been written so far stays in the file.
        if (!ReportProgress(static_cast<int32_t>(done * 100 / count), fileName)) {
            LogEvent(kLogGeneral, 0, 0, kLogNotice, GetMessageText(102));
            return false;
        }
    }
    // Write errors held back by the system's cache can surface here. EINVAL means the target does
    // not support syncing and is not treated as a failure.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        LogEvent(kLogGeneral, kErrFileSave, errno, kLogError, fileName);
        return false;
    }
    ReportProgress(100, fileName);
    return complete;
}
