// Extraction of a FAT image's nodes into host folders. Host names come only
// from MakeHostFileNames and every entry is made through HostFolder, so no
// name read from the image ("..", "a/b", a link already standing there)
// leads outside the folder the user chose.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "boot/fat_control.h"
#include "boot/fat_nodes.h"
#include "imagemodel/host_target.h"
#include "imagemodel/node_edit.h"
#include "imagemodel/safe_name.h"

namespace {

// Clusters read from the image per piece of a file.
constexpr uint32_t kExtractClusters = 64;

class FdCloser {
public:
    explicit FdCloser(int& fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int& fd_;
};

void StampTimes(int fd, const DiskTime& time) {
    const uint8_t date[6] = {uint8_t(time.year - 1900), uint8_t(time.month), uint8_t(time.day),
                             uint8_t(time.hour),        uint8_t(time.minute), uint8_t(time.second)};
    if (time.year >= 1900 && time.year - 1900 <= 255) SetHostTimes(fd, date);
}

int ExtractChildren(CorvinDIObject* folder, const HostFolder& target, int overwrite, DiskExtractCallback callback,
                    void* user) {
    std::vector<std::string_view> names;
    names.reserve(folder->Children.size());
    for (const CorvinDIObject* child : folder->Children) names.push_back(child->Name);
    const std::vector<std::string> hostNames = MakeHostFileNames(names, nullptr);
    int result = kDiOk;
    for (size_t i = 0; i < folder->Children.size(); ++i) {
        if (folder->Control->Cancel) break;
        auto* child = dynamic_cast<CorvinFATDIObject*>(folder->Children[i]);
        if (!child) continue;
        result = child->ExtractInto(target, hostNames[i], overwrite, callback, user);
        if (result != kDiOk) break;
    }
    return result;
}

}  // namespace

int CorvinFATDIObject::Extract(const char* hostFolder, int overwrite, DiskExtractCallback callback, void* user) {
    if (!hostFolder) return kDiFailed;
    HostFolder root;
    if (root.OpenRoot(hostFolder) != 0) return kDiFailed;
    if (!Parent) {
        if (callback) callback(user, this, 0);
        return ExtractChildren(this, root, overwrite, callback, user);
    }
    return ExtractInto(root, MakeHostFileName(Name), overwrite, callback, user);
}

int CorvinFATTreeObject::ExtractInto(const HostFolder& folder, const std::string& hostName, int overwrite,
                                     DiskExtractCallback callback, void* user) {
    if (callback) callback(user, this, 0);
    HostFolder mine;
    if (mine.OpenChild(folder, hostName) != 0) return kDiFailed;
    return ExtractChildren(this, mine, overwrite, callback, user);
}

int CorvinFATFileObject::ExtractInto(const HostFolder& folder, const std::string& hostName, int overwrite,
                                     DiskExtractCallback callback, void* user) {
    if (callback) callback(user, this, 0);
    // Written under a temporary name, the file takes its own only when it is
    // whole: a copy that fails or is stopped leaves no short file under it,
    // and the file it replaces stays until then.
    HostFileOutput out;
    if (out.Create(folder, hostName, overwrite != 0) != 0) return kDiFailed;
    // Not written, and said so: the user may be looking for the new copy.
    const auto warnKept = [&] {
        if (Control->ExtractWarning) Control->ExtractWarning("'" + hostName + "' " + kKeptExistingWarning);
    };
    if (out.Kept()) {
        warnKept();
        return kDiOk;
    }
    if (const int copied = CopyDataTo(out.fd(), callback, user); copied != kDiOk) return copied;
    if (out.Commit() != 0) return kDiFailed;
    if (out.Kept()) warnKept();
    return kDiOk;
}

int CorvinFATFileObject::CopyDataTo(int fd, DiskExtractCallback callback, void* user) {
    std::vector<uint8_t> buffer;
    if (!LoadedFromImage()) {
        if (callback) callback(user, this, Size);
        int source = ::open(HostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) return kDiFailed;
        FdCloser sourceCloser(source);
        buffer.resize(1u << 20);
        while (true) {
            const ssize_t got = ::read(source, buffer.data(), buffer.size());
            if (got < 0) return kDiFailed;
            if (got == 0) break;
            if (!WriteAllBytes(fd, buffer.data(), size_t(got))) return kDiFailed;
        }
        StampTimes(fd, Time);
        return kDiOk;
    }

    CorvinFATControl* doc = Fat();
    uint64_t done = 0;
    uint32_t cluster = uint32_t(FirstUnit);
    // Each cluster once: a chain that comes back to one it passed loops.
    std::vector<bool> met(size_t(doc->ClusterCount) + 2, false);
    buffer.resize(size_t(kExtractClusters) * doc->ClusterBytes);
    while (done < Size) {
        if (!doc->IsCluster(cluster)) return cluster >= doc->EndMark ? kDiChainTooShort : kDiBadCluster;
        const size_t piece = size_t(std::min<uint64_t>(buffer.size(), Size - done));
        // The clusters this piece covers are checked before they are read.
        uint32_t at = cluster;
        const size_t clusters = (piece + doc->ClusterBytes - 1) / doc->ClusterBytes;
        for (size_t i = 0; i < clusters; ++i) {
            if (!doc->IsCluster(at)) return at >= doc->EndMark ? kDiChainTooShort : kDiBadCluster;
            if (met[at]) return kDiBadCluster;
            met[at] = true;
            if (i + 1 < clusters) at = doc->GetFatEntry(at);
        }
        uint32_t next = 0;
        if (doc->ReadChain(cluster, 0, buffer.data(), piece, &next) != piece) return kDiFailed;
        if (!WriteAllBytes(fd, buffer.data(), piece)) return kDiFailed;
        done += piece;
        cluster = next;
        if (callback) callback(user, this, done);
    }
    StampTimes(fd, Time);
    return kDiOk;
}
