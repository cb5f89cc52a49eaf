// The 44-byte header of a WAV file of CD audio (PCM, 44,100 Hz, two
// channels, 16 bits), before dataBytes of samples.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

inline constexpr size_t kCdWaveHeaderBytes = 44;
inline constexpr uint32_t kCdWaveRate = 44100;

inline void PutCdWaveHeader(uint8_t* h, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);
    PutLe16(h + 22, 2);
    PutLe32(h + 24, kCdWaveRate);
    PutLe32(h + 28, kCdWaveRate * 4);
    PutLe16(h + 32, 4);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
}
