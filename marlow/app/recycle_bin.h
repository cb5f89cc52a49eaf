// The recycle bin here is the desktop's trash: the original paths named by
// the ".trashinfo" files of the home trash and of the ".Trash-UID" and
// ".Trash/UID" folders of mounted volumes, kept upper-cased so the file list
// can mark the files it finds there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TStorage;

// Larger .trashinfo files are not trash entries.
inline constexpr size_t kMaxTrashInfoBytes = 64 * 1024;
// At most this many entries are read from all trash folders together.
inline constexpr size_t kMaxTrashEntries = 100000;

// The original path a .trashinfo file names (percent escapes decoded), or
// nothing when the bytes are not a trash entry.
std::optional<std::string> ParseTrashInfo(std::string_view bytes);

// One trash folder: where its "info" folder lies and what its relative
// paths are relative to (the volume's top; empty for the home trash, whose
// paths are absolute).
struct TTrashFolder {
    std::filesystem::path Folder;
    std::filesystem::path Top;
};
// The home trash ($XDG_DATA_HOME/Trash) and those of the mounted volumes.
std::vector<TTrashFolder> TrashFolders();

// Fills the list from the trash folders unless it exists.
void BuildRecycledList();
void BuildRecycledListFrom(const std::vector<TTrashFolder>& folders);
void FreeRecycledList();
// The sorted upper-cased paths, or null before the list was built.
const std::vector<std::u16string>* RecycledList();

// folder: a host folder path ending in "/". On a FAT partition a name whose
// first letter a deletion lost still matches.
bool IsInRecycleBin(std::u16string_view folder, std::u16string_view name, const TStorage* currentPartition);
// path: a host folder path; true when a trashed item lay directly in it.
bool IsRecycledFolder(std::u16string_view path);
