// Folder entries as the cursor turns them into names: hand-made 32-byte
// entries, since no tool writes the damaged and half-erased cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "marlow/fs/fat/dos_time.h"
#include "marlow/fs/fat/fat_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The name goes in as the 11 raw bytes of an entry, eight for the name and three for the
// extension, padded with spaces and without a dot; a shorter literal would make memcpy read past
// its end. Only the low 16 bits of the start cluster are written, so its high half, the size and
// the times stay zero.
Bytes Short(const char* name11, uint8_t attr = 0x20, uint8_t lowerFlags = 0, uint16_t cluster = 5) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    e[12] = lowerFlags;
    e[26] = static_cast<uint8_t>(cluster);
    e[27] = static_cast<uint8_t>(cluster >> 8);
    return e;
}

// One long-name piece with up to 13 characters of `text`.
Bytes Long(uint8_t sequence, const std::u16string& text, uint8_t checksum) {
    Bytes e(32, 0);
    e[0] = sequence;
    e[11] = fat::kAttrLongName;
    e[13] = checksum;
    // The 13 UTF-16 units lie in runs of 5, 6 and 2, because the attribute, checksum and cluster
    // fields of an ordinary entry sit between them.
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        // A text shorter than 13 gets one zero unit and then 0xFFFF as filler: "n" becomes n, 0
        // and eleven times 0xFFFF. A text of exactly 13 has no terminator at all.
        const char16_t u = i < static_cast<int>(text.size()) ? text[i] : (i == static_cast<int>(text.size()) ? 0 : 0xFFFF);
        e[offsets[i]] = static_cast<uint8_t>(u);
        e[offsets[i] + 1] = static_cast<uint8_t>(u >> 8);
    }
    return e;
}

uint8_t Sum(const char* name11) { return fat::ShortNameChecksum(reinterpret_cast<const uint8_t*>(name11)); }

// Lays the entries end to end, as they would lie in a folder's clusters, and collects what the
// cursor yields until Next returns false.
std::vector<fat::DirEntry> Parse(const std::vector<Bytes>& entries, bool deletedFromStart = false) {
    Bytes all;
    for (const Bytes& e : entries) all.insert(all.end(), e.begin(), e.end());
    fat::DirCursor cursor(all, deletedFromStart, false);
    std::vector<fat::DirEntry> out;
    fat::DirEntry e;
    while (cursor.Next(e)) out.push_back(e);
    return out;
}

TEST(FatDirCursor, NamesOfShortAndLongEntries) {
    Bytes erased = Short("FOO     TXT");
    erased[0] = fat::kDeletedMark;
    // The checksum comes from the name as it was before erasing. The short entry then loses its
    // first byte to the deleted mark, so a sum over its present bytes no longer matches; the case
    // expects the long name to be attached all the same.
    Bytes erasedLong = Long(fat::kDeletedMark, u"erased long", Sum("ERASED~1   "));
    Bytes erasedShort = Short("ERASED~1   ");
    erasedShort[0] = fat::kDeletedMark;
    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        std::u16string name;
        bool deleted;
    };
    // Long pieces stand in reverse order before their short entry. In "two pieces", 0x42 is piece
    // 2 with the 0x40 flag for the last piece, and 0x01 is piece 1, so "thirteen-char" and "n"
    // join to "thirteen-charn".
    const std::vector<Case> cases = {
        {"lower-case name flag", {Short("SUB        ", 0x10, 0x08)}, u"sub", false},
        {"lower-case extension flag", {Short("README  TXT", 0x20, 0x10)}, u"README.txt", false},
        {"both flags", {Short("README  TXT", 0x20, 0x18)}, u"readme.txt", false},
        {"no flags", {Short("README  TXT")}, u"README.TXT", false},
        {"erased short name", {erased}, u"xOO.TXT", true},
        {"erased long name", {erasedLong, erasedShort}, u"erased long", true},
        {"two pieces", {Long(0x42, u"n", Sum("THIRTE~1   ")), Long(0x01, u"thirteen-char", Sum("THIRTE~1   ")),
                        Short("THIRTE~1   ")}, u"thirteen-charn", false},
        // A long name whose checksum is another entry's stays off this one.
        {"orphan long name", {Long(0x41, u"old name", Sum("OTHER   TXT")), Short("NEW     TXT")}, u"NEW.TXT", false},
        // Pieces left by a deleted file do not name a live entry in its slot.
        {"erased pieces before a live entry",
         {Long(fat::kDeletedMark, u"old name", Sum("NEW     TXT")), Short("NEW     TXT")}, u"NEW.TXT", false},
        {"empty name", {Short("           ", 0x10, 0, 77)}, u"RECOVERED_FOLDER_77", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = Parse(c.entries);
        // Long pieces must be absorbed into the entry they precede, so each case yields one entry;
        // stopping here also keeps got[0] from being read on an empty result.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Name, c.name);
        EXPECT_EQ(got[0].Deleted, c.deleted);
    }
}

TEST(FatDirCursor, EndMarkAndFreedFolders) {
    // Entries after the end mark are deleted; dot entries never show.
    const auto got = Parse({Short(".          ", 0x10), Short("..         ", 0x10), Short("LIVE       "),
                            Bytes(32, 0), Short("AFTER      ")});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Name, u"LIVE");
    EXPECT_FALSE(got[0].Deleted);
    EXPECT_EQ(got[1].Name, u"AFTER");
    EXPECT_TRUE(got[1].Deleted);
    EXPECT_TRUE(Parse({Short("LIVE       ")}, true)[0].Deleted);
    // Twenty-one pieces cannot be a name: the short name stands.
    std::vector<Bytes> garbage;
    // 21 pieces of 13 units make 273, more than the 255 a long name may have. Their checksums do
    // match the short entry, so a mismatch is not what keeps the name off.
    for (int i = 0; i < 21; ++i) garbage.push_back(Long(static_cast<uint8_t>(21 - i), u"abcdefghijklm", Sum("X       Y  ")));
    garbage.push_back(Short("X       Y  "));
    const auto named = Parse(garbage);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].Name, u"X.Y");
}

TEST(FatDirCursor, TimesAreTakenAsTheyStand) {
    // 2024-02-29 13:45:58, no time-zone change.
    const uint16_t date = static_cast<uint16_t>(((2024 - 1980) << 9) | (2 << 5) | 29);
    // Seconds are stored in steps of two, so 29 stands for 58.
    const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | 29);
    // The first number is the moment in seconds since 1970, the second the seconds from 1601 to
    // 1970; the product counts 100 ns ticks.
    EXPECT_EQ(DosDateTimeToFileTime(date, time), (1709214358ULL + 11644473600ULL) * 10000000ULL);
    EXPECT_EQ(DosDateTimeToFileTime(0, 0), 0u);
}

}  // namespace
