/*
 * Feeds hand-built system use areas to ReadRockRidgeEntries and SystemUseHasRockRidge and checks
 * what they report. An area is a byte vector joined from single entries, some with wrong lengths
 * or check bytes. Where a CE entry points to more entries, they are fetched through the reader
 * function of a SectorMap, which counts reads so that tests can bound the work done. Tests whose
 * areas have no CE entry can pass a null reader.
 */
#include "volumefs/rock_ridge.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/volumefs/susp_builders.h"

using namespace volumefs;
using namespace testbytes;

namespace {

// An image of a few sectors held in memory, for continuation areas.
struct SectorMap {
    std::map<uint32_t, Bytes> sectors;
    int reads = 0;
    // The function keeps a pointer to this map, so the map must outlive it. A sector that was not
    // Put is reported as unreadable.
    SectorReadFn Reader() {
        return [this](uint32_t sector, std::span<uint8_t> out) {
            ++reads;
            auto it = sectors.find(sector);
            if (it == sectors.end()) return 5;
            std::copy_n(it->second.begin(), out.size(), out.begin());
            return 0;
        };
    }
    void Put(uint32_t sector, size_t offset, const Bytes& bytes) {
        auto& s = sectors[sector];
        s.resize(2048, 0);
        std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(offset));
    }
};

Bytes PxBody(uint32_t mode) {
    // Four fields of 8 bytes, each number stored in both byte orders: mode at 0, link count at 8,
    // owner and group left 0.
    Bytes b(32, 0);
    PutBoth32(b, 0, mode);
    PutBoth32(b, 8, 1);
    return b;
}

}  // namespace

TEST(RockRidge, NameFromPiecesAcrossAContinuationArea) {
    SectorMap image;
    const Bytes tail = Concat({Entry("NM", TextBody(0, "-second-piece")), Entry("PX", PxBody(0100644))});
    image.Put(40, 100, tail);
    const Bytes su = Concat({Entry("NM", TextBody(1, "first-piece")), CeEntry(40, 100, static_cast<uint32_t>(tail.size()))});
    const auto rr = ReadRockRidgeEntries(su, 2048, image.Reader());
    EXPECT_EQ(rr.walkResult, kSuspOk);
    EXPECT_TRUE(rr.nameFound);
    EXPECT_EQ(rr.name, "first-piece-second-piece");
    EXPECT_TRUE(rr.pxFound);
    EXPECT_EQ(rr.mode, 0100644u);
    ASSERT_EQ(rr.continuations.size(), 1u);
    EXPECT_EQ(rr.continuations[0].sector, 40u);
}

TEST(RockRidge, BadContinuationChainsEndTheWalkWithAnError) {
    struct Case {
        const char* what;
        int expected;
    };
    // A chain that points back at itself.
    SectorMap loop;
    // The name entry takes 6 bytes and the CE 28, so both lie within the 64 bytes that the CE
    // declares, and the walk is sent to the same area again.
    loop.Put(40, 0, Concat({Entry("NM", TextBody(1, "x")), CeEntry(40, 0, 64)}));
    auto r1 = ReadRockRidgeEntries(CeEntry(40, 0, 64), 2048, loop.Reader());
    EXPECT_EQ(r1.walkResult, kSuspBadContinuation);
    EXPECT_LE(loop.reads, 2);

    // Two areas that point at each other.
    SectorMap pingPong;
    pingPong.Put(41, 0, CeEntry(42, 8, 28));
    pingPong.Put(42, 8, CeEntry(41, 0, 28));
    EXPECT_EQ(ReadRockRidgeEntries(CeEntry(41, 0, 28), 2048, pingPong.Reader()).walkResult, kSuspBadContinuation);

    // A long chain of distinct areas is cut at the cap.
    SectorMap chain;
    // Sector 200 is missing, so without the cap the walk would end in a read failure rather than a
    // bad continuation.
    for (uint32_t s = 0; s < 100; ++s) chain.Put(100 + s, 0, CeEntry(101 + s, 0, 28));
    EXPECT_EQ(ReadRockRidgeEntries(CeEntry(100, 0, 28), 2048, chain.Reader()).walkResult, kSuspBadContinuation);
    EXPECT_LE(static_cast<size_t>(chain.reads), kSuspMaxContinuations + 1);

    // Areas past their sector, and a sector that cannot be read.
    SectorMap none;
    EXPECT_EQ(ReadRockRidgeEntries(CeEntry(40, 2000, 100), 2048, none.Reader()).walkResult, kSuspBadContinuation);
    EXPECT_EQ(ReadRockRidgeEntries(CeEntry(40, 4096, 10), 2048, none.Reader()).walkResult, kSuspBadContinuation);
    EXPECT_EQ(ReadRockRidgeEntries(CeEntry(40, 0, 100), 2048, none.Reader()).walkResult, kSuspReadFailed);
    // Only the third call reaches the reader: 2000 + 100 is past 2048 and offset 4096 is outside
    // the sector, so both are refused before a read.
    EXPECT_EQ(none.reads, 1);
}

TEST(RockRidge, EntriesRunningPastTheAreaAreNotRead) {
    Bytes su = Entry("NM", TextBody(0, "name"));
    su[2] = 200;  // claims more than the area holds
    const auto rr = ReadRockRidgeEntries(su, 2048, nullptr);
    EXPECT_FALSE(rr.nameFound);
    // Stepping on by a length of 0 would not advance, so the walk has to end there, keeping the PX
    // before it and missing the NM after it.
    Bytes zero = Concat({Entry("PX", PxBody(040755)), Bytes{'N', 'M', 0, 1}, Entry("NM", TextBody(0, "late"))});
    const auto z = ReadRockRidgeEntries(zero, 2048, nullptr);
    EXPECT_TRUE(z.pxFound);
    EXPECT_FALSE(z.nameFound);  // an entry of length 0 ends the area
}

TEST(RockRidge, NameLimitDropsThePieceThatReachesItAndLaterOnes) {
    const std::string piece(200, 'a');
    // 200 characters fit; 60 more would make 260 and are dropped whole. "c" would fit again but is
    // dropped too, so that the name has no gap.
    const Bytes su = Concat({Entry("NM", TextBody(1, piece)), Entry("NM", TextBody(1, std::string(60, 'b'))),
                             Entry("NM", TextBody(0, "c"))});
    const auto rr = ReadRockRidgeEntries(su, 2048, nullptr);
    EXPECT_EQ(rr.name, piece);
    EXPECT_TRUE(rr.nameCut);
    const auto current = ReadRockRidgeEntries(Entry("NM", TextBody(2, "")), 2048, nullptr);
    EXPECT_FALSE(current.nameFound);
}

TEST(RockRidge, LinksTimesAndRelocation) {
    Bytes sl = {0};
    auto comp = [&sl](uint8_t flags, const std::string& text) {
        sl.push_back(flags);
        sl.push_back(static_cast<uint8_t>(text.size()));
        sl.insert(sl.end(), text.begin(), text.end());
    };
    // 0x08 is the root, 0x01 joins a component to the next one without a slash, 0x04 is the
    // parent: "/", "usr", "lo" + "cal", "..".
    comp(0x08, "");
    comp(0, "usr");
    comp(0x01, "lo");
    comp(0, "cal");
    comp(0x04, "");
    Bytes tf = {0x0E};  // modify, access, attributes; short form
    const Bytes modify = {126, 12, 13, 7, 30, 40, 4};
    tf.insert(tf.end(), modify.begin(), modify.end());
    // Three 7-byte stamps follow the flag byte. Modify comes first since the creation bit is not
    // set; the other two stay 0.
    tf.resize(1 + 21, 0);
    Bytes cl(8, 0);
    PutBoth32(cl, 0, 77);
    const Bytes su = Concat({Entry("SL", sl), Entry("TF", tf), Entry("CL", cl), Entry("RE", {})});
    const auto rr = ReadRockRidgeEntries(su, 2048, nullptr);
    EXPECT_EQ(rr.linkTarget, "/usr/local/..");
    ASSERT_TRUE(rr.tfModifyFound);
    EXPECT_EQ(rr.tfModify[3], 7);
    EXPECT_EQ(rr.tfModify[6], 4);
    EXPECT_TRUE(rr.childLinkFound);
    EXPECT_EQ(rr.childLink, 77u);
    EXPECT_TRUE(rr.relocated);
}

TEST(RockRidge, RootDetection) {
    const Bytes sp = Entry("SP", {0xBE, 0xEF, 0});
    const Bytes badSp = Entry("SP", {0xBE, 0xEE, 0});
    Bytes erBody = {10, 0, 0, 1};
    const std::string id = "RRIP_1991A";
    erBody.insert(erBody.end(), id.begin(), id.end());
    SectorMap ce;
    ce.Put(50, 0, Entry("ER", erBody));
    Bytes xa(14, 0);
    xa[6] = 'X';
    xa[7] = 'A';
    struct Case {
        const char* what;
        Bytes su;
        bool expected;
    };
    // SP on its own shows that the area holds such entries, not whose they are, so RR, PX or a
    // matching ER has to follow it.
    const Case cases[] = {
        {"SP then RR", Concat({sp, Entry("RR", {0x89})}), true},
        {"SP then PX (no RR entry)", Concat({sp, Entry("PX", PxBody(040755))}), true},
        {"SP, ER in a continuation area", Concat({sp, CeEntry(50, 0, static_cast<uint32_t>(erBody.size() + 4))}), true},
        {"XA field first", Concat({xa, sp, Entry("RR", {0x89})}), true},
        {"SP with wrong check bytes", Concat({badSp, Entry("RR", {0x89})}), false},
        {"no SP", Entry("RR", {0x89}), false},
        {"SP alone", sp, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemUseHasRockRidge(c.su, 2048, ce.Reader()), c.expected) << c.what;
}

