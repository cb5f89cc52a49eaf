// Building the ISO 9660 volume descriptors a new image carries: the primary
// descriptor, the Joliet supplementary descriptor and the set terminator.
// Dates are written as ECMA-119 digits ("0" digits where nothing is known),
// which every reader parses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volumefs/iso_layout.h"

namespace isowrite {

constexpr size_t kDescriptorSize = volumefs::kDescriptorSize;
// Size of the stored descriptor-text record of the image control.
constexpr size_t kDescriptorTextsSize = 705;

struct IsoDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The present time in UTC.
IsoDateTime CurrentUtcDateTime();

// Default descriptors: the label as volume identifier (the PVD takes the 32
// label bytes, the SVD the label as UCS-2 cut to 16 characters), the product
// line as publisher and data preparer, creation and modification dates now.
void InitPrimaryDescriptor(uint8_t* out, const char* label32, const IsoDateTime& now);
void InitJolietDescriptor(uint8_t* out, std::string_view label, const IsoDateTime& now);

// The default descriptor with the stored texts (705-byte record) copied over
// their fields, the volume identifier too where the record holds one. texts
// may be null, which keeps the defaults.
void BuildPrimaryDescriptor(uint8_t* out, const char* label32, const uint8_t* texts,
                            const IsoDateTime& now);
void BuildJolietDescriptor(uint8_t* out, std::string_view label, const uint8_t* texts,
                           const IsoDateTime& now);

void BuildTerminatorDescriptor(uint8_t* out);

// Copies the application-use area (bytes 883-1394: a CD-ROM XA volume's
// "CD-XA001" mark among them) of a primary descriptor being replaced into
// the one built for it.
inline constexpr size_t kApplicationUseAt = 883;
inline constexpr size_t kApplicationUseBytes = 512;
void KeepApplicationUse(uint8_t* out, const uint8_t* replaced);

// The mark of a CD-ROM XA volume in its primary descriptor.
bool HasCdXaMark(const uint8_t* pvd);
void PutCdXaMark(uint8_t* pvd);

// The values only the finished layout knows.
struct DescriptorLayout {
    uint32_t volumeSectors = 0;
    uint32_t sectorSize = kUserDataSize;
    uint32_t pathTableSize = 0;
    uint32_t lPathSector = 0;
    uint32_t mPathSector = 0;
    const uint8_t* rootRecord = nullptr;  // 34 bytes
};
void FillDescriptorLayout(uint8_t* out, const DescriptorLayout& layout);

// A PSP image: the primary descriptor's system and application identifiers
// and its application-use block carry the console's marks, and the two
// sectors before the descriptors are spaces.
constexpr uint32_t kPspSpaceFirstSector = 14;
constexpr uint32_t kPspSpaceSectors = 2;
void ApplyPspFields(uint8_t* primaryDescriptor);

// The 17-byte descriptor date: 16 digits and a zero GMT offset byte.
void PutDescriptorDate(uint8_t* out, const IsoDateTime& when);

}  // namespace isowrite
