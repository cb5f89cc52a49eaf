// El Torito boot records over byte spans: the boot record volume descriptor,
// the boot catalog (validation entry, initial entry, section headers, section
// and extension entries), the size of a boot image by its media type, and the
// boot information table that a no-emulation loader carries in its first
// sector. Reading and building only; the image control places things.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "volumefs/iso_layout.h"

namespace volumefs {

// The boot record follows the primary descriptor.
constexpr uint32_t kBootRecordSectorNumber = kFirstDescriptorSector + 1;
constexpr size_t kBootSectorSize = kUserDataSize;
constexpr size_t kBootEntrySize = 32;
constexpr size_t kBootInitialEntryOffset = 32;
constexpr size_t kBootFirstSectionOffset = 64;
// Offset of the load-sector field within any initial or section entry.
constexpr size_t kBootEntryLoadSectorField = 8;
// Offset of the sector count (512-byte units) within any initial or section entry.
constexpr size_t kBootEntryCountField = 6;
constexpr size_t kBootRecordCatalogField = 71;

constexpr uint8_t kBootIndicatorBootable = 0x88;
constexpr uint8_t kBootIndicatorNotBootable = 0x00;
constexpr uint8_t kBootSectionHeaderMore = 0x90;
constexpr uint8_t kBootSectionHeaderFinal = 0x91;
constexpr uint8_t kBootExtensionEntry = 0x44;
constexpr uint8_t kBootExtensionFollows = 0x20;

enum BootMediaType : uint8_t {
    kBootNoEmulation = 0,
    kBootFloppy12 = 1,
    kBootFloppy144 = 2,
    kBootFloppy288 = 3,
    kBootHardDisk = 4,
};

constexpr uint32_t kFloppy12Bytes = 1228800;
constexpr uint32_t kFloppy144Bytes = 1474560;
constexpr uint32_t kFloppy288Bytes = 2949120;
// Loader of the second kind: taken as this long, it carries no length.
constexpr uint32_t kLongLoaderBytes = 30963712;
constexpr uint32_t kEmulatedSectorBytes = 512;

// Codes of the boot side that have no text of their own.
constexpr int kErrBootRecordNotAt17 = 18;
constexpr int kErrBootCatalogUnusable = 19;
constexpr int kErrBootTargetCreate = 21;

// Bytes 8 to 63 of a loader with a boot information table: the primary
// descriptor's sector, the loader's first sector, its length and the sum of
// its 32-bit words from byte 64 on, then 40 reserved bytes.
constexpr size_t kBootInfoTableOffset = 8;
constexpr size_t kBootInfoTableSize = 56;
constexpr size_t kBootInfoChecksumStart = 64;
constexpr uint32_t kBootInfoPvdSector = kFirstDescriptorSector;

// The text the boot record names its boot system with.
inline constexpr char kElToritoSystemId[] = "EL TORITO SPECIFICATION";
// The id string of the validation entry this engine writes (20 characters).
inline constexpr char kBootCatalogIdString[] = "Quarnell Boot Record";

// One initial or section entry as read.
struct BootCatalogEntry {
    uint8_t indicator = 0;
    uint8_t mediaType = 0;  // low 4 bits of byte 1
    uint16_t loadSegment = 0;
    uint8_t systemType = 0;
    uint16_t sectorCount = 0;
    uint32_t loadSector = 0;
    // Byte offset, within the catalog sector, of this entry's load-sector field.
    uint32_t loadSectorField = 0;
    // The platform of its section (of the validation entry for the initial
    // entry): 0 80x86 BIOS, 0xEF UEFI ...
    uint8_t platformId = 0;
    // Of a section entry: the offset of its section's header, and the end of
    // its record (the entry and the extension entries that follow it).
    uint32_t headerOffset = 0;
    uint32_t recordEnd = 0;
};

struct BootCatalog {
    uint8_t platformId = 0;
    BootCatalogEntry initial;
    // The entries of the sections, in catalog order; each one a boot image.
    std::vector<BootCatalogEntry> sections;
};

// Reads the catalog sector named by a boot record. Unusable (19): shorter
// than a descriptor, not type 0 with "CD001", or a boot system other than
// El Torito (compared without regard to case).
int ParseBootRecord(std::span<const uint8_t> sector, uint32_t& catalogSector);

// Reads a whole catalog sector. Unusable (19): shorter than a sector, no
// validation header (byte 0 = 1), an initial entry that is neither bootable
// nor marked not bootable, or sections that run past the end of the sector
// (a section count larger than the entries that fit, or a "more headers
// follow" header with no room left). The walk of the sections stops quietly
// at an entry that is not a boot entry, at an unknown media type, and at the
// first byte after a section that is not a section header. The key bytes and
// checksum are not tested: many tools get them wrong.
int ParseBootCatalog(std::span<const uint8_t> catalog, BootCatalog& out);

// The catalog a copy is given: the validation and initial entries as they
// stand, then those section entries (with their extension entries) whose
// load-sector field offsets `kept` lists, each under a copy of its section's
// header counting only what is kept; a section left empty is dropped, and
// the last header written is marked final. Entries the walk of
// ParseBootCatalog does not reach are dropped too. `parsed` is `catalog`
// as ParseBootCatalog read it.
std::vector<uint8_t> KeepCatalogEntries(std::span<const uint8_t> catalog, const BootCatalog& parsed,
                                        std::span<const uint32_t> kept);

// Names a platform of a boot catalog: "BIOS", "UEFI", "PowerPC", "Mac" or
// its number in hex.
std::string BootPlatformName(uint8_t platformId);

// Bytes of an emulated floppy image of the media type (1 to 3); 0 otherwise.
uint32_t FloppyImageBytes(uint8_t mediaType);

// Bytes a no-emulation entry loads: its sector count x 512, or one sector
// when the count is 0 or less than a sector.
uint32_t NoEmulationBytes(uint16_t sectorCount);

// Size of an emulated hard disk from the partition table in its first
// sector: the end of the furthest partition. 0 when the sector has no
// partition table (no 55 AA signature, or no partition with a type and a
// length).
uint64_t HardDiskImageBytes(std::span<const uint8_t> firstSector);

// Bytes of the FAT volume whose boot sector begins an image (a UEFI system
// partition is such an image): its sector count times its sector size, as
// its BIOS parameter block gives them. 0 when the sector is no FAT boot
// sector (no jump, no 55 AA, or fields no FAT volume has).
uint64_t FatVolumeBytes(std::span<const uint8_t> firstSector);

enum class LoaderKind { Plain, LongLoader };

// Whether a no-emulation loader's first sector is the long loader, which
// carries its own load sector without a boot information table: it starts
// EA 5E 7D 00 00 and has 8B EC 0F B4 at offset 350.
LoaderKind DetectLoaderKind(std::span<const uint8_t> firstSector);

// Bytes 8 to 23 of a loader's first sector read as a boot information table
// (all zero when the span is too short). Whether they are one is told by
// what they hold, never by the loader's code: the primary descriptor's
// sector, the loader's own sector, its length and the checksum of the rest
// (TableDescribesLoader), or a place left empty for the image's writer.
struct BootInfoTable {
    uint32_t pvdSector = 0;
    uint32_t loaderSector = 0;
    uint32_t length = 0;
    uint32_t checksum = 0;
};
BootInfoTable ReadBootInfoTable(std::span<const uint8_t> firstSector);

// The table describes a loader of `length` bytes summing to `checksum`
// (AddBootInfoChecksum): the primary descriptor at 16, that length (not 0)
// and that checksum. The loader's own sector is the caller's to compare.
bool TableDescribesLoader(const BootInfoTable& table, uint32_t length, uint32_t checksum);

// All 56 bytes of the table's place are zero: a loader built to have the
// image's writer fill its table in.
bool BootInfoTableEmpty(std::span<const uint8_t> firstSector);

// Sums the little-endian 32-bit words of a piece of a loader, from its byte
// offset `pieceOffset` within the loader, leaving out the loader's first 64
// bytes; a piece's last partial word counts as zero-padded. Pieces are fed
// in order, each but the last a whole number of words.
uint32_t AddBootInfoChecksum(uint32_t sum, std::span<const uint8_t> piece, uint64_t pieceOffset);

// Fills the whole boot information table of a loader written at `loaderSector`:
// primary descriptor at 16, the sector, the length and the checksum, and zero
// reserved bytes. False (nothing changed) when the span is too short.
bool WriteBootInfoTable(std::span<uint8_t> firstSector, uint32_t loaderSector, uint32_t length,
                        uint32_t checksum);

// Tells a loader that records its own load sector (in a boot information
// table, or the long loader) its new place: only that field changes (offset
// 12). False when the span is too short.
bool RelocateLoader(std::span<uint8_t> firstSector, uint32_t loaderSector);

// Fills the validation entry of a cleared 32-byte span: header 1, the
// platform (80x86 unless told), the id string, 55 AA, and the checksum that
// makes the entry's words sum to 0.
constexpr uint8_t kBootPlatformX86 = 0;
void MakeValidationEntry(std::span<uint8_t> entry, uint8_t platformId = kBootPlatformX86);

// Fills bytes 0-11 of an initial entry; the rest stays as the caller cleared it.
void MakeInitialEntry(std::span<uint8_t> entry, uint8_t mediaType, uint32_t loadSector,
                      uint16_t loadSegment, uint16_t sectorCount, uint8_t systemType);

// A whole boot record descriptor naming the catalog sector.
void BuildBootRecord(std::span<uint8_t> sector, uint32_t catalogSector);

}  // namespace volumefs
