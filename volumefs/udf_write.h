// The UDF 1.50 structures this system writes: tags, d-strings, timestamps,
// the recognition and volume descriptors, file entries and file identifiers,
// all for one physical partition (by default from sector 16).
#pragma once

#include "byteio/sector_geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace volumefs {

// A partition begins here unless the writer puts it elsewhere: a block
// number is its sector minus the partition's start.
inline constexpr uint32_t kUdfPartitionStartSector = 16;
// Longest file identifier: L_FI is one byte holding 2 x units + 1, or for
// a name whose every character fits in one byte (stored one byte a
// character), units + 1.
inline constexpr size_t kUdfMaxNameUnits = 127;
inline constexpr size_t kUdfMaxNameBytes = 254;
// Extents are kept below 2^30 bytes and, but the last, whole blocks.
inline constexpr uint64_t kUdfMaxExtentBytes = (1ull << 30) - kUserDataSize;
// Allocation descriptors a file entry holds inside its block.
inline constexpr size_t kUdfMaxEntryExtents = (kUserDataSize - 176) / 16;
// Bytes of a directory's own parent identifier, in front of its children.
inline constexpr size_t kUdfParentFidSize = 40;
inline constexpr size_t kUdfFileEntrySize = 176;
inline constexpr uint32_t kUdfFirstUniqueId = 16;
inline constexpr uint32_t kUdfDescriptorVersion = 2;

// A 12-byte timestamp, UTC (type and time zone 0).
struct UdfTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
void PutUdfTimestamp(uint8_t* out, const UdfTime& time);

// Fills the 16-byte tag of a descriptor of totalLength bytes: version 2,
// serial 0, the CRC over everything after the tag, the checksum last.
void MakeUdfTag(uint8_t* descriptor, uint32_t location, uint16_t identifier, size_t totalLength);

// A d-string field of n bytes: compression id 16 (UCS-2, big-endian) or 8
// (one byte a character: characters past U+00FF become '_'), cut on a
// character boundary, the used length in the last byte.
void EncodeUdfDString(uint8_t* field, std::string_view text, size_t n, uint8_t compressionId);
// The same, one byte a character when every character fits in one byte
// (twice the characters a field of 16-bit units holds), else 16-bit units.
void EncodeUdfText(uint8_t* field, std::string_view text, size_t n);

// The most units of this name an identifier holds: kUdfMaxNameBytes when
// every unit fits in one byte, else kUdfMaxNameUnits.
size_t UdfNameRoom(std::u16string_view name);

// One piece of data a file entry points at.
struct UdfWriteExtent {
    uint32_t sector = 0;
    uint64_t bytes = 0;
};
// The long_ads for data lying in these pieces: each below 2^30 bytes, all
// but the last whole blocks.
struct UdfLongAd {
    uint32_t length = 0;
    uint32_t block = 0;
};
// Block numbers count from the partition's first sector.
std::vector<UdfLongAd> SplitIntoLongAds(const std::vector<UdfWriteExtent>& pieces,
                                        uint32_t partitionStart = kUdfPartitionStartSector);

// A file entry (file or directory) in a zeroed block.
struct UdfEntryFields {
    bool directory = false;
    uint16_t linkCount = 1;
    uint64_t informationLength = 0;
    UdfTime time;
    uint64_t uniqueId = 0;
    uint32_t ownBlock = 0;
    std::vector<UdfLongAd> extents;
};
// false when the extents do not fit the entry's block.
bool BuildUdfFileEntry(uint8_t* block, const UdfEntryFields& fields);

// Size of the file identifier of a name (UTF-16 units, at most its room).
size_t UdfFidSize(std::u16string_view name);
// A file identifier (untagged): characteristics 0 for a file, 2 for a
// directory; name as UTF-16 units, stored one byte a unit when each fits,
// else in 16-bit units; cut to its room. Returns its size.
size_t BuildUdfFileIdentifier(uint8_t* out, std::u16string_view name, bool directory, uint32_t entryBlock);
// A directory's parent identifier (untagged).
void BuildUdfParentIdentifier(uint8_t* out, uint32_t parentEntryBlock);
// Tags every identifier of a directory's data, whose first block is dataBlock.
void TagUdfIdentifiers(uint8_t* data, size_t length, uint32_t dataBlock);

// Names of one directory's identifiers: a name that fits is kept as it is;
// a longer one is cut to its room (UdfNameRoom), keeping its extension and
// whole surrogate pairs, and made unique against every other name there.
class UdfNameSet {
public:
    explicit UdfNameSet(const std::vector<std::u16string>& names);
    std::u16string Name(std::u16string_view name);

private:
    std::unordered_set<std::u16string> taken_;
    std::unordered_map<std::u16string, uint32_t> nextSuffix_;
};

// What the volume's descriptors say.
struct UdfVolumeFields {
    std::string label;
    std::string volumeSetId;  // hexadecimal text, one byte a character
    UdfTime now;
    uint32_t descriptorArea = 0;  // the main sequence; the reserve follows it
    uint32_t fileSetSector = 0;   // F
    uint32_t partitionLength = 0;
    uint32_t rootEntryBlock = 0;
    uint64_t nextUniqueId = 0;
    uint32_t files = 0;
    uint32_t directories = 0;
    // A volume kept writable: its partition where it was, its access type,
    // its space bitmap (none when bitmapBytes is 0) and free block count.
    // The integrity sequence's extent: where a kept volume had it, else the
    // writer's own.
    uint32_t partitionStart = kUdfPartitionStartSector;
    uint32_t accessType = 1;  // read-only
    bool writeProtected = true;
    uint32_t bitmapBlock = 0;
    uint32_t bitmapBytes = 0;
    uint32_t freeBlocks = 0;
    uint32_t integritySector = 0;
    uint32_t integritySectors = 0;
    // Identifier fields kept byte for byte (the volume set's and the file
    // set's); empty: made from volumeSetId and label.
    std::string keptVolumeSetId;
    std::string keptFileSetId;
};

// One 2048-byte block of each kind.
void BuildUdfRecognitionDescriptor(uint8_t* block, const char identifier[5]);
void BuildUdfPrimaryDescriptor(uint8_t* block, uint32_t sector, const UdfVolumeFields& v);
void BuildUdfImplementationUseDescriptor(uint8_t* block, uint32_t sector, const UdfVolumeFields& v);
void BuildUdfPartitionDescriptor(uint8_t* block, uint32_t sector, const UdfVolumeFields& v);
void BuildUdfLogicalVolumeDescriptor(uint8_t* block, uint32_t sector, const UdfVolumeFields& v);
void BuildUdfUnallocatedSpaceDescriptor(uint8_t* block, uint32_t sector);
void BuildUdfTerminatingDescriptor(uint8_t* block, uint32_t location);
void BuildUdfIntegrityDescriptor(uint8_t* block, uint32_t sector, const UdfVolumeFields& v);
void BuildUdfFileSetDescriptor(uint8_t* block, const UdfVolumeFields& v);
void BuildUdfAnchor(uint8_t* block, uint32_t sector, const UdfVolumeFields& v);

// Bytes of a space bitmap descriptor for a partition of `blocks` blocks.
uint32_t UdfSpaceBitmapBytes(uint32_t blocks);
// A space bitmap descriptor at partition block `block` (a set bit is a free
// block) into `out`, which holds UdfSpaceBitmapBytes(blocks) bytes.
void BuildUdfSpaceBitmap(uint8_t* out, uint32_t block, uint32_t blocks, const std::vector<bool>& free);

// The main sequence's descriptors in order (primary, implementation use,
// partition, logical volume, unallocated space, terminating), each built at
// sector `first` + its index.
inline constexpr uint32_t kUdfSequenceDescriptors = 6;
// Sectors of a main or reserve sequence extent.
inline constexpr uint32_t kUdfSequenceSectors = 16;
void BuildUdfSequence(uint8_t* blocks, uint32_t first, const UdfVolumeFields& v);

}  // namespace volumefs
