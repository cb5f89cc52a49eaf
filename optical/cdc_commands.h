// Command builders for asking a drive about its state and reading discs: one
// function per MMC command, each filling one request record, passing it to
// CdcExecute and turning the answer into plain values. A builder's result is
// false (outputs unchanged) when the transport fails, the drive reports an
// error in the sense data, or the answer is short or malformed.
#pragma once

#include <cstdint>

#include "byteio/sector_geometry.h"
#include "common/array.h"
#include "common/bcd.h"
#include "common/buffer_ptr.h"
#include "optical/cdc_device.h"

// One track of the table of contents.
struct _CDC_TOC_DESC {
    uint8_t adr;         // high nibble of the ADR/control byte
    uint8_t control;     // low nibble; bit 2 set: data track
    uint8_t track;
    uint32_t start;      // block address
    uint8_t address[4];  // minute, second, frame in bytes 1-3; byte 0 unused
};

// The decoded READ DISC INFORMATION answer.
struct _CDC_DISC_INFO {
    uint8_t discStatus;        // 0 empty, 1 incomplete, 2 complete, 3 other
    uint8_t lastSessionState;
    uint8_t erasable;
    uint8_t firstTrack;
    uint8_t sessions;
    uint8_t firstTrackLastSession;
    uint8_t lastTrackLastSession;
    uint8_t discType;
    uint32_t discId;
    uint8_t lastSessionLeadIn[4];   // byte 0 unused, then minute, second, frame
    uint8_t lastPossibleLeadOut[4]; // answer bytes 20-23 as they are
    uint8_t bgFormatStatus;

    // Frames up to the last possible lead-out: what a CD can hold.
    uint32_t LastLeadOutFrames() const {
        return (uint32_t{lastPossibleLeadOut[1]} * 60 + lastPossibleLeadOut[2]) * 75 + lastPossibleLeadOut[3];
    }
};

// The decoded capabilities mode page 2Ah.
struct _CDC_CAPABILITIES {
    uint8_t readsCdR;
    uint8_t readsCdRw;
    uint8_t readsMode2Form2;
    uint8_t readsDvdRom;
    uint8_t readsDvdR;
    uint8_t readsDvdRam;
    uint8_t writesCdR;
    uint8_t writesCdRw;
    uint8_t testWrite;
    uint8_t writesDvdR;
    uint8_t writesDvdRam;
    uint16_t maxReadSpeed;     // KB/s
    uint16_t bufferSize;       // KB
    uint16_t currentReadSpeed; // KB/s
    uint16_t maxWriteSpeed;    // KB/s, only for CD recorders
    uint16_t currentWriteSpeed;
    uint8_t lockSupported;
    uint8_t locked;
};

// Answer sizes the builders ask for.
inline constexpr uint32_t kCdcTocAnswerLength = 2048;
inline constexpr uint32_t kCdcFullTocAnswerLength = 1024;
inline constexpr uint32_t kCdcSessionInfoAnswerLength = 32;
inline constexpr uint32_t kCdcDiscInfoAnswerLength = 255;
inline constexpr uint32_t kCdcCapabilitiesAnswerLength = 256;
inline constexpr uint32_t kCdcCapacityAnswerLength = 200;
inline constexpr uint32_t kCdcHeaderAnswerLength = 1024;

// Standard INQUIRY data into answer (cleared first); false when the command
// fails. The 6-byte CDB asks for at most 255 bytes.
inline constexpr uint32_t kCdcInquiryMaxLength = 255;
bool CdcInquiry(_CDC_HANDLE1* drive, uint8_t* answer, uint32_t length);
bool CdcTestUnitReady(_CDC_HANDLE1* drive, bool& ready);
bool CdcStartStopUnit(_CDC_HANDLE1* drive, int eject);
bool CdcModeSelect10(_CDC_HANDLE1* drive, int pf, int sp, const void* data, uint32_t length);
bool CdcSetCdSpeed(_CDC_HANDLE1* drive, uint16_t readSpeed, uint16_t writeSpeed);
bool CdcRezeroUnit(_CDC_HANDLE1* drive);
bool CdcReadDiscInfo(_CDC_HANDLE1* drive, _CDC_DISC_INFO& info);
bool CdcSynchronizeCache(_CDC_HANDLE1* drive);
bool CdcGetCapabilities(_CDC_HANDLE1* drive, _CDC_CAPABILITIES& capabilities);
bool CdcReadCapacity(_CDC_HANDLE1* drive, uint32_t& lastBlock, uint32_t& blockLength);
// firstTrack is the track to start from (callers pass 1) and receives the
// disc's first track.
bool CdcReadToc(_CDC_HANDLE1* drive, uint8_t& firstTrack, uint8_t& lastTrack, _Array<_CDC_TOC_DESC>& toc);
// The raw answers of READ TOC formats 2 and 1; an empty buffer on failure.
_bufferPtr<char> CdcReadFullToc(_CDC_HANDLE1* drive, uint8_t session);
_bufferPtr<char> CdcReadSessionInfo(_CDC_HANDLE1* drive, uint8_t session);
// Read count blocks, cut to what the buffer holds; no command for none.
bool CdcRead10(_CDC_HANDLE1* drive, uint32_t block, uint32_t count, void* buffer, uint32_t bufferLength);
bool CdcReadCdRaw(_CDC_HANDLE1* drive, uint32_t block, uint32_t count, void* buffer, uint32_t bufferLength);
bool CdcReadHeader(_CDC_HANDLE1* drive, uint32_t block, uint8_t& mode);

// CD addresses: an MSF record is 4 bytes whose last three are minute, second
// and frame.
uint32_t CdcFramesToMsf(uint8_t* msf, uint32_t frames);
void CdcAddFramesToMsf(uint8_t* msf, uint32_t frames);

// Decoders of drive answers. Each checks every length field against the
// buffer (and the answer's own length) before it reads, and gives false for a
// short or malformed answer, leaving its outputs unchanged.
struct CdcTocHeader {
    uint8_t firstTrack;
    uint8_t lastTrack;
};
bool CdcDecodeTocBlocks(const uint8_t* answer, uint32_t length, CdcTocHeader& header, _Array<_CDC_TOC_DESC>& toc);
bool CdcDecodeTocMsf(const uint8_t* answer, uint32_t length, _Array<_CDC_TOC_DESC>& toc);
bool CdcDecodeDiscInfo(const uint8_t* answer, uint32_t length, _CDC_DISC_INFO& info);
bool CdcDecodeCapabilities(const uint8_t* answer, uint32_t length, _CDC_CAPABILITIES& capabilities);
// The CD fields of a capabilities page of `pageBytes` bytes (16 at least):
// what the drive reads and writes, its tray lock, speeds and buffer.
void CdcDecodeCapabilityPage(const uint8_t* page, uint32_t pageBytes, _CDC_CAPABILITIES& capabilities);
bool CdcDecodeCapacity(const uint8_t* answer, uint32_t length, uint32_t& lastBlock, uint32_t& blockLength);
