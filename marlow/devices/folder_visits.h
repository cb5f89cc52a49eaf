// What every recursive walk over a volume's folders remembers: the folders
// already entered, by their identity on the volume (inode, MFT record,
// catalog id, first cluster), so that a folder reached through many names
// (directory hard links, cross links of a damaged volume) is entered once;
// and the named limits that bound a walk's depth, folders and entries, so a
// crafted volume can never make a walk's time or memory grow without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

#include "marlow/base/file_record.h"

// Deepest folder a walk enters, the top folder being depth 1.
inline constexpr int kWalkMaxDepth = 256;
// Folders one walk enters at most.
inline constexpr size_t kWalkMaxFolders = size_t{1} << 20;
// Entries (files and folders) one walk takes at most.
inline constexpr uint64_t kWalkMaxEntries = uint64_t{1} << 24;

enum class TFolderVisit : uint8_t { Enter, Again, TooDeep, TooMany };

class TFolderVisits {
public:
    // Whether the walk goes into the folder at this depth. A folder without
    // an identity (a reader's virtual folder, negative id) is never taken
    // for one met before; the depth and folder limits still hold for it.
    TFolderVisit Visit(const TFileRecord& folder, int depth);
    // Counts one entry met; false once the walk is past its entry budget.
    bool CountEntry();
    void Clear();
    // True when a limit (not a repeated folder) ended part of the walk.
    bool Cut() const { return cut_; }
    size_t Folders() const { return folders_; }

private:
    std::set<std::pair<const void*, int64_t>> seen_;
    size_t folders_ = 0;
    uint64_t entries_ = 0;
    bool cut_ = false;
};
