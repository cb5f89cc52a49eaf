#include "volumefs/free_space.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

int CheckDiskFreeSpace(const std::string& outputPath, uint64_t bytesNeeded) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::absolute(fs::path(outputPath), ec).parent_path();
    if (ec) return 0;
    while (!dir.empty() && !fs::is_directory(dir, ec)) {
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    // A file that is overwritten gives its room back. Its own file system is
    // the one asked: a writer may be handed an open file's name under
    // /proc/self/fd, whose folder holds no room at all.
    uint64_t existing = 0;
    const bool exists = fs::is_regular_file(outputPath, ec);
    if (exists) existing = fs::file_size(outputPath, ec);
    if (ec) existing = 0;
    struct statvfs info{};
    if (statvfs(exists ? outputPath.c_str() : dir.c_str(), &info) != 0) return 0;
    uint64_t freeBytes = uint64_t(info.f_bavail) * info.f_frsize + existing;
    return freeBytes < bytesNeeded ? 24 : 0;
}
