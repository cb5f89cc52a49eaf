// Extraction of nodes and subtrees into host folders. Every name goes through
// MakeHostFileName and every entry is made relative to an open folder, so
// nothing lands outside the folder the user chose and no link standing in
// the target is followed.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "imagemodel/engine_error.h"
#include "imagemodel/host_target.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/safe_name.h"
#include "volumefs/udf_reader.h"

namespace {

// Data are copied in pieces of this many sectors through one buffer.
constexpr uint32_t kExtractPieceSectors = 64;

struct ExtractJob {
    bool overwrite;
    ExtractProgressCallback callback;
    void* user;
};

void Report(const ExtractJob& job, QuarnellNodeObject* node, uint64_t done) {
    if (job.callback) job.callback(job.user, node, done);
}

int ExtractInto(QuarnellNodeObject* node, const HostFolder& folder, const ExtractJob& job);

int ExtractChildren(QuarnellNodeTree* dir, const HostFolder& folder, const ExtractJob& job) {
    for (int i = 0; i < dir->children.Count(); ++i) {
        if (dir->owner->cancelRequested) return 0;
        const int result = ExtractInto(dir->children[i], folder, job);
        if (result != 0) return result;
        if (dir->owner->cancelRequested) return 0;
    }
    return 0;
}

int CopyFromProvider(QuarnellNodeFile* file, int fd, const ExtractJob& job) {
    if (!file->provider) return kErrFailed;
    uint32_t reported = 0;
    const uint32_t queried = file->provider(file, kProviderQuery, nullptr, 0, &reported);
    if (queried != 0) return static_cast<int>(queried);
    file->size = reported;
    const uint32_t piece = kExtractPieceSectors * file->owner->sectorSize;
    std::vector<uint8_t> buffer(piece);
    uint32_t done = 0;
    int result = 0;
    uint32_t state = 0;
    while (done < file->size) {
        const uint32_t want = std::min(piece, file->size - done);
        uint32_t copied = 0;
        const uint32_t read = file->provider(file, done, buffer.data(), want, &copied);
        if (read != 0) {
            result = static_cast<int>(read);
            break;
        }
        if (copied != want) {
            result = kErrReadImageFile;
            break;
        }
        if (!WriteAllBytes(fd, buffer.data(), want)) {
            result = kErrWriteFile;
            break;
        }
        done += want;
        Report(job, file, done);
    }
    file->provider(file, kProviderClose, nullptr, 0, &state);
    return result;
}

int CopyFromImage(QuarnellNodeFile* file, int fd, const ExtractJob& job) {
    QuarnellControl* control = file->owner;
    const uint32_t sectorSize = control->sectorSize;
    std::vector<uint8_t> buffer(size_t{kExtractPieceSectors} * sectorSize);
    uint32_t sector = file->startSector + (file->isoRecord.size() > 1 ? file->isoRecord[1] : 0);
    uint64_t done = 0;
    while (done < file->size) {
        const uint64_t rest = file->size - done;
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(kExtractPieceSectors, (rest + sectorSize - 1) / sectorSize));
        const int read = control->ReadSectorsTo(sector, sectors, buffer.data());
        if (read != 0) return read;
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(rest, uint64_t{sectors} * sectorSize));
        if (!WriteAllBytes(fd, buffer.data(), bytes)) return kErrWriteFile;
        done += bytes;
        sector += sectors;
        Report(job, file, done);
    }
    return 0;
}

// A file of the opened image's UDF tree, read through its allocation
// descriptors.
int CopyFromUdf(QuarnellNodeFile* file, int fd, const ExtractJob& job) {
    QuarnellControl* control = file->owner;
    volumefs::UdfFileMap map;
    if (int rc = volumefs::MapUdfNode(file, &map)) return rc;
    const uint64_t piece = uint64_t{kExtractPieceSectors} * control->udfBlockSize;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    for (uint64_t done = 0; done < map.length;) {
        const uint64_t bytes = std::min(piece, map.length - done);
        if (int rc = volumefs::ReadUdfFileData(control, map, done, bytes, buffer.data())) return rc;
        if (!WriteAllBytes(fd, buffer.data(), static_cast<size_t>(bytes))) return kErrWriteFile;
        done += bytes;
        Report(job, file, done);
    }
    return 0;
}

// A host file bound to the node: copied by its bytes, keeping its times. The
// whole size it had when added must still be there.
int CopyFromHost(QuarnellNodeFile* file, int fd) {
    const int source = ::open(file->hostPath.Text(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return kErrLoadFile;
    struct stat st{};
    ::fstat(source, &st);
    std::vector<uint8_t> buffer(size_t{kExtractPieceSectors} * file->owner->sectorSize);
    int result = 0;
    uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = kErrReadImageFile;
            break;
        }
        if (got == 0) break;
        if (!WriteAllBytes(fd, buffer.data(), static_cast<size_t>(got))) {
            result = kErrWriteFile;
            break;
        }
        copied += static_cast<uint64_t>(got);
    }
    ::close(source);
    if (result == 0 && copied < file->size) result = kErrLoadFile;
    if (result == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
    }
    return result;
}

// Whether the host file bound to the node is the very entry `name` in `folder`.
bool IsOwnHostFile(QuarnellNodeFile* file, const HostFolder& folder, const std::string& name) {
    struct stat source{}, target{};
    if (::stat(file->hostPath.Text(), &source) != 0) return false;
    if (::fstatat(folder.fd(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return source.st_dev == target.st_dev && source.st_ino == target.st_ino;
}

// Whether the entry `name` in `folder` is the image file the node is read
// from: replacing it would destroy the image while it is being read.
bool IsOpenedImage(QuarnellNodeFile* file, const HostFolder& folder, const std::string& name) {
    const char* image = file->owner->imagePath.Data();
    struct stat source{}, target{};
    if (!image || !*image || ::stat(image, &source) != 0) return false;
    if (::fstatat(folder.fd(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return source.st_dev == target.st_dev && source.st_ino == target.st_ino;
}

int ExtractFileInto(QuarnellNodeFile* file, const HostFolder& folder, const ExtractJob& job) {
    Report(job, file, 0);
    const std::string name = MakeHostFileName(file->name.Text());
    if (IsOpenedImage(file, folder, name)) return kErrCreateFile;
    const bool hostBound = (file->flags & kNodeNew) && !(file->flags & kNodeProvider);
    if (hostBound) {
        Report(job, file, file->size);
        if (IsOwnHostFile(file, folder, name)) return 0;
    }
    int fd = -1;
    HostFileState state;
    const int created = CreateHostFile(folder, name, job.overwrite, fd, state);
    if (created != 0) return created;
    if (state == HostFileState::KeptExisting) return 0;

    int result;
    if (file->flags & kNodeProvider) result = CopyFromProvider(file, fd, job);
    else if (hostBound) result = CopyFromHost(file, fd);
    else if (volumefs::HasUdfRecord(file)) result = CopyFromUdf(file, fd, job);
    else result = CopyFromImage(file, fd, job);
    if (result == 0 && !hostBound) {
        const DateRecord& d = file->date;
        const uint8_t date[6] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
        SetHostTimes(fd, date);
    }
    ::close(fd);
    return result;
}

int ExtractInto(QuarnellNodeObject* node, const HostFolder& folder, const ExtractJob& job) {
    if (node->IsFile()) return ExtractFileInto(static_cast<QuarnellNodeFile*>(node), folder, job);
    if (!node->IsDirectory()) return kErrFailed;
    auto* dir = static_cast<QuarnellNodeTree*>(node);
    Report(job, dir, 0);
    HostFolder child;
    const int opened = child.OpenChild(folder, MakeHostFileName(dir->name.Text()));
    if (opened != 0) return opened;
    return ExtractChildren(dir, child, job);
}

}  // namespace

int QuarnellNodeObject::Extract(const char*, int, ExtractProgressCallback, void*) { return kErrFailed; }

int QuarnellNodeTree::Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) {
    const ExtractJob job{overwrite != 0, callback, user};
    HostFolder target;
    const int opened = target.OpenRoot(folder ? folder : "");
    if (opened != 0) return opened;
    if (!parent) {
        Report(job, this, 0);
        return ExtractChildren(this, target, job);
    }
    return ExtractInto(this, target, job);
}

int QuarnellNodeFile::Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) {
    const ExtractJob job{overwrite != 0, callback, user};
    HostFolder target;
    const int opened = target.OpenRoot(folder ? folder : "");
    if (opened != 0) return opened;
    return ExtractFileInto(this, target, job);
}
