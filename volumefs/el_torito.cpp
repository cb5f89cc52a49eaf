/*
 * Turns the raw bytes of a bootable disc's boot structures into plain values and back, holding no
 * state between calls. On the reading side, ParseBootRecord yields the catalog's sector number,
 * ParseBootCatalog walks that sector into entries, and KeepCatalogEntries uses their recorded
 * offsets to build a reduced catalog. Other functions work out an image's size from its media
 * type, count or first sector. The loader functions recognise, check, fill or relocate the fields
 * in a loader's first sector. The builders at the end write into spans the caller owns, and a span
 * that is too short is left untouched.
 */
#include "volumefs/el_torito.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "volumefs/byte_fields.h"

namespace volumefs {

namespace {

constexpr size_t kSystemIdOffset = 7;
constexpr size_t kIdStringOffset = 4;
constexpr size_t kChecksumOffset = 28;
constexpr uint8_t kValidationHeaderId = 1;

// Partition table of a master boot record.
constexpr size_t kMbrSignatureOffset = 510;
constexpr size_t kMbrPartitionsOffset = 446;
constexpr size_t kMbrPartitionSize = 16;
constexpr size_t kMbrPartitionCount = 4;

// BIOS parameter block of a FAT boot sector.
constexpr size_t kFatSectorBytesField = 11;
constexpr size_t kFatClusterSectorsField = 13;
constexpr size_t kFatReservedSectorsField = 14;
constexpr size_t kFatCountField = 16;
constexpr size_t kFatSmallSectorsField = 19;
constexpr size_t kFatMediaField = 21;
constexpr size_t kFatLargeSectorsField = 32;

// Both signatures are stored as ReadLe32 returns them, so their bytes lie on disc in the reverse
// order of the hex digits.
constexpr uint32_t kLongLoaderSignature = 0x007D5EEA;
constexpr size_t kLongLoaderMarkOffset = 350;
constexpr uint32_t kLongLoaderMark = 0xB40FEC8B;
constexpr size_t kLoaderSectorField = 12;
constexpr size_t kLoaderLengthField = 16;
constexpr size_t kLoaderChecksumField = 20;

void WriteLe16(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

void WriteLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

// Does no bounds check: the caller must know the entry fits. The platform, header offset and
// record end stay 0 because they depend on where the entry was found, so callers fill them in. An
// entry at offset 96 gets loadSectorField 104.
BootCatalogEntry ReadEntry(std::span<const uint8_t> catalog, size_t offset) {
    const uint8_t* p = catalog.data() + offset;
    BootCatalogEntry entry;
    entry.indicator = p[0];
    entry.mediaType = p[1] & 0x0F;
    entry.loadSegment = ReadLe16(p + 2);
    entry.systemType = p[4];
    entry.sectorCount = ReadLe16(p + 6);
    entry.loadSector = ReadLe32(p + 8);
    entry.loadSectorField = uint32_t(offset + kBootEntryLoadSectorField);
    return entry;
}

bool IsBootEntryIndicator(uint8_t indicator) {
    return indicator == kBootIndicatorBootable || indicator == kBootIndicatorNotBootable;
}

bool IsKnownMediaType(uint8_t mediaType) { return mediaType <= kBootHardDisk; }

// Next means the section's count was used up, Stop ends the whole walk but keeps the entries read
// so far, and Broken makes ParseBootCatalog refuse the catalog.
enum class SectionWalk { Next, Stop, Broken };

// Reads the entries of one section (and the extension entries after each)
// starting at `p`, which is moved past them.
SectionWalk ReadSectionEntries(std::span<const uint8_t> catalog, size_t header, size_t& p, uint32_t count,
                               std::vector<BootCatalogEntry>& out) {
    const size_t size = catalog.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (p + kBootEntrySize > size) return SectionWalk::Broken;
        BootCatalogEntry entry = ReadEntry(catalog, p);
        // A zero-filled slot passes this test, since 0x00 is the "not bootable" indicator and 0 is
        // a known media type. It therefore counts as an entry rather than ending the walk.
        if (!IsBootEntryIndicator(entry.indicator) || !IsKnownMediaType(entry.mediaType)) {
            return SectionWalk::Stop;
        }
        entry.platformId = catalog[header + 1];
        entry.headerOffset = uint32_t(header);
        out.push_back(entry);
        p += kBootEntrySize;
        // The record ends here for now; each extension entry consumed below pushes the end on by
        // 32 bytes, so a later copy takes the extensions along.
        out.back().recordEnd = uint32_t(p);
        if (p + kBootEntrySize > size || catalog[p] != kBootExtensionEntry) continue;
        for (;;) {
            if (p + kBootEntrySize > size) return SectionWalk::Broken;
            // The previous extension promised another one, but something else is here. The entry
            // already stored stays valid with the record end reached so far.
            if (catalog[p] != kBootExtensionEntry) return SectionWalk::Stop;
            const bool more = (catalog[p + 1] & kBootExtensionFollows) != 0;
            p += kBootEntrySize;
            out.back().recordEnd = uint32_t(p);
            if (!more) break;
        }
    }
    return SectionWalk::Next;
}

}  // namespace

int ParseBootRecord(std::span<const uint8_t> sector, uint32_t& catalogSector) {
    if (sector.size() < kBootSectorSize) return kErrBootCatalogUnusable;
    if (sector[0] != 0 || std::memcmp(sector.data() + 1, "CD001", 5) != 0) return kErrBootCatalogUnusable;
    // Compared as a text: the name, then its terminating zero.
    const size_t idLength = sizeof(kElToritoSystemId) - 1;
    for (size_t i = 0; i < idLength; ++i) {
        // The bytes are unsigned, which keeps toupper within its defined range, and only the
        // disc's side needs folding because the constant is all capitals.
        if (std::toupper(sector[kSystemIdOffset + i]) != kElToritoSystemId[i]) return kErrBootCatalogUnusable;
    }
    if (sector[kSystemIdOffset + idLength] != 0) return kErrBootCatalogUnusable;
    catalogSector = ReadLe32(sector.data() + kBootRecordCatalogField);
    return kErrSuccess;
}

int ParseBootCatalog(std::span<const uint8_t> catalog, BootCatalog& out) {
    // Cleared first and assigned only at the end, so a refused catalog leaves an empty result,
    // never a half-read one.
    out = BootCatalog{};
    if (catalog.size() < kBootSectorSize) return kErrBootCatalogUnusable;
    // A longer span is cut to one sector, which keeps every recorded offset inside the range
    // KeepCatalogEntries copies from.
    catalog = catalog.first(kBootSectorSize);
    if (catalog[0] != kValidationHeaderId) return kErrBootCatalogUnusable;
    BootCatalog result;
    result.platformId = catalog[1];
    result.initial = ReadEntry(catalog, kBootInitialEntryOffset);
    result.initial.platformId = result.platformId;
    // Only the indicator is tested here; unlike a section entry, the initial entry may carry an
    // unknown media type.
    if (!IsBootEntryIndicator(result.initial.indicator)) return kErrBootCatalogUnusable;

    size_t p = kBootFirstSectionOffset;
    while (p + kBootEntrySize <= catalog.size()) {
        const uint8_t header = catalog[p];
        if (header != kBootSectionHeaderMore && header != kBootSectionHeaderFinal) break;
        const uint32_t count = ReadLe16(catalog.data() + p + 2);
        const size_t headerAt = p;
        p += kBootEntrySize;
        const SectionWalk walk = ReadSectionEntries(catalog, headerAt, p, count, result.sections);
        if (walk == SectionWalk::Broken) return kErrBootCatalogUnusable;
        // Stop wins over a "more headers" mark: after an unrecognised entry, the position of the
        // next header is not known.
        if (walk == SectionWalk::Stop || header == kBootSectionHeaderFinal) break;
        // "More headers follow", so the next one must fit.
        if (p + kBootEntrySize > catalog.size()) return kErrBootCatalogUnusable;
    }
    out = std::move(result);
    return kErrSuccess;
}

// Works on copies of whole records, so fields that BootCatalogEntry does not hold survive. Since
// dropping entries only closes gaps, the write position never passes the source position, provided
// `parsed` was read from this same catalog.
std::vector<uint8_t> KeepCatalogEntries(std::span<const uint8_t> catalog, const BootCatalog& parsed,
                                        std::span<const uint32_t> kept) {
    std::vector<uint8_t> out(kBootSectorSize, 0);
    if (catalog.size() < kBootSectorSize) return out;
    std::memcpy(out.data(), catalog.data(), kBootFirstSectionOffset);
    size_t at = kBootFirstSectionOffset;
    // 0 can stand for "no header written", because the first section starts at 64.
    size_t lastHeader = 0;
    const auto& entries = parsed.sections;
    // No increment here: the inner loop advances `i`, and it takes at least one entry because the
    // first one defines the header being matched.
    for (size_t i = 0; i < entries.size();) {
        // One section: the entries that share its header.
        const uint32_t header = entries[i].headerOffset;
        const size_t headerAt = at;
        uint16_t count = 0;
        // The header's slot is reserved now and filled later, once the number of kept entries is
        // known.
        at += kBootEntrySize;
        for (; i < entries.size() && entries[i].headerOffset == header; ++i) {
            const BootCatalogEntry& entry = entries[i];
            if (std::find(kept.begin(), kept.end(), entry.loadSectorField) == kept.end()) continue;
            const size_t start = entry.loadSectorField - kBootEntryLoadSectorField;
            // An entry at 96 with one extension has its field at 104 and its record end at 160,
            // giving start 96 and 64 bytes. If the end lay before the start this would wrap, but
            // the next test discards that case.
            const size_t bytes = entry.recordEnd - start;
            if (entry.recordEnd > kBootSectorSize || start >= entry.recordEnd || at + bytes > kBootSectorSize) continue;
            std::memcpy(out.data() + at, catalog.data() + start, bytes);
            at += bytes;
            ++count;
        }
        if (count == 0 || header + kBootEntrySize > kBootSectorSize) {
            // Gives the reserved slot back, so the next section's header takes its place and no
            // gap breaks the chain of sections.
            std::fill(out.begin() + long(headerAt), out.begin() + long(at), 0);
            at = headerAt;
            continue;
        }
        std::memcpy(out.data() + headerAt, catalog.data() + header, kBootEntrySize);
        // Every header is marked as followed by another until the loop ends, since a later section
        // may still turn out empty.
        out[headerAt] = kBootSectionHeaderMore;
        WriteLe16(out.data() + headerAt + 2, count);
        lastHeader = headerAt;
    }
    if (lastHeader != 0) out[lastHeader] = kBootSectionHeaderFinal;
    return out;
}

std::string BootPlatformName(uint8_t platformId) {
    switch (platformId) {
        case 0x00: return "BIOS";
        case 0x01: return "PowerPC";
        case 0x02: return "Mac";
        case 0xEF: return "UEFI";
        default: {
            static const char hex[] = "0123456789ABCDEF";
            return std::string("platform 0x") + hex[platformId >> 4] + hex[platformId & 0x0F];
        }
    }
}

uint32_t FloppyImageBytes(uint8_t mediaType) {
    switch (mediaType) {
        case kBootFloppy12: return kFloppy12Bytes;
        case kBootFloppy144: return kFloppy144Bytes;
        case kBootFloppy288: return kFloppy288Bytes;
        default: return 0;
    }
}

// A count of 1 gives 512 bytes and is raised to kBootSectorSize. The largest count, 65535, gives
// 33553920, so 32 bits are enough.
uint32_t NoEmulationBytes(uint16_t sectorCount) {
    const uint32_t bytes = uint32_t(sectorCount) * kEmulatedSectorBytes;
    return std::max<uint32_t>(bytes, kBootSectorSize);
}

uint64_t HardDiskImageBytes(std::span<const uint8_t> firstSector) {
    if (firstSector.size() < kMbrSignatureOffset + 2) return 0;
    if (firstSector[kMbrSignatureOffset] != 0x55 || firstSector[kMbrSignatureOffset + 1] != 0xAA) return 0;
    uint64_t end = 0;
    for (size_t i = 0; i < kMbrPartitionCount; ++i) {
        const uint8_t* part = firstSector.data() + kMbrPartitionsOffset + i * kMbrPartitionSize;
        const uint32_t start = ReadLe32(part + 8);
        const uint32_t length = ReadLe32(part + 12);
        if (part[4] == 0 || length == 0) continue;
        // Takes the furthest end, not a sum of lengths, so table order and gaps do not matter.
        // Start 63 with length 20097 ends at 20160 x 512 = 10321920 bytes. The sum is widened
        // first because two 32-bit values can overflow.
        end = std::max(end, (uint64_t(start) + length) * kEmulatedSectorBytes);
    }
    return end;
}

uint64_t FatVolumeBytes(std::span<const uint8_t> firstSector) {
    if (firstSector.size() < kMbrSignatureOffset + 2) return 0;
    const uint8_t* p = firstSector.data();
    if (p[kMbrSignatureOffset] != 0x55 || p[kMbrSignatureOffset + 1] != 0xAA) return 0;
    const bool jump = (p[0] == 0xEB && p[2] == 0x90) || p[0] == 0xE9;
    const uint16_t sectorBytes = ReadLe16(p + kFatSectorBytesField);
    const uint8_t clusterSectors = p[kFatClusterSectorsField];
    const uint16_t reserved = ReadLe16(p + kFatReservedSectorsField);
    const uint8_t fats = p[kFatCountField];
    // The second half accepts powers of two only: 8 & 7 is 0, while 6 & 5 is 4.
    const bool sizes = (sectorBytes == 512 || sectorBytes == 1024 || sectorBytes == 2048 || sectorBytes == 4096) &&
                       clusterSectors != 0 && (clusterSectors & (clusterSectors - 1)) == 0;
    if (!jump || !sizes || reserved == 0 || fats == 0 || p[kFatMediaField] < 0xF0) return 0;
    const uint16_t small = ReadLe16(p + kFatSmallSectorsField);
    // The 16-bit count is used unless it is 0, which sends larger volumes to the 32-bit field. A
    // count of 2880 with 512-byte sectors gives 1474560 bytes.
    const uint32_t sectors = small != 0 ? small : ReadLe32(p + kFatLargeSectorsField);
    if (sectors <= reserved) return 0;
    return uint64_t(sectors) * sectorBytes;
}

LoaderKind DetectLoaderKind(std::span<const uint8_t> firstSector) {
    if (firstSector.size() < kBootSectorSize) return LoaderKind::Plain;
    const uint8_t* p = firstSector.data();
    if (ReadLe32(p) == kLongLoaderSignature && p[4] == 0 &&
        ReadLe32(p + kLongLoaderMarkOffset) == kLongLoaderMark) {
        return LoaderKind::LongLoader;
    }
    return LoaderKind::Plain;
}

BootInfoTable ReadBootInfoTable(std::span<const uint8_t> firstSector) {
    BootInfoTable table;
    // The zero table returned for a short span can't pass TableDescribesLoader, which wants the
    // primary descriptor's sector number.
    if (firstSector.size() < kLoaderChecksumField + 4) return table;
    const uint8_t* p = firstSector.data();
    table.pvdSector = ReadLe32(p + kBootInfoTableOffset);
    table.loaderSector = ReadLe32(p + kLoaderSectorField);
    table.length = ReadLe32(p + kLoaderLengthField);
    table.checksum = ReadLe32(p + kLoaderChecksumField);
    return table;
}

bool TableDescribesLoader(const BootInfoTable& table, uint32_t length, uint32_t checksum) {
    return table.pvdSector == kBootInfoPvdSector && length != 0 && table.length == length &&
           table.checksum == checksum;
}

bool BootInfoTableEmpty(std::span<const uint8_t> firstSector) {
    if (firstSector.size() < kBootInfoTableOffset + kBootInfoTableSize) return false;
    const auto place = firstSector.subspan(kBootInfoTableOffset, kBootInfoTableSize);
    return std::all_of(place.begin(), place.end(), [](uint8_t b) { return b == 0; });
}

// The sum wraps modulo 2^32, and the caller passes each result into the next call. The table lies
// wholly within the skipped bytes, so filling or relocating it does not change the sum.
uint32_t AddBootInfoChecksum(uint32_t sum, std::span<const uint8_t> piece, uint64_t pieceOffset) {
    size_t i = 0;
    if (pieceOffset < kBootInfoChecksumStart) {
        const uint64_t skip = kBootInfoChecksumStart - pieceOffset;
        if (skip >= piece.size()) return sum;
        i = size_t(skip);
    }
    for (; i + 4 <= piece.size(); i += 4) sum += ReadLe32(piece.data() + i);
    if (i < piece.size()) {
        // Leftover bytes 01 02 03 are added as 0x00030201. In any piece but the last, this padding
        // would shift the words that follow.
        uint8_t last[4] = {};
        std::memcpy(last, piece.data() + i, piece.size() - i);
        sum += ReadLe32(last);
    }
    return sum;
}

bool WriteBootInfoTable(std::span<uint8_t> firstSector, uint32_t loaderSector, uint32_t length,
                        uint32_t checksum) {
    if (firstSector.size() < kBootInfoTableOffset + kBootInfoTableSize) return false;
    uint8_t* table = firstSector.data() + kBootInfoTableOffset;
    std::memset(table, 0, kBootInfoTableSize);
    WriteLe32(table, kBootInfoPvdSector);
    WriteLe32(firstSector.data() + kLoaderSectorField, loaderSector);
    WriteLe32(firstSector.data() + kLoaderLengthField, length);
    WriteLe32(firstSector.data() + kLoaderChecksumField, checksum);
    return true;
}

// The checksum in the table stays valid, as offset 12 is outside the summed range.
bool RelocateLoader(std::span<uint8_t> firstSector, uint32_t loaderSector) {
    if (firstSector.size() < kLoaderSectorField + 4) return false;
    WriteLe32(firstSector.data() + kLoaderSectorField, loaderSector);
    return true;
}

void MakeValidationEntry(std::span<uint8_t> entry, uint8_t platformId) {
    if (entry.size() < kBootEntrySize) return;
    uint8_t* p = entry.data();
    p[0] = kValidationHeaderId;
    p[1] = platformId;
    std::memcpy(p + kIdStringOffset, kBootCatalogIdString, sizeof(kBootCatalogIdString) - 1);
    p[30] = 0x55;
    p[31] = 0xAA;
    // The checksum comes last, after every other field is set, and its own field must be 0 while
    // the words are added. A sum of 0x1234 stores 0xEDCC, and together they wrap to 0.
    WriteLe16(p + kChecksumOffset, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < kBootEntrySize; i += 2) sum = uint16_t(sum + ReadLe16(p + i));
    WriteLe16(p + kChecksumOffset, uint16_t(0u - sum));
}

void MakeInitialEntry(std::span<uint8_t> entry, uint8_t mediaType, uint32_t loadSector,
                      uint16_t loadSegment, uint16_t sectorCount, uint8_t systemType) {
    if (entry.size() < 12) return;
    uint8_t* p = entry.data();
    p[0] = kBootIndicatorBootable;
    p[1] = mediaType;
    WriteLe16(p + 2, loadSegment);
    p[4] = systemType;
    p[5] = 0;
    WriteLe16(p + 6, sectorCount);
    WriteLe32(p + 8, loadSector);
}

void BuildBootRecord(std::span<uint8_t> sector, uint32_t catalogSector) {
    if (sector.size() < kBootSectorSize) return;
    // Clearing first also supplies the zero that ParseBootRecord requires right after the system
    // name.
    std::memset(sector.data(), 0, kBootSectorSize);
    sector[0] = 0;
    std::memcpy(sector.data() + 1, "CD001", 5);
    sector[6] = 1;
    std::memcpy(sector.data() + kSystemIdOffset, kElToritoSystemId, sizeof(kElToritoSystemId) - 1);
    WriteLe32(sector.data() + kBootRecordCatalogField, catalogSector);
}

}  // namespace volumefs
