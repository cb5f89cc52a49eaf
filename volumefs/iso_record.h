// ISO 9660 directory records as read from an image: one record parsed from a
// byte span with every length checked, the walk over a directory's extent, the
// recording date, and the names of ISO 9660 and Joliet identifiers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "byteio/sector_geometry.h"
#include "volumefs/file_system_set.h"
#include "volumefs/iso_layout.h"

namespace volumefs {

// The 6-byte node date: years since 1900, month, day, hour, minute, second (UTC).
using IsoDate = std::array<uint8_t, 6>;

struct IsoRecord {
    uint8_t length = 0;
    uint8_t extAttrLength = 0;
    uint32_t extent = 0;
    uint32_t dataLength = 0;
    std::array<uint8_t, 7> recorded{};  // as stored, with its offset from GMT
    uint8_t flags = 0;
    std::span<const uint8_t> bytes;       // the whole record
    std::span<const uint8_t> identifier;  // identifier bytes
    std::span<const uint8_t> systemUse;   // after the identifier and its padding

    bool IsDirectory() const { return (flags & kIsoFlagDirectory) != 0; }
    bool IsSelf() const { return identifier.size() == 1 && identifier[0] == 0; }
    bool IsParent() const { return identifier.size() == 1 && identifier[0] == 1; }
};

// Parses the record at the start of `bytes`. False when the length byte is
// below 34, the record runs past `bytes`, or its identifier does not fit in it.
bool ParseIsoRecord(std::span<const uint8_t> bytes, IsoRecord& out);

// The CD-ROM XA field a record's system use area begins with (owner ids,
// attributes, "XA", file number, reserved bytes), or null without one.
inline constexpr size_t kXaFieldSize = 14;
inline constexpr size_t kXaAttributesAt = 4;
inline constexpr size_t kXaSignatureAt = 6;
// Attribute bits of Mode 2 Form 2, interleaved and CD-DA data; the bit of
// Mode 2 Form 1 data.
inline constexpr uint16_t kXaForm2Bits = 0x1000 | 0x2000 | 0x4000;
inline constexpr uint16_t kXaForm1Bit = 0x0800;
const uint8_t* XaFieldOf(const IsoRecord& record);

// Walks the records of a directory extent. A zero length byte pads the rest
// of a sector; a record never crosses a sector boundary, so one that would is
// reported as Bad instead of being read across it.
class IsoRecordWalker {
public:
    enum class Step { Record, Short, Bad, End };

    IsoRecordWalker(std::span<const uint8_t> extent, uint32_t sectorSize)
        : extent_(extent), sectorSize_(sectorSize ? sectorSize : kUserDataSize) {}

    // Record: `out` holds a parsed record. Short: a record too short or
    // malformed to use, skipped (it still counts as a record). Bad: the
    // directory's bytes are inconsistent; the walk cannot go on. End: done.
    Step Next(IsoRecord& out);
    size_t offset() const { return offset_; }

private:
    std::span<const uint8_t> extent_;
    uint32_t sectorSize_;
    size_t offset_ = 0;
};

// The recording date as a UTC node date: the stored GMT offset (15-minute
// steps) is taken out. An impossible date (month 0, day 40 ...) is kept as it
// was stored so that nothing is invented.
IsoDate IsoRecordDateToUtc(const std::array<uint8_t, 7>& recorded);

// The name of an ISO 9660 identifier: cut at the first ';' (the version), a
// trailing '.' of a name without extension dropped; 0x00 and 0x01 give "."
// and "..".
std::string IsoIdentifierToName(std::span<const uint8_t> identifier);

// The name of a Joliet identifier: big-endian UTF-16 to UTF-8, up to the first
// zero unit, cut at the first ';'. An odd trailing byte is ignored.
std::string JolietIdentifierToName(std::span<const uint8_t> identifier);

// The identifier of a loaded record as text: Joliet's when the tree was read
// from Joliet records, else ISO 9660's.
std::string RecordNameToText(const FileSystemSet& systems, std::span<const uint8_t> identifier);

// The Joliet identifier of a name: UTF-8 to big-endian UTF-16 bytes.
std::string NameToJolietIdentifier(const std::string& name);

}  // namespace volumefs
