// Command builders for recording: write speeds, profiles and features, format
// capacities, performance and streaming, formatting, blanking, writing, track
// reservation, cue sheets and closing; and the two data formats the burn
// routines send (the write parameters page and the cue sheet).
//
// As with the reading builders, every answer is outside input: counts are
// capped by the bytes the answer holds, and a short or malformed answer fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/array.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_device.h"

// One profile of the drive's Profile List.
struct _CDC_DEVICE_PROFILE {
    uint16_t profile;  // 9 CD-R, 10 CD-RW, 17 DVD-R, 19/20 DVD-RW, 26 DVD+RW, 27 DVD+R, ...
    uint8_t current;   // 1 when the drive marks it current
};

// One entry of the write-speed table of the capabilities page.
struct _CDC_WRITE_SPEED_DESC {
    uint8_t reserved;
    uint8_t rotationControl;
    uint16_t writeSpeed;  // KB/s (1000 bytes)
};

// One descriptor of READ FORMAT CAPACITIES, also what FORMAT UNIT sends.
struct _CDC_FORMAT_CAPACITY_DESCRIPTOR {
    uint32_t blocks;
    uint8_t formatType;      // bits 7-2 of byte 4
    uint8_t descriptorType;  // bits 1-0 of byte 4
    uint32_t parameter;      // 24 bits
};

// The first write-speed descriptor of GET PERFORMANCE.
struct _CDC_PERFORMANCE {
    uint8_t flags;
    uint32_t endLba;
    uint32_t readSpeed;
    uint32_t writeSpeed;
};

// The performance descriptor of SET STREAMING.
struct _CDC_STREAMING_DESC {
    uint8_t flags;
    uint32_t startLba;
    uint32_t endLba;
    uint32_t readSize;
    uint32_t readTime;
    uint32_t writeSize;
    uint32_t writeTime;
};

// Sizes of what the builders ask for and send.
inline constexpr uint32_t kCdcWriteSpeedAnswerLength = 256;
inline constexpr uint32_t kCdcConfigurationAnswerLength = 1024;
inline constexpr uint32_t kCdcFormatCapacityAnswerLength = 1024;
inline constexpr uint32_t kCdcPerformanceAnswerLength = 1024;
inline constexpr uint32_t kCdcStreamingDescriptorLength = 28;
inline constexpr uint32_t kCdcFormatDescriptorLength = 8;
inline constexpr uint32_t kCdcMaxWriteSpeeds = 55;
inline constexpr uint32_t kCdcMaxProfiles = 63;
inline constexpr uint32_t kCdcMaxFeatureDescriptorLength = 4 + 255;

// The write parameters page (mode page 05h) as the burn routines send it with
// CdcModeSelect10: an 8-byte zero mode header, then the page.
inline constexpr uint32_t kCdcWriteParametersLength = 60;
inline constexpr uint8_t kCdcWriteParametersPage = 0x05;
inline constexpr uint8_t kCdcWriteParametersPageLength = 0x32;
namespace cdcwp {
inline constexpr uint32_t kPageCode = 8, kPageLength = 9, kWriteType = 10, kTrackMode = 11, kDataBlockType = 12,
                          kLinkSize = 13, kPauseLength = 22, kSubheader = 56;
inline constexpr uint8_t kTestWrite = 0x10;
inline constexpr uint8_t kTrackAtOnce = 0x01;     // BUFE off
inline constexpr uint8_t kSessionAtOnce = 0x42;   // BUFE on
inline constexpr uint8_t kNextSessionAllowed = 0xC4;
inline constexpr uint8_t kNoNextSession = 0x04;
inline constexpr uint8_t kMode1 = 8, kMode2Form1 = 10, kMode2Form2Subheader = 13;
}  // namespace cdcwp

// Fills the 60 bytes: the header and page code/length, the given write type,
// multi-session/track mode and data block type, the 150-frame audio pause,
// and the Mode 2 sub-header 00 00 08 00 when asked. Other bytes are zero.
void CdcBuildWriteParameters(uint8_t* page, uint8_t writeType, uint8_t trackMode, uint8_t dataBlockType,
                             bool mode2Subheader);

// Cue sheets: 8-byte entries in a buffer of at most 1536 bytes.
inline constexpr uint32_t kCdcCueEntryLength = 8;
inline constexpr uint32_t kCdcCueSheetCapacity = 1536;
inline constexpr uint8_t kCdcCueLeadOutTrack = 0xAA;
namespace cdccue {
inline constexpr uint8_t kAudio = 0x00, kAudioNoData = 0x01, kMode1User = 0x10, kMode1Raw = 0x11,
                         kMode1NoData = 0x14, kMode2XaRaw = 0x21, kMode2Raw = 0x31, kMode2NoData = 0x34;
}
// One entry: CTL/ADR (control in the high nibble, ADR 1), track, index, data
// form, SCMS 0, absolute time of the frame count (binary minute, second, frame).
void CdcPutCueEntry(uint8_t* entry, uint8_t control, uint8_t track, uint8_t index, uint8_t dataForm, uint32_t frames);
// The same entry added at the end of a sheet (frames cut to 32 bits).
void CdcAppendCueEntry(std::vector<uint8_t>& sheet, uint8_t control, uint8_t track, uint8_t index, uint8_t dataForm,
                       int64_t frames);

// Binary minute, second and frame of a frame count into three bytes.
void CdcFramesToCueMsf(uint8_t* bytes, uint32_t frames);

bool CdcGetWriteSpeeds(_CDC_HANDLE1* drive, _CDC_CAPABILITIES& capabilities, _Array<_CDC_WRITE_SPEED_DESC>& speeds);
bool CdcGetProfiles(_CDC_HANDLE1* drive, _Array<_CDC_DEVICE_PROFILE>& profiles, uint16_t* currentProfile);
// Copies the current feature's whole descriptor, cut to bufferLength bytes
// (kCdcMaxFeatureDescriptorLength holds every descriptor); buffer may be null.
bool CdcGetCurrentFeature(_CDC_HANDLE1* drive, uint16_t feature, uint8_t* buffer, uint32_t bufferLength);
bool CdcReadFormatCapacities(_CDC_HANDLE1* drive, _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& descriptors);
bool CdcGetPerformance(_CDC_HANDLE1* drive, _CDC_PERFORMANCE& performance);
bool CdcSetStreaming(_CDC_HANDLE1* drive, const _CDC_STREAMING_DESC& descriptor);
bool CdcFormatUnit(_CDC_HANDLE1* drive, const _CDC_FORMAT_CAPACITY_DESCRIPTOR* descriptors, uint32_t count);
bool CdcBlank(_CDC_HANDLE1* drive, bool immediate);
// lba is signed: the lead-in pregap of a session written at once starts at -150.
bool CdcWrite10(_CDC_HANDLE1* drive, int32_t lba, uint32_t blocks, const void* buffer, uint32_t byteLength);
bool CdcReserveTrack(_CDC_HANDLE1* drive, uint32_t blocks);
bool CdcCloseTrackSession(_CDC_HANDLE1* drive, bool immediate, bool closeTrack, bool closeSession,
                          uint16_t trackNumber);
bool CdcSendCueSheet(_CDC_HANDLE1* drive, const void* cueSheet, uint32_t length);

// How long CdcWrite10 and CdcReserveTrack keep repeating a command the drive
// answers with LONG WRITE IN PROGRESS; a few minutes unless a test shortens it.
void CdcSetLongWriteBound(std::chrono::milliseconds bound);

// Decoders of the answers (buffer and its length); false for a short or
// malformed answer. Outputs that are arrays are cleared first.
bool CdcDecodeWriteSpeeds(const uint8_t* answer, uint32_t length, _CDC_CAPABILITIES& capabilities,
                          _Array<_CDC_WRITE_SPEED_DESC>& speeds);
bool CdcDecodeProfiles(const uint8_t* answer, uint32_t length, _Array<_CDC_DEVICE_PROFILE>& profiles,
                       uint16_t* currentProfile);
// The offset of the named feature's descriptor and its whole length, or false.
bool CdcFindFeature(const uint8_t* answer, uint32_t length, uint16_t feature, uint32_t& offset,
                    uint32_t& descriptorLength);
bool CdcDecodeFormatCapacities(const uint8_t* answer, uint32_t length,
                               _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& descriptors);
bool CdcDecodePerformance(const uint8_t* answer, uint32_t length, _CDC_PERFORMANCE& performance);
