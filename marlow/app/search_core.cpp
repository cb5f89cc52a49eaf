/*
 * Walks a partition's folders, tests their entries against the search parameters and hands the
 * hits to a sink. SearchPartition starts the walk; SearchFolder lists a folder through the device
 * manager and passes its entries to ProcessRecord, which reports a match and goes back into
 * SearchFolder for subfolders. The return values add up to the number of hits. stop_, visits_ and
 * depth_ are shared by the whole recursion and bound it. The free functions at the end turn size,
 * date and name choices into search parameters and a mask.
 */
#include "marlow/app/search_core.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "marlow/devices/device_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/masks.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(500);
constexpr char16_t kRecoveredFolder[] = u"\\Recovered files";
constexpr int64_t kNoId = -1;

bool IsFolder(const TFileRecord& record) { return (record.Attributes & kAttrDirectory) != 0; }

}  // namespace

TSearchCore::TSearchCore(const TSearchParams& params, TDeviceManager& manager, TSink sink)
    : params_(params), manager_(manager), sink_(std::move(sink)) {
    if (params_.Content.size() > kSearchTextLimit) params_.Content.resize(kSearchTextLimit);
    // A content search with no text is switched off, so MatchesText can rely on at least one byte
    // to look for.
    if (params_.Content.empty()) params_.Flags &= ~kSearchContent;
}

// Once StopQuery has said yes, stop_ stays set and the query is not asked again, so the whole
// recursion unwinds.
bool TSearchCore::PollStop() {
    if (!stop_ && StopQuery && StopQuery()) stop_ = true;
    return stop_;
}

void TSearchCore::ReportProgress(const std::u16string& text) {
    const auto now = std::chrono::steady_clock::now();
    if (now - progressTick_ < kProgressInterval) return;
    progressTick_ = now;
    if (OnProgress) OnProgress(text);
}

// A search from the root makes a second pass over kRecoveredFolder. No record is at hand for that
// folder, so both ids are set to kNoId, which makes SearchFolder open it by path. visits_ is not
// cleared in between, so both passes draw on one entry count.
int TSearchCore::SearchPartition(TStorage* partition, const std::u16string& path, TFileRecord start) {
    notAtRoot_ = path != u"\\";
    partition_ = partition;
    visits_.Clear();
    depth_ = 0;
    int found = SearchFolder(path, start);
    if (path == u"\\" && !PollStop()) {
        start.Id = kNoId;
        start.ParentId = kNoId;
        notAtRoot_ = true;
        if (OnProgress) OnProgress(kRecoveredFolder);
        found += SearchFolder(kRecoveredFolder, start);
    }
    return found;
}

int TSearchCore::SearchFolder(const std::u16string& path, const TFileRecord& folder) {
    const std::u16string folderPath = WithTrailingBackslash(path);
    if (depth_ >= kSearchMaxDepth) return 0;
    // A folder met twice on one walk is a loop of a damaged volume.
    const bool byPath = folder.Id == kNoId || folder.ParentId == kNoId;
    // Folders opened by path lack a usable id and skip this check; for them the depth limit is
    // what ends a loop.
    if (!byPath && visits_.Visit(folder, depth_ + 1) != TFolderVisit::Enter) return 0;
    ++depth_;
    int found = 0;
    int32_t handle = -1;
    try {
        TFileRecord entry{};
        if (byPath) {
            const std::u16string rooted = folderPath.starts_with(u'\\') ? folderPath : u"\\" + folderPath;
            handle = manager_.FindFirst(partition_, rooted, entry);
        } else {
            handle = manager_.FindFirstIn(partition_, folder, &folderPath, entry);
        }
        if (handle != -1) {
            std::u16string name;
            manager_.GetPartitionName(partition_, true, name);
            ReportProgress(name + folderPath);
            found += ProcessRecord(folderPath, entry);
            // The order matters: after a stop neither CountEntry nor FindNext is called, and a
            // refused count ends the listing before another entry is read.
            while (!stop_ && visits_.CountEntry() && manager_.FindNext(handle, entry))
                found += ProcessRecord(folderPath, entry);
        }
    } catch (const std::exception& e) {
        LogEvent(kLogGeneral, kErrException, 0, kLogError, std::string("Scan: ") + e.what());
        LogEvent(kLogGeneral, 0, 0, kLogError, "AtDir: " + WideToUtf8(folderPath));
    }
    // Placed after the catch, so an exception in the listing neither leaks the handle nor leaves
    // depth_ too high; the hits counted so far are kept.
    if (handle != -1) manager_.FindClose(handle);
    --depth_;
    return found;
}

int TSearchCore::ProcessRecord(const std::u16string& path, TFileRecord record) {
    if (PollStop() || IsDotEntry(record)) return 0;
    const std::u16string full = path + RecordName(record);
    // An overlong path stops only the descent; the record itself is still tested and reported.
    const bool tooLong = full.size() > kSearchPathLimit;
    int found = 0;
    if (Matches(record)) {
        // The folder beside the record: a path may be longer than its name
        // field holds.
        TChosenItem item{record, path, {}};
        if (!item.Folder.starts_with(u'\\')) item.Folder.insert(item.Folder.begin(), u'\\');
        if (item.Folder.size() > 1 && item.Folder.back() == u'\\') item.Folder.pop_back();
        item.Record.IconIndex = UINT32_MAX;
        item.Record.ThumbnailIndex = UINT32_MAX;
        if (sink_) sink_(item);
        found = 1;
    }
    // Links to folders carry the folder bit too; the visited set keeps
    // them from looping.
    if (IsFolder(record) && !stop_ && params_.SearchSubfolders && !tooLong) found += SearchFolder(full, record);
    return found;
}

// The content test comes last because it has to open and read the file; a failed cheaper test
// spares that.
bool TSearchCore::Matches(const TFileRecord& record) {
    return MatchesMaskListW(RecordName(record), params_.Mask) && MatchesAttributes(record) && MatchesSize(record) &&
           MatchesDate(record) && MatchesText(record);
}

bool TSearchCore::MatchesAttributes(const TFileRecord& record) const {
    const bool deleted = (record.Attributes & kAttrDeleted) != 0;
    return (params_.IncludeExisting && !deleted) || (params_.IncludeDeleted && deleted);
}

bool TSearchCore::MatchesSize(const TFileRecord& record) const {
    // Sizes beyond the signed range are above every bound.
    const int64_t size = record.Size > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(record.Size);
    if ((params_.Flags & kSearchMinSize) && size < params_.MinSize) return false;
    if ((params_.Flags & kSearchMaxSize) && size > params_.MaxSize) return false;
    return true;
}

bool TSearchCore::MatchesDate(const TFileRecord& record) const {
    if (!(params_.Flags & (kSearchFromDate | kSearchToDate))) return true;
    // One of the three times is enough, but that same time must meet both bounds. With a range of
    // 10 to 20, times of 5, 15 and 30 match; 5, 25 and 30 do not.
    for (uint64_t t : {record.LastWriteTime, record.LastAccessTime, record.CreationTime}) {
        if ((params_.Flags & kSearchFromDate) && t < params_.FromDate) continue;
        if ((params_.Flags & kSearchToDate) && t > params_.ToDate) continue;
        return true;
    }
    return false;
}

bool TSearchCore::MatchesText(const TFileRecord& record) {
    if (!(params_.Flags & kSearchContent)) return true;
    if (IsFolder(record)) return false;
    TFileRecord file = record;
    if (file.Partition == nullptr) file.Partition = partition_;
    const int32_t handle = manager_.OpenFile(file, -1);
    if (handle == -1) return false;
    const auto* text = reinterpret_cast<const uint8_t*>(params_.Content.data());
    const size_t len = params_.Content.size();
    // The first len bytes hold the tail of the previous block, and each read lands behind them. A
    // text of 4 bytes with 2 at the end of one block and 2 at the start of the next thus stands
    // unbroken in the buffer. Before the first block the tail is zeros.
    std::vector<uint8_t> buffer(len + kSearchBlock, 0);
    bool found = false;
    int64_t position = 0;
    const std::string fileName = WideToUtf8(RecordName(record));
    try {
        while (!PollStop()) {
            const uint32_t got = manager_.ReadFile(handle, buffer.data() + len, kSearchBlock);
            if (got == 0 || got == UINT32_MAX) {
                if (record.Size != 0 && uint64_t(position) < record.Size)
                    LogFormat("Text Search Error in %s with inode: %d at pos: %d", fileName.c_str(),
                              static_cast<int32_t>(record.Id), static_cast<int32_t>(got));
                break;
            }
            const size_t filled = len + std::min<uint32_t>(got, kSearchBlock);
            if (SearchTextNoCase(buffer.data(), filled, text, len) >= 0) {
                found = true;
                break;
            }
            position += got;
            ReportProgress(RecordName(record));
            // A reader may deliver less than asked before the end; only
            // the end of the file ends the loop.
            if (manager_.Eof(handle) || (record.Size != 0 && uint64_t(position) >= record.Size)) break;
            // memmove, since the ranges overlap when a read was shorter than the text: with len 10
            // and 3 bytes read, 7 older bytes move down and the 3 new ones follow.
            std::memmove(buffer.data(), buffer.data() + filled - len, len);
        }
    } catch (const std::exception& e) {
        LogFormat("Exception: Text Search Error in %s with inode: %d at pos: %d;  %s", fileName.c_str(),
                  static_cast<int32_t>(record.Id), static_cast<int32_t>(position), e.what());
    }
    manager_.CloseFile(handle);
    return found;
}

// ---- the frame's choices

namespace {

// Medium's upper bound and Large's lower bound are the same number, so a file of exactly 1024000
// bytes passes under either choice.
constexpr int64_t kSmallMax = 102400;
constexpr int64_t kMediumMax = 1024000;
constexpr int64_t kLargeMin = 1024000;

// "12" gives 12288. Empty text, a lone sign, a fraction such as "1.5" and numbers that overflow
// answer false; the caller then leaves the flag unset, so whatever is in bytes is not used.
bool KbToBytes(const std::string& text, int64_t& bytes) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    int64_t kb = 0;
    try {
        kb = std::stoll(text);
    } catch (const std::exception&) {
        return false;
    }
    return !__builtin_mul_overflow(kb, int64_t{1024}, &bytes);
}

}  // namespace

void ApplySizeChoice(TSizeChoice choice, const std::string& moreThanKb, const std::string& lessThanKb,
                     TSearchParams& params) {
    params.Flags &= ~(kSearchMinSize | kSearchMaxSize);
    switch (choice) {
        case TSizeChoice::Small:
            params.Flags |= kSearchMaxSize, params.MaxSize = kSmallMax;
            break;
        case TSizeChoice::Medium:
            params.Flags |= kSearchMaxSize, params.MaxSize = kMediumMax;
            break;
        case TSizeChoice::Large:
            params.Flags |= kSearchMinSize, params.MinSize = kLargeMin;
            break;
        case TSizeChoice::Custom:
            if (KbToBytes(moreThanKb, params.MinSize)) params.Flags |= kSearchMinSize;
            if (KbToBytes(lessThanKb, params.MaxSize)) params.Flags |= kSearchMaxSize;
            break;
        case TSizeChoice::Any:
            break;
    }
}

void ApplyDateChoice(TDateChoice choice, int64_t nowUtc, uint64_t customFrom, uint64_t customTo,
                     TSearchParams& params) {
    using namespace std::chrono;
    params.Flags &= ~(kSearchFromDate | kSearchToDate);
    const sys_seconds now{seconds(nowUtc)};
    switch (choice) {
        case TDateChoice::LastWeek:
            params.Flags |= kSearchFromDate;
            params.FromDate = UnixTimeToFileTime(nowUtc - 7 * 86400);
            break;
        case TDateChoice::PastMonth: {
            const sys_days today = floor<days>(now);
            const seconds timeOfDay = now - today;
            year_month_day date{today};
            const year_month previous = year_month{date.year(), date.month()} - months{1};
            const day last = year_month_day_last{previous.year(), month_day_last{previous.month()}}.day();
            // The day is cut to the length of the previous month: from 31 March it becomes 28 or
            // 29 February, at the same time of day. From January, year_month steps back to
            // December of the year before.
            date = year_month_day{previous.year(), previous.month(), std::min(date.day(), last)};
            params.Flags |= kSearchFromDate;
            params.FromDate = UnixTimeToFileTime((sys_days{date} + timeOfDay).time_since_epoch().count());
            break;
        }
        case TDateChoice::Custom:
            params.Flags |= kSearchFromDate | kSearchToDate;
            params.FromDate = customFrom;
            params.ToDate = customTo;
            break;
        case TDateChoice::Any:
            break;
    }
}

std::u16string SearchMask(const std::u16string& text, bool fatVolume) {
    if (text.empty()) return u"*";
    std::u16string list;
    size_t begin = 0;
    // begin may equal the length, so a closing ; still yields one last empty part, which adds
    // nothing but its separator.
    for (bool first = true; begin <= text.size(); first = false) {
        size_t end = text.find(u';', begin);
        if (end == std::u16string::npos) end = text.size();
        std::u16string part = text.substr(begin, end - begin);
        begin = end + 1;
        if (!first) list += u';';
        if (part.empty()) continue;
        // FAT marks a deleted entry by overwriting the first character of
        // its name, so on FAT that character is not asked for.
        const bool lostFirst = fatVolume && part[0] != u'*';
        if (part.find_first_of(u"*?") != std::u16string::npos) {
            // On FAT a*.txt becomes ?*.txt, while *.txt stays, as its star already covers a lost
            // letter.
            if (lostFirst) part[0] = u'?';
            list += part;
            continue;
        }
        // Plain text is part of a name; the same text with its first
        // character lost begins a deleted FAT name.
        list += u'*' + part + u'*';
        // On FAT abc gives *abc*;?bc*. A single letter gets no second form, since ?* would match
        // any name.
        if (lostFirst && part.size() > 1) list += u";?" + part.substr(1) + u'*';
    }
    return list;
}
