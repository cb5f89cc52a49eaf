/*
 * Tests disk access by trying it: uid 0 passes at once, other users by opening each listed disk's
 * node, where the first failure decides.
 */
#include "marlow/devices/disk_access.h"

#include <fcntl.h>
#include <unistd.h>

#include "marlow/storage/disk_info.h"

namespace fs = std::filesystem;

bool IsAdministrator(const fs::path& root, uid_t effectiveUid) {
    if (effectiveUid == 0) return true;
    const fs::path top = root.empty() ? fs::path("/") : root;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(top / "sys" / "block", ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsListedDisk(root, name)) continue;
        // O_NONBLOCK lets the open succeed on a removable drive without a medium.
        const int fd = ::open((top / "dev" / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}
