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
    // Sectors at the start of a track that lie before its index 1 (its
    // pregap as the source holds it); 0 for most tracks.
    virtual uint32_t AudioTrackLead(uint32_t index) const {
        (void)index;
        return 0;
    }
    // Fills count sectors of the stream from start; false when a source
    // cannot be opened or read.
    virtual bool ReadAudioSectors(uint32_t start, uint8_t* buffer, uint32_t count) = 0;
};

// Where the stream lies on the disc: track 1's gap (index 0 at 00:00:00)
// is its lead, filled up in front with silence to the 2 seconds every disc
// has, so its index 1 lies at 00:02:00 or, behind a longer lead, later.
struct AudioDiscLayout {
    uint32_t silence = 0;  // frames of silence written before the stream
    // Absolute frame (LBA + 150) of the stream's first sector.
    uint64_t StreamStart() const { return silence; }
};
AudioDiscLayout AudioLayoutOf(const AudioDiscSource& disc);

// The cue sheet of a session written at once: lead-in, track 1 from
// 00:00:00 with its index 1 behind its gap, every later track at its index
// 1, with an index 0 before it only where the track holds a lead (its gap
// is otherwise the pause inside the track before; an index 0 at the same
// address would not be a valid sheet), the lead-out after the stream.
// Addresses are absolute frames (LBA + 150).
std::vector<uint8_t> AudioCueSheet(const AudioDiscSource& disc);
