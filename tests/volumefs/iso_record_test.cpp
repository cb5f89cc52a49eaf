/*
 * Checks how ISO 9660 directory records are parsed, on bytes built in memory, so no image or
 * outside tool is needed. Single records come first, then a walk over a whole extent, and last the
 * conversion of identifiers and dates. The walker test hands the same IsoRecord to each Next call
 * and reads it only after a Record step.
 */
#include "volumefs/iso_record.h"

#include <gtest/gtest.h>

#include "tests/volumefs/susp_builders.h"

using namespace volumefs;
using namespace testbytes;

TEST(IsoRecord, ParsesFieldsAndFindsSystemUseAfterPadding) {
    const Bytes su = Entry("PX", Bytes(32, 0));
    const Bytes r = Record("ABCDEFGH.TXT", 0, 1234, 5678, su);  // 12 characters: one pad byte
    IsoRecord rec;
    ASSERT_TRUE(ParseIsoRecord(r, rec));
    EXPECT_EQ(rec.extent, 1234u);
    EXPECT_EQ(rec.dataLength, 5678u);
    EXPECT_EQ(rec.identifier.size(), 12u);
    // The fixed part takes 33 bytes and the identifier 12, which ends at 45; the pad byte makes
    // that even, so system use starts at 46.
    EXPECT_EQ(rec.systemUse.data() - rec.bytes.data(), 46);
    EXPECT_EQ(rec.systemUse.size(), su.size());
    EXPECT_FALSE(rec.IsDirectory());
}

TEST(IsoRecord, RejectsLengthsThatDoNotFit) {
    Bytes good = Record("A", 2, 20, 2048);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes tooShort = good;
    // The smallest record is 33 fixed bytes plus a one-byte identifier, so 33 is the largest
    // length that must fail.
    tooShort[0] = 33;
    Bytes pastSpan = good;
    pastSpan[0] = static_cast<uint8_t>(good.size() + 2);
    Bytes idPastRecord = good;
    // Byte 32 holds the identifier's length: 33 + 5 = 38 runs past this 34-byte record.
    idPastRecord[32] = 5;
    Bytes noId = good;
    noId[32] = 0;
    const Case cases[] = {{"length below 34", tooShort},
                          {"record past its bytes", pastSpan},
                          {"identifier past the record", idPastRecord},
                          {"empty identifier", noId},
                          {"fewer than 34 bytes", Bytes(20, 0)}};
    for (const auto& c : cases) {
        IsoRecord rec;
        EXPECT_FALSE(ParseIsoRecord(c.bytes, rec)) << c.what;
    }
}

TEST(IsoRecord, WalkerSkipsSectorPaddingAndStopsAtRecordsCrossingSectors) {
    Bytes extent(4096, 0);
    const Bytes a = Record(std::string(1, '\0'), 2, 20, 2048);
    const Bytes b = Record("FILE.TXT;1", 0, 30, 10);
    std::copy(a.begin(), a.end(), extent.begin());
    std::copy(b.begin(), b.end(), extent.begin() + 2048);  // second sector after padding
    // A zero here would read as padding; 10 is a length, but below 34, so the walker answers
    // Short.
    extent[2048 + b.size()] = 10;                          // a record too short to use
    IsoRecordWalker walker(extent, 2048);
    IsoRecord rec;
    EXPECT_EQ(walker.Next(rec), IsoRecordWalker::Step::Record);
    EXPECT_TRUE(rec.IsSelf());
    EXPECT_EQ(walker.Next(rec), IsoRecordWalker::Step::Record);
    EXPECT_EQ(IsoIdentifierToName(rec.identifier), "FILE.TXT");
    EXPECT_EQ(walker.Next(rec), IsoRecordWalker::Step::Short);
    EXPECT_EQ(walker.Next(rec), IsoRecordWalker::Step::End);

    // With 64-byte sectors the second record (34 + 44 bytes) would cross one.
    const Bytes first = Record("A", 0, 30, 10);
    Bytes crossing = Concat({first, b});
    crossing.resize(128, 0);
    IsoRecordWalker bad(crossing, 64);
    EXPECT_EQ(bad.Next(rec), IsoRecordWalker::Step::Record);
    EXPECT_EQ(bad.Next(rec), IsoRecordWalker::Step::Bad);
    // Bad ends the walk: the second 64-byte sector is not tried.
    EXPECT_EQ(bad.Next(rec), IsoRecordWalker::Step::End);
}

TEST(IsoRecord, IsoAndJolietNames) {
    struct Case {
        std::string id;
        std::string name;
    };
    // The version goes first, from the first semicolon on, then a trailing dot: "MAKEFILE.;1"
    // becomes "MAKEFILE." and then "MAKEFILE". A lone "." keeps its dot, or the name would be
    // empty.
    const Case iso[] = {{"README.TXT;1", "README.TXT"}, {"MAKEFILE.;1", "MAKEFILE"}, {"MAKEFILE.", "MAKEFILE"},
                        {"DIR", "DIR"},                 {"A.B;1;2", "A.B"},          {std::string(1, '\0'), "."},
                        {std::string(1, '\1'), ".."},   {".", "."}};
    for (const auto& c : iso) {
        const Bytes id(c.id.begin(), c.id.end());
        EXPECT_EQ(IsoIdentifierToName(id), c.name) << c.id;
    }
    const std::string accented = "h\xC3\xA9llo w\xC3\xB6rld.txt";
    std::string joliet = NameToJolietIdentifier(accented) + NameToJolietIdentifier(";1");
    EXPECT_EQ(JolietIdentifierToName(Bytes(joliet.begin(), joliet.end())), accented);
    // A 16-bit zero ends the name, so "cd" is dropped.
    std::string withZero = NameToJolietIdentifier("ab") + std::string("\0\0", 2) + NameToJolietIdentifier("cd");
    EXPECT_EQ(JolietIdentifierToName(Bytes(withZero.begin(), withZero.end())), "ab");
    // Five bytes make two 16-bit characters; the odd last byte is ignored.
    std::string odd = NameToJolietIdentifier("xy") + "Z";
    EXPECT_EQ(JolietIdentifierToName(Bytes(odd.begin(), odd.end())), "xy");
}

TEST(IsoRecord, RecordingDateBecomesUtc) {
    struct Case {
        std::array<uint8_t, 7> stored;
        IsoDate utc;
    };
    // The last byte is a signed offset in quarter hours, subtracted to get UTC: 8 is two hours, so
    // 00:15 on 1 January becomes 22:15 the day before, and year 126 becomes 125.
    const Case cases[] = {
        {{126, 12, 13, 7, 30, 40, 0}, {126, 12, 13, 7, 30, 40}},
        {{126, 12, 13, 7, 30, 40, 4}, {126, 12, 13, 6, 30, 40}},     // GMT+1
        {{126, 1, 1, 0, 15, 0, 8}, {125, 12, 31, 22, 15, 0}},        // GMT+2 across the year
        {{126, 6, 30, 23, 0, 0, static_cast<uint8_t>(-20)}, {126, 7, 1, 4, 0, 0}},  // GMT-5
        {{0, 0, 0, 0, 0, 0, 4}, {0, 0, 0, 0, 0, 0}},                 // unknown date stays
    };
    for (const auto& c : cases) EXPECT_EQ(IsoRecordDateToUtc(c.stored), c.utc);
}
