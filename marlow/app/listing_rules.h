// What a folder listing shows: the column filter record, the listing flags,
// the rule that lets a record into the list and the texts of the file
// columns (the order of records is CompareFileRecords of drive_groups.h).
// Plain functions over records, so the window, the tree and the search
// results share one set of rules.
#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "marlow/base/file_record.h"

struct TMainSettings;

inline constexpr int kFsCodeNtfs = 5;
inline constexpr int kFileListColumns = 8;
inline constexpr int kCreatedColumn = 3;
inline constexpr int kModifiedColumn = 4;
// Search results name the folder each file was found in: one more column,
// after the others, shown only there.
inline constexpr int kFolderColumn = kFileListColumns;
// Size classes: 0 bytes, up to 10 KB, 100 KB, 1 MB, 16 MB, above.
inline constexpr int kSizeClasses = 6;
// Date classes: today, yesterday, last week, this year, earlier, the range.
inline constexpr int kDateClasses = 6;
enum TDateClass : int { dcToday, dcYesterday, dcLastWeek, dcThisYear, dcEarlier, dcRange };

// The file list's column filter: one record for the whole run.
struct TDisplayFilter {
    bool ExtensionFilter = false;
    bool NameFilter = false;
    // ";"-separated masks, shared by the name and the extension choices.
    std::u16string Mask;
    bool SizeFilter = false;
    std::array<bool, kSizeClasses> SizeClasses{};
    bool CreatedFilter = false;
    bool ModifiedFilter = false;
    std::array<bool, kDateClasses> DateClasses{};
    // Days since 30 December 1899, both days included.
    double FromDate = 0;
    double ToDate = 0;
    bool ShowExisting = true;
    bool ShowDeleted = true;
};

// Clears every criterion and takes the two show flags.
void ResetColumnFilter(TDisplayFilter& filter, bool showExisting, bool showDeleted);
// Whether the column's criterion is on (columns 0..4; others never).
bool ColumnFiltered(const TDisplayFilter& filter, int column);

struct TListingFlags {
    bool ShowDeleted = true;
    bool ShowExisting = true;
    bool ShowNtfsSystemFiles = true;
    bool ShowLostFound = false;
    bool ShowLevelUpDoubleDot = false;
};
TListingFlags ListingFlags(const TMainSettings& settings);

struct TListingContext {
    TListingFlags Flags;
    TDisplayFilter Filter;
    // The current partition's reader (kFsCodeNtfs adds its rules); 0 none.
    int FsCode = 0;
    QDate Today;
};

bool FilterRecord(const TFileRecord& record, const TListingContext& context);
bool InSizeClass(uint64_t size, int sizeClass);
bool DateMatches(uint64_t fileTime, const TDisplayFilter& filter, const QDate& today);
QDate FileTimeToLocalDate(uint64_t fileTime);
// A local short date and time; empty for a zero time.
QString FileTimeText(uint64_t fileTime);
QDate DaysToDate(double days);
double DateToDays(const QDate& date);

bool IsDeletedRecord(const TFileRecord& record);
bool IsFolderRecord(const TFileRecord& record);
bool IsLevelUpRecord(const TFileRecord& record);
// "Recovered files" or "Unknown files" with a negative first identifier.
bool IsVirtualFolder(const TFileRecord& record);
// The name shown: a full path ("\..." as in search results) shows its last part.
QString ShownName(const TFileRecord& record);
// The extension with its dot in lower case, "." for none; for ".." nothing.
std::u16string LowerExtension(std::u16string_view name);
// The type name of a file by its extension alone (never reads the file).
QString FileTypeName(std::u16string_view name);
QString PrognosisText(const TFileRecord& record);
// The text of a file column 0..7.
QString FileColumnText(const TFileRecord& record, int column);

// The extensions of a folder for the type filter: lower case with the dot,
// "." for names without one, ".." ignored.
class TExtensionList {
public:
    void Add(std::u16string_view fileName);
    void SortUnique();
    void Clear() { items_.clear(); }
    const std::vector<std::u16string>& Items() const { return items_; }
    int Count() const { return static_cast<int>(items_.size()); }

private:
    std::vector<std::u16string> items_;
};
