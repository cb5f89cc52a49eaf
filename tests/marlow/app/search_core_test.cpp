// The search walk against sleuthkit's listing of the same volumes: each row
// filters fls's body listing by its own rule and expects exactly that set.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <functional>
#include <set>

#include "marlow/app/search_core.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/partition_types.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/app/search_fixtures.h"

using namespace marlowtest;

namespace {

// 2020-03-03 12:00 UTC and 2020-02-25 12:00 UTC.
constexpr int64_t kThirdOfMarch = 1583236800;
// Exactly seven days before the constant above: 1583236800 - 1582632000 = 604800 seconds.
constexpr int64_t kWeekBefore = 1582632000;

// Deleted FAT entries lose their first character; both sides show it as "?".
std::string Normal(std::string path, bool deleted) {
    // Replaces the character after the last slash: a deleted "/dir/abc.txt" becomes
    // "/dir/?bc.txt". Without a slash, rfind gives npos and adding 1 wraps to 0, so the first
    // character of the text is replaced. A path that ends in a slash stays as it is.
    if (deleted) {
        const size_t slash = path.rfind('/');
        if (slash + 1 < path.size()) path[slash + 1] = '?';
    }
    return path;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether find -iname's mask matches the name.
bool Iname(const std::string& mask, const std::string& name) {
    // fnmatch answers 0 for a match. Without FNM_PERIOD a leading dot is an ordinary character, so
    // "*" also matches names such as ".profile".
    return fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// Search runs the code under test and Expected filters fls's listing. Both return full paths with
// forward slashes, passed through Normal, so a test can compare the two sets directly.
class SearchCoreTest : public SearchDiskSuite {
protected:

    std::set<std::string> Search(SearchVolume v, const TSearchParams& params, std::function<bool()> stop = {}) {
        std::set<std::string> found;
        // Called for each find. The folder and name are joined with backslashes and then turned to
        // fls's forward slashes, before the first letter of a deleted name is masked.
        TSearchCore core(params, *disk_->manager, [&](const TChosenItem& r) {
            std::string path = WideToUtf8(JoinedFolder(r.Folder, RecordName(r.Record)));
            for (char& c : path)
                if (c == '\\') c = '/';
            found.insert(Normal(path, (r.Record.Attributes & kAttrDeleted) != 0));
        });
        core.StopQuery = std::move(stop);
        TFileRecord root;
        InitFileRecord(root, -1, -1);
        const int count = core.SearchPartition(disk_->volumes[v], u"\\", root);
        // The set drops duplicates but the count does not. An entry reported twice fails here, as
        // would two deleted names that differ in their first letter alone and so become the same
        // path.
        EXPECT_EQ(count, static_cast<int>(found.size()));
        return found;
    }

    std::set<std::string> Expected(SearchVolume v, const std::function<bool(const FlsEntry&)>& keep) {
        std::set<std::string> out;
        // keep is given the entry as fls lists it; Normal is applied afterwards, to the path that
        // goes into the result. A rule that looks at the name must therefore call Normal itself,
        // as the mask test does.
        for (const auto& [path, e] : FlsBody(disk_->disk, disk_->starts[v]))
            if (keep(e)) out.insert(Normal(path, e.deleted));
        return out;
    }

};


struct MaskCase {
    const char* label;
    SearchVolume volume;
    // The text as entered in the box; SearchMask turns it into the mask for the search.
    std::u16string typed;
    // Which of fls's names (base names, a deleted FAT name's first
    // character shown as "?") are to be found.
    std::function<bool(const std::string& name, bool deleted)> keep;
};

TEST_F(SearchCoreTest, NameMasksFindWhatFlsLists) {
    // Each row pairs the typed text with a rule for fls's names. "*." means names without a dot,
    // and plain text such as "epo" is looked for anywhere in the name, so a "report.txt" matches.
    const MaskCase cases[] = {
        {"empty box", kSearchExt, u"", [](const std::string&, bool) { return true; }},
        {"star", kSearchExt, u"*", [](const std::string&, bool) { return true; }},
        {"extension, any case", kSearchExt, u"*.txt", [](const std::string& n, bool) { return Iname("*.txt", n); }},
        {"names without extension", kSearchExt, u"*.",
         [](const std::string& n, bool) { return n.find('.') == std::string::npos; }},
        {"two masks", kSearchExt, u"*.bin;hello.*",
         [](const std::string& n, bool) { return Iname("*.bin", n) || Iname("hello.*", n); }},
        // Text without "*" or "?" is part of a name, found in any case.
        {"part of a name", kSearchExt, u"README", [](const std::string& n, bool) { return Iname("*readme*", n); }},
        {"part inside a name", kSearchExt, u"epo", [](const std::string& n, bool) { return Iname("*epo*", n); }},
        // A whole name without a dot, plain or as a mask.
        {"whole name", kSearchExt, u"NEWS", [](const std::string& n, bool) { return Iname("*news*", n); }},
        {"whole name as a mask", kSearchExt, u"cop?right",
         [](const std::string& n, bool) { return Iname("cop?right", n); }},
        {"mask of a beginning", kSearchExt, u"READ*", [](const std::string& n, bool) { return Iname("read*", n); }},
        // FAT: the deleted file has lost its first letter and is still found.
        {"fat first letter", kSearchFat, u"alpha.txt",
         [](const std::string& n, bool deleted) { return Iname("*alpha.txt*", n) || (deleted && Iname("?lpha.txt", n)); }},
        {"fat first letter of a mask", kSearchFat, u"alpha.t?t",
         [](const std::string& n, bool) { return Iname("?lpha.t?t", n); }},
        {"fat part of a name", kSearchFat, u"pha", [](const std::string& n, bool) { return Iname("*pha*", n); }},
        {"fat leading star kept", kSearchFat, u"*pple.txt", [](const std::string& n, bool) { return Iname("*pple.txt", n); }},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The kind of volume is passed to SearchMask because a FAT mask has to allow for the lost
        // first letter: "alpha.t?t" is expected to find what "?lpha.t?t" matches. The assertion
        // ties the partition type to the row's volume, so a FAT rule is not tested on ext4.
        const bool fat = IsFatPartitionType(disk_->volumes[c.volume]->PartitionType);
        ASSERT_EQ(fat, c.volume == kSearchFat);
        TSearchParams params;
        params.Mask = SearchMask(c.typed, fat);
        std::set<std::string> expected =
            Expected(c.volume, [&](const FlsEntry& e) { return c.keep(BaseName(Normal(e.path, e.deleted)), e.deleted); });
        // Without this check, a rule that matches nothing would let a search that finds nothing
        // pass.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Search(c.volume, params), expected);
    }
}

TEST_F(SearchCoreTest, SizeButtonsBoundTheSize) {
    // The bounds are in bytes while the typed numbers count units of 1024: "100" gives 102400 and
    // "600" gives 614400. The "x" row shows that text which is no number leaves its own bound off
    // and keeps the other.
    struct Row {
        TSizeChoice choice;
        const char* more;
        const char* less;
        int64_t min, max;
    } rows[] = {
        {TSizeChoice::Small, "", "", INT64_MIN, 102400},
        {TSizeChoice::Medium, "", "", INT64_MIN, 1024000},
        {TSizeChoice::Large, "", "", 1024000, INT64_MAX},
        {TSizeChoice::Custom, "100", "600", 102400, 614400},
        {TSizeChoice::Custom, "x", "600", INT64_MIN, 614400},
    };
    for (const Row& r : rows) {
        // The typed lower bound is added to the label, as the two Custom rows share one choice
        // number.
        SCOPED_TRACE(std::to_string(static_cast<int>(r.choice)) + r.more);
        TSearchParams params;
        ApplySizeChoice(r.choice, r.more, r.less, params);
        // Both bounds are inclusive, so a file of exactly 102400 bytes belongs to Small and to the
        // first Custom row alike.
        const auto expected = Expected(kSearchExt, [&](const FlsEntry& e) { return e.size >= r.min && e.size <= r.max; });
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Search(kSearchExt, params), expected);
    }
}

TEST_F(SearchCoreTest, DateButtonsTakeAnyOfTheThreeTimes) {
    struct Row {
        const char* label;
        TDateChoice choice;
        int64_t from, to;  // unix seconds for fls's times
    } rows[] = {
        {"last week on the 3rd", TDateChoice::LastWeek, kWeekBefore, INT64_MAX},
        {"custom range", TDateChoice::Custom, 1582243200 /* 21 Feb */, 1583020800 /* 1 Mar */},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        TSearchParams params;
        const bool custom = r.choice == TDateChoice::Custom;
        // Custom bounds are converted from unix seconds to file times. The last-week row passes 0
        // for both, since its lower bound is worked out from the given clock.
        ApplyDateChoice(r.choice, kThirdOfMarch, custom ? UnixTimeToFileTime(r.from) : 0,
                        custom ? UnixTimeToFileTime(r.to) : 0, params);
        const auto expected = Expected(kSearchExt, [&](const FlsEntry& e) {
            // Looks at the first three times, which are atime, mtime and ctime. The creation time
            // at index 3 is left out, and one time inside the range is enough.
            for (int i = 0; i < 3; ++i)
                if (e.times[i] >= r.from && e.times[i] <= r.to) return true;
            return false;
        });
        // These two names pin the filter itself: one file must fall inside both ranges and the
        // other outside both, so the comparison below cannot pass on a set that holds everything
        // or nothing.
        EXPECT_TRUE(expected.count("/week.txt"));
        EXPECT_FALSE(expected.count("/older.txt"));
        EXPECT_EQ(Search(kSearchExt, params), expected);
    }
}

TEST_F(SearchCoreTest, ContentIsFoundAcrossTheBlockBoundaryOnly) {
    TSearchParams params;
    params.Flags = kSearchContent;
    params.Content = "needle";
    // The expected set is written by hand, since fls's listing does not show what files contain.
    // The mask stays at its default, so the content decides.
    EXPECT_EQ(Search(kSearchExt, params), (std::set<std::string>{"/docs/word.dat"}));
}

TEST_F(SearchCoreTest, ExistingAndDeletedBoxesDecide) {
    struct Row {
        bool existing, deleted;
    } rows[] = {{true, false}, {false, true}, {true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.existing) + std::to_string(r.deleted));
        TSearchParams params;
        params.IncludeExisting = r.existing;
        params.IncludeDeleted = r.deleted;
        // Each entry is judged by its own deleted mark and not by that of its folder. A deleted
        // file in an existing folder is therefore expected when just the deleted box is ticked.
        const auto expected = Expected(kSearchFat, [&](const FlsEntry& e) { return e.deleted ? r.deleted : r.existing; });
        EXPECT_EQ(Search(kSearchFat, params), expected);
    }
}

TEST_F(SearchCoreTest, StopEndsTheWalkAtTheNextEntry) {
    TSearchParams params;
    std::set<std::string> all = Search(kSearchExt, params);
    // More than three entries must exist, or ending after two would not prove that the walk was
    // cut short.
    ASSERT_GT(all.size(), 3u);
    int seen = 0;
    TSearchCore core(params, *disk_->manager, [&](const TChosenItem&) { ++seen; });
    // Answers true once two entries have been reported. The walk has to ask between finds, because
    // a third report would make the count below 3.
    core.StopQuery = [&] { return seen >= 2; };
    TFileRecord root;
    InitFileRecord(root, -1, -1);
    EXPECT_EQ(core.SearchPartition(disk_->volumes[kSearchExt], u"\\", root), 2);
    EXPECT_TRUE(core.Stopped());
}

TEST_F(SearchCoreTest, RecoveredFilesAreWalkedAfterTheRootAndSubfoldersOnlyWhenAsked) {
    TSearchParams params;
    std::vector<std::u16string> progress;
    std::set<std::string> found;
    // This sink keeps the backslashes, unlike Search above, so the paths expected in this test are
    // written with them.
    const auto sink = [&](const TChosenItem& r) { found.insert(WideToUtf8(JoinedFolder(r.Folder, RecordName(r.Record)))); };
    TSearchCore core(params, *disk_->manager, sink);
    core.OnProgress = [&](const std::u16string& text) { progress.push_back(text); };
    TFileRecord root;
    InitFileRecord(root, -1, -1);
    core.SearchPartition(disk_->volumes[kSearchExt], u"\\", root);
    ASSERT_FALSE(progress.empty());
    // The last progress text names the folder that was walked last, which shows that the recovered
    // files come after the rest of the root.
    EXPECT_EQ(progress.back(), u"\\Recovered files");
    EXPECT_TRUE(found.count("\\docs\\deep\\leaf.txt"));

    params.SearchSubfolders = false;
    // Both walks share one sink, so the finds of the first must be cleared before the second
    // starts.
    found.clear();
    TSearchCore flat(params, *disk_->manager, sink);
    // The same root record is passed with another folder path, and the walk must begin in "\docs".
    // With subfolders off, the folder "deep" is itself reported but its leaf.txt is not.
    flat.SearchPartition(disk_->volumes[kSearchExt], u"\\docs", root);
    EXPECT_EQ(found, (std::set<std::string>{"\\docs\\deep", "\\docs\\report.txt", "\\docs\\word.dat"}));
}

TEST(SearchChoices, DateBoundsFromAFixedClock) {
    // All times are at noon, and the time of day is kept. The three past-month rows each go back
    // 2678400 seconds, which is 31 days: 31 March reaches 29 February in 2020 and 28 February in
    // 2021, and 15 January reaches 15 December of the year before.
    struct Row {
        const char* label;
        TDateChoice choice;
        int64_t now, from;
    } rows[] = {
        {"week across the month", TDateChoice::LastWeek, kThirdOfMarch, kWeekBefore},
        {"31 March, leap year", TDateChoice::PastMonth, 1585656000 /* 2020-03-31 12:00 */, 1582977600 /* 02-29 */},
        {"31 March", TDateChoice::PastMonth, 1617192000 /* 2021-03-31 12:00 */, 1614513600 /* 02-28 */},
        {"January", TDateChoice::PastMonth, 1610712000 /* 2021-01-15 12:00 */, 1608033600 /* 2020-12-15 */},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        TSearchParams params;
        ApplyDateChoice(r.choice, r.now, 0, 0, params);
        // The flags are compared as a whole, so these choices must set the lower date bound and no
        // upper one.
        EXPECT_EQ(params.Flags, kSearchFromDate);
        EXPECT_EQ(params.FromDate, UnixTimeToFileTime(r.from));
    }
}

TEST(SearchChoices, CustomSizesOverflowingLeaveTheirBoundOff) {
    TSearchParams params;
    // The lower bound is 2^53, and times 1024 that is 2^63, one more than int64_t can hold, so it
    // is dropped. The upper bound is one unit smaller, gives 2^63 - 1024 and still fits.
    ApplySizeChoice(TSizeChoice::Custom, "9007199254740992", "9007199254740991", params);
    EXPECT_EQ(params.Flags, kSearchMaxSize);
    EXPECT_EQ(params.MaxSize, 9007199254740991LL * 1024);
    // The same params object is used again, so the call must also clear the maximum flag left by
    // the first one. 3000000 times 1024 is 3072000000, which a 32-bit signed product could not
    // hold.
    ApplySizeChoice(TSizeChoice::Custom, "3000000", "", params);  // beyond 2 GiB in bytes
    EXPECT_EQ(params.Flags, kSearchMinSize);
    EXPECT_EQ(params.MinSize, 3072000000LL);
}

}  // namespace
