// Extraction of nodes and subtrees into host folders. Every name goes through
// MakeHostFileName and every entry is made relative to an open folder, so
// nothing lands outside the folder the user chose and no link standing in
// the target is followed.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <vector>

#include "volumefs/date_record.h"
#include "byteio/sector_geometry.h"
#include "byteio/engine_error.h"
#include "imagemodel/host_target.h"
#include "imagemodel/node_extract.h"
#include "imagemodel/node_edit.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_link.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/safe_name.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/udf_reader.h"

namespace {

// Data are copied in pieces of this many sectors through one buffer.
constexpr uint32_t kExtractPieceSectors = 64;

struct ExtractJob {
    bool overwrite;
    ExtractProgressCallback callback;
    void* user;
    // The path of the image file the nodes are read from: replacing it would
    // destroy it while it is being read. Looked at only where an entry stands
    // under a file's name already.
    const char* image;
};

ExtractJob JobFor(const QuarnellControl* control, int overwrite, ExtractProgressCallback callback, void* user) {
    return {overwrite != 0, callback, user, control ? control->imagePath.Data() : nullptr};
}

std::array<uint8_t, 6> DateBytes(const QuarnellNodeObject* node) {
    const DateRecord& d = node->date;
    return {d.year, d.month, d.day, d.hour, d.minute, d.second};
}

void Report(const ExtractJob& job, QuarnellNodeObject* node, uint64_t done) {
    if (job.callback) job.callback(job.user, node, done);
}

int ExtractInto(QuarnellNodeObject* node, const HostFolder& folder, const std::string& hostName,
                const ExtractJob& job);

void WarnRenamed(QuarnellNodeObject* node, const std::string& hostName) {
    WarnExtraction(node, "'" + std::string(node->name.Text()) + "' was extracted as '" + hostName +
                             "': another entry of its folder has the same host name");
}

int ExtractChildren(QuarnellNodeTree* dir, const HostFolder& folder, const ExtractJob& job) {
    std::vector<bool> renamed;
    const std::vector<std::string> hostNames =
        ExtractionHostNames(std::vector<QuarnellNodeObject*>(dir->children.begin(), dir->children.end()), &renamed);
    int firstFailure = 0;
    for (int i = 0; i < dir->children.Count(); ++i) {
        if (dir->owner->cancelRequested) return firstFailure;
        QuarnellNodeObject* child = dir->children[i];
        if (renamed[size_t(i)]) WarnRenamed(child, hostNames[size_t(i)]);
        const int result = ExtractInto(child, folder, hostNames[size_t(i)], job);
        // A copy cut short by a cancel is a cancel, not a failure: the walk
        // ends as after any other cancel, keeping the files already whole.
        if (result == kErrCancelled && dir->owner->cancelRequested) return firstFailure;
        if (result != 0 && !ExtractionGoesOnAfter(result)) return result;
        if (firstFailure == 0) firstFailure = result;
        if (dir->owner->cancelRequested) return firstFailure;
    }
    return firstFailure;
}

int CopyFromProvider(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job) {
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
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(piece, file->size - done));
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
        if (!sink(buffer.data(), want)) {
            result = kErrWriteFile;
            break;
        }
        done += want;
        Report(job, file, done);
    }
    file->provider(file, kProviderClose, nullptr, 0, &state);
    return result;
}

// A zisofs file: its blocks are decompressed piece by piece, never past the
// size its entry declares.
int CopyCompressedFromImage(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job) {
    volumefs::ZisofsReader reader(file->Extras().zisofs, file->size, [file](uint64_t offset, uint32_t count, uint8_t* out) {
        return file->ReadData(out, offset, count);
    });
    if (int rc = reader.Open()) return rc;
    const uint32_t piece = kExtractPieceSectors * file->owner->sectorSize;
    std::vector<uint8_t> buffer(piece);
    uint64_t done = 0;
    while (done < reader.Size()) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(piece, reader.Size() - done));
        if (int rc = reader.Read(done, want, buffer.data())) return rc;
        if (!sink(buffer.data(), want)) return kErrWriteFile;
        done += want;
        Report(job, file, done);
    }
    return 0;
}

// Copies `bytes` of data that lie in consecutive sectors from `sector` on;
// `done` counts the file's bytes written so far.
int CopyExtent(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job, uint32_t sector, uint64_t bytes,
               std::vector<uint8_t>& buffer, uint64_t& done) {
    QuarnellControl* control = file->owner;
    const uint32_t sectorSize = control->sectorSize;
    for (uint64_t copied = 0; copied < bytes;) {
        const uint64_t rest = bytes - copied;
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(kExtractPieceSectors, (rest + sectorSize - 1) / sectorSize));
        const int read = control->ReadSectorsTo(sector, sectors, buffer.data());
        if (read != 0) return read;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(rest, uint64_t{sectors} * sectorSize));
        if (!sink(buffer.data(), piece)) return kErrWriteFile;
        copied += piece;
        done += piece;
        sector += sectors;
        Report(job, file, done);
    }
    return 0;
}

// The runs of image sectors that hold a file's data, in order: one per
// extent, or the file's own start and size.
std::vector<NodeDataPlace::Run> ImageRunsOf(const QuarnellNodeFile* file) {
    std::vector<NodeDataPlace::Run> runs;
    if (file->Extras().extents.empty()) {
        runs.push_back({file->startSector + (file->isoRecord.size() > 1 ? file->isoRecord[1] : 0u), file->size});
        return runs;
    }
    runs.reserve(file->Extras().extents.size());
    for (const DataExtent& extent : file->Extras().extents) runs.push_back({extent.DataSector(), extent.bytes});
    return runs;
}

int CopyFromImage(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job) {
    if (file->Extras().zisofs.Readable()) return CopyCompressedFromImage(file, sink, job);
    const std::vector<NodeDataPlace::Run> runs = ImageRunsOf(file);
    // The buffer is no larger than the largest run read, so a small file
    // does not pay for clearing a whole piece.
    const uint32_t sectorSize = file->owner->sectorSize;
    uint64_t largest = file->size;
    for (const NodeDataPlace::Run& run : runs) largest = std::max(largest, run.bytes);
    const uint64_t sectors = std::clamp<uint64_t>((largest + sectorSize - 1) / sectorSize, 1, kExtractPieceSectors);
    std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * sectorSize);
    uint64_t done = 0;
    // A file in several extents is written whole, one extent after the other.
    for (const NodeDataPlace::Run& run : runs)
        if (int rc = CopyExtent(file, sink, job, run.sector, run.bytes, buffer, done)) return rc;
    return 0;
}

// A file of the opened image's UDF tree, read through its allocation
// descriptors.
int CopyFromUdf(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job) {
    QuarnellControl* control = file->owner;
    volumefs::UdfFileMap map;
    if (int rc = volumefs::MapUdfNode(file, &map)) return rc;
    const uint64_t piece = uint64_t{kExtractPieceSectors} * control->udfBlockSize;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    for (uint64_t done = 0; done < map.length;) {
        const uint64_t bytes = std::min(piece, map.length - done);
        if (int rc = volumefs::ReadUdfFileData(control, map, done, bytes, buffer.data())) return rc;
        if (!sink(buffer.data(), static_cast<size_t>(bytes))) return kErrWriteFile;
        done += bytes;
        Report(job, file, done);
    }
    return 0;
}

// The data fork of a file of the opened image's HFS or HFS+ tree.
int CopyFromHfs(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job) {
    const uint64_t piece = uint64_t{kExtractPieceSectors} * file->owner->sectorSize;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    for (uint64_t done = 0; done < file->size;) {
        const uint64_t bytes = std::min(piece, file->size - done);
        if (int rc = volumefs::ReadHfsNodeData(file, done, bytes, buffer.data())) return rc;
        if (!sink(buffer.data(), static_cast<size_t>(bytes))) return kErrWriteFile;
        done += bytes;
        Report(job, file, done);
    }
    return 0;
}

// A host file bound to the node: copied by its bytes; st gets the file's
// status so a copy can keep its times. The whole size it had when added must
// still be there.
int CopyFromHost(QuarnellNodeFile* file, const NodeDataSink& sink, struct stat& st) {
    return ReadHostFileData(file->hostPath.Text(), file->size, sink, &st);
}

bool IsHostBound(const QuarnellNodeFile* file) {
    return (file->flags & kNodeNew) && !(file->flags & kNodeProvider) && !file->GivesOwnData();
}

// The file's bytes from wherever they lie, as extraction copies them.
int CopyData(QuarnellNodeFile* file, const NodeDataSink& sink, const ExtractJob& job, struct stat& hostStatus) {
    if (file->GivesOwnData()) return file->CopyOwnData(sink, job.callback, job.user);
    if (file->flags & kNodeProvider) return CopyFromProvider(file, sink, job);
    if (IsHostBound(file)) return CopyFromHost(file, sink, hostStatus);
    if (volumefs::HasHfsRecord(file)) return CopyFromHfs(file, sink, job);
    if (volumefs::HasUdfRecord(file)) return CopyFromUdf(file, sink, job);
    return CopyFromImage(file, sink, job);
}

// The user's file-creation mask, read once (reading it means setting it).
mode_t UserUmask() {
    static const mode_t mask = [] {
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

// Gives an extracted file or folder the permission bits its image recorded,
// without set-id and sticky bits and under the user's umask.
void ApplyImageMode(const QuarnellNodeObject* node, int fd) {
    if (node->posixMode == 0) return;
    ::fchmod(fd, static_cast<mode_t>(node->posixMode) & 0777 & ~UserUmask());
}

const char* SpecialKindText(uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return nullptr;
    }
}

// A symbolic link is made as a link with its text; it is never followed, and
// whatever stood under its name is replaced only when overwriting.
int ExtractLinkInto(QuarnellNodeFile* file, const HostFolder& folder, const std::string& name,
                    const ExtractJob& job) {
    bool kept = false;
    return MakeHostLink(folder, name, file->Extras().linkTarget, DateBytes(file).data(), job.overwrite, kept);
}

int ExtractFileInto(QuarnellNodeFile* file, const HostFolder& folder, const std::string& name,
                    const ExtractJob& job) {
    Report(job, file, 0);
    if (const char* kind = SpecialKindText(file->posixMode)) {
        WarnExtraction(file, "'" + std::string(file->name.Text()) + "' is " + kind + " and was not extracted");
        return 0;
    }
    if (IsLinkNode(file) && !(file->flags & kNodeNew)) {
        if (EntryIsFile(folder, name, job.image)) return kErrCreateFile;
        return ExtractLinkInto(file, folder, name, job);
    }
    const bool hostBound = IsHostBound(file);
    if (hostBound) {
        Report(job, file, file->size);
        if (EntryIsFile(folder, name, file->hostPath.Text())) return 0;
    }
    // The copy is made under a temporary name and takes the file's own only
    // when it is whole: a copy cut short by a failure, a cancel or a stop
    // signal never passes for the file, and a file it was to replace stays.
    // The image being read is never replaced.
    HostFileOutput out;
    const int created = out.Create(folder, name, job.overwrite, job.image);
    if (created != 0) return created;
    if (out.Kept()) {
        // Not written, and said so: the user may be looking for the new copy.
        WarnExtraction(file, "'" + name + "' " + kKeptExistingWarning);
        return 0;
    }

    struct stat hostStatus{};
    // A cancel stops the copy between pieces.
    const std::atomic<bool>* cancel = file->owner ? &file->owner->cancelRequested : nullptr;
    const int fd = out.fd();
    int result = CopyData(
        file, [fd, cancel](const uint8_t* data, size_t size) {
            return !(cancel && *cancel) && WriteAllBytes(fd, data, size);
        },
        job, hostStatus);
    if (result != 0 && cancel && *cancel) result = kErrCancelled;
    if (result == 0 && hostBound) {
        const struct timespec times[2] = {hostStatus.st_atim, hostStatus.st_mtim};
        ::futimens(fd, times);
    }
    if (result == 0 && !hostBound) {
        ApplyImageMode(file, fd);
        SetHostTimes(fd, DateBytes(file).data());
    }
    // A copy that failed left nothing under the name; a rename that failed
    // may have (it is said by its reason alone).
    const bool copied = result == 0;
    if (copied) {
        result = out.Commit();
        if (result == 0 && out.Kept()) WarnExtraction(file, "'" + name + "' " + kKeptExistingWarning);
    } else {
        out.Abandon();
    }
    if (result != 0 && result != kErrCancelled)
        WarnExtraction(file, "'" + NodePath(file) + "' could not be extracted (" +
                                 EngineErrorText(static_cast<EngineErrorCode>(result)).Text() + ")" +
                                 (copied ? "" : "; nothing was written under its name"));
    return result;
}

int ExtractInto(QuarnellNodeObject* node, const HostFolder& folder, const std::string& hostName,
                const ExtractJob& job) {
    if (node->IsFile()) return ExtractFileInto(static_cast<QuarnellNodeFile*>(node), folder, hostName, job);
    if (!node->IsDirectory()) return kErrFailed;
    auto* dir = static_cast<QuarnellNodeTree*>(node);
    Report(job, dir, 0);
    HostFolder child;
    const int opened = child.OpenChild(folder, hostName);
    if (opened != 0) return opened;
    const int result = ExtractChildren(dir, child, job);
    // Writing the contents changed the folder's times; its own come last.
    if (result == 0 && !(dir->flags & kNodeNew)) {
        ApplyImageMode(dir, child.fd());
        SetHostTimes(child.fd(), DateBytes(dir).data());
    }
    return result;
}

}  // namespace

int QuarnellNodeObject::Extract(const char*, int, ExtractProgressCallback, void*) { return kErrFailed; }

int QuarnellNodeTree::Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) {
    const ExtractJob job = JobFor(owner, overwrite, callback, user);
    HostFolder target;
    const int opened = target.OpenRoot(folder ? folder : "");
    if (opened != 0) return opened;
    if (!parent) {
        Report(job, this, 0);
        return ExtractChildren(this, target, job);
    }
    return ExtractInto(this, target, MakeHostFileName(name.Text()), job);
}

int QuarnellNodeFile::Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) {
    const ExtractJob job = JobFor(owner, overwrite, callback, user);
    HostFolder target;
    const int opened = target.OpenRoot(folder ? folder : "");
    if (opened != 0) return opened;
    return ExtractFileInto(this, target, MakeHostFileName(name.Text()), job);
}

int QuarnellNodeFile::CopyOwnData(const NodeDataSink&, ExtractProgressCallback, void*) { return kErrFailed; }

int ReadNodeData(QuarnellNodeFile* file, const NodeDataSink& sink) {
    if (!file || IsLinkNode(file) || SpecialKindText(file->posixMode)) return kErrFailed;
    const ExtractJob job{false, nullptr, nullptr, nullptr};
    struct stat hostStatus{};
    return CopyData(file, sink, job, hostStatus);
}

bool PlainDataPlace(const QuarnellNodeFile* file, NodeDataPlace& place) {
    if (!file || IsLinkNode(file) || SpecialKindText(file->posixMode) || (file->flags & kNodeProvider) ||
        file->GivesOwnData())
        return false;
    place = NodeDataPlace{};
    place.size = file->size;
    if (IsHostBound(file)) {
        place.hostPath = file->hostPath.Text() ? file->hostPath.Text() : "";
        return true;
    }
    if (volumefs::HasHfsRecord(file) || volumefs::HasUdfRecord(file) || file->Extras().zisofs.Readable()) return false;
    place.imageRuns = ImageRunsOf(file);
    return true;
}

int ReadHostFileData(const char* path, uint64_t size, const NodeDataSink& sink, struct stat* st) {
    // Non-blocking, and regular files only: a FIFO put where the added file
    // was would otherwise hold the reader until something writes to it.
    const int source = ::open(path ? path : "", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source < 0) return kErrLoadFile;
    struct stat status{};
    if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(source);
        return kErrLoadFile;
    }
    if (st) *st = status;
    std::vector<uint8_t> buffer(size_t{kExtractPieceSectors} * kUserDataSize);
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
        if (!sink(buffer.data(), static_cast<size_t>(got))) {
            result = kErrWriteFile;
            break;
        }
        copied += static_cast<uint64_t>(got);
    }
    ::close(source);
    if (result == 0 && copied < size) result = kErrLoadFile;
    return result;
}

int ExtractNodeAs(QuarnellNodeObject* node, const char* folder, const std::string& hostName, int overwrite,
                  ExtractProgressCallback callback, void* user) {
    if (!node) return kErrFailed;
    HostFolder target;
    const int opened = target.OpenRoot(folder ? folder : "");
    if (opened != 0) return opened;
    return ExtractNodeInto(node, target, hostName, overwrite, callback, user);
}

int ExtractNodeInto(QuarnellNodeObject* node, const HostFolder& folder, const std::string& hostName, int overwrite,
                    ExtractProgressCallback callback, void* user) {
    if (!node) return kErrFailed;
    const ExtractJob job = JobFor(node->owner, overwrite, callback, user);
    if (node->IsDirectory() && !node->Parent()) {
        Report(job, node, 0);
        return ExtractChildren(static_cast<QuarnellNodeTree*>(node), folder, job);
    }
    return ExtractInto(node, folder, hostName, job);
}

std::vector<std::string> ExtractionHostNames(const std::vector<QuarnellNodeObject*>& nodes, std::vector<bool>* renamed) {
    // Only forks get a name of their own (a deque keeps each where it is).
    std::deque<std::string> forks;
    std::vector<std::string_view> names;
    names.reserve(nodes.size());
    for (QuarnellNodeObject* node : nodes) {
        const bool associated = node->IsFile() && (node->isoFlags & volumefs::kIsoFlagAssociated);
        names.emplace_back(associated ? std::string_view(forks.emplace_back(std::string(node->name.Text()) + "_"))
                                      : std::string_view(node->name.Text()));
    }
    return MakeHostFileNames(names, renamed);
}

bool ExtractionGoesOnAfter(int code) { return code != kErrWriteFile && code != kErrNoMemory; }

void WarnExtraction(QuarnellNodeObject* node, const std::string& text) {
    if (node && node->owner && node->owner->extractWarning)
        node->owner->extractWarning(node->owner->extractWarningUser, node, text.c_str());
}
