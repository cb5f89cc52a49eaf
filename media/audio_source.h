// The sample streams behind an audio track: a byte window over a host file
// (the data chunk of a WAV file, the MPEG frames of an MP3 file) and the
// MP3 decoder over such a window. Both deliver 16-bit little-endian stereo
// PCM bytes and seek by byte.
#pragma once

#include <cstdint>

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    // Bytes read into buffer (fewer at the end); -1 on a read or decode error.
    virtual int64_t Read(void* buffer, uint64_t bytes) = 0;
    // Moves to a byte of the decoded stream; false when that fails.
    virtual bool Seek(uint64_t byte) = 0;
    // The stream's length in bytes.
    virtual uint64_t Length() const = 0;
};
