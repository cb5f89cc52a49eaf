// El Torito records over byte spans: reading catalogs that xorriso and
// genisoimage wrote, hand-made catalogs that are broken in known ways, and the
// records this engine builds.
#include "volumefs/el_torito.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"
#include "volumefs/byte_fields.h"

namespace fs = std::filesystem;
using namespace volumefs;
using bootfixtures::ReadBytes;

namespace {

// The 64-bit type widens products such as catalogSector * kSector, so a 32-bit sector number can't
// overflow when turned into a byte offset.
constexpr uint64_t kSector = 2048;

// The boot record and catalog of an image file, as the opener reads them.
int ReadCatalogOf(const fs::path& iso, BootCatalog& catalog, uint32_t& catalogSector) {
    const auto record = ReadBytes(iso, kBootRecordSectorNumber * kSector, kSector);
    // The catalog's place is known only once the boot record has parsed, so a failure returns here
    // before catalogSector is used for a read.
    if (int rc = ParseBootRecord(record, catalogSector)) return rc;
    return ParseBootCatalog(ReadBytes(iso, catalogSector * kSector, kSector), catalog);
}

// The words are the ones the tool's report is compared with; a media type outside the list gives
// "?", so it shows up as a mismatch of names.
std::string EmulationName(uint8_t mediaType) {
    switch (mediaType) {
        case kBootNoEmulation: return "none";
        case kBootFloppy12: return "fd1.2";
        case kBootFloppy144: return "fd1.4";
        case kBootFloppy288: return "fd2.8";
        case kBootHardDisk: return "hd";
        default: return "?";
    }
}

struct MadeImage {
    const char* name;
    const char* tool;
    const char* args;
};

// ReadsImagesMadeByRealTools looks for "isolinux.bin" in args to decide whether a boot information
// table must be present, so a new case that names that loader also needs -boot-info-table.
const MadeImage kMadeImages[] = {
    {"xorriso_isolinux", "xorriso",
     "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table"},
    {"genisoimage_isolinux", "genisoimage",
     "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table"},
    {"genisoimage_floppy", "genisoimage", "-b floppy.img -c boot.cat"},
    {"xorriso_floppy", "xorriso", "-b floppy.img -c boot.cat"},
    {"xorriso_efi", "xorriso",
     "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "
     "-eltorito-alt-boot -e efi.img -no-emul-boot"},
    {"genisoimage_efi", "genisoimage",
     "-b isolinux/isolinux.bin -c boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table "
     "-eltorito-alt-boot -e efi.img -no-emul-boot"},
    {"xorriso_hard_disk", "xorriso", "-b hd.img -c boot.cat -hard-disk-boot"},
};

}  // namespace

// Every entry xorriso reports is read with the same media type, load segment,
// sector count and load sector; isoinfo agrees on the initial entry.
TEST(ElToritoCatalog, ReadsImagesMadeByRealTools) {
    testsupport::ScratchDir scratch;
    ASSERT_TRUE(bootfixtures::MakeBootTree(scratch / "root"));
    REQUIRE_TOOL("isoinfo");
    for (const MadeImage& made : kMadeImages) {
        SCOPED_TRACE(made.name);
        const fs::path iso = scratch / (std::string(made.name) + ".iso");
        ASSERT_TRUE(bootfixtures::MakeIso(made.tool, made.args, scratch / "root", iso));
        BootCatalog catalog;
        uint32_t catalogSector = 0;
        ASSERT_EQ(ReadCatalogOf(iso, catalog, catalogSector), 0);

        const auto report = bootfixtures::ReportElTorito(iso);
        EXPECT_EQ(catalogSector, report.catalogSector);
        // The initial entry goes first and the sections follow in catalog order, because the loop
        // below pairs entries and reported images by index.
        std::vector<BootCatalogEntry> entries{catalog.initial};
        entries.insert(entries.end(), catalog.sections.begin(), catalog.sections.end());
        // Fatal on a mismatch, since the loop would otherwise index past the end of report.images.
        ASSERT_EQ(entries.size(), report.images.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].indicator, kBootIndicatorBootable);
            EXPECT_EQ(EmulationName(entries[i].mediaType), report.images[i].emulation);
            EXPECT_EQ(entries[i].loadSegment, report.images[i].loadSegment);
            EXPECT_EQ(entries[i].sectorCount, report.images[i].loadSize);
            EXPECT_EQ(entries[i].loadSector, report.images[i].lba);
            // The field a writer moves holds the load sector.
            const auto catalogBytes = ReadBytes(iso, catalogSector * kSector, kSector);
            // loadSectorField counts from the start of the catalog, not of its entry, so it can be
            // added straight to the catalog's data pointer.
            EXPECT_EQ(ReadLe32(catalogBytes.data() + entries[i].loadSectorField), entries[i].loadSector);
            // A hard disk image has no fixed size: it is worked out from the partition table in
            // the image's first 512 bytes, and must come to the reported number of 512-byte
            // sectors.
            if (entries[i].mediaType == kBootHardDisk) {
                const auto mbr = ReadBytes(iso, entries[i].loadSector * kSector, 512);
                EXPECT_EQ(HardDiskImageBytes(mbr), uint64_t(report.images[i].hdSectors) * 512);
            }
        }
        // 99 is no media type, so a value left unset could not pass for no emulation.
        uint32_t loadSector = 0, sectorCount = 0, mediaType = 99;
        ASSERT_TRUE(bootfixtures::IsoinfoDefaultEntry(iso, loadSector, sectorCount, mediaType));
        EXPECT_EQ(catalog.initial.loadSector, loadSector);
        EXPECT_EQ(catalog.initial.sectorCount, sectorCount);
        EXPECT_EQ(catalog.initial.mediaType, mediaType);

        // isolinux.bin carries a boot information table for its place; a
        // floppy does not.
        const auto first = ReadBytes(iso, catalog.initial.loadSector * kSector, kSector);
        const bool isolinux = std::strstr(made.args, "isolinux.bin") != nullptr;
        const BootInfoTable table = ReadBootInfoTable(first);
        // Checked both ways: the two conditions must hold together for isolinux and must not for a
        // floppy, whose bytes at the table's place are ordinary disk content.
        EXPECT_EQ(table.pvdSector == 16 && table.loaderSector == catalog.initial.loadSector, isolinux);
        if (isolinux) {
            EXPECT_EQ(table.length, fs::file_size(bootfixtures::kIsolinuxBin));
        }
    }
}

// The table a boot information patch writes equals the one genisoimage wrote
// for the same loader at the same sector.
TEST(ElToritoCatalog, BootInfoTableMatchesGenisoimage) {
    testsupport::ScratchDir scratch;
    ASSERT_TRUE(bootfixtures::MakeBootTree(scratch / "root"));
    const fs::path iso = scratch / "g.iso";
    ASSERT_TRUE(bootfixtures::MakeIso(
        "genisoimage", "-b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table",
        scratch / "root", iso));
    BootCatalog catalog;
    uint32_t catalogSector = 0;
    ASSERT_EQ(ReadCatalogOf(iso, catalog, catalogSector), 0);

    auto loader = testsupport::ReadFileBytes(bootfixtures::kIsolinuxBin);
    // The second half of the test copies one full sector from the start of the loader, so a
    // shorter file has to stop here.
    ASSERT_GE(loader.size(), kSector);
    // Fed in uneven pieces, as a copy loop would.
    uint32_t checksum = 0;
    for (size_t offset = 0; offset < loader.size(); offset += 1000) {
        const size_t piece = std::min<size_t>(1000, loader.size() - offset);
        // The running sum is handed back in with each piece, and offset tells where the piece lies
        // in the loader. A file of 2500 bytes would go in as 1000, 1000 and 500 bytes, at offsets
        // 0, 1000 and 2000.
        checksum = AddBootInfoChecksum(checksum, std::span(loader).subspan(offset, piece), offset);
    }
    // The table is written into loader itself, so comparing the whole file afterwards also proves
    // that no byte outside the table was touched.
    ASSERT_TRUE(WriteBootInfoTable(loader, catalog.initial.loadSector, uint32_t(loader.size()), checksum));
    const auto written = ReadBytes(iso, catalog.initial.loadSector * kSector, loader.size());
    EXPECT_EQ(loader, written);

    // Moving an already patched loader changes only its own sector field.
    std::vector<uint8_t> moved(written.begin(), written.begin() + kSector);
    ASSERT_TRUE(RelocateLoader(moved, 1234));
    EXPECT_EQ(ReadLe32(moved.data() + 12), 1234u);
    // Putting back the four bytes of the sector field must restore the sector exactly; any other
    // byte that RelocateLoader changed would fail the comparison below.
    moved[12] = written[12], moved[13] = written[13], moved[14] = written[14], moved[15] = written[15];
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), written.begin()));
}

namespace {

// A valid catalog to be edited: the validation entry at bytes 0-31, the initial entry at 32-63
// with load sector 100, and zeros from 64 on, which the parser takes as having no sections.
std::vector<uint8_t> CatalogWithInitial(uint8_t mediaType = kBootNoEmulation) {
    std::vector<uint8_t> catalog(kSector, 0);
    MakeValidationEntry(std::span(catalog).first(32));
    MakeInitialEntry(std::span(catalog).subspan(32, 32), mediaType, 100, 0, 4, 0);
    return catalog;
}

// Sets only the header byte and the count, low byte first: 0x0102 is stored as 02 01. The caller
// gives at as a multiple of 32, the size of a catalog record.
void PutHeader(std::vector<uint8_t>& catalog, size_t at, uint8_t header, uint16_t count) {
    catalog[at] = header;
    catalog[at + 2] = uint8_t(count);
    catalog[at + 3] = uint8_t(count >> 8);
}

void PutEntry(std::vector<uint8_t>& catalog, size_t at, uint8_t indicator, uint8_t media, uint32_t sector) {
    MakeInitialEntry(std::span(catalog).subspan(at, 32), media, sector, 0, 4, 0);
    // Stored after MakeInitialEntry has filled the record, so the caller's indicator stands even
    // when it is an invalid one such as 0x77.
    catalog[at] = indicator;
}

// The edit is a plain function pointer, so the lambdas in the table can't capture anything. The
// section count is checked for refused catalogs too, where it has to be 0.
struct CatalogCase {
    const char* name;
    void (*edit)(std::vector<uint8_t>&);
    int result;
    size_t sections;
};

// Each edit works on a fresh CatalogWithInitial. HandMadeCatalogs also picks the case with two
// sections by its index, 4, so a case inserted before it means changing that index.
const CatalogCase kCatalogCases[] = {
    {"only the initial entry", [](std::vector<uint8_t>&) {}, 0, 0},
    {"bad checksum and key bytes still load",
     [](std::vector<uint8_t>& c) { c[28] ^= 0xFF, c[30] = 0, c[31] = 0; }, 0, 0},
    {"no validation header", [](std::vector<uint8_t>& c) { c[0] = 2; }, kErrBootCatalogUnusable, 0},
    {"initial entry neither bootable nor not", [](std::vector<uint8_t>& c) { c[32] = 0x44; },
     kErrBootCatalogUnusable, 0},
    {"two sections with an extension chain",
     [](std::vector<uint8_t>& c) {
         // The walk goes from this header to the entry at 96, over the extensions at 128 and 160,
         // then to the header at 192 and its entries at 224 and 256. Extensions are not part of a
         // header's count, which is 1 here, so three sections result.
         PutHeader(c, 64, kBootSectionHeaderMore, 1);
         PutEntry(c, 96, kBootIndicatorBootable, kBootNoEmulation, 200);
         c[128] = kBootExtensionEntry, c[129] = kBootExtensionFollows;
         // The zero second byte says that no further extension follows; the next record is then
         // read as a section header again.
         c[160] = kBootExtensionEntry, c[161] = 0;
         PutHeader(c, 192, kBootSectionHeaderFinal, 2);
         // An entry marked not bootable is still kept in the list, with its indicator, and is one
         // of the three.
         PutEntry(c, 224, kBootIndicatorNotBootable, kBootFloppy288, 300);
         PutEntry(c, 256, kBootIndicatorBootable, kBootHardDisk, 400);
         PutHeader(c, 288, kBootSectionHeaderFinal, 1);  // after the final header: not read
         PutEntry(c, 320, kBootIndicatorBootable, kBootNoEmulation, 500);
     },
     0, 3},
    {"an entry that is no boot entry ends the walk quietly",
     [](std::vector<uint8_t>& c) {
         PutHeader(c, 64, kBootSectionHeaderFinal, 2);
         PutEntry(c, 96, kBootIndicatorBootable, kBootNoEmulation, 200);
         // The header promises two entries, but the bad one only stops the walk: the entry before
         // it is kept and the result is still 0.
         PutEntry(c, 128, 0x77, kBootNoEmulation, 300);
     },
     0, 1},
    {"an unknown media type ends the walk quietly",
     [](std::vector<uint8_t>& c) {
         PutHeader(c, 64, kBootSectionHeaderFinal, 2);
         // The entry with the unknown type is itself dropped, which leaves no sections.
         PutEntry(c, 96, kBootIndicatorBootable, 5, 200);
     },
     0, 0},
    {"an extension chain broken by another entry ends the walk quietly",
     [](std::vector<uint8_t>& c) {
         PutHeader(c, 64, kBootSectionHeaderFinal, 2);
         PutEntry(c, 96, kBootIndicatorBootable, kBootNoEmulation, 200);
         c[128] = kBootExtensionEntry, c[129] = kBootExtensionFollows;
         // A well-formed entry, but it stands where the record at 128 promised another extension,
         // so it is not taken although the header's count has room for it.
         PutEntry(c, 160, kBootIndicatorBootable, kBootNoEmulation, 300);
     },
     0, 1},
    {"a section count past the sector",
     [](std::vector<uint8_t>& c) {
         PutHeader(c, 64, kBootSectionHeaderFinal, 0xFFFF);
         // Valid entries fill the sector to its end, so only the count can be at fault: 65535
         // entries are claimed where (2048 - 96) / 32 = 61 fit. Running off the sector is an
         // error, unlike the quiet endings above.
         for (size_t at = 96; at < kSector; at += 32) PutEntry(c, at, kBootIndicatorBootable, 0, 7);
     },
     kErrBootCatalogUnusable, 0},
    {"sections that never end",
     [](std::vector<uint8_t>& c) {
         // 31 pairs of header and entry, the last at 1984 and 2016. Every header says that more
         // follow, so the walk reaches the end of the sector without a final one.
         for (size_t at = 64; at < kSector; at += 64) {
             PutHeader(c, at, kBootSectionHeaderMore, 1);
             PutEntry(c, at + 32, kBootIndicatorBootable, 0, 7);
         }
     },
     kErrBootCatalogUnusable, 0},
    {"an extension chain that never ends",
     [](std::vector<uint8_t>& c) {
         PutHeader(c, 64, kBootSectionHeaderFinal, 1);
         PutEntry(c, 96, kBootIndicatorBootable, kBootNoEmulation, 200);
         for (size_t at = 128; at < kSector; at += 32) c[at] = kBootExtensionEntry, c[at + 1] = 0x20;
     },
     kErrBootCatalogUnusable, 0},
    {"a final section that fills the sector exactly",
     [](std::vector<uint8_t>& c) {
         // The limit of what is accepted: 61 entries, the last at 2016 and ending at byte 2048.
         // One more would run past the sector.
         PutHeader(c, 64, kBootSectionHeaderFinal, (kSector - 96) / 32);
         for (size_t at = 96; at < kSector; at += 32) PutEntry(c, at, kBootIndicatorBootable, 0, 7);
     },
     0, (kSector - 96) / 32},
};

}  // namespace

TEST(ElToritoCatalog, HandMadeCatalogs) {
    for (const CatalogCase& test : kCatalogCases) {
        SCOPED_TRACE(test.name);
        auto bytes = CatalogWithInitial();
        test.edit(bytes);
        BootCatalog catalog;
        ASSERT_EQ(ParseBootCatalog(bytes, catalog), test.result);
        EXPECT_EQ(catalog.sections.size(), test.sections);
    }
    // The first case with sections: fields and load-sector offsets.
    auto bytes = CatalogWithInitial();
    kCatalogCases[4].edit(bytes);
    BootCatalog catalog;
    ASSERT_EQ(ParseBootCatalog(bytes, catalog), 0);
    ASSERT_EQ(catalog.sections.size(), 3u);
    EXPECT_EQ(catalog.sections[0].loadSector, 200u);
    // The load sector lies 8 bytes into an entry: 96 + 8 = 104 here, and 224 + 8 = 232 for the
    // second section.
    EXPECT_EQ(catalog.sections[0].loadSectorField, 104u);
    EXPECT_EQ(catalog.sections[1].indicator, kBootIndicatorNotBootable);
    EXPECT_EQ(catalog.sections[1].mediaType, kBootFloppy288);
    EXPECT_EQ(catalog.sections[1].loadSectorField, 232u);
    EXPECT_EQ(catalog.sections[2].mediaType, kBootHardDisk);

    BootCatalog untouched;
    // One byte short of a sector is refused, even though the last section read ends at byte 288.
    EXPECT_EQ(ParseBootCatalog(std::span(bytes).first(kSector - 1), untouched), kErrBootCatalogUnusable);
}

TEST(ElToritoRecords, BootRecordRoundTripAndRefusals) {
    // The non-zero fill shows that the builder clears what it doesn't set; over a zeroed buffer,
    // the check of the bytes from 75 on would prove nothing.
    std::vector<uint8_t> record(kSector, 0xCC);
    BuildBootRecord(record, 0x12345678);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(std::memcmp(record.data() + 1, "CD001\x01", 6), 0);
    // The name has 23 characters, so comparing 24 bytes takes in the zero after it.
    EXPECT_EQ(std::memcmp(record.data() + 7, "EL TORITO SPECIFICATION", 24), 0);
    EXPECT_TRUE(std::all_of(record.begin() + 75, record.end(), [](uint8_t b) { return b == 0; }));
    uint32_t catalogSector = 0;
    ASSERT_EQ(ParseBootRecord(record, catalogSector), 0);
    EXPECT_EQ(catalogSector, 0x12345678u);

    auto lower = record;
    // Only the 23 letters are replaced and the zero after them stays, so letter case is the one
    // difference.
    std::memcpy(lower.data() + 7, "el torito specification", 23);
    EXPECT_EQ(ParseBootRecord(lower, catalogSector), 0);

    auto other = record;
    // The 24th byte becomes an S instead of zero: a longer name that merely begins with the right
    // one is not accepted.
    std::memcpy(other.data() + 7, "EL TORITO SPECIFICATIONS", 24);
    EXPECT_EQ(ParseBootRecord(other, catalogSector), kErrBootCatalogUnusable);
    EXPECT_EQ(ParseBootRecord(std::span(record).first(100), catalogSector), kErrBootCatalogUnusable);
}

TEST(ElToritoRecords, ValidationEntrySumsToZero) {
    std::vector<uint8_t> entry(32, 0);
    MakeValidationEntry(entry);
    EXPECT_EQ(entry[0], 1);
    EXPECT_EQ(entry[1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entry.data() + 4), 20), "Quarnell Boot Record");
    // The text fills bytes 4-23 of a 24-byte field; the last four have to be zero.
    EXPECT_TRUE(std::all_of(entry.begin() + 24, entry.begin() + 28, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(entry[30], 0x55);
    EXPECT_EQ(entry[31], 0xAA);
    uint16_t sum = 0;
    // The sixteen little-endian words, the checksum among them, must add up to 0 modulo 65536; the
    // cast drops the carry after each addition.
    for (size_t i = 0; i < 32; i += 2) sum = uint16_t(sum + ReadLe16(entry.data() + i));
    EXPECT_EQ(sum, 0);
}

TEST(ElToritoRecords, ImageSizesByMediaType) {
    EXPECT_EQ(FloppyImageBytes(kBootFloppy12), 1228800u);
    EXPECT_EQ(FloppyImageBytes(kBootFloppy144), 1474560u);
    EXPECT_EQ(FloppyImageBytes(kBootFloppy288), 2949120u);
    // Without emulation the media type fixes no size; it comes from the entry's sector count
    // through NoEmulationBytes.
    EXPECT_EQ(FloppyImageBytes(kBootNoEmulation), 0u);
    // The count is in units of 512 bytes, with 2048 bytes as the least: 0 and 4 both give 2048,
    // while 5 gives 2560 and is not rounded up to a whole CD sector.
    EXPECT_EQ(NoEmulationBytes(0), 2048u);
    EXPECT_EQ(NoEmulationBytes(4), 2048u);
    EXPECT_EQ(NoEmulationBytes(5), 2560u);
    EXPECT_EQ(NoEmulationBytes(0xFFFF), 0xFFFFu * 512);

    std::vector<uint8_t> mbr(512, 0);
    EXPECT_EQ(HardDiskImageBytes(mbr), 0u);  // no signature
    mbr[510] = 0x55, mbr[511] = 0xAA;
    EXPECT_EQ(HardDiskImageBytes(mbr), 0u);  // no partition
    // The first partition starts at sector 1 and has 9 sectors, so it ends at 10, well before the
    // second one.
    mbr[446 + 4] = 0x83, mbr[446 + 8] = 1, mbr[446 + 12] = 9;
    // The second partition starts at 0xFF0000FF and has 0xFF000000 sectors. The disk's size is the
    // furthest end, 0x1FE0000FF, times 512; in 32 bits the sum would wrap to 0xFE0000FF.
    mbr[462 + 4] = 0x0C, mbr[462 + 8] = 0xFF, mbr[462 + 11] = 0xFF, mbr[462 + 15] = 0xFF;
    EXPECT_EQ(HardDiskImageBytes(mbr), (uint64_t(0xFF0000FF) + 0xFF000000) * 512);
    EXPECT_EQ(HardDiskImageBytes(std::span(mbr).first(511)), 0u);
}

TEST(ElToritoRecords, LoaderKinds) {
    std::vector<uint8_t> longLoader(kSector, 0);
    const uint8_t head[] = {0xEA, 0x5E, 0x7D, 0x00, 0x00};
    const uint8_t mark[] = {0x8B, 0xEC, 0x0F, 0xB4};
    std::memcpy(longLoader.data(), head, sizeof(head));
    std::memcpy(longLoader.data() + 350, mark, sizeof(mark));
    EXPECT_EQ(DetectLoaderKind(longLoader), LoaderKind::LongLoader);
    ASSERT_TRUE(RelocateLoader(longLoader, 0x01020304));
    EXPECT_EQ(ReadLe32(longLoader.data() + 12), 0x01020304u);
    // One changed byte in the head is enough to make the loader plain, although the mark at 350 is
    // still there.
    longLoader[4] = 1;
    EXPECT_EQ(DetectLoaderKind(longLoader), LoaderKind::Plain);
    EXPECT_EQ(DetectLoaderKind(std::span(longLoader).first(512)), LoaderKind::Plain);
    // The sector field takes bytes 12-15, so 15 bytes can't hold it and the call reports failure.
    EXPECT_FALSE(RelocateLoader(std::span(longLoader).first(15), 9));
}

// A boot information table is told by what it holds, whatever code comes
// before it: the primary descriptor at 16, the loader's length and checksum.
TEST(ElToritoRecords, BootInfoTableByContent) {
    std::vector<uint8_t> sector(kSector, 0);
    EXPECT_TRUE(BootInfoTableEmpty(sector));
    const uint8_t callJump[] = {0xE8, 0, 0, 0xEB, 0x3B};  // jumps past the table to 64
    std::memcpy(sector.data(), callJump, sizeof(callJump));
    // The code takes bytes 0-4 and the table begins at 8, so code in front of it doesn't make the
    // table count as filled.
    EXPECT_TRUE(BootInfoTableEmpty(sector));
    // The table's area ends at byte 64; a span too short to show all of it is not called empty.
    EXPECT_FALSE(BootInfoTableEmpty(std::span(sector).first(63)));
    ASSERT_TRUE(WriteBootInfoTable(sector, 1394, 29541, 0xB5F6D173));
    EXPECT_FALSE(BootInfoTableEmpty(sector));
    const BootInfoTable table = ReadBootInfoTable(sector);
    EXPECT_EQ(table.pvdSector, 16u);
    EXPECT_EQ(table.loaderSector, 1394u);
    EXPECT_TRUE(TableDescribesLoader(table, 29541, 0xB5F6D173));
    EXPECT_FALSE(TableDescribesLoader(table, 29540, 0xB5F6D173));
    EXPECT_FALSE(TableDescribesLoader(table, 29541, 0xB5F6D174));
    // As in the two checks above, a single value is off by one, here the descriptor's sector, and
    // that alone must make the table fail.
    EXPECT_FALSE(TableDescribesLoader(BootInfoTable{17, 1394, 29541, 0xB5F6D173}, 29541, 0xB5F6D173));
    // Length and checksum match the arguments and the descriptor is at 16, yet a table of zeros
    // must not pass as describing a loader.
    EXPECT_FALSE(TableDescribesLoader(BootInfoTable{16, 0, 0, 0}, 0, 0));
    // The four fields end at byte 24, so 23 bytes are one too few, and the result's descriptor
    // sector of 0 can't be mistaken for 16.
    EXPECT_EQ(ReadBootInfoTable(std::span(sector).first(23)).pvdSector, 0u);
}
