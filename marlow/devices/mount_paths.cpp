/*
 * Splits an absolute path into the mount path that covers it and the folder below, and lists the
 * host's mount paths to match against.
 */
#include "marlow/devices/mount_paths.h"

#include <algorithm>

#include "marlow/base/wide_text.h"
#include "marlow/storage/volume_table.h"

size_t MountPrefixLength(std::string_view mountPath, std::string_view path) {
    while (mountPath.size() > 1 && mountPath.back() == '/') mountPath.remove_suffix(1);
    if (mountPath.empty() || mountPath.front() != '/' || path.empty() || path.front() != '/') return std::string::npos;
    if (mountPath == "/") return 1;
    if (path.substr(0, mountPath.size()) != mountPath) return std::string::npos;
    // The prefix has to end at a component: /mnt/disk covers /mnt/disk/a but not /mnt/disk2.
    if (path.size() > mountPath.size() && path[mountPath.size()] != '/') return std::string::npos;
    return mountPath.size();
}

std::u16string FolderBelowMount(std::string_view path, size_t prefixLength) {
    std::u16string folder;
    size_t pos = prefixLength;
    while (pos < path.size()) {
        const size_t end = std::min(path.find('/', pos), path.size());
        // Empty components are skipped, so /mnt/disk//a/ with prefix length 9 gives \a, and
        // repeated or trailing slashes leave no trace.
        if (end > pos) folder += u"\\" + Utf8ToWide(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return folder.empty() ? u"\\" : folder;
}

std::vector<std::string> HostMountPaths() {
    EnumerateVolumes();
    std::vector<std::string> paths;
    for (const TDriveRec& volume : VolumeTable())
        for (size_t i = 0; i < volume.PathCount && i < kMaxVolumePaths; ++i) paths.push_back(WideToUtf8(volume.Paths[i]));
    return paths;
}
