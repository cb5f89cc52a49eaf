// The listing rules, the column texts, the extension list and the file
// list's model: tables of records with the exact expected answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QHeaderView>

#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/listing_rules.h"
#include "marlow/base/fs_text.h"
#include "tests/marlow/app/qt_helpers.h"

namespace {

// Checks the file list from single records up to the painted view. Records built by Rec go through
// FilterRecord, which decides on listing them, and FileColumnText, which makes their cell texts;
// the model then sorts, merges and shows them. Dates are judged against one fixed day, put into
// the context, so that the results do not depend on when the tests run. The later tests cover
// merging a listing that arrives in pieces, the block store for records, the captions of filtered
// columns and how many cells a large list asks for.
const QDate kToday(2024, 6, 15);

// Noon is far from both midnights, so a clock change of an hour cannot move the time to a
// neighbouring date.
uint64_t FileTimeOf(const QDate& date) {
    const QDateTime noon(date, QTime(12, 0));
    return UnixTimeToFileTime(noon.toSecsSinceEpoch());
}

// The default id 30 is none of the special ids the tables try out, such as -2, -1, 0 or 11, so a
// record is ordinary unless a case says otherwise.
TFileRecord Rec(const char16_t* name, uint32_t attributes, int64_t id = 30, uint64_t size = 0) {
    TFileRecord r;
    SetRecordName(r, name);
    r.Attributes = attributes;
    r.Id = id;
    r.ParentId = 5;
    r.Size = size;
    return r;
}

constexpr uint32_t kDir = kAttrDirectory;
constexpr uint32_t kDel = kAttrDeleted;

}  // namespace

TEST(ListingRules, FilterRecordByFlagsAndRecords) {
    struct Case {
        const char* what;
        TFileRecord record;
        TListingFlags flags;
        // Zero stands for a file system that is not NTFS.
        int fsCode;
        bool listed;
    };
    // Each variant sets one flag and keeps the other defaults. Going by the cases with empty
    // flags, the defaults show deleted records and NTFS system files but hide id -1 on NTFS.
    TListingFlags hideDeleted;
    hideDeleted.ShowDeleted = false;
    TListingFlags dots;
    dots.ShowLevelUpDoubleDot = true;
    // A '$' name alone does not hide a record, nor does an id: folder 11 is hidden as "$Extend"
    // but stays as "users", and both folder 9 and file 24 stay in spite of their '$'.
    TListingFlags strictNtfs;
    strictNtfs.ShowNtfsSystemFiles = false;
    TListingFlags existingOnly;
    existingOnly.ShowDeleted = false;
    TListingFlags deletedOnly;
    deletedOnly.ShowExisting = false;
    const Case cases[] = {
        {"'..' with the dot flag", Rec(u"..", kDir | kDel, 7), dots, 0, true},
        {"deleted folder, deleted hidden", Rec(u"old", kDir | kDel, 40), hideDeleted, 0, false},
        {"deleted folder without id stays", Rec(u"Recovered files", kDir | kDel, -2), hideDeleted, 0, true},
        {"deleted folder, deleted shown", Rec(u"old", kDir | kDel, 40), {}, 0, true},
        {"deleted file, existing only", Rec(u"a.txt", kDel), existingOnly, 0, false},
        {"existing file, deleted only", Rec(u"a.txt", 0), deletedOnly, 0, false},
        {"deleted file, deleted only", Rec(u"a.txt", kDel), deletedOnly, 0, true},
        {"$MFT hidden on NTFS", Rec(u"$MFT", 0, 0), strictNtfs, kFsCodeNtfs, false},
        {"$MFT shown elsewhere", Rec(u"$MFT", 0, 0), strictNtfs, 0, true},
        {"$MFT shown with system files", Rec(u"$MFT", 0, 0), {}, kFsCodeNtfs, true},
        {"$Extend folder (11) hidden", Rec(u"$Extend", kDir, 11), strictNtfs, kFsCodeNtfs, false},
        {"folder 11 without $ stays", Rec(u"users", kDir, 11), strictNtfs, kFsCodeNtfs, true},
        {"$ folder other than 11 stays", Rec(u"$Secure", kDir, 9), strictNtfs, kFsCodeNtfs, true},
        {"file 24 with $ stays", Rec(u"$Quota", 0, 24), strictNtfs, kFsCodeNtfs, true},
        {"id -1 hidden on NTFS", Rec(u"lost.bin", 0, -1), {}, kFsCodeNtfs, false},
        {"id -1 shown elsewhere", Rec(u"lost.bin", 0, -1), {}, 0, true},
    };
    for (const Case& c : cases) {
        TListingContext context;
        context.Flags = c.flags;
        context.FsCode = c.fsCode;
        context.Today = kToday;
        EXPECT_EQ(FilterRecord(c.record, context), c.listed) << c.what;
    }
    TListingFlags flags;
    flags.ShowLostFound = true;
    // The values go in by position: flags, an untouched filter, file system code, today. With
    // ShowLostFound on, the id -1 that was hidden above is listed.
    TListingContext lostFound{flags, {}, kFsCodeNtfs, kToday};
    EXPECT_TRUE(FilterRecord(Rec(u"lost.bin", 0, -1), lostFound));
}

TEST(ListingRules, NameMaskOverridesTheShowFlags) {
    TListingContext context;
    context.Flags.ShowDeleted = false;
    // The ';' at the end leaves an empty pattern, which must not match everything: "kept.bin" is
    // still refused.
    context.Filter.Mask = u"*.doc;*.txt;";
    context.Filter.NameFilter = true;
    // Passes although deleted records are switched off, because the mask decides in their place;
    // letter case does not count.
    EXPECT_TRUE(FilterRecord(Rec(u"gone.TXT", kDel), context));
    EXPECT_FALSE(FilterRecord(Rec(u"kept.bin", 0), context));
    // Folders are never masked.
    EXPECT_TRUE(FilterRecord(Rec(u"docs", kDir), context));
}

TEST(ListingRules, SizeClasses) {
    struct Case {
        uint64_t size;
        int cls;
    };
    // Upper bounds belong to their class: 10240 bytes is still class 1 and 10241 is class 2. Class
    // 0 holds empty files only.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{10240, 1}, Case{10241, 2}, Case{102400, 2}, Case{102401, 3},
                          Case{1048576, 3}, Case{1048577, 4}, Case{16777216, 4}, Case{16777217, 5}}) {
        // A size belongs to exactly one class, so the other classes must refuse it.
        for (int k = 0; k < kSizeClasses; ++k) EXPECT_EQ(InSizeClass(c.size, k), k == c.cls) << c.size << " in " << k;
        TListingContext context;
        context.Filter.SizeFilter = true;
        context.Filter.SizeClasses[static_cast<size_t>(c.cls)] = true;
        EXPECT_TRUE(FilterRecord(Rec(u"f", 0, 30, c.size), context)) << c.size;
        context.Filter.SizeClasses[static_cast<size_t>(c.cls)] = false;
        // Turns on the next class in place of the right one; the modulo wraps past the last class
        // to 0 and keeps the index inside the array.
        context.Filter.SizeClasses[static_cast<size_t>((c.cls + 1) % kSizeClasses)] = true;
        EXPECT_FALSE(FilterRecord(Rec(u"f", 0, 30, c.size), context)) << c.size;
    }
}

TEST(ListingRules, DateClassesWithAFixedToday) {
    struct Case {
        QDate date;
        std::array<bool, kDateClasses> matches;  // today, yesterday, week, this year, earlier, range
    };
    // Classes overlap: 14 June is yesterday, within the week and this year at once. The week
    // reaches back seven days, so 8 June is in and 7 June is out. A date after today counts as
    // this year only.
    const Case cases[] = {
        {kToday, {true, false, true, true, false, false}},
        {kToday.addDays(-1), {false, true, true, true, false, false}},
        {kToday.addDays(-7), {false, false, true, true, false, true}},
        {kToday.addDays(-8), {false, false, false, true, false, true}},
        {QDate(2024, 1, 1), {false, false, false, true, false, false}},
        {QDate(2023, 12, 31), {false, false, false, false, true, false}},
        {kToday.addDays(1), {false, false, false, true, false, false}},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < kDateClasses; ++k) {
            // The same table must hold for both time columns, with the filter of just one switched
            // on at a time.
            for (const bool created : {false, true}) {
                TListingContext context;
                context.Today = kToday;
                context.Filter.CreatedFilter = created;
                context.Filter.ModifiedFilter = !created;
                context.Filter.DateClasses[static_cast<size_t>(k)] = true;
                // The range runs from 5 to 8 June and is set for each class, though only the last
                // may use it: today's date lies outside it and still matches "today". The case of
                // 8 June shows that the end day is included.
                context.Filter.FromDate = DateToDays(kToday.addDays(-10));
                context.Filter.ToDate = DateToDays(kToday.addDays(-7));
                TFileRecord r = Rec(u"f.txt", 0);
                // Each column looks at its own time only.
                (created ? r.CreationTime : r.LastWriteTime) = FileTimeOf(c.date);
                (created ? r.LastWriteTime : r.CreationTime) = FileTimeOf(kToday);
                EXPECT_EQ(FilterRecord(r, context), c.matches[static_cast<size_t>(k)])
                    << c.date.toString(Qt::ISODate).toStdString() << " class " << k << (created ? " created" : "");
            }
        }
    }
    // No class chosen: the file does not pass.
    TListingContext none;
    none.Today = kToday;
    none.Filter.CreatedFilter = true;
    EXPECT_FALSE(FilterRecord(Rec(u"f.txt", 0), none));
}

TEST(ListingRules, ColumnTexts) {
    struct Case {
        const char* what;
        TFileRecord record;
        // The cases use 0 for the name, 1 type, 2 size, 3 a time, 5 the prognosis and 6 the id.
        int column;
        QString text;
    };
    TFileRecord prognosis0 = Rec(u"a.jpg", kDel);
    TFileRecord prognosis75 = prognosis0;
    prognosis75.DamagePercent = 75;
    TFileRecord prognosis120 = prognosis0;
    // A value above 100 has no wording, so the cell stays empty.
    prognosis120.DamagePercent = 120;
    TFileRecord average = prognosis0;
    average.DamagePercent = 30;
    // The prognosis is worded for deleted files; an existing one reads "Existing" in the same
    // column. In the type column a folder with id -1 is "Virtual folder" even with the deleted
    // attribute, which otherwise gives "DELETED".
    const Case cases[] = {
        {"prognosis 0", prognosis0, 5, QStringLiteral("Excellent")},
        {"prognosis 75", prognosis75, 5, QStringLiteral("poor")},
        {"prognosis 120", prognosis120, 5, QString()},
        {"prognosis 30", average, 5, QStringLiteral("average")},
        {"existing file", Rec(u"a.jpg", 0), 5, QStringLiteral("Existing")},
        {"folder size", Rec(u"d", kDir), 2, QStringLiteral("DIR")},
        {"grouped size", Rec(u"a.bin", 0, 30, 1234567), 2, QStringLiteral("1 234 567")},
        {"deleted folder type", Rec(u"d", kDir | kDel), 1, QStringLiteral("DELETED")},
        {"folder type", Rec(u"d", kDir), 1, QStringLiteral("File folder")},
        {"virtual folder type", Rec(u"Unknown files", kDir | kDel, -1), 1, QStringLiteral("Virtual folder")},
        {"full path shows its last part", Rec(u"\\docs\\deep\\note.md", 0), 0, QStringLiteral("note.md")},
        {"markup is text", Rec(u"<img src=x>.html", 0), 0, QStringLiteral("<img src=x>.html")},
        {"control characters stay", Rec(u"a\u0007b\u001b.txt", 0), 0, QStringLiteral("a\u0007b\u001b.txt")},
        {"negative id", Rec(u"x", 0, -2), 6, QStringLiteral("-2")},
        {"zero time", Rec(u"x", 0), 3, QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(FileColumnText(c.record, c.column), c.text) << c.what;
}

TEST(ListingRules, ExtensionListKeepsEachExtensionOnce) {
    TExtensionList list;
    // Five names leave three entries: the two .txt names fall together in lower case, and "README"
    // and ".." both count as ".", the entry for no extension.
    for (const char16_t* name : {u"A.TXT", u"b.txt", u"README", u"..", u"c.Jpg"}) list.Add(name);
    list.SortUnique();
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u".", u".jpg", u".txt"}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(FileListModel, SortsByRankInBothDirectionsAndFollowsTheSelection) {
    TFileListModel model;
    model.SetListing({Rec(u"zeta.txt", 0, 30, 5), Rec(u"alpha", kDir), Rec(u"..", kDir), Rec(u"big.bin", 0, 31, 900),
                      Rec(u"Recovered files", kDir, -2), Rec(u"Unknown files", kDir | kDel, -1)});
    auto names = [&model] {
        std::vector<std::string> out;
        for (int r = 0; r < model.rowCount(); ++r) out.push_back(ShownName(*model.RecordAt(r)).toStdString());
        return out;
    };
    // Direction applies to the files, 900 bytes before 5, but not to the ranks: "..", then virtual
    // folders, then folders, then files.
    model.sort(2, Qt::DescendingOrder);
    EXPECT_EQ(names(), (std::vector<std::string>{"..", "Recovered files", "Unknown files", "alpha", "big.bin",
                                                 "zeta.txt"}));
    // The two virtual folders keep their order even when names fall, while "zeta.txt" now comes
    // before "big.bin".
    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(names(), (std::vector<std::string>{"..", "Recovered files", "Unknown files", "alpha", "zeta.txt",
                                                 "big.bin"}));
    // A persistent index (the selection) stays on its record.
    const QPersistentModelIndex zeta = model.index(4, 0);
    // Rising order puts "big.bin" first among the files, so the index has to move from row 4 to
    // row 5 with its record.
    model.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(ShownName(*model.RecordAt(zeta.row())), QStringLiteral("zeta.txt"));
    // ".." is never dragged.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_EQ(model.mimeData({model.index(0, 0)}), nullptr);
}

// Pieces of a listing merge into the sorted rows as one whole sort would
// order them, ranks first, whether the list merges them itself or takes the
// order a merger made aside for its sort; an order merged for another sort
// is passed over.
TEST(FileListModel, PiecesMergeIntoTheSortedRows) {
    // The later pieces bring "..", folders and a virtual folder, which must go above rows that are
    // already in place; simply adding rows at the end would fail.
    const std::vector<std::vector<TFileRecord>> pieces = {{Rec(u"m.txt", 0), Rec(u"b", kDir), Rec(u"x.txt", 0)},
                                                          {Rec(u"a.txt", 0), Rec(u"..", kDir), Rec(u"z", kDir)},
                                                          {Rec(u"c.txt", 0), Rec(u"Recovered files", kDir, -2)}};
    const std::vector<std::string> rising{"..", "Recovered files", "b", "z", "a.txt", "c.txt", "m.txt", "x.txt"};
    // Not the plain reverse of the rising order: folders and files turn round within their ranks,
    // and the first two rows stay.
    const std::vector<std::string> falling{"..", "Recovered files", "z", "b", "x.txt", "m.txt", "c.txt", "a.txt"};
    struct Case {
        const char* what;
        Qt::SortOrder order;
        int mergedColumn;  // -1: no order merged aside
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"merged by the list", Qt::AscendingOrder, -1, rising},
        {"merged aside", Qt::AscendingOrder, 0, rising},
        {"merged aside, falling", Qt::DescendingOrder, 0, falling},
        {"merged aside for another column", Qt::AscendingOrder, 6, rising},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFileListModel model;
        // The sort is set while the model is empty, and the rows added later have to follow it
        // without another call.
        model.sort(0, c.order);
        model.SetListing(pieces[0]);
        // Here -1 is no column, so 0 stands in for it; that case never uses the merger's orders.
        TListingMerger merger(std::max(c.mergedColumn, 0), c.order == Qt::DescendingOrder);
        // The merger must start from the same first piece as the model, or its row numbers would
        // refer to other records.
        merger.Add(pieces[0]);
        for (size_t p = 1; p < pieces.size(); ++p) {
            TListingOrder order;
            if (c.mergedColumn >= 0) {
                // The count is read before Add takes the piece in, so the order says how many
                // records it builds on: 3 for the second piece, 6 for the third.
                order.Base = merger.Count();
                order.Column = merger.Column();
                order.Descending = merger.Descending();
                order.Rows = merger.Add(pieces[p]);
            }
            // Without a merged order the default one is passed and the model merges by itself. An
            // order for column 6 is of no use to a list sorted by column 0, and the result must
            // still be right.
            model.AppendListing(pieces[p], std::move(order));
        }
        std::vector<std::string> rows, records;
        for (int r = 0; r < model.rowCount(); ++r) rows.push_back(ShownName(*model.RecordAt(r)).toStdString());
        // Listing gives the records in the order they arrived, whatever the sort; only the rows
        // are rearranged.
        for (const TFileRecord& r : model.Listing()) records.push_back(ShownName(r).toStdString());
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(records,
                  (std::vector<std::string>{"m.txt", "b", "x.txt", "a.txt", "..", "z", "c.txt", "Recovered files"}));
        // Row 0 is ".." in all the cases and cannot be dragged, while "Recovered files" in row 1
        // can.
        EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled);
        EXPECT_TRUE(model.flags(model.index(1, 0)) & Qt::ItemIsDragEnabled);
    }
}

// The records stay where they are and in the order given while the store
// grows by whole blocks, short pieces and single records.
TEST(RecordBlocks, GrowsWithoutMovingWhatItHolds) {
    const size_t block = TRecordBlocks::kBlock;
    TRecordBlocks store;
    // Numbers the records across all pieces, so it serves both as the next id and as the expected
    // total.
    size_t next = 0;
    auto piece = [&next](size_t n) {
        std::vector<TFileRecord> records(n);
        for (TFileRecord& r : records) r.Id = static_cast<int64_t>(next++);
        return records;
    };
    store.Append(piece(block));
    // Taken when the first block is exactly full, so any growth that moved the old records would
    // change this address.
    const TFileRecord* first = &store[0];
    // The sizes cover a whole block, a short piece that leaves a block partly filled, one longer
    // than a block, a single record and a block that starts off the boundary. With the first piece
    // this makes 4 blocks and 9 records.
    for (size_t n : {block, size_t{5}, block + 3, size_t{1}, block}) store.Append(piece(n));
    ASSERT_EQ(store.size(), next);
    EXPECT_EQ(&store[0], first);
    size_t i = 0;
    for (const TFileRecord& r : store) EXPECT_EQ(r.Id, static_cast<int64_t>(i++));
    // Shows that the loop went through all the records and did not stop early.
    EXPECT_EQ(i, next);
    EXPECT_EQ(store.Flat().back().Id, static_cast<int64_t>(next - 1));
}

TEST(FileListModel, FilteredCaptionsAreBold) {
    TFileListModel model;
    TDisplayFilter filter;
    // The model gets the filter's address, and the changes made below must reach the captions
    // without a second call. The filter therefore has to live as long as the model reads it.
    model.SetFilter(&filter);
    filter.NameFilter = true;
    filter.Mask = u"*.txt";
    filter.SizeFilter = true;
    for (int c = 0; c < kFileListColumns; ++c) {
        // The name mask marks column 0 and the size filter column 2; the other captions stay
        // plain.
        const bool filtered = c == 0 || c == 2;
        const QString caption = model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_EQ(caption.endsWith(QStringLiteral(" (filtered)")), filtered) << c;
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>().bold(), filtered) << c;
    }
    // The type column is on only while a mask exists.
    filter.NameFilter = false;
    // The extension filter is on here but has no mask, so the caption of the type column must stay
    // unmarked.
    filter.ExtensionFilter = true;
    filter.Mask.clear();
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().endsWith(QStringLiteral(" (filtered)")));
}

TEST(FileListModel, AHundredThousandRecordsAskOnlyForVisibleRows) {
    std::vector<TFileRecord> records(100000);
    for (size_t i = 0; i < records.size(); ++i) {
        SetRecordName(records[i], u"f" + QString::number(i).toStdU16String() + u".txt");
        records[i].Id = static_cast<int64_t>(i);
        records[i].IconIndex = UINT32_MAX;
    }
    TFileListView view;
    view.ShowFileModel();
    view.FileModel()->SetListing(std::move(records));
    view.SetViewStyle(vsDetails);
    view.resize(600, 400);
    view.show();
    // The condition is never true, so events run until the time is up and the view gets to lay out
    // and paint itself.
    PumpUntil([] { return false; }, 200);
    const uint64_t asked = view.FileModel()->DataCalls.load();
    // Without this a view that never painted would pass the limit below. That limit is far under
    // one call per record, so a pass over the whole list would break it.
    EXPECT_GT(asked, 0u);
    // A few dozen rows fit, each asked once or twice per column.
    EXPECT_LT(asked, 2000u);
}
