// Queries that the raw-disc reader and the burners share: one feature of the
// current configuration, READ TOC of any format into the caller's buffer, and
// READ TRACK INFORMATION, raw or decoded for the invisible track.
#pragma once

#include <cstdint>

#include "optical/cdc_device.h"

// The decoded READ TRACK INFORMATION answer.
struct _CDC_TRACK_INFO {
    uint8_t trackNumber;
    uint8_t sessionNumber;
    uint8_t damage;
    uint8_t copy;
    uint8_t trackMode;
    uint8_t dataMode;
    uint8_t flags;  // RT, blank, packet, fixed packet: byte 6 bits 7-4 as one value
    uint8_t lastRecordedValid;
    uint8_t nextWritableValid;
    uint32_t trackStart;
    uint32_t nextWritable;
    uint32_t freeBlocks;
    uint32_t fixedPacketSize;
    uint32_t trackSize;
    uint32_t lastRecorded;
};

inline constexpr uint32_t kCdcTrackInfoAllocation = 64;
inline constexpr uint32_t kCdcTrackInfoAnswerLength = 255;
inline constexpr uint8_t kCdcTrackAddressLba = 0;
inline constexpr uint8_t kCdcTrackAddressNumber = 1;
inline constexpr uint32_t kCdcInvisibleTrack = 0xFF;

inline constexpr uint16_t kCdcFeatureMultiRead = 0x001D;
inline constexpr uint16_t kCdcFeatureCdRead = 0x001E;

bool ScsiHasFeature(_CDC_HANDLE1* drive, uint16_t feature);
// The drive delivers raw CD sectors: Multi-Read or CD Read is current.
bool ScsiCanReadCd(_CDC_HANDLE1* drive);
// Format 0-15, addresses as block addresses; the buffer is cleared first.
bool ScsiReadToc(_CDC_HANDLE1* drive, uint8_t format, uint8_t number, void* buffer, uint32_t bufferLength);
// READ TRACK INFORMATION into the caller's buffer (cleared first); false when
// the command failed or the answer is empty.
bool ScsiReadTrackInformationRaw(_CDC_HANDLE1* drive, uint32_t addressOrNumber, uint8_t addressType, void* buffer,
                                 uint32_t bufferLength);
// READ TRACK INFORMATION decoded; out is cleared first and stays so on failure.
bool ScsiReadTrackInformation(_CDC_HANDLE1* drive, uint32_t addressOrNumber, uint8_t addressType,
                              _CDC_TRACK_INFO& out);
// The invisible track (number FFh): where the next track can be written. The
// output is cleared first and stays so on failure.
bool CdcReadInvisibleTrackInfo(_CDC_HANDLE1* drive, _CDC_TRACK_INFO& info);

// The answer's fields; false when it is shorter than the fields through the
// track size. The last recorded address is read only when the answer holds it.
bool CdcDecodeTrackInfo(const uint8_t* answer, uint32_t length, _CDC_TRACK_INFO& info);
