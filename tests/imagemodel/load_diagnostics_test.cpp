// The list of damage a load stepped over: which folders it reaches, what a
// loader that gives up a folder leaves of it, and its bound.
#include <gtest/gtest.h>

#include "byteio/engine_error.h"
#include "imagemodel/load_diagnostics.h"

TEST(LoadDiagnostics, FoldersTheDamageReaches) {
    LoadDiagnostics list;
    list.Add(kErrInvalidDirectory, 20, "\\a\\loop", "folder loops back");
    list.Add(kErrInvalidFileEntry, 21, "\\b", "malformed record skipped");
    const struct {
        const char* folder;
        bool reached;
    } rows[] = {
        {"\\", true},    {"", true},         {"\\a", true},  {"\\a\\", true}, {"\\a\\loop", true},
        {"\\b", true},   {"\\a\\other", false}, {"\\ab", false}, {"\\c", false}, {"\\a\\loop2", false},
    };
    for (const auto& row : rows) EXPECT_EQ(list.AnyAtOrUnder(row.folder), row.reached) << row.folder;
    EXPECT_FALSE(LoadDiagnostics().AnyAtOrUnder("\\"));
}

TEST(LoadDiagnostics, TruncateForgetsWhatAGivenUpFolderHeldAndTheCountStaysBounded) {
    LoadDiagnostics list;
    list.Add(kErrInvalidFileEntry, 20, "\\x", "kept");
    const size_t mark = list.Count();
    list.Add(kErrInvalidFileEntry, 30, "\\d\\y", "inside");
    list.Truncate(mark);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Kept().back().path, "\\x");

    for (size_t i = 0; i < LoadDiagnostics::kMaxKept + 5; ++i) list.Add(kErrInvalidFileEntry, 40, "\\z", "many");
    EXPECT_EQ(list.Count(), LoadDiagnostics::kMaxKept + 6);
    EXPECT_EQ(list.Kept().size(), LoadDiagnostics::kMaxKept);
    // Entries counted but not kept may lie anywhere.
    EXPECT_TRUE(list.AnyAtOrUnder("\\elsewhere"));
    list.Truncate(mark);
    EXPECT_FALSE(list.AnyAtOrUnder("\\elsewhere"));
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

// A save in place calls an image damaged unless every entry listed is an
// entry of one tree it could not keep; entries counted but not kept may be
// anything.
TEST(LoadDiagnostics, AllOfOneCodeOnlyWhenEveryEntrySeenHasIt) {
    LoadDiagnostics list;
    EXPECT_TRUE(list.AllOfCode(kErrEntryNotKept));
    list.Add(kErrEntryNotKept, 20, "\\a", "not kept");
    EXPECT_TRUE(list.AllOfCode(kErrEntryNotKept));
    const size_t mark = list.Count();
    list.Add(kErrInvalidFileEntry, 21, "\\b", "malformed record skipped");
    EXPECT_FALSE(list.AllOfCode(kErrEntryNotKept));
    list.Truncate(mark);
    EXPECT_TRUE(list.AllOfCode(kErrEntryNotKept));
    for (size_t i = 0; i < LoadDiagnostics::kMaxKept; ++i) list.Add(kErrEntryNotKept, 40, "\\z", "many");
    EXPECT_FALSE(list.AllOfCode(kErrEntryNotKept));
}

// Entries the tree holds all the same end their refusal with the entry:
// only a list of nothing else says so; one left out, or one counted but not
// kept, refuses whatever the tree holds.
TEST(LoadDiagnostics, AllInTreeOnlyWhenEveryEntrySeenIsHeld) {
    LoadDiagnostics list;
    list.Add(kErrEntryNotKept, 20, "\\a", "in pieces", true);
    EXPECT_TRUE(list.AllInTree());
    const size_t mark = list.Count();
    list.Add(kErrEntryNotKept, 21, "\\b", "too large");
    EXPECT_FALSE(list.AllInTree());
    list.Truncate(mark);
    for (size_t i = 0; i < LoadDiagnostics::kMaxKept; ++i) list.Add(kErrEntryNotKept, 40, "\\z", "many", true);
    EXPECT_FALSE(list.AllInTree());
}
