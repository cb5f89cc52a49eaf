// MFT file records as bytes: update sequences, the catalogue of a record's
// attributes (attribute lists expanded), attribute headers and run lists.
// Every offset, length and count is checked against its record or buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ntfs {

// Every record is read into a buffer of the largest record size, zeros past
// the record's own size, so parsers bound by the buffer never read outside it.
constexpr uint32_t kRecordBuffer = 4096;
constexpr uint32_t kMinRecordSize = 1024;
constexpr uint32_t kIndexBlockSize = 4096;
constexpr uint32_t kStride = 512;

constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint32_t kAttrReparsePoint = 0xC0;
constexpr uint32_t kAttrLoggedUtilityStream = 0x100;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

constexpr uint16_t kFlagCompressed = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x4000;
constexpr uint16_t kFlagSparse = 0x8000;

constexpr uint16_t kRecordInUse = 1;
constexpr uint16_t kRecordIsFolder = 2;

// Fields of an MFT record's header.
constexpr uint32_t kRecordSequence = 16;
constexpr uint32_t kRecordFlags = 22;
constexpr uint32_t kRecordBaseReference = 32;  // 48-bit record number, 16-bit sequence; 0 in a base record

// Records of the volume's own files.
constexpr uint32_t kMftRecord = 0;
constexpr uint32_t kVolumeRecord = 3;
constexpr uint32_t kRootRecord = 5;
constexpr uint32_t kBitmapRecord = 6;
// Records below this one hold the volume's own files.
constexpr uint32_t kFirstUserFile = 16;

// A value read whole into memory is refused past this size.
constexpr uint64_t kMaxAttributeList = 20971520;
// Entries of one attribute list past this are damage: a list of 256 KiB,
// as large as lists grow, holds at most 8,192 entries of 32 bytes.
constexpr size_t kMaxListEntries = 8192;
// What a list entry names when its record number does not fit 32 bits:
// no record is read for it.
constexpr uint32_t kRecordOutOfReach = UINT32_MAX;

// Fixes up a "FILE" or "INDX" buffer; other buffers answer true untouched.
// False when a stride does not end with the check word or the array does
// not fit (strides are replaced where they can be in any case).
bool ApplyFixups(uint8_t* buffer, size_t size);

bool IsFileRecord(const uint8_t* record);

// One run of a non-resident value. Offsets are bytes of the value; sectors
// are the volume's (of `BytesPerSector` bytes); sparse runs have sector -1,
// the gap in front of a value whose first pieces are missing -2, the part
// of a value whose runs point outside the volume kUnreadableSector, and the
// part whose runs lay in an extension record that is lost or damaged
// kLostPieceSector. Reading either of the last two fails.
inline constexpr int64_t kUnreadableSector = -3;
inline constexpr int64_t kLostPieceSector = -4;
struct TNtfsRun {
    int64_t StartOffset = 0;
    int64_t EndOffset = 0;
    int64_t StartSector = -1;
    int64_t Lcn = -1;
    int64_t ClusterCount = 0;
    bool IsData() const { return StartSector >= 0; }
    bool IsUnreadable() const { return StartSector == kUnreadableSector || StartSector == kLostPieceSector; }
};
using TNtfsRuns = std::vector<TNtfsRun>;

// Sum of the run bytes, unreadable runs not counted, stopping at a run whose
// end lies before its start.
int64_t RunsBytes(const TNtfsRuns& runs);

struct TVolumeGeometry {
    uint32_t ClusterSize = 4096;
    uint32_t BytesPerSector = 512;
    uint32_t SectorsPerCluster = 8;
    uint32_t RecordSize = 1024;  // of MFT records: 1 KiB, or up to 4 KiB on 4 KiB-sector disks
    int64_t VolumeClusters = 0;  // runs past it are refused; 0: no limit
};

// Decodes a run list; a malformed run header or a length that overflows
// ends the decoding (the runs before it are kept). From the first run that
// points outside the volume on, the value is one unreadable run as long as
// the rest of the list says: every later offset counts from the damaged one.
// Answers false when the list was cut or damaged that way.
bool DecodeRuns(const uint8_t* list, size_t length, int64_t firstVcn, const TVolumeGeometry& geometry,
                TNtfsRuns& runs);

// What one attribute, or the merge of its pieces, says about its value.
struct TNtfsAttrInfo {
    uint16_t Flags = 0;
    uint16_t CompressionUnit = 0;
    int64_t RecordSector = -1;
    uint32_t RecordNumber = 0;
    uint32_t ValueOffset = 0;
    uint32_t ValueRecordOffset = 0;
    uint32_t ResidentLength = 0;
    bool Resident = false;
    int64_t AllocatedSize = 0;
    int64_t DataSize = 0;
    int64_t InitializedSize = 0;
    TNtfsRuns Runs;
    bool AllPiecesRead = false;
    bool PieceRecordMissing = false;
};

// Reads the attribute at `offset` of a record buffer (kRecordBuffer bytes). False when its
// header does not fit or a non-resident value has no run that decodes.
bool ParseAttribute(const uint8_t* record, uint32_t offset, const TVolumeGeometry& geometry, TNtfsAttrInfo& info);

// One entry of a record's attribute catalogue.
struct TNtfs_File_Stream {
    std::u16string Name;
    uint32_t Type = 0;
    uint16_t AttributeId = 0;
    uint16_t Flags = 0;
    bool Resident = false;
    bool FromList = false;
    uint32_t RecordNumber = 0;
    int64_t RecordSector = -1;
    uint32_t Offset = 0;  // of the attribute in its record (own entries)
    uint32_t Length = 0;
    int64_t FirstVcn = 0;
    uint32_t ReferencedRecord = 0;
    uint16_t ReferencedSequence = 0;  // 0: not checked
};

// Reads a non-resident attribute-list value: (record, attribute offset,
// output) -> read whole.
using TReadListValue = std::function<bool(const uint8_t* record, uint32_t offset, std::vector<uint8_t>& value)>;

// The attribute catalogue of one record: its own attributes in record order,
// then the entries of its attribute list (those naming the record itself
// left out). A list that cannot be read, or an entry that does not fit it,
// ends the entries, never the record's own attributes.
class TNtfs_File_Streams {
public:
    bool Parse(const uint8_t* record, uint32_t recordNumber, int64_t recordSector, const TReadListValue& readList);

    std::vector<TNtfs_File_Stream> Items;
    size_t OwnCount = 0;
    uint32_t RecordNumber = 0;
    int64_t RecordSector = -1;
    uint32_t BaseRecord = 0;
    std::vector<uint8_t> Record;  // the record's own copy

private:
    void ParseListEntries(const std::vector<uint8_t>& value, std::vector<TNtfs_File_Stream>& listed);
};

// Name of an attribute header as UTF-16, clipped to the record.
std::u16string AttributeName(const uint8_t* record, uint32_t offset, uint32_t attrLength);

// The resident value of the attribute at `offset`, clipped to the record;
// empty for a non-resident one.
bool ResidentValue(const uint8_t* record, uint32_t offset, const uint8_t*& value, uint32_t& length);

// UTF-16 text of `units` little-endian units, up to the first zero unit.
std::u16string Utf16Text(const uint8_t* p, size_t units);

}  // namespace ntfs
