// Places of the main window: a folder of a partition (with the folder's own
// record when known), the drive list or the search results, and the texts
// the history keeps for them.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "marlow/base/file_record.h"

class TStorage;

// Reader modes of TDeviceManager::OpenFileSystem: the reader the volume's
// file-system code names, the automatic choice among the normal readers, and
// among the deleted-files readers.
inline constexpr uint8_t kModeByCode = 21;
inline constexpr uint8_t kModeNormal = 18;
inline constexpr uint8_t kModeDeleted = 19;

inline constexpr char16_t kSearchPlace[] = u"/\\#search";
// Going up walks at most this many levels before it counts as the top.
inline constexpr int kMaxLevelUp = 256;

struct TPlace {
    TStorage* Partition = nullptr;
    std::u16string Path;
    // Identifiers -1, -1: the folder is found by its path.
    TFileRecord Record = EmptyPlaceRecord();

    static TFileRecord EmptyPlaceRecord() {
        TFileRecord record;
        record.Id = -1;
        record.ParentId = -1;
        return record;
    }
};

bool IsRootPlace(std::u16string_view path);
bool IsSearchPlace(std::u16string_view path);

// Splits "\a\b\c\" into "\a\b\" and "c" (a trailing "\" is ignored).
void SplitLastName(std::u16string_view path, std::u16string& parent, std::u16string& name);

// "%08x" of the storage's serial followed by the path.
QString HistoryEntry(uint32_t serial, const std::u16string& path);
struct THistoryTarget {
    uint32_t Serial = 0;
    std::u16string Path;
};
// Nothing for "/\#root", "/\#search" or a text that is not a folder entry.
std::optional<THistoryTarget> ParseHistoryEntry(const QString& entry);
