// WAV files taken as CD audio: RIFF/WAVE with a PCM format chunk of two
// channels, 16 bits and 44,100 samples a second, and the window onto its
// data chunk.
#pragma once

#include <cstdint>
#include <string>

#include "media/audio_source.h"

// Byte window [offset, offset + length) of a host file, read positionally.
class wavebinfile : public AudioSampleSource {
public:
    wavebinfile() = default;
    ~wavebinfile() override;
    wavebinfile(const wavebinfile&) = delete;
    wavebinfile& operator=(const wavebinfile&) = delete;

    // Mode 2 reads (the only mode used); 0, or 1 when the file does not open
    // or the window lies outside it.
    int Open(const std::string& path, uint64_t offset, uint64_t length, int mode = 2);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    int64_t Read(void* buffer, uint64_t bytes) override;
    bool Seek(uint64_t byte) override;
    uint64_t Length() const override { return length_; }
    uint64_t Position() const { return position_; }

private:
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
};

enum WaveProbeResult : int {
    kWaveOk = 0,
    kWaveOpenFailed = 1,
    kWaveNotRiff = 2,   // no RIFF/WAVE header, no format or data chunk
    kWaveNotCdAudio = 3,  // not 16-bit stereo PCM at 44,100 Hz
};

// Probes path; dataLength receives the data chunk's bytes (cut to what the
// file holds). With window non-null, a new wavebinfile over the data is
// made and opened; its open result is returned (the window is then owned
// by the caller even when it failed to open).
int ProbeWaveFile(const std::string& path, uint64_t& dataLength, wavebinfile** window);
