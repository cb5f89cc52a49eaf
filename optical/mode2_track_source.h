// A disc of Mode 2 tracks that a document above this layer lays out (a Video
// CD): prepared into a work folder, then read as 2,332-byte blocks (subheader
// and 2,324 bytes) for track-at-once writing, each track at the recorder's
// next writable address.
#pragma once

#include <atomic>
#include <cstdint>

class BurnEvents;

class Mode2TrackSource {
public:
    virtual ~Mode2TrackSource() = default;
    // Lays the disc out into workFolder; progress and status go to events and
    // a set cancel flag stops it. 0 ready, 5 stopped, anything else failed.
    virtual int PrepareTracks(const char* workFolder, BurnEvents& events, const std::atomic<bool>& cancel) = 0;
    // Sectors of the whole disc as laid out, gaps included.
    virtual uint32_t TotalSectors() const = 0;
    // The tracks to write, the first being the ISO track: where each starts
    // in the layout and how many sectors it writes.
    virtual int TrackCount() const = 0;
    virtual void TrackExtent(int track, uint32_t& first, uint32_t& length) const = 0;
    // count blocks of 2,332 bytes from sector first; the blocks delivered.
    virtual uint32_t ReadBlocks(uint32_t first, uint8_t* buffer, uint32_t count) = 0;
    // Ends what PrepareTracks left open.
    virtual void Finish() = 0;
};
