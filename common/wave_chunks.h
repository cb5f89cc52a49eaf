// Finding the samples of a WAV file of CD audio: a RIFF/WAVE file whose
// format chunk is PCM (plain or extensible) of two channels, 16 bits and
// 44,100 samples a second, and the data chunk after it. The chunks are
// walked as the file gives them, every size checked against what remains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

enum class CdWaveLookup {
    kFound,
    kNotRiff,     // no RIFF/WAVE header, no format chunk before the data, or chunks past the file's end
    kNotCdAudio,  // a format other than 16-bit stereo PCM at 44,100 Hz
};

// Chunks walked before the file is taken for damaged.
inline constexpr uint32_t kWaveMaxChunks = 4096;

// Reads `bytes` at `at` of the file; false when they cannot all be read.
using WaveBytesAt = std::function<bool(uint64_t at, void* out, size_t bytes)>;

// Where the data chunk's samples begin and how many bytes they are (cut to
// what the file holds: a recorder that never came back to fix the size
// leaves one past the end).
CdWaveLookup FindCdWaveData(const WaveBytesAt& read, uint64_t fileSize, uint64_t& dataOffset, uint64_t& dataLength);
