// The ISO 9660 layout that the readers and the writers share: the logical
// sector, where the descriptor set begins, the fields, flags and sizes of a
// directory record. Numbers stored in both byte orders are read with
// byte_fields.h and written with iso_write_bytes.h.
#pragma once

#include "byteio/sector_geometry.h"

#include <cstddef>
#include <cstdint>

namespace volumefs {

inline constexpr size_t kDescriptorSize = kUserDataSize;

// Fields of a directory record.
inline constexpr size_t kIsoRecordLengthAt = 0;
inline constexpr size_t kIsoRecordExtAttrAt = 1;
inline constexpr size_t kIsoRecordExtentAt = 2;        // both orders, 32 bits
inline constexpr size_t kIsoRecordDataLengthAt = 10;   // both orders, 32 bits
inline constexpr size_t kIsoRecordDateAt = 18;         // 7 bytes
inline constexpr size_t kIsoRecordFlagsAt = 25;
inline constexpr size_t kIsoRecordVolumeSequenceAt = 28;  // both orders, 16 bits
inline constexpr size_t kIsoRecordNameLengthAt = 32;
inline constexpr size_t kIsoRecordNameAt = 33;

// The fixed part before the identifier.
inline constexpr size_t kIsoRecordHeaderSize = kIsoRecordNameAt;
// The header with a one-byte identifier: "." and "..", and the root record a
// descriptor holds.
inline constexpr size_t kIsoRecordMinSize = kIsoRecordHeaderSize + 1;
inline constexpr size_t kIsoRootRecordSize = kIsoRecordMinSize;
// "." and ".." together, all an empty directory holds.
inline constexpr size_t kIsoDotRecordsSize = 2 * kIsoRecordMinSize;
// The length byte bounds every record.
inline constexpr size_t kIsoMaxRecordSize = 255;

inline constexpr uint8_t kIsoFlagHidden = 0x01;
inline constexpr uint8_t kIsoFlagDirectory = 0x02;
// An associated file (a Macintosh resource fork, say) shares the name of the
// file whose record follows it.
inline constexpr uint8_t kIsoFlagAssociated = 0x04;
inline constexpr uint8_t kIsoFlagMultiExtent = 0x80;

// Size of a directory record whose identifier has identifierLength bytes and
// which carries no system use: a padding byte keeps the size even.
constexpr size_t IsoRecordSize(size_t identifierLength) {
    return kIsoRecordHeaderSize + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
}

}  // namespace volumefs
