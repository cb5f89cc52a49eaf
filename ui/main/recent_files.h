// The ten images opened last, oldest first, kept under
// "SOFTWARE\Quarnell\Reopen" as text values "0" to "9". Paths compare byte
// for byte, as the host's names do.
#pragma once

#include <string>
#include <vector>

inline constexpr char kReopenKey[] = "SOFTWARE\\Quarnell\\Reopen";

class RecentFiles {
public:
    static constexpr size_t kMaxEntries = 10;

    // Puts the path last (newest); false when nothing changed (already last,
    // or a disc in a drive, whose "?*\" paths are never kept).
    bool Add(const std::string& path);
    const std::vector<std::string>& Paths() const { return paths_; }

    // Reads "0", "1", ... up to the first value that does not read; a missing
    // key is made and leaves the list empty.
    void Load();
    // Replaces the stored values with the list.
    void Save() const;

private:
    std::vector<std::string> paths_;
};
