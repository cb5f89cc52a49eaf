// The texts of a volume's descriptors as the image keeps them: the label and
// a fixed record of the nine identifier fields for ISO 9660 and for Joliet.
#pragma once

#include <cstdint>

// Size of one stored set of descriptor texts (the properties dialog copies
// the record whole, so its layout is fixed).
inline constexpr int kVolumeTextsSize = 705;

// One slot of the text record: where it lies in the record and which field of
// the 2048-byte descriptor it mirrors. Each slot is the field plus two bytes
// that always stay zero.
struct VolumeTextSlot {
    int recordOffset;
    int size;
    int descriptorOffset;
    int fieldWidth;
};
inline constexpr VolumeTextSlot kVolumeTextSlots[] = {
    {0, 34, 40, 32},      // volume identifier
    {34, 34, 8, 32},      // system identifier
    {68, 130, 190, 128},  // volume set identifier
    {198, 130, 318, 128}, // publisher identifier
    {328, 130, 446, 128}, // data preparer identifier
    {458, 130, 574, 128}, // application identifier
    {588, 39, 702, 37},   // copyright file identifier
    {627, 39, 739, 37},   // abstract file identifier
    {666, 39, 776, 37},   // bibliographic file identifier
};
inline constexpr int kDataPreparerSlot = 4;

// Options of the volume identifiers kept by the properties dialog and read by
// the writers.
struct VolumeIdOptions {
    uint8_t jolietUsesIsoTexts = 1;
    uint8_t spare = 0;
    uint8_t correctPvdSerial = 0;
    uint8_t correctSvdSerial = 0;
    uint8_t keepPvdSerial = 1;
    uint8_t keepSvdSerial = 1;
    uint32_t pvdSerial = 0;
    uint32_t svdSerial = 0;
};
static_assert(sizeof(VolumeIdOptions) == 16);

struct VolumeTexts {
    static constexpr int kVolumeLabelSize = 33;

    char volumeLabel[kVolumeLabelSize] = {};
    uint8_t pvdTexts[kVolumeTextsSize] = {};
    uint8_t jolietTexts[kVolumeTextsSize] = {};  // UCS-2 big-endian
};
