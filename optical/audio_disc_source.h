// An audio disc as the burn job sees it: tracks of 2352-byte sectors of
// 16-bit stereo PCM, read as one stream from sector 0. The audio document
// of the media layer implements it.
#pragma once

#include <cstdint>

class AudioDiscSource {
public:
    virtual ~AudioDiscSource() = default;
    virtual uint32_t AudioTrackCount() const = 0;
    // Sectors of a track, its pause included (the pause is silence at its end).
    virtual uint32_t AudioTrackSpan(uint32_t index) const = 0;
    virtual uint32_t AudioTotalSectors() const = 0;
    // Fills count sectors of the stream from start; false when a source
    // cannot be opened or read.
    virtual bool ReadAudioSectors(uint32_t start, uint8_t* buffer, uint32_t count) = 0;
};
