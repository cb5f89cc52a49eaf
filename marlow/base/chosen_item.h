// A record the user chose to save, with the path of the folder it lies in:
// the path is kept beside the record, as a path from a volume's root may be
// far longer than the record's name field holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marlow/base/file_record.h"

struct TChosenItem {
    TFileRecord Record;
    // "\"-separated, from the volume's root ("\docs\old"; empty, or "\",
    // for the root itself).
    std::u16string Folder;
    // The identities (Id) of the folders the last parts of Folder name, the
    // deepest last, where they are known (-1 for one that is not): two
    // folders of one path, whose names the reader made safe alike, are told
    // apart by them.
    std::vector<int64_t> FolderIds;
};

// The path of `name` in `folder`, one "\" between them.
inline std::u16string JoinedFolder(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path.append(name);
}

// The records as items of the volume's root.
inline std::vector<TChosenItem> ChosenAtRoot(const std::vector<TFileRecord>& records) {
    std::vector<TChosenItem> items;
    items.reserve(records.size());
    for (const TFileRecord& record : records) items.push_back({record, {}, {}});
    return items;
}
