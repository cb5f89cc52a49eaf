// Host files and folders bound to nodes, generated files, and reading a file
// node's bytes from wherever they are.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/find_data.h"
#include "imagemodel/node_file.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/udf_reader.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/preferences.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/same_host_file.h"
#include "common/file_name.h"

// What one add of host paths carries down its walk: the folders being
// scanned, by device and inode, so that a link that leads back to one of them
// does not recurse forever; how deep it is; whether hidden files stay hidden.
struct HostScan {
    std::set<std::pair<dev_t, ino_t>> scanning;
    int depth = 0;
    bool keepHidden = true;
};

namespace {

HostScan NewHostScan() {
    HostScan scan;
    scan.keepHidden = g_Preferences.KeepHidden;
    return scan;
}

// Folders deeper than this are not scanned further.
constexpr int kHostScanMaxDepth = 256;

const char* LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
}

std::string WithoutTrailingSlashes(const char* path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

DateRecord DateFromTime(time_t when) {
    std::tm tm{};
    DateRecord date;
    if (!gmtime_r(&when, &tm) || tm.tm_year < 0 || tm.tm_year > 255) return date;
    date.year = static_cast<uint8_t>(tm.tm_year);
    date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    date.day = static_cast<uint8_t>(tm.tm_mday);
    date.hour = static_cast<uint8_t>(tm.tm_hour);
    date.minute = static_cast<uint8_t>(tm.tm_min);
    date.second = static_cast<uint8_t>(tm.tm_sec);
    return date;
}

bool IsHiddenName(const char* name) { return name[0] == '.'; }

// Reads exactly `count` bytes at `offset`; a file that ends early (it shrank
// since it was added) is a failure, not a short success.
bool ReadExactly(int fd, void* buffer, size_t count, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

namespace {

bool IsOpenedImage(const QuarnellControl* control, const std::string& path) {
    const char* image = control->imagePath.Text();
    if (control->IsNewDocument() || !image) return false;
    return SameHostFile(path, image);
}

}  // namespace

int QuarnellNodeObject::SetFromHostPath(const char* path) {
    if (!path || !*path) return kErrFailed;
    const std::string text = WithoutTrailingSlashes(path);
    struct stat st{};
    if (::stat(text.c_str(), &st) != 0) return kErrLoadFile;
    const bool folder = S_ISDIR(st.st_mode);
    // A pipe, socket or device has no data to take: opening a pipe to read it
    // would wait for a writer for ever.
    if (!folder && !S_ISREG(st.st_mode)) return kErrLoadFile;
    if (!folder && static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32)) return kErrFileTooLarge;

    // Counted first: a binding that fails leaves the node as it was.
    const uint64_t bytes = folder ? owner->sectorSize : static_cast<uint32_t>(st.st_size);
    const int taken = owner->AddUsedBytes(static_cast<int64_t>(bytes));
    if (taken != 0) return taken;
    size = bytes;
    flags = kNodeNew;
    name.SetText(LastComponent(text));
    hostPath.SetText(text.c_str());
    isoFlags = folder ? uint32_t{kIsoDirectory} : 0u;
    // Type and permission bits only: set-id and sticky bits are not carried.
    posixMode = static_cast<uint32_t>(st.st_mode & (S_IFMT | 0777));
    date = DateFromTime(st.st_mtime);
    ClearIsoRecord();
    startSector = 0;
    sectorCount = 0;
    reservedWord = 0;
    owner->SetModified(true);
    return 0;
}

int QuarnellNodeTree::SetFromHostPath(const char* path) {
    HostScan scan = NewHostScan();
    return BindHostFolder(path, scan);
}

int QuarnellNodeTree::BindHostFolder(const char* path, HostScan& scan) {
    const int bound = QuarnellNodeObject::SetFromHostPath(path);
    if (bound != 0) return bound;
    bindingSectorCounted_ = true;
    if (!(isoFlags & kIsoDirectory)) return kErrFailed;

    const std::string folder = hostPath.Text();
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return 0;
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (scan.depth >= kHostScanMaxDepth || scan.scanning.count(key)) return 0;
    scan.scanning.insert(key);
    ++scan.depth;

    std::vector<std::string> entries;
    // A folder that cannot be listed fails like a file that cannot be read:
    // taken as empty, its content would be missing from the image unnoticed.
    int result = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            entries.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    } else {
        result = kErrLoadFile;
    }
    for (const auto& entry : entries) {
        if (result != 0) break;
        // A cancelled add is taken back whole by its caller; the walk only
        // has to stop soon.
        if (owner && owner->cancelRequested) {
            result = kErrCancelled;
            break;
        }
        const std::string child = folder + "/" + entry;
        // The opened image inside an added folder would be copied into itself
        // while it is rewritten.
        if (IsOpenedImage(owner, child)) {
            owner->skippedOpenedImage = true;
            continue;
        }
        // Pipes, sockets and devices inside a folder are skipped; an unreadable
        // folder below fails the whole add.
        struct stat childInfo{};
        if (AddHostPath(child.c_str(), nullptr, scan) == kErrLoadFile && ::stat(child.c_str(), &childInfo) == 0 &&
            S_ISDIR(childInfo.st_mode))
            result = kErrLoadFile;
    }

    --scan.depth;
    scan.scanning.erase(key);
    if (result != 0) return result;
    if (!entries.empty()) {
        if (parent) parent->SetChanged(true);
        SetChanged(true);
    }
    return 0;
}

int QuarnellNodeFile::SetFromHostPath(const char* path) {
    const int bound = QuarnellNodeObject::SetFromHostPath(path);
    if (bound != 0) return bound;
    if (parent) parent->SetChanged(true);
    return 0;
}

int QuarnellNodeTree::AddHostPath(const char* path, QuarnellNodeObject** out) {
    HostScan scan = NewHostScan();
    return AddHostPath(path, out, scan);
}

int QuarnellNodeTree::AddHostPath(const char* path, QuarnellNodeObject** out, HostScan& scan) {
    if (out) *out = nullptr;
    if (!path || !*path) return kErrFailed;
    const std::string text = WithoutTrailingSlashes(path);
    struct stat st{};
    // A path that cannot be examined counts as a folder; its binding then
    // fails with the code that says so.
    const bool folder = ::stat(text.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    QuarnellNodeObject* node = folder ? static_cast<QuarnellNodeObject*>(new QuarnellNodeTree(owner, this, LastComponent(text)))
                                      : static_cast<QuarnellNodeObject*>(new QuarnellNodeFile(owner, this, LastComponent(text)));
    const int bound = folder ? static_cast<QuarnellNodeTree*>(node)->BindHostFolder(text.c_str(), scan)
                             : node->SetFromHostPath(text.c_str());
    if (bound == 0 && IsHiddenName(LastComponent(text)) && scan.keepHidden) node->isoFlags |= kIsoHidden;
    const int result = Adopt(node, bound);
    if (result == 0 && out) *out = node;
    return result;
}

int QuarnellNodeFile::SetFromFindData(const HostFindData* find) {
    if (!find) return kErrFailed;
    if (find->sizeHigh != 0) return kErrFileTooLarge;
    flags = kNodeNew | kNodeProvider;
    char fileName[kFindDataNameSize + 1] = {};
    std::memcpy(fileName, find->fileName, kFindDataNameSize);
    const char* slash = std::strrchr(fileName, '\\');
    const char* slash2 = std::strrchr(fileName, '/');
    if (slash2 && (!slash || slash2 > slash)) slash = slash2;
    name.SetText(slash ? slash + 1 : fileName);
    hostPath.SetText("");
    isoFlags = 0;
    const int taken = owner->AddUsedBytes(find->sizeLow);
    if (taken != 0) return taken;
    size = find->sizeLow;
    QuarnellControl::FileTimeToDateRecord(find->lastWriteTime, &date);
    ClearIsoRecord();
    startSector = 0;
    sectorCount = 0;
    reservedWord = 0;
    owner->SetModified(true);
    if (parent) parent->SetChanged(true);
    return 0;
}

int QuarnellNodeTree::AddVirtualFile(const HostFindData* find, QuarnellNodeFile** out) {
    if (out) *out = nullptr;
    if (!find) return kErrFailed;
    char fileName[kFindDataNameSize + 1] = {};
    std::memcpy(fileName, find->fileName, kFindDataNameSize);
    auto* node = new QuarnellNodeFile(owner, this, fileName);
    const int result = Adopt(node, node->SetFromFindData(find));
    if (result == 0 && out) *out = node;
    return result;
}

namespace {

// Reads `count` bytes at `offset` of data that lie in consecutive sectors
// from `first` on: a partial sector at either end goes through one sector's
// buffer, whole sectors straight into the caller's.
int ReadExtentBytes(QuarnellControl* owner, uint32_t first, uint64_t offset, uint32_t count, uint8_t* out) {
    const uint32_t sectorSize = owner->sectorSize;
    const uint64_t firstSector = uint64_t{first} + offset / sectorSize;
    if (firstSector > UINT32_MAX) return kErrReadImageFile;
    uint32_t sector = static_cast<uint32_t>(firstSector);
    const uint32_t within = static_cast<uint32_t>(offset % sectorSize);
    uint32_t left = count;
    std::vector<uint8_t> partial;
    if (within != 0) {
        partial.resize(sectorSize);
        const int read = owner->ReadSectorsTo(sector, 1, partial.data());
        if (read != 0) return read;
        const uint32_t take = std::min(left, sectorSize - within);
        std::memcpy(out, partial.data() + within, take);
        out += take;
        left -= take;
        ++sector;
    }
    const uint32_t whole = left / sectorSize;
    if (whole > 0) {
        const int read = owner->ReadSectorsTo(sector, whole, out);
        if (read != 0) return read;
        out += size_t{whole} * sectorSize;
        left -= whole * sectorSize;
        sector += whole;
    }
    if (left > 0) {
        partial.resize(sectorSize);
        const int read = owner->ReadSectorsTo(sector, 1, partial.data());
        if (read != 0) return read;
        std::memcpy(out, partial.data(), left);
    }
    return 0;
}

}  // namespace

int QuarnellNodeFile::ReadData(void* buffer, uint64_t offset, uint32_t count) {
    const uint64_t end = offset + count;
    if (flags & kNodeProvider) {
        if (!provider) return kErrFailed;
        uint32_t reported = 0;
        const uint32_t queried = provider(this, kProviderQuery, nullptr, 0, &reported);
        if (queried != 0) return static_cast<int>(queried);
        size = reported;
        if (end > size) {
            uint32_t state = 0;
            provider(this, kProviderClose, nullptr, 0, &state);
            return kErrReadImageFile;
        }
        uint32_t copied = 0;
        uint32_t result = provider(this, static_cast<uint32_t>(offset), buffer, count, &copied);
        if (result == 0 && copied != count) result = kErrReadImageFile;
        provider(this, kProviderClose, nullptr, 0, &copied);
        return static_cast<int>(result);
    }
    if (flags & kNodeNew) {
        if (end > size) return kErrReadImageFile;
        const int fd = ::open(hostPath.Text(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return kErrReadImageFile;
        const bool ok = ReadExactly(fd, buffer, count, offset);
        ::close(fd);
        return ok ? 0 : kErrReadImageFile;
    }
    if (volumefs::HasHfsRecord(this)) return volumefs::ReadHfsNodeData(this, offset, count, buffer);
    if (volumefs::HasUdfRecord(this)) {
        volumefs::UdfFileMap map;
        if (int rc = volumefs::MapUdfNode(this, &map)) return rc;
        // As for the other sources, the caller gets all it asked for or an error.
        if (end > map.length) return kErrReadImageFile;
        return volumefs::ReadUdfFileData(owner, map, offset, count, buffer);
    }
    // Image sectors.
    if (end > size) return kErrReadImageFile;
    if (count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const std::vector<DataExtent>& extents = Extras().extents;
    if (extents.empty()) {
        const uint32_t first = startSector + (isoRecord.size() > 1 ? isoRecord[1] : 0);
        return ReadExtentBytes(owner, first, offset, count, out);
    }
    // A file in several extents: each piece from the extent that holds it.
    uint64_t extentStart = 0;
    for (const DataExtent& extent : extents) {
        const uint64_t extentEnd = extentStart + extent.bytes;
        if (count > 0 && offset < extentEnd) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, extentEnd - offset));
            if (int rc = ReadExtentBytes(owner, extent.DataSector(), offset - extentStart, take, out)) return rc;
            out += take;
            offset += take;
            count -= take;
        }
        extentStart = extentEnd;
    }
    return count == 0 ? 0 : kErrReadImageFile;
}
