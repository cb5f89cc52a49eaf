/*
 * Keeps the list of recently opened images in memory and carries it to and from the registry. The
 * position in the vector is both the age and the value name, so Save rewrites the whole set after
 * a change in order.
 */
#include "ui/main/recent_files.h"

#include <climits>
#include <vector>

#include "platform/registry.h"

bool RecentFiles::Add(const std::string& path) {
    if (path.rfind("?*\\", 0) == 0 || path.empty()) return false;
    for (size_t at = 0; at < paths_.size(); ++at) {
        // A known path moves to the end: A, B, C with A added becomes B, C, A. Nothing is dropped
        // for it.
        if (paths_[at] != path) continue;
        if (at + 1 == paths_.size()) return false;
        paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(at));
        paths_.push_back(path);
        return true;
    }
    // With ten entries the oldest, at the front, makes room.
    if (paths_.size() >= kMaxEntries) paths_.erase(paths_.begin());
    paths_.push_back(path);
    return true;
}

void RecentFiles::Load() {
    paths_.clear();
    platform::RegKey key;
    if (platform::OpenRegistryKey(kReopenKey, key) != platform::kRegSuccess) {
        if (platform::CreateRegistryKey(kReopenKey, key) == platform::kRegSuccess) (void)platform::CloseRegistryKey(key);
        return;
    }
    // Any path the host can name fits; a longer value ends the list.
    std::vector<char> buffer(PATH_MAX + 1);
    for (size_t index = 0; index < kMaxEntries; ++index) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        if (platform::QueryRegistryString(key, std::to_string(index), buffer.data(), buffer.size()) !=
            platform::kRegSuccess)
            break;
        // The text ends at the first zero byte, which is why the buffer is zeroed before each
        // read.
        paths_.emplace_back(buffer.data());
    }
    (void)platform::CloseRegistryKey(key);
}

void RecentFiles::Save() const {
    platform::RegKey key;
    if (platform::OpenRegistryKey(kReopenKey, key) != platform::kRegSuccess &&
        platform::CreateRegistryKey(kReopenKey, key) != platform::kRegSuccess)
        return;
    // Without this, a shorter list would leave old higher-numbered values behind for Load to read.
    for (size_t index = 0; index < kMaxEntries; ++index) (void)platform::DeleteRegistryValue(key, std::to_string(index));
    for (size_t index = 0; index < paths_.size(); ++index)
        (void)platform::SetRegistryString(key, std::to_string(index), paths_[index]);
    (void)platform::CloseRegistryKey(key);
}
