// The one reader of sense data. Every builder, the transports and the drive
// naming ask it what a command's sense bytes say, so "did the command fail"
// and "which key" mean the same everywhere.
#pragma once

#include <cstdint>

struct CdcSense {
    // Byte 2 of fixed-format sense as it came: the key in its low nibble, the
    // filemark, end-of-medium and incorrect-length flags above it. A command
    // failed when any of it is set, which is how every builder has always
    // judged a drive's answer.
    uint8_t keyByte = 0;
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool infoValid = false;
    uint32_t info = 0;

    bool Failed() const { return keyByte != 0; }
    bool Is(uint8_t senseKey, uint8_t code, uint8_t qualifier) const {
        return key == senseKey && asc == code && ascq == qualifier;
    }
};

// Decodes fixed (70h/71h) or descriptor (72h/73h) sense of `length` bytes;
// fields beyond the bytes present read as zero. Zeroed sense (no error) gives
// a clear result.
CdcSense CdcDecodeSense(const uint8_t* sense, uint32_t length);

// Writes a decoded sense as fixed-format bytes (at most `length` of them).
void CdcEncodeFixedSense(const CdcSense& decoded, uint8_t* sense, uint32_t length);
