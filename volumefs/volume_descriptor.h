// The ISO 9660 volume descriptor set as read from an image: the scan from
// sector 16 that finds the primary, supplementary, boot-record and
// terminator descriptors, and the fields the engine reads from a primary or
// supplementary descriptor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "volumefs/iso_layout.h"

namespace volumefs {

// A set longer than this is not a volume descriptor set any reader accepts.
constexpr uint32_t kMaxDescriptorSectors = 256;

constexpr uint8_t kDescriptorBootRecord = 0;
constexpr uint8_t kDescriptorPrimary = 1;
constexpr uint8_t kDescriptorSupplementary = 2;
constexpr uint8_t kDescriptorTerminator = 255;

// Size of the stored descriptor-text record (nine slots, see CopyDescriptorTexts).
constexpr size_t kDescriptorTextsSize = 705;

// Reads `out.size()` bytes from the start of a sector; 0 when they all came.
using SectorHeadReadFn = std::function<int(uint32_t sector, std::span<uint8_t> out)>;

struct DescriptorSet {
    uint32_t pvdSector = 0;
    uint32_t svdSector = 0;         // the last supplementary descriptor
    uint32_t bootRecordSector = 0;
    uint32_t terminatorSector = 0;  // 0: no terminator found
    uint32_t endSector = kFirstDescriptorSector;  // first sector after the scan
};

// Scans descriptors from sector 16 while sectors exist (sectorCount) and
// carry "CD001", stopping after a terminator. Returns 0, or the read
// function's code when a descriptor head cannot be read.
int ScanDescriptorSet(uint64_t sectorCount, const SectorHeadReadFn& read, DescriptorSet& out);

struct VolumeDescriptor {
    uint8_t type = 0;
    uint32_t volumeSpaceSize = 0;
    uint16_t logicalBlockSize = 0;
    uint32_t pathTableSize = 0;
    uint32_t lPathTable = 0;
    uint32_t mPathTable = 0;
    std::array<uint8_t, 34> rootRecord{};
    int jolietLevel = 0;  // 1 to 3 when the escape sequences say Joliet
};

// Parses a primary or supplementary descriptor. False when the span is
// shorter than a descriptor or it is not a "CD001" descriptor.
bool ParseVolumeDescriptor(std::span<const uint8_t> sector, VolumeDescriptor& out);

// The Joliet level named by the escape sequences at offset 88: %/@, %/C, %/E
// give 1, 2, 3; anything else 0.
int JolietLevelOfEscapes(std::span<const uint8_t> escapes);

// Copies the nine text fields of a descriptor into the 705-byte text record
// (volume, system, volume set, publisher, data preparer, application,
// copyright, abstract, bibliographic identifiers), each slot its field's
// width plus two zero bytes.
void CopyDescriptorTexts(std::span<const uint8_t> descriptor, std::span<uint8_t> texts);

}  // namespace volumefs
