// UDF 1.50 on-disc structures: field places, descriptor tags and their CRC,
// entity identifiers, d-strings, allocation descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct UdfVolumeState;

namespace volumefs {

// Tag identifiers.
enum UdfTagId : int {
    kUdfTagAny = -1,
    kUdfTagSparingTable = 0,
    kUdfTagPrimary = 1,
    kUdfTagAnchor = 2,
    kUdfTagPointer = 3,
    kUdfTagImplementationUse = 4,
    kUdfTagPartition = 5,
    kUdfTagLogicalVolume = 6,
    kUdfTagUnallocatedSpace = 7,
    kUdfTagTerminating = 8,
    kUdfTagIntegrity = 9,
    kUdfTagFileSet = 256,
    kUdfTagFileIdentifier = 257,
    kUdfTagAllocationExtent = 258,
    kUdfTagIndirectEntry = 259,
    kUdfTagFileEntry = 261,
    kUdfTagSpaceBitmap = 264,
    kUdfTagExtendedFileEntry = 266,
};

// Kinds recorded in the last-tag-failure record.
enum UdfTagFailureKind : uint32_t {
    kUdfFailIdentifier = 1,
    kUdfFailLocation = 2,
    kUdfFailChecksum = 3,
    kUdfFailCrc = 4,
    kUdfFailCrcLength = 14,
    kUdfFailVersion = 19,
    kUdfFailNoMemory = 20,
    kUdfFailSparingTable = 21,
};

inline constexpr size_t kUdfTagSize = 16;
inline constexpr size_t kUdfShortAdSize = 8;
inline constexpr size_t kUdfLongAdSize = 16;
inline constexpr size_t kUdfExtAdSize = 20;
// Extent lengths keep their type in the top two bits.
inline constexpr uint32_t kUdfExtentLengthMask = 0x3FFFFFFF;

// Extent types of allocation descriptors.
enum UdfExtentType : uint32_t {
    kUdfExtentRecorded = 0,
    kUdfExtentAllocated = 1,
    kUdfExtentNotAllocated = 2,
    kUdfExtentNext = 3,
};

// Allocation descriptor types in an ICB tag's flags.
enum UdfAdType : uint32_t { kUdfAdShort = 0, kUdfAdLong = 1, kUdfAdExtended = 2, kUdfAdEmbedded = 3 };

// Anchor volume descriptor pointer.
inline constexpr size_t kUdfAnchorMainExtent = 16;
inline constexpr size_t kUdfAnchorReserveExtent = 24;
// Volume descriptor pointer.
inline constexpr size_t kUdfPointerNextExtent = 20;
// Descriptors of the volume sequence: their sequence number.
inline constexpr size_t kUdfSequenceNumber = 16;
// Primary volume descriptor.
inline constexpr size_t kUdfPrimaryVolumeId = 24;
inline constexpr size_t kUdfPrimaryVolumeSetId = 72;
inline constexpr size_t kUdfPrimaryVolumeSetIdSize = 128;
inline constexpr size_t kUdfPrimaryCharset = 200;
inline constexpr size_t kUdfPrimaryCopySize = 512;
// Implementation use volume descriptor.
inline constexpr size_t kUdfImplUseIdentifier = 20;
// Partition descriptor.
inline constexpr size_t kUdfPartitionNumber = 22;
inline constexpr size_t kUdfPartitionTable = 56;
inline constexpr size_t kUdfPartitionBitmap = 64;
inline constexpr size_t kUdfPartitionStart = 188;
inline constexpr size_t kUdfPartitionLength = 192;
inline constexpr size_t kUdfPartitionAccessType = 184;
// Logical volume descriptor.
inline constexpr size_t kUdfLvCharset = 20;
inline constexpr size_t kUdfLvIdentifier = 84;
inline constexpr size_t kUdfLvIdentifierSize = 128;
inline constexpr size_t kUdfLvBlockSize = 212;
inline constexpr size_t kUdfLvFileSet = 248;
inline constexpr size_t kUdfLvMapTableLength = 264;
inline constexpr size_t kUdfLvMapCount = 268;
inline constexpr size_t kUdfLvIntegrityExtent = 432;
inline constexpr size_t kUdfLvMaps = 440;
// Partition maps.
inline constexpr size_t kUdfMapType1Number = 4;
inline constexpr size_t kUdfMapType2Identifier = 5;
inline constexpr size_t kUdfMapType2Number = 38;
inline constexpr size_t kUdfMapPacketLength = 40;
inline constexpr size_t kUdfMapTableCount = 42;
inline constexpr size_t kUdfMapTableSize = 44;
inline constexpr size_t kUdfMapTableLocations = 48;
inline constexpr size_t kUdfMapType2Size = 64;
inline constexpr size_t kUdfMaxPartitionMaps = 4;
// File set descriptor.
inline constexpr size_t kUdfFileSetIdentifier = 304;
inline constexpr size_t kUdfFileSetIdentifierSize = 32;
inline constexpr size_t kUdfFileSetRoot = 400;
// ICB tag and file entry.
inline constexpr size_t kUdfIcbFileType = 27;
inline constexpr size_t kUdfIcbFlags = 34;
inline constexpr size_t kUdfEntryInformationLength = 56;
inline constexpr size_t kUdfEntryModified = 84;
inline constexpr size_t kUdfEntryEaLength = 168;
inline constexpr size_t kUdfEntryAdLength = 172;
inline constexpr size_t kUdfEntryHeaderSize = 176;
inline constexpr size_t kUdfIndirectIcb = 36;
// Extended file entry: the same fields further on.
inline constexpr size_t kUdfExtEntryModified = 92;
inline constexpr size_t kUdfExtEntryEaLength = 208;
inline constexpr size_t kUdfExtEntryAdLength = 212;
inline constexpr size_t kUdfExtEntryHeaderSize = 216;
// File types of a virtual allocation table: 1.50 (its trailer at the end)
// and 2.00 on (its header first).
inline constexpr uint8_t kUdfFileTypeVat150 = 0;
inline constexpr uint8_t kUdfFileTypeVat = 248;
// Allocation extent descriptor.
inline constexpr size_t kUdfAllocExtentLength = 20;
inline constexpr size_t kUdfAllocExtentHeaderSize = 24;
// File identifier descriptor.
inline constexpr size_t kUdfFidCharacteristics = 18;
inline constexpr size_t kUdfFidNameLength = 19;
inline constexpr size_t kUdfFidIcb = 20;
inline constexpr size_t kUdfFidImplUseLength = 36;
inline constexpr size_t kUdfFidHeaderSize = 38;
inline constexpr uint8_t kUdfFidDirectory = 0x02;
inline constexpr uint8_t kUdfFidDeleted = 0x04;
inline constexpr uint8_t kUdfFidParent = 0x08;
// Sparing table.
inline constexpr size_t kUdfSparingIdentifier = 16;
inline constexpr size_t kUdfSparingTableLength = 48;
inline constexpr size_t kUdfSparingEntries = 56;
// Space bitmap descriptor.
inline constexpr size_t kUdfBitmapBytes = 20;
inline constexpr size_t kUdfBitmapData = 24;
// The VAT's trailer counts nine 32-bit words.
inline constexpr uint64_t kUdfVatTrailerWords = 9;

// CRC-ITU-T (polynomial 0x1021, initial 0, most significant bit first).
uint16_t UdfCrc16(const uint8_t* bytes, size_t count);

// Sum modulo 256 of the tag's bytes but its checksum byte.
uint8_t UdfTagChecksum(const uint8_t* tag);

// Checks a descriptor's tag against what the caller expects; results below
// 210 are tolerable (CRC length, location or version mismatch), 211 a wrong
// identifier, 212 a checksum or CRC mismatch. The first failure since the
// volume's last reset is kept in its last-tag-failure record, and later
// tests are skipped while it holds one. `bytes` bounds the CRC.
int CheckUdfTag(UdfVolumeState* volume, std::span<const uint8_t> descriptor, uint32_t location, int identifier,
                uint32_t minCrcLength, uint32_t maxCrcLength);
void ResetUdfTagStatus(UdfVolumeState* volume);

// Whether an entity identifier names `identifier` with a UDF revision of
// 1.00 to 2.00 and a known OS class.
bool MatchUdfRegid(const uint8_t* regid, const char* identifier);

// A d-string's characters as UTF-8 text: compression id 16 is big-endian
// UCS-2, 8 one byte a character (Latin-1).
std::string DecodeUdfDString(std::span<const uint8_t> bytes);
// A fixed d-string field whose last byte holds the used length.
std::string DecodeUdfFixedDString(std::span<const uint8_t> field);

// One allocation descriptor as read.
struct UdfExtent {
    uint32_t length = 0;  // bytes, without the type bits
    uint32_t type = 0;    // UdfExtentType
    uint32_t block = 0;
    uint16_t partition = 0;
};
UdfExtent ParseShortAd(const uint8_t* p, uint16_t partition);
UdfExtent ParseLongAd(const uint8_t* p);
// Extended: length, recorded length, information length, then the address.
UdfExtent ParseExtAd(const uint8_t* p);

}  // namespace volumefs
