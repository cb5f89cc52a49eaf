// Formatting, masks, names and paths, bitmaps.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "marlow/base/ads_list.h"
#include "marlow/storage/bits.h"
#include "marlow/base/file_names.h"
#include "marlow/base/masks.h"
#include "marlow/storage/sorted_list.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"
#include "tests/support/fixtures.h"

namespace {

std::u16string W(const std::string& s) { return Utf8ToWide(s); }

TEST(TextFormat, NumbersSizesTimes) {
    EXPECT_EQ(IntToGroupedText(1234567), "1 234 567 ");
    EXPECT_EQ(IntToGroupedText(-1234), "-1 234 ");
    EXPECT_EQ(IntToGroupedText(12), "12 ");
    EXPECT_EQ(IntToGroupedText(0), "0 ");
    // The magnitude of INT64_MIN does not fit into int64_t, so negating the value before
    // formatting would overflow.
    EXPECT_EQ(IntToGroupedText(INT64_MIN), "-9 223 372 036 854 775 808 ");
    EXPECT_EQ(SizeToText(0), "0.00 Kb");
    // 1048576000 is exactly 1000 * 1048576 and still shown in Mb. The next value is 1024 bytes
    // more than 1000 * 1073741824 and is still shown in Gb.
    EXPECT_EQ(SizeToText(1048576000), "1000.00 Mb");
    EXPECT_EQ(SizeToText(1048576001ULL * 1024), "1000.00 Gb");
    EXPECT_EQ(SizeToText(UINT64_MAX), "");
    // 3723004 ms is 3600 + 120 + 3 seconds and 4 ms; the milliseconds are dropped.
    EXPECT_EQ(MsToTimeText(3723004), "01:02:03");
    // A zero time gives an empty text and not a date in 1601, where file times begin.
    EXPECT_EQ(FileTimeToDateText(0), "");
    EXPECT_EQ(FileTimeToDateTimeText(0), "");
    {
        // 2001-02-03 04:05:06 UTC, read in UTC.
        const char* saved = std::getenv("TZ");
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        const std::string before = saved ? saved : "";
        setenv("TZ", "UTC", 1);
        tzset();
        // File times count units of 100 ns from 1601: 12625646706 seconds, less the 11644473600 up
        // to 1970, is Unix time 981173106.
        EXPECT_EQ(FileTimeToDateTimeText(126256467060000000ULL), "2001-02-03 04:05:06");
        EXPECT_EQ(FileTimeToDateText(126256467060000000ULL), "2001-02-03");
        // A variable that was not set is removed again, since an empty TZ is not the same as none.
        // The tzset after it makes the change take effect for later tests.
        if (saved) setenv("TZ", before.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    EXPECT_EQ(BytesToHexW(reinterpret_cast<const uint8_t*>("\x0a\xff"), 2), u"0AFF");
    EXPECT_EQ(BytesToHexW(nullptr, 2), u"");
}

TEST(Masks, PartExamplesAndGlobRules) {
    struct Case {
        const char* name;
        const char* list;
        bool match;
    } cases[] = {
        {"readme", "*.", true},
        {"readme", "*.*", true},            // a trailing "*" also matches an empty run
        {"a.txt", "*.", false},
        {"readme", "readme", true},         // a name matches its own whole name
        {"copyright", "COPY?IGHT", true},
        {"readme", "readme.", true},
        {"readme", "readme.*", true},
        {"readme", "read", false},
        {"readme", "readme*", true},
        {"a.txt", "*.TXT; *.doc", true},
        {"a.doc", "*.TXT; *.doc", false},  // the second mask begins with a blank
        {"anything", "", true},
        {"a.txt", ";;", false},             // empty masks match nothing
        {"abc.txt", "*?c.txt", true},       // "?" right after "*" still counts a character
        {"c.txt", "*?c.txt", false},
        {"ab.txt", "**.txt", true},
        {"aXbXc", "a*b*c.", true},
        {"aXbX", "a*b*c.", false},
        {"ÄRGER.TXT", "ärger.*", true},    // one case rule, beyond ASCII
    };
    // Semicolons part the masks, and one match is enough. A final dot matches a name without an
    // extension: "*." takes readme but not a.txt.
    for (const Case& c : cases) EXPECT_EQ(MatchesMaskListW(W(c.name), W(c.list)), c.match) << c.name << " " << c.list;
}

// Single masks without case or dot rules behave as fnmatch does.
TEST(Masks, AgreeWithFnmatch) {
    // The fixed seed gives the same 4000 pairs in each run, so a failure can be repeated.
    std::mt19937 random(11);
    // So few characters make matches frequent. Brackets and backslashes are left out because
    // fnmatch gives them a meaning of their own.
    const char alphabet[] = "ab*?.";
    for (int i = 0; i < 4000; ++i) {
        std::string name, mask;
        for (int k = random() % 7; k > 0; --k) name += "ab."[random() % 3];
        for (int k = random() % 6; k > 0; --k) mask += alphabet[random() % 5];
        // Without flags fnmatch lets a star match a leading dot as well, so no special case for
        // hidden files gets in.
        const bool expected = ::fnmatch(mask.c_str(), name.c_str(), 0) == 0;
        ASSERT_EQ(WildcardMatchW(W(name), W(mask)), expected) << "name '" << name << "' mask '" << mask << "'";
    }
    // Long runs of stars finish quickly.
    EXPECT_FALSE(WildcardMatchW(std::u16string(4000, u'a'), std::u16string(50, u'*') + u"b"));
}

TEST(FileNames, SanitizeAndPaths) {
    // With true the slash is kept as a path separator; with false, as in the next check, it is
    // replaced like the other characters.
    EXPECT_EQ(SanitizedFileNameW(u"dir/a:b*c", true), u"dir/a_b_c");
    EXPECT_EQ(SanitizedFileNameW(u"../x/y\\z", false), u".._x_y_z");
    // The length is passed because the text would otherwise end at the zero character that is to
    // be replaced.
    EXPECT_EQ(SanitizedFileNameW(std::u16string(u"a\0b", 3), false), u"a_b");
    EXPECT_EQ(SanitizeFileName("a?b/c", false), "a_b_c");
    EXPECT_EQ(SanitizeFileName("a?b/c", true), "a_b/c");
    EXPECT_EQ(JoinPathW(u"/a", u""), u"/a");
    EXPECT_EQ(JoinPathW(u"/a/", u"/b"), u"/a/b");
    EXPECT_EQ(JoinPathW(u"/a", u"b"), u"/a/b");
    EXPECT_EQ(ExtractFilePathW(u"/a/b.txt"), u"/a/");
    EXPECT_EQ(ExtractFileDirW(u"/a/b.txt"), u"/a");
    // The folder of a file in the root keeps its slash, as cutting it would leave an empty path.
    EXPECT_EQ(ExtractFileDirW(u"/b.txt"), u"/");
    EXPECT_EQ(ExtractFileNameW(u"/a/b.txt"), u"b.txt");
    // The dot belongs to the folder a.d, so the file b has no extension.
    EXPECT_EQ(ExtractFileExtW(u"/a.d/b"), u"");
    EXPECT_EQ(ExtractFileExtW(u"/a/b.tar.gz"), u".gz");
    EXPECT_EQ(ChangeFileExtW(u"/a/b.txt", u".log"), u"/a/b.log");
    EXPECT_EQ(ExtractFileDriveW(u"//srv/share/x"), u"//srv/share");
    // The first argument is a set of delimiters. The last one found is the dot at index 3, and the
    // answer 4 counts from one.
    EXPECT_EQ(LastDelimiterW(u"/.", u"a/b.c"), 4u);
    EXPECT_TRUE(IsDotName(u"..") && !IsDotName(u"..."));
}

TEST(FileNames, UniqueNamesAndFolders) {
    testsupport::ScratchDir dir;
    const std::u16string base = W(dir.path().string());
    testsupport::WriteTextFile(dir / "a.txt", "x");
    testsupport::WriteTextFile(dir / "a[1].txt", "x");
    // Both a.txt and a[1].txt are taken, so the number goes up to 2; it is put before the
    // extension.
    EXPECT_EQ(MakeUniqueFileNameW(base + u"/a.txt"), base + u"/a[2].txt");
    std::filesystem::create_directory(dir / "b.txt");  // a folder counts as taken
    EXPECT_EQ(MakeUniqueFileNameW(base + u"/b.txt"), base + u"/b[1].txt");
    EXPECT_EQ(MakeUniqueFileNameW(base + u"/c.txt"), base + u"/c.txt");

    EXPECT_FALSE(ForceDirectoriesW(u""));
    EXPECT_TRUE(ForceDirectoriesW(base + u"/x/y/z/"));
    EXPECT_TRUE(DirectoryExistsW(base + u"/x/y/z"));
    EXPECT_FALSE(ForceDirectoriesW(base + u"/a.txt/sub"));  // a file is in the way
}

TEST(Bits, BitmapsAndBuffers) {
    // Bit 0 is the lowest bit of the first byte, so 0x81 has bits 0 and 7 set.
    uint8_t bitmap[2] = {0x81, 0x00};
    EXPECT_TRUE(GetBit(bitmap, 2, 0));
    EXPECT_TRUE(GetBit(bitmap, 2, 7));
    EXPECT_FALSE(GetBit(bitmap, 2, 16));  // the byte just past the bitmap
    EXPECT_FALSE(GetBit(bitmap, 2, -1));
    // Bit 9 is bit 1 of the second byte, which gives 0x02. The two calls after it are outside the
    // 16 bits and must change nothing.
    SetBit(bitmap, 2, true, 9);
    SetBit(bitmap, 2, true, 16);
    SetBit(bitmap, 2, true, -8);
    EXPECT_EQ(bitmap[1], 0x02);
    EXPECT_EQ(CountSetBits(bitmap, 2), 3);
    EXPECT_EQ(CountSetBits(nullptr, 2), 0);
    uint8_t fill[7];
    const uint8_t pattern[3] = {1, 2, 3};
    FillPattern(fill, 7, pattern, 3);
    // The pattern repeats as 1 2 3 1 2 3 1 and is cut off at the seventh byte.
    EXPECT_EQ(fill[6], 1);
    // A length of 0 counts as filled, whatever the value.
    EXPECT_TRUE(BufferIsFilledWith(fill, 0, 9));
    EXPECT_EQ(Swap32(0x11223344), 0x44332211u);
    uint8_t buf[10];
    // Offset 2 plus 8 bytes ends exactly at the 10 bytes of the buffer, while 9 bytes would end
    // one past it.
    EXPECT_TRUE(IsBufferInside(buf + 2, buf, 10, 8));
    EXPECT_FALSE(IsBufferInside(buf + 2, buf, 10, 9));
    EXPECT_FALSE(IsBufferInside(buf, buf, -1, 0));
}

TEST(Lists, BinarySearchAndStreams) {
    struct Item {
        int64_t key;
    };
    std::vector<Item> items = {{1}, {3}, {5}, {7}};
    std::vector<Item*> list;
    for (auto& i : items) list.push_back(&i);
    int index = 0;
    // Odd keys up to 7 are in the list. The even ones fall before, between and after the items, so
    // a miss is tried at each place.
    for (int64_t k = 0; k <= 8; ++k) {
        const bool found = ListBinarySearch(&list, k, CompareInt64Item<Item>, index);
        EXPECT_EQ(found, k % 2 == 1 && k <= 7) << k;
        if (found) {
            EXPECT_EQ(list[index]->key, k);
        }
    }
    std::vector<Item*> empty;
    EXPECT_FALSE(ListBinarySearch(&empty, int64_t{1}, CompareInt64Item<Item>, index));
    EXPECT_EQ(index, -1);

    TUSER_ADS_List ads;
    AdsListAdd(ads, {u"Zone", 0x80, 1, 0, 26, false, true, 3});
    TUSER_ADS_List_Item out;
    EXPECT_TRUE(AdsListGetItem(ads, 0, out));
    EXPECT_EQ(out.StreamSize, 26u);
    EXPECT_FALSE(AdsListGetItem(ads, 1, out));
    EXPECT_TRUE(AdsListContains(ads, 0x80, u"Zone"));
    // The stream name is compared with case, unlike the mask lists above.
    EXPECT_FALSE(AdsListContains(ads, 0x80, u"zone"));
}

TEST(WideText, CaseAndCompare) {
    // The ß stays as it is, since its usual capital form is two letters and the text keeps its
    // length.
    EXPECT_EQ(WideUpper(u"abcäöüßя"), u"ABCÄÖÜßЯ");
    // Three characters are equal without case; the fourth compares l with p and gives -1.
    EXPECT_EQ(WideStrLICompare(u"Hello", u"HELP", 3), 0);
    EXPECT_EQ(WideStrLICompare(u"Hello", u"HELP", 4), -1);
    EXPECT_EQ(WideStrLocaleCompare(u"a", u"B"), 1);
    EXPECT_EQ(WideReplace(u"aXbxc", u"x", u"-", kReplaceAll | kReplaceIgnoreCase), u"a-b-c");
    // Without flags only the first x in the same case is replaced, so the X before it stays.
    EXPECT_EQ(WideReplace(u"aXbxc", u"x", u"-", 0), u"aXb-c");
    const std::string hay = "..NtFs..";
    EXPECT_EQ(SearchTextNoCase(reinterpret_cast<const uint8_t*>(hay.data()), hay.size(),
                               reinterpret_cast<const uint8_t*>("ntfs"), 4), 2);
    // Only the first three bytes are searched, fewer than the four of the text sought, so nothing
    // can be found.
    EXPECT_EQ(SearchTextNoCase(reinterpret_cast<const uint8_t*>(hay.data()), 3,
                               reinterpret_cast<const uint8_t*>("ntfs"), 4), -1);
}

}  // namespace
