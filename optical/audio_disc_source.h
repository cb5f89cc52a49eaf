// An audio disc as the burn job sees it: tracks of 2352-byte sectors of
// 16-bit stereo PCM, read as one stream from sector 0. The audio document
// of the media layer implements it.
#pragma once

#include <cstdint>
#include <vector>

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

// The cue sheet of a session written at once: lead-in, track 1 with its
// 2-second gap (index 0 at 00:00:00, index 1 at 00:02:00), every later track
// at its index 1 only (its gap is the pause inside the track before; an
// index 0 at the same address would not be a valid sheet), the lead-out at
// the total + 150. Addresses are absolute frames (LBA + 150).
std::vector<uint8_t> AudioCueSheet(const AudioDiscSource& disc);
