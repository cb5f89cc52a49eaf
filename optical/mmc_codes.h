// The MMC operation codes the system sends and the emulated drive answers,
// and the sense keys and additional sense codes either side reads or reports.
// Named once here so that a builder and the drive that serves it can never
// disagree about a number.
#pragma once

#include <cstdint>

namespace mmc {

// Operation codes.
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kRezeroUnit = 0x01;
inline constexpr uint8_t kFormatUnit = 0x04;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kStartStopUnit = 0x1B;
inline constexpr uint8_t kReadFormatCapacities = 0x23;
inline constexpr uint8_t kReadCapacity = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kSynchronizeCache = 0x35;
inline constexpr uint8_t kReadToc = 0x43;
inline constexpr uint8_t kReadHeader = 0x44;
inline constexpr uint8_t kGetConfiguration = 0x46;
inline constexpr uint8_t kReadDiscInformation = 0x51;
inline constexpr uint8_t kReadTrackInformation = 0x52;
inline constexpr uint8_t kReserveTrack = 0x53;
inline constexpr uint8_t kModeSelect10 = 0x55;
inline constexpr uint8_t kModeSense10 = 0x5A;
inline constexpr uint8_t kCloseTrackSession = 0x5B;
inline constexpr uint8_t kSendCueSheet = 0x5D;
inline constexpr uint8_t kBlank = 0xA1;
inline constexpr uint8_t kGetPerformance = 0xAC;
inline constexpr uint8_t kSetStreaming = 0xB6;
inline constexpr uint8_t kSetCdSpeed = 0xBB;
inline constexpr uint8_t kReadCd = 0xBE;

// Mode pages.
inline constexpr uint8_t kPageCapabilities = 0x2A;

// Sense keys.
inline constexpr uint8_t kSenseNoSense = 0x00;
inline constexpr uint8_t kSenseNotReady = 0x02;
inline constexpr uint8_t kSenseMediumError = 0x03;
inline constexpr uint8_t kSenseHardwareError = 0x04;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kSenseUnitAttention = 0x06;

// Additional sense codes and their qualifiers.
inline constexpr uint8_t kAscNotReady = 0x04;
inline constexpr uint8_t kAscqBecomingReady = 0x01;
inline constexpr uint8_t kAscqLongWriteInProgress = 0x08;
inline constexpr uint8_t kAscWriteError = 0x0C;
inline constexpr uint8_t kAscqLossOfStreaming = 0x09;
inline constexpr uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr uint8_t kAscParameterListLength = 0x1A;
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscBlockOutOfRange = 0x21;  // also LBA out of range with qualifier 00h
inline constexpr uint8_t kAscqInvalidWriteAddress = 0x02;
inline constexpr uint8_t kAscInvalidField = 0x24;
inline constexpr uint8_t kAscInvalidParameter = 0x26;
inline constexpr uint8_t kAscMediumChanged = 0x28;
inline constexpr uint8_t kAscSequenceError = 0x2C;
inline constexpr uint8_t kAscIncompatibleMedium = 0x30;
inline constexpr uint8_t kAscSavingNotSupported = 0x39;
inline constexpr uint8_t kAscNoMedium = 0x3A;
inline constexpr uint8_t kAscqTrayClosed = 0x01;
inline constexpr uint8_t kAscqTrayOpen = 0x02;
inline constexpr uint8_t kAscIllegalModeForTrack = 0x64;
inline constexpr uint8_t kAscPowerCalibration = 0x73;
inline constexpr uint8_t kAscqCalibrationAreaError = 0x03;

// Sense data formats: fixed (current, deferred) and descriptor.
inline constexpr uint8_t kSenseFixedCurrent = 0x70;
inline constexpr uint8_t kSenseFixedDeferred = 0x71;
inline constexpr uint8_t kSenseDescriptorCurrent = 0x72;
inline constexpr uint8_t kSenseDescriptorDeferred = 0x73;
inline constexpr uint8_t kSenseInfoValid = 0x80;

// Fixed-format field offsets.
inline constexpr uint32_t kSenseKeyByte = 2;
inline constexpr uint32_t kSenseInfo = 3;
inline constexpr uint32_t kSenseAdditionalLength = 7;
inline constexpr uint32_t kSenseAsc = 12;
inline constexpr uint32_t kSenseAscq = 13;
inline constexpr uint32_t kFixedSenseLength = 18;

}  // namespace mmc
