/*
 * Decides which records a folder listing shows and what text each file column holds. A caller
 * fills a context with the listing flags, column filter, reader code and today's date, and
 * FilterRecord judges one record at a time against it, without changing either. The column texts
 * are then made from the same record helpers, so filter and display agree on what is a folder, a
 * deleted record or a level-up row. The one state kept between calls is the type-name cache, which
 * has no lock, so type names must be asked for from one thread at a time.
 */
#include "marlow/app/listing_rules.h"

#include <QDateTime>
#include <QHash>
#include <QMimeDatabase>
#include <algorithm>

#include "marlow/app/settings_tables.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/file_names.h"
#include "marlow/base/masks.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"

namespace {

// Inclusive upper bounds of the classes 0 to 4; the entry before is the exclusive lower bound. The
// last class has no upper bound and so no entry.
constexpr uint64_t kSizeLimits[kSizeClasses - 1] = {0, 10240, 102400, 1048576, 16777216};
// NTFS keeps its own files in the first records.
constexpr int64_t kLastNtfsSystemFileId = 23;
constexpr int64_t kNtfsExtendFolderId = 11;
// File times count 100-nanosecond ticks from 1601, Qt counts milliseconds from 1970; these two
// convert between them.
constexpr int64_t kFileTimeTicksPerMs = 10000;
constexpr int64_t kFileTimeUnixDeltaMs = 11644473600000LL;
const QDate kDayZero(1899, 12, 30);

QString Msg(int number) { return QString::fromStdString(GetMessageText(number)); }

// The view points into the record and must not outlive it. A name that fills the whole array has
// no terminating zero, hence the bound on the loop.
QStringView NameView(const TFileRecord& record) {
    size_t n = 0;
    while (n < kRecordNameUnits && record.Name[n] != 0) ++n;
    return QStringView(record.Name, static_cast<qsizetype>(n));
}

}  // namespace

void ResetColumnFilter(TDisplayFilter& filter, bool showExisting, bool showDeleted) {
    // The flags are set after this assignment, which would otherwise put both back to true.
    filter = TDisplayFilter{};
    filter.ShowExisting = showExisting;
    filter.ShowDeleted = showDeleted;
}

bool ColumnFiltered(const TDisplayFilter& filter, int column) {
    switch (column) {
        // Columns 0 and 1 share one mask, so the flag tells whose it is, and an empty mask means
        // no filter.
        case 0: return filter.NameFilter && !filter.Mask.empty();
        case 1: return filter.ExtensionFilter && !filter.Mask.empty();
        case 2: return filter.SizeFilter;
        case 3: return filter.CreatedFilter;
        case 4: return filter.ModifiedFilter;
        default: return false;
    }
}

TListingFlags ListingFlags(const TMainSettings& settings) {
    TListingFlags flags;
    flags.ShowDeleted = settings.ShowDeleted;
    flags.ShowExisting = settings.ShowExisting;
    flags.ShowNtfsSystemFiles = settings.ShowNTFSSystemFiles;
    flags.ShowLostFound = settings.ShowLostFound;
    flags.ShowLevelUpDoubleDot = settings.ShowLevelUpDoubleDot;
    return flags;
}

bool IsDeletedRecord(const TFileRecord& record) { return (record.Attributes & kAttrDeleted) != 0; }
bool IsFolderRecord(const TFileRecord& record) { return (record.Attributes & kAttrDirectory) != 0; }
bool IsLevelUpRecord(const TFileRecord& record) {
    // Asked for every row by each layout of a large list: three units only.
    static_assert(kRecordNameUnits > 2);
    return record.Name[0] == u'.' && record.Name[1] == u'.' && record.Name[2] == 0;
}

bool IsVirtualFolder(const TFileRecord& record) {
    const QStringView name = NameView(record);
    return IsFolderRecord(record) && record.Id < 0 && (name == u"Recovered files" || name == u"Unknown files");
}

// Bounds are exclusive below and inclusive above: 10240 bytes fall in class 1, 10241 in class 2.
// The first and last classes and bad numbers are dealt with before the array is indexed, so both
// indexes in the last line are valid.
bool InSizeClass(uint64_t size, int sizeClass) {
    if (sizeClass == 0) return size == 0;
    if (sizeClass == kSizeClasses - 1) return size > kSizeLimits[kSizeClasses - 2];
    if (sizeClass < 0 || sizeClass >= kSizeClasses) return false;
    return size > kSizeLimits[sizeClass - 1] && size <= kSizeLimits[sizeClass];
}

// Dividing before the cast keeps any 64-bit value in signed range. For example, 116444736000000000
// / 10000 - 11644473600000 = 0, the start of 1970 in UTC. The date is taken in local time, so it
// can differ from the UTC date.
QDate FileTimeToLocalDate(uint64_t fileTime) {
    const int64_t ms = static_cast<int64_t>(fileTime / kFileTimeTicksPerMs) - kFileTimeUnixDeltaMs;
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

QString FileTimeText(uint64_t fileTime) {
    // A zero time would otherwise show as a date around the start of 1601.
    if (fileTime == 0) return {};
    const int64_t ms = static_cast<int64_t>(fileTime / kFileTimeTicksPerMs) - kFileTimeUnixDeltaMs;
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The cast drops the time of day: 2.75 gives 1 January 1900, and DateToDays turns that back into
// 2.
QDate DaysToDate(double days) { return kDayZero.addDays(static_cast<qint64>(days)); }
double DateToDays(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

// One matching class is enough, and classes overlap: a file of today also matches last week and
// this year. With no class chosen nothing matches. Last week spans eight dates, on 10 March those
// from the 3rd to the 10th.
bool DateMatches(uint64_t fileTime, const TDisplayFilter& filter, const QDate& today) {
    const QDate date = FileTimeToLocalDate(fileTime);
    const auto& c = filter.DateClasses;
    if (c[dcToday] && date == today) return true;
    if (c[dcYesterday] && date == today.addDays(-1)) return true;
    if (c[dcLastWeek] && date >= today.addDays(-7) && date <= today) return true;
    if (c[dcThisYear] && date.year() == today.year()) return true;
    if (c[dcEarlier] && date.year() < today.year()) return true;
    if (c[dcRange] && date >= DaysToDate(filter.FromDate) && date <= DaysToDate(filter.ToDate)) return true;
    return false;
}

// A record must pass every stage that applies to it. Folders skip the mask, size and date criteria
// and the ShowExisting flag, so a filter on files does not hide the way into sub-folders.
bool FilterRecord(const TFileRecord& record, const TListingContext& context) {
    const TListingFlags& flags = context.Flags;
    const TDisplayFilter& filter = context.Filter;
    // Tested first, so no later rule can remove the level-up row while its flag is on.
    if (flags.ShowLevelUpDoubleDot && IsLevelUpRecord(record)) return true;
    const bool deleted = IsDeletedRecord(record);
    if (IsFolderRecord(record)) {
        // Folders with a negative identifier stay even when marked deleted and deleted records are
        // hidden.
        if (!flags.ShowDeleted && deleted && record.Id >= 0) return false;
    } else {
        bool listed = deleted ? flags.ShowDeleted : flags.ShowExisting;
        // The mask's answer replaces that of the show flags; the two are not combined.
        if (!filter.Mask.empty()) listed = MatchesMaskListW(RecordName(record), filter.Mask);
        if (!listed) return false;
        if (filter.SizeFilter) {
            bool any = false;
            // The chosen classes add up: a file stays if it falls in one of them, and with none
            // chosen no file stays.
            for (int c = 0; c < kSizeClasses && !any; ++c) any = filter.SizeClasses[static_cast<size_t>(c)] && InSizeClass(record.Size, c);
            if (!any) return false;
        }
        if (filter.CreatedFilter && !DateMatches(record.CreationTime, filter, context.Today)) return false;
        if (filter.ModifiedFilter && !DateMatches(record.LastWriteTime, filter, context.Today)) return false;
    }
    if (context.FsCode == kFsCodeNtfs) {
        // All the conditions must hold: a file "$x" with identifier 30 is an ordinary one, and so
        // is a folder with a low identifier other than 11.
        const bool system = record.Id >= 0 && record.Id <= kLastNtfsSystemFileId && NameView(record).startsWith(u'$') &&
                            (!IsFolderRecord(record) || record.Id == kNtfsExtendFolderId);
        if (!flags.ShowNtfsSystemFiles && system) return false;
        if (!flags.ShowLostFound && record.Id == -1) return false;
    }
    return true;
}

// "\docs\a.txt" shows as "a.txt". Only a leading backslash marks a path; other names are shown
// whole.
QString ShownName(const TFileRecord& record) {
    const QStringView name = NameView(record);
    if (!name.startsWith(u'\\')) return name.toString();
    return name.mid(name.lastIndexOf(u'\\') + 1).toString();
}

// "PHOTO.JPG" gives ".jpg" and "README" gives ".", so that files without an extension can be told
// from "..", which gives an empty text.
std::u16string LowerExtension(std::u16string_view name) {
    if (name == u"..") return {};
    const std::u16string ext = ExtractFileExtW(name);
    if (ext.empty()) return u".";
    return QString::fromStdU16String(ext).toLower().toStdU16String();
}

QString FileTypeName(std::u16string_view name) {
    // Asked for every painted row: one look-up per extension.
    static QHash<QString, QString> cache;
    const QString ext = QString::fromStdU16String(LowerExtension(name));
    const auto it = cache.constFind(ext);
    if (it != cache.constEnd()) return *it;
    static const QMimeDatabase mimes;
    QString type;
    // Both "." and the empty text of ".." are too short to look up and become plain "File".
    if (ext.size() > 1) {
        // A made-up name is matched by extension, so the disk is not touched. When the database
        // knows only its default type, or has no description, ".abc1" becomes "ABC1 File".
        const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("File") + ext, QMimeDatabase::MatchExtension);
        if (!mime.isDefault()) type = mime.comment();
        if (type.isEmpty()) type = ext.mid(1).toUpper() + QStringLiteral(" File");
    } else {
        type = QStringLiteral("File");
    }
    cache.insert(ext, type);
    return type;
}

// The percentage counts only for deleted records. -1 and 0 share one text, 59 still belongs to the
// lower band and 60 to the upper, and values outside -1 to 100 give an empty text.
QString PrognosisText(const TFileRecord& record) {
    if (!IsDeletedRecord(record)) return Msg(117);
    const int p = record.DamagePercent;
    if (p == -1 || p == 0) return Msg(119);
    if (p >= 1 && p <= 59) return Msg(98);
    if (p >= 60 && p <= 100) return Msg(97);
    return {};
}

QString FileColumnText(const TFileRecord& record, int column) {
    const bool folder = IsFolderRecord(record);
    switch (column) {
        case 0: return ShownName(record);
        case 1:
            if (!folder) return FileTypeName(RecordName(record));
            // Tested before the deleted mark, so a virtual folder that carries the mark is still
            // named as virtual.
            if (IsVirtualFolder(record)) return QStringLiteral("Virtual folder");
            return IsDeletedRecord(record) ? Msg(96) : Msg(61);
        case 2:
            return folder ? Msg(20)
                          : QString::fromStdString(IntToGroupedText(static_cast<int64_t>(record.Size))).trimmed();
        case 3: return FileTimeText(record.CreationTime);
        case 4: return FileTimeText(record.LastWriteTime);
        case 5: return PrognosisText(record);
        case 6: return QString::number(record.Id);
        case 7: return QString::number(record.ParentId);
        // A record does not know its folder: the list's model does.
        default: return {};
    }
}

// Duplicates are kept until SortUnique, which has to run after the last Add for the list to be
// ordered and free of repeats.
void TExtensionList::Add(std::u16string_view fileName) {
    if (fileName == u"..") return;
    items_.push_back(LowerExtension(fileName));
}

void TExtensionList::SortUnique() {
    std::sort(items_.begin(), items_.end(), [](const std::u16string& a, const std::u16string& b) {
        return QString::localeAwareCompare(QStringView(a), QStringView(b)) < 0;
    });
    // std::unique drops only neighbours, so it relies on the sort above having used the same
    // comparison. Of several extensions the locale treats as equal, one remains.
    items_.erase(std::unique(items_.begin(), items_.end(),
                             [](const std::u16string& a, const std::u16string& b) {
                                 return QString::localeAwareCompare(QStringView(a), QStringView(b)) == 0;
                             }),
                 items_.end());
}
