// The standalone builders of the ISO writer: identifiers of each level and
// case, Joliet names, Rock Ridge entries and their continuation areas,
// descriptors and path tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/text_codec.h"
#include "volumefs/descriptor_write.h"
#include "volumefs/iso_name_write.h"
#include "volumefs/path_table_write.h"
#include "volumefs/rock_ridge_write.h"
#include "byteio/engine_error.h"

using namespace isowrite;

namespace {

// Tells whether an identifier's bytes suit a level. Taking them as unsigned char keeps UTF-8 bytes
// from reaching isalnum as negative values, which would be undefined. ';' passes at the lower
// levels because callers hand in identifiers that still end in ";1"; at ISO 9660:1999 just control
// characters and '/' are refused.
bool AllowedAtLevel(const std::string& id, uint32_t level) {
    for (unsigned char c : id) {
        if (level == kIso9660_1999) {
            if (c < 0x20 || c == '/') return false;
        } else if (!(std::isalnum(c) || c == '_' || c == '.' || c == ';')) {
            return false;
        }
    }
    return true;
}

// Upper-cases byte by byte, so two names that differ only in ASCII case compare equal. The inner
// cast matters: toupper on a negative char is undefined.
std::string Fold(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Runs FormIsoIdentifier over a table. Level 1 rows build from the short name, which is why
// "LongFi~0.tex" gives LONGFI_0.TEX; the other rows pass an empty short name and build from the
// long one.
TEST(IsoNameWrite, IdentifiersByLevelAndCase) {
    struct Row {
        uint32_t level, nameCase;
        std::string longName;
        std::string shortName;
        bool directory;
        const char* expected;
    };
    // Rules pinned by the rows: a character that is not allowed becomes one '_', even when it is
    // two UTF-8 bytes (Ä gives "_bc.txt"); a file at the lower levels keeps its last dot alone, a
    // directory none; a long stem is cut so that the extension survives; ISO 9660:1999 keeps Ü and
    // a directory's dot but replaces ';'.
    const Row rows[] = {
        {kIsoLevel1, kNameUpper, "readme.txt", "readme.txt", false, "README.TXT"},
        {kIsoLevel1, kNameUpper, "LongFileName.text", "LongFi~0.tex", false, "LONGFI_0.TEX"},
        {kIsoLevel1, kNameKeep, "My Dir.d", "My Dir.d", true, "My_Dir_d"},
        {kIsoLevel1, kNameLower, "ÄBC.TXT", "ÄBC.TXT", false, "_bc.txt"},
        {kIsoLevel2, kNameUpper, "a.b.c-d.tar.gz", "", false, "A_B_C_D_TAR.GZ"},
        {kIsoLevel2, kNameKeep, std::string(40, 'x') + ".txt", "", false,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxx.txt"},
        {kIsoLevel2, kNameUpper, "dir.with.dots", "", true, "DIR_WITH_DOTS"},
        {kIso9660_1999, kNameKeep, "Ünïcode name;v.txt", "", false, "Ünïcode name_v.txt"},
        {kIso9660_1999, kNameUpper, "dir.x", "", true, "DIR.X"},
    };
    for (const Row& r : rows) {
        IsoNameOptions o{r.level, r.nameCase, false, false};
        EXPECT_EQ(FormIsoIdentifier(r.longName, r.shortName, r.directory, o), r.expected)
            << r.longName << " level " << r.level;
    }
}

// Feeds 5000 names that cut to the same text into one IsoNameSet per level and option pair, so
// nearly every Add has to resolve a clash. Uniqueness is judged on the folded name, since
// identifiers differing only in case count as the same.
TEST(IsoNameWrite, IdentifiersStayUniqueAndWithinLimits) {
    for (uint32_t level : {kIsoLevel1, kIsoLevel2, kIso9660_1999}) {
        for (bool rr : {false, true}) {
            IsoNameOptions o{level, kNameKeep, rr, rr};
            IsoNameSet names(o);
            std::unordered_set<std::string> seen;
            for (int i = 0; i < 5000; ++i) {
                // Names that differ only in case or beyond every level's cut.
                std::string name = std::string(230, 'n') + (i % 2 ? "A" : "a") + std::to_string(i / 2) + ".dat";
                // The last argument asks for the version suffix, hence the ";1" checked below. The
                // short name is the same each time, so level 1 clashes from the second name on.
                std::string id = names.Add(name, "nnnnnn~0.dat", false, true);
                // An ASSERT, so the first duplicate ends the test instead of repeating the failure
                // thousands of times.
                ASSERT_TRUE(seen.insert(Fold(id)).second) << id;
                EXPECT_LE(id.size(), MaxIsoIdentifierLength(o, true));
                EXPECT_TRUE(AllowedAtLevel(id, level)) << id;
                EXPECT_EQ(id.substr(id.size() - 2), ";1");
            }
        }
    }
}

// Clashing names whose numbered variants overlap across stems, ignoring case,
// across the step from one digit to two, and around a variant already
// reserved: each clash gets the first free variant of its own count, in
// order.
TEST(IsoNameWrite, ClashesTakeTheFirstFreeVariantInOrder) {
    IsoNameOptions o{kIsoLevel1, kNameKeep, false, false};
    IsoNameSet names(o);
    std::vector<std::string> got;
    // The long name is left empty, so the set works from the short name, and without the version
    // suffix the results can be compared as plain text.
    auto add = [&](const char* shortName, int times) {
        for (int i = 0; i < times; ++i) got.push_back(names.Add("", shortName, false, false));
    };
    // The first call keeps its name and the other eleven take _1 to _11. The number overwrites the
    // end of the stem, which stays eight characters long: FILE00_9 is followed by FILE0_10.
    add("FILE0000.TXT", 12);
    // file0001.txt itself is free, but its numbered forms cut to the same stem as those of
    // FILE0000.TXT. Numbers 1 to 11 are taken when case is ignored, so the two clashes get 12 and
    // 13.
    add("file0001.txt", 3);
    // Reserved with ";1" although the names added here carry no version; it still blocks the
    // variant, so File0002.Txt goes from 14 straight to 16.
    names.Reserve("FILE0_15.TXT;1");
    add("File0002.Txt", 4);
    // Another extension, or none, makes a different name, so the numbering starts again at 1 for
    // these two groups.
    add("FILE0000.DAT", 2);
    add("FILE0000", 2);
    const std::vector<std::string> expected = {
        "FILE0000.TXT", "FILE00_1.TXT", "FILE00_2.TXT", "FILE00_3.TXT", "FILE00_4.TXT", "FILE00_5.TXT",
        "FILE00_6.TXT", "FILE00_7.TXT", "FILE00_8.TXT", "FILE00_9.TXT", "FILE0_10.TXT", "FILE0_11.TXT",
        "file0001.txt", "file0_12.txt", "file0_13.txt",
        "File0002.Txt", "File0_14.Txt", "File0_16.Txt", "File0_17.Txt",
        "FILE0000.DAT", "FILE00_1.DAT",
        "FILE0000", "FILE00_1",
    };
    EXPECT_EQ(got, expected);
}

// Clashing names whose extension is longer than half the room: the number
// must survive the cut (the extension gives way), or every try would be the
// same name and the save would never end.
TEST(IsoNameWrite, ClashesWithLongExtensionsEnd) {
    IsoNameSet level2(IsoNameOptions{kIsoLevel2, kNameKeep, false, false});
    JolietNameSet joliet;
    // With "clip." in front the names are 22, 35 and 75 characters long. The first fits the 31 of
    // level 2 until a number has to be added; the other two must be cut even without a clash.
    for (const size_t ext : {17u, 30u, 70u}) {
        SCOPED_TRACE(ext);
        const std::string name = "clip." + std::string(ext, 'e');
        // Fresh sets for each length, while level2 and joliet live on: uniqueness is checked
        // within one extension length, against name sets that already hold the earlier ones.
        std::set<std::string> isoNames, jolietNames;
        for (int i = 0; i < 12; ++i) {
            const std::string iso = level2.Add(name, "", false, true);
            EXPECT_LE(iso.size(), MaxIsoIdentifierLength(IsoNameOptions{kIsoLevel2, kNameKeep, false, false}, true));
            EXPECT_TRUE(isoNames.insert(iso).second) << iso;
            const std::string j = joliet.Add(std::string(60, 'n') + "." + std::string(ext, 'x'));
            // Joliet names come back as UTF-16BE bytes, two to a unit, so the byte size is halved
            // before it is compared with the limit.
            EXPECT_LE(j.size() / 2, kMaxJolietUnits);
            EXPECT_TRUE(jolietNames.insert(j).second);
        }
    }
}

// Checks the longest identifier in the tightest record: beside the CD-XA field there must still be
// room for a CE entry, or the Rock Ridge entries that do not fit could not be pointed to.
TEST(IsoNameWrite, RecordWithRockRidgeAndXaNeverOverflows) {
    IsoNameOptions o{kIso9660_1999, kNameKeep, true, true};
    // The ";1" is added by hand here, so the identifier has to be cut short enough to leave room
    // for it.
    std::string id = FormIsoIdentifier(std::string(300, 'z'), "", false, o, true) + ";1";
    // 33 fixed bytes, the identifier, a pad byte when the identifier's length is even, then the
    // CD-XA field.
    size_t fixed = 33 + id.size() + (id.size() % 2 == 0) + kXaFieldLength;
    EXPECT_LE(fixed + kCeEntryLength, kMaxRecordLength);
}

// All three names are too long for a Joliet record and cut to the same text when case is ignored,
// so b and c have to be altered to stay apart from a, with the extension left whole.
TEST(JolietNameWrite, CutToTheRecordAndUnique) {
    JolietNameSet names;
    std::string longA = std::string(150, 'a') + ".txt";
    std::string a = names.Add(longA);
    std::string b = names.Add(std::string(150, 'a') + "b.txt");  // same after the cut
    std::string c = names.Add(std::string(150, 'A') + ".TXT");   // same ignoring case
    for (const std::string* n : {&a, &b, &c}) {
        EXPECT_LE(n->size() / 2, kMaxJolietUnits);
        EXPECT_LE(33 + n->size() + (n->size() % 2), kMaxRecordLength);
        // These names are plain ASCII, so units and UTF-8 bytes agree and the offset picks out the
        // last four characters.
        EXPECT_EQ(platform::Utf16BeBytesToUtf8(reinterpret_cast<const uint8_t*>(n->data()), n->size())
                      .substr(n->size() / 2 - 4),
                  n == &c ? ".TXT" : ".txt");
    }
    EXPECT_NE(a, b);
    EXPECT_NE(Fold(platform::Utf16BeBytesToUtf8(reinterpret_cast<const uint8_t*>(a.data()), a.size())),
              Fold(platform::Utf16BeBytesToUtf8(reinterpret_cast<const uint8_t*>(c.data()), c.size())));

    // A surrogate pair is never split by the cut.
    std::string emoji;
    // Sixty of these make 120 UTF-16 units, too many for one name. Each takes four bytes in
    // UTF-16BE, so a result whose size is a multiple of four ends on a whole pair.
    for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x98\x80";
    std::string e = names.Add(emoji);
    EXPECT_EQ(e.size() % 4, 0u);
    EXPECT_LE(e.size() / 2, kMaxJolietUnits);
}

// Names a save keeps may differ only in case (an image made from a Linux
// folder); only the names it makes must differ from all of them, and a kept
// name that is exactly another kept one is made anew.
TEST(JolietNameWrite, KeptNamesStayAndNewOnesAvoidThem) {
    JolietNameSet names;
    const auto text = [](const std::string& n) {
        return platform::Utf16BeBytesToUtf8(reinterpret_cast<const uint8_t*>(n.data()), n.size());
    };
    EXPECT_EQ(text(names.Keep("a.txt")), "a.txt");
    EXPECT_EQ(text(names.Keep("A.txt")), "A.txt");
    EXPECT_EQ(text(names.Keep("A.TXT")), "A.TXT");
    // An empty result tells the caller that this exact name is already kept and that a new one
    // must be made with Add.
    EXPECT_EQ(names.Keep("A.txt"), "");
    std::set<std::string> made;
    // "A.txt" and "a.TXT" both fold to the kept A.TXT, so each gets a changed name; b.txt clashes
    // with nothing and stays as it is. Three distinct folded results show that the made names also
    // avoid one another.
    for (const char* name : {"A.txt", "a.TXT", "b.txt"}) made.insert(Fold(text(names.Add(name))));
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(made.count("A.TXT"), 0u);
    EXPECT_EQ(made.count("B.TXT"), 1u);
}

namespace {

// A continuation area held in memory. Bytes are stored under their absolute image offset, so
// sector 100 starts at 100 * 2048, and sectors are handed out in sequence from 100, which lets the
// tests state the exact sector a CE must name.
class MemoryContinuation : public SuspContinuation {
public:
    // On failure it returns before touching sector or the counters, so `allocated` counts
    // successful requests alone.
    int AllocateContinuationSector(uint32_t& sector) override {
        if (failAllocate) return kErrNoImageSpace;
        sector = nextSector++;
        ++allocated;
        return 0;
    }
    int WriteContinuation(uint64_t offset, const uint8_t* bytes, size_t length) override {
        for (size_t i = 0; i < length; ++i) image[offset + i] = bytes[i];
        return 0;
    }
    // Bytes that were not written read as zero. The count test keeps the map lookup from inserting
    // entries for them.
    std::vector<uint8_t> Read(uint64_t offset, size_t length) {
        std::vector<uint8_t> out(length);
        for (size_t i = 0; i < length; ++i) out[i] = image.count(offset + i) ? image[offset + i] : 0;
        return out;
    }
    std::map<uint64_t, uint8_t> image;
    uint32_t nextSector = 100;
    int allocated = 0;
    bool failAllocate = false;
};

// Reads a little-endian 32-bit value. The top byte is widened first because shifting a value of
// 0x80 or more by 24 would not fit an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

TEST(RockRidgeWrite, EntryLayouts) {
    const uint8_t date[6] = {106, 3, 4, 5, 6, 7};
    // TF is a 5-byte header and three 7-byte stamps, 5 + 3 * 7 = 26, and flags 0x0E announce those
    // three. Offset 12 is the start of the second stamp, 5 + 7.
    SuspEntry tf = BuildRockRidgeTFEntry(date);
    ASSERT_EQ(tf.size(), 26u);
    EXPECT_EQ(tf[4], 0x0E);
    EXPECT_EQ(0, std::memcmp(tf.data() + 12, date, 6));
    SuspEntry px = BuildRockRidgePXEntry(true);
    EXPECT_EQ(px.size(), 36u);
    // 0x416D is octal 040555: a directory that everyone may read and enter. PX stores numbers in
    // both byte orders, little-endian at 4 to 7 and big-endian at 8 to 11, so the low byte 0x6D
    // appears again at 11.
    EXPECT_EQ(Le32(px.data() + 4), 0x416Du);
    EXPECT_EQ(px[11], 0x6D);  // big-endian half
    // An entry's length is a single byte, so a 300-character name is cut to 250 behind the 5-byte
    // header.
    EXPECT_EQ(BuildRockRidgeNMEntry(std::string(300, 'q')).size(), 255u);
    SuspEntry er = BuildSuspEREntry();
    EXPECT_EQ(er.size(), er[2]);
    EXPECT_EQ(std::string(er.begin() + 8, er.begin() + 18), "RRIP_1991A");

    std::vector<SuspEntry> entries;
    RockRidgeSource root;
    root.directory = true;
    root.date = date;
    root.rootDot = true;
    // There is no kept record to follow, so no reader is needed. SP has to come first and ER last
    // on the root's "." record, and the RR flags leave out NM because no name was asked for.
    ASSERT_EQ(CollectRockRidgeEntries(root, nullptr, entries), 0);
    EXPECT_EQ(std::string(entries.front().begin(), entries.front().begin() + 2), "SP");
    EXPECT_EQ(entries[1][4], kRrPX | kRrTF);
    EXPECT_EQ(std::string(entries.back().begin(), entries.back().begin() + 2), "ER");
}

TEST(RockRidgeWrite, LongestRecordStaysAndOneMoreSpills) {
    // fixed + entries = 254 exactly, the longest even record.
    std::vector<SuspEntry> entries = {BuildRockRidgeRREntry(0x89), BuildRockRidgeNMEntry(std::string(100, 'x')),
                                      BuildRockRidgePXEntry(false)};
    // RR, NM and PX take 146 bytes. With 108 fixed bytes the record is exactly 254 and nothing
    // spills; with 110 it would be 256, so PX gives way to a 28-byte CE: 110 + 5 + 105 + 28 = 248.
    size_t sum = 5 + 105 + 36;
    MemoryContinuation cont;
    std::vector<uint8_t> out;
    ASSERT_EQ(PlaceSystemUse(entries, 254 - sum, 0, &cont, out), 0);
    EXPECT_EQ(out.size(), sum);
    EXPECT_EQ(cont.allocated, 0);

    ASSERT_EQ(PlaceSystemUse(entries, 256 - sum, 0, &cont, out), 0);
    ASSERT_GE(out.size(), 28u);
    EXPECT_LE(256 - sum + out.size() + (out.size() & 1), 254u);
    // CE is the last entry in the record. Its little-endian halves sit at 4 for the sector, 12 for
    // the offset in it and 20 for the length.
    const uint8_t* ce = out.data() + out.size() - 28;
    EXPECT_EQ(ce[0], 'C');
    EXPECT_EQ(Le32(ce + 4), 100u);
    EXPECT_EQ(Le32(ce + 12), 0u);
    EXPECT_EQ(Le32(ce + 20), 36u);  // the PX moved out
    EXPECT_EQ(cont.Read(100 * 2048, 2)[0], 'P');

    // Without a continuation the record would overflow: an error.
    EXPECT_EQ(PlaceSystemUse(entries, 256 - sum, 0, nullptr, out), 1);
}

TEST(RockRidgeWrite, ContinuationSectorsAreSharedThenChained) {
    MemoryContinuation cont;
    std::vector<uint8_t> out;
    std::vector<SuspEntry> entries = {BuildRockRidgeRREntry(0x89), BuildRockRidgeNMEntry(std::string(250, 'n')),
                                      BuildRockRidgePXEntry(false)};
    // Each record spills NM (255) and PX (36): six fit one sector with room for a CE.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(PlaceSystemUse(entries, 40, 0, &cont, out), 0);
    EXPECT_EQ(cont.allocated, 1);
    // Six records use 6 * 291 = 1746 bytes of the sector. A seventh would bring it to 2037 and
    // leave less than the 28 bytes a CE needs, so a second sector is taken.
    ASSERT_EQ(PlaceSystemUse(entries, 40, 0, &cont, out), 0);
    EXPECT_EQ(cont.allocated, 2);

    // One record whose entries outgrow a sector chains to the next one with a
    // CE whose length covers the whole next area.
    MemoryContinuation chain;
    // Twelve names of 255 bytes are 3060 in total. Eight would fill 2040 bytes and leave no room
    // for the linking CE, so at most seven go into the first area.
    std::vector<SuspEntry> many = {BuildRockRidgeRREntry(0)};
    for (int i = 0; i < 12; ++i) many.push_back(BuildRockRidgeNMEntry(std::string(250, 'a' + i)));
    ASSERT_EQ(PlaceSystemUse(many, 40, 0, &chain, out), 0);
    EXPECT_EQ(chain.allocated, 2);
    const uint8_t* ce = out.data() + out.size() - 28;
    uint32_t len1 = Le32(ce + 20);
    std::vector<uint8_t> area = chain.Read(100 * 2048, len1);
    const uint8_t* next = area.data() + len1 - 28;
    ASSERT_EQ(next[0], 'C');
    EXPECT_EQ(Le32(next + 4), 101u);
    uint32_t len2 = Le32(next + 20);
    // Without the linking CE, the two areas together hold exactly the twelve NM entries: nothing
    // was lost or written twice, and RR stayed in the record.
    EXPECT_EQ(len1 - 28 + len2, 12u * 255);

    chain.failAllocate = true;
    // Forgets the partly filled sector, so the next call has to allocate one and meets the
    // failure, which must come back unchanged.
    chain.currentSector = 0;
    EXPECT_EQ(PlaceSystemUse(many, 40, 0, &chain, out), kErrNoImageSpace);
}

TEST(RockRidgeWrite, KeptEntriesAreCarriedOver) {
    // A loaded record whose system use holds PX, SL and a CE to a sector with TF.
    std::vector<uint8_t> record(34, 0);
    record[32] = 1;
    record[33] = 'a';
    SuspEntry px = BuildRockRidgePXEntry(false);
    // Makes this PX differ from a freshly built one, so the comparison below proves that the
    // loaded entry was carried over and not made again.
    px[4] = 0xFF;  // a mode of its own
    SuspEntry sl = {'S', 'L', 10, 1, 0, 0, 4, 'l', 'i', 'n'};
    SuspEntry nm = BuildRockRidgeNMEntry("old");
    // Names sector 50, offset 100, 26 bytes: exactly where the reader below places the TF entry.
    SuspEntry ce = BuildSuspCEEntry(50, 100, 26);
    for (const SuspEntry* e : {&px, &sl, &nm, &ce}) record.insert(record.end(), e->begin(), e->end());
    record[0] = static_cast<uint8_t>(record.size());
    const uint8_t date[6] = {120, 1, 2, 3, 4, 5};
    SuspEntry tf = BuildRockRidgeTFEntry(date);
    int reads = 0;
    SectorReader reader = [&](uint32_t sector, std::vector<uint8_t>& out) {
        ++reads;
        out.assign(2048, 0);
        if (sector == 50) std::copy(tf.begin(), tf.end(), out.begin() + 100);
        return 0;
    };
    RockRidgeSource s;
    s.name = "new";
    s.withName = true;
    s.keptRecord = record.data();
    s.keptLength = record.size();
    std::vector<SuspEntry> entries;
    ASSERT_EQ(CollectRockRidgeEntries(s, reader, entries), 0);
    EXPECT_EQ(reads, 1);
    // The old NM gives way to the new name and the CE itself is not carried, since the entries it
    // led to are now in the list. The RR flags cover both the made and the carried entries.
    ASSERT_EQ(entries.size(), 5u);  // RR, NM, PX, SL, TF
    EXPECT_EQ(entries[0][4], kRrNM | kRrPX | kRrSL | kRrTF);
    EXPECT_EQ(entries[1], BuildRockRidgeNMEntry("new"));
    EXPECT_EQ(entries[2], px);
    EXPECT_EQ(entries[4], tf);

    // A continuation that points at itself is followed once.
    ce = BuildSuspCEEntry(50, 0, 28);
    SectorReader loop = [&](uint32_t, std::vector<uint8_t>& out) {
        ++reads;
        out.assign(2048, 0);
        std::copy(ce.begin(), ce.end(), out.begin());
        return 0;
    };
    reads = 0;
    std::vector<uint8_t> r2(record.begin(), record.begin() + 34);
    r2.insert(r2.end(), ce.begin(), ce.end());
    // The length byte has to match the shortened record: 34 + 28 = 62.
    r2[0] = static_cast<uint8_t>(r2.size());
    s.keptRecord = r2.data();
    s.keptLength = r2.size();
    ASSERT_EQ(CollectRockRidgeEntries(s, loop, entries), 0);
    EXPECT_EQ(reads, 1);
    SectorReader failing = [](uint32_t, std::vector<uint8_t>&) -> int { return kErrReadImageFile; };
    EXPECT_EQ(CollectRockRidgeEntries(s, failing, entries), kErrReadImageFile);
}

// Checks descriptor fields at their fixed offsets, then fills in the layout in a second step, as
// sizes and positions are passed separately from the label and the times.
TEST(DescriptorWrite, PrimaryJolietAndTerminator) {
    char label[32] = {};
    std::strcpy(label, "ABCDEFGHIJKLMNOPQRST");
    IsoDateTime when{2006, 3, 4, 5, 6, 7};
    std::vector<uint8_t> pvd(2048), svd(2048), term(2048);
    BuildPrimaryDescriptor(pvd.data(), label, nullptr, when);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(pvd.begin() + 1, pvd.begin() + 6), "CD001");
    EXPECT_EQ(0, std::memcmp(pvd.data() + 40, label, 32));
    // Sixteen digits from year to hundredths, followed at 829 by a binary time zone byte. The
    // expiry time at 847 is all '0' digits, which means not set.
    EXPECT_EQ(std::string(pvd.begin() + 813, pvd.begin() + 829), "2006030405060700");
    EXPECT_EQ(pvd[829], 0);
    EXPECT_EQ(std::string(pvd.begin() + 847, pvd.begin() + 863), std::string(16, '0'));
    EXPECT_EQ(pvd[881], 1);

    BuildJolietDescriptor(svd.data(), label, nullptr, when);
    EXPECT_EQ(svd[0], 2);
    EXPECT_EQ(std::string(svd.begin() + 88, svd.begin() + 91), "%/E");
    // The label field is 32 bytes in both descriptors, but UTF-16 halves what it holds: 16 of the
    // 20 letters remain.
    EXPECT_EQ(platform::Utf16BeBytesToUtf8(svd.data() + 40, 32), "ABCDEFGHIJKLMNOP");

    std::vector<uint8_t> texts(kDescriptorTextsSize, 0);
    std::memcpy(texts.data() + 198, "PUBLISHER", 9);
    BuildPrimaryDescriptor(pvd.data(), label, texts.data(), when);
    // Reading up to the first zero byte also shows that the text is followed by the zeros of
    // `texts`, not by spaces.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pvd.data()) + 318), "PUBLISHER");

    uint8_t root[34] = {34};
    // 1000 is 0x03E8, so the big-endian copy at 84 to 87 ends in 0xE8. The L table's position is
    // stored little-endian at 140, the M table's big-endian at 148 to 151.
    FillDescriptorLayout(pvd.data(), {1000, 2048, 10, 20, 22, root});
    EXPECT_EQ(Le32(pvd.data() + 80), 1000u);
    EXPECT_EQ(pvd.data()[87], 0xE8);  // big-endian half of 1000
    EXPECT_EQ(Le32(pvd.data() + 140), 20u);
    EXPECT_EQ(pvd.data()[151], 22);
    EXPECT_EQ(pvd[156], 34);

    BuildTerminatorDescriptor(term.data());
    EXPECT_EQ(term[0], 255);
    EXPECT_EQ(std::string(term.begin() + 1, term.begin() + 6), "CD001");
}

TEST(PathTableWrite, NumbersOrderAndLimits) {
    // The parent is a zero-based index into the level above, not a path table number: B1 has
    // parent 1, which is BB, and BB is entry 3 of the table. The unique_ptrs own the entries, so
    // they must outlive the raw pointers in the levels.
    auto rec = [](const char* id, uint32_t loc, uint32_t parent) {
        return std::make_unique<_RAW_PATH_ISO>(_RAW_PATH_ISO{id, loc, parent});
    };
    // Built as a std::string of length one because the root's identifier is a single zero byte,
    // which a C string would turn into an empty one.
    auto root = std::make_unique<_RAW_PATH_ISO>(_RAW_PATH_ISO{std::string(1, '\0'), 20, 1});
    auto a = rec("A", 21, 0), b = rec("BB", 22, 0), a1 = rec("A1", 23, 0), a2 = rec("A2", 24, 0),
         b1 = rec("B1", 25, 1);
    std::vector<std::vector<_RAW_PATH_ISO*>> levels = {{root.get()}, {a.get(), b.get()},
                                                       {a1.get(), a2.get(), b1.get()}};
    std::vector<uint8_t> l, m;
    uint32_t lSize = 0, mSize = 0;
    ASSERT_EQ(BuildPathTable(levels, l, lSize, false), 0);
    ASSERT_EQ(BuildPathTable(levels, m, mSize, true), 0);
    // An entry is 8 bytes, the identifier and a pad byte if that is odd, which is 10 for each of
    // the six. The size reported is this exact sum, while the buffer is filled up to a whole
    // sector.
    EXPECT_EQ(lSize, 10u + 10 + 10 + 10 + 10 + 10);
    EXPECT_EQ(mSize, lSize);
    EXPECT_EQ(l.size(), 2048u);
    // Parent numbers: root 1, A 1, B 1, A1 2, A2 2, B1 3.
    const uint16_t parents[] = {1, 1, 1, 2, 2, 3};
    size_t at = 0;
    for (uint16_t p : parents) {
        EXPECT_EQ(l[at + 6] | l[at + 7] << 8, p);
        EXPECT_EQ(m[at + 6] << 8 | m[at + 7], p);
        EXPECT_EQ(Le32(l.data() + at + 2), m[at + 2] << 24 | m[at + 3] << 16 | m[at + 4] << 8 | m[at + 5]);
        at += 8 + l[at] + (l[at] & 1);
    }
    // "A" is odd: one pad byte; "BB" is even: none.
    EXPECT_EQ(l[10], 1);
    EXPECT_EQ(l[20], 2);

    std::vector<std::unique_ptr<_RAW_PATH_ISO>> many;
    std::vector<std::vector<_RAW_PATH_ISO*>> big = {{root.get()}, {}};
    // With the root this makes 65,536 directories, one more than a 16-bit parent number can count;
    // dropping one gives the largest table that is accepted.
    for (int i = 0; i < 65535; ++i) {
        many.push_back(rec("DIRECTORYNAME", 30, 0));
        big[1].push_back(many.back().get());
    }
    ASSERT_EQ(BuildPathTable(big, l, lSize, false), 16);  // 65,536 directories
    big[1].pop_back();
    ASSERT_EQ(BuildPathTable(big, l, lSize, false), 0);
    EXPECT_EQ(l.size() % 2048, 0u);
    EXPECT_GT(l.size(), 2048u);
    // The entries take 10 + 65,534 * 22 = 1,441,758 bytes and 704 sectors hold 1,441,792, so this
    // index is inside the buffer and lands on zero padding.
    EXPECT_EQ(l[lSize], 0);
}
