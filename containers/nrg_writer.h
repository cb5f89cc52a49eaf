// Writing NRG images: the disc's frames at their absolute positions, then
// the chunks that describe sessions and tracks (CUEX, DAOX, SINF, MTYP, END!
// and the NER5 trailer). One writer for a disc copy and for a conversion:
// both hand it the track layout and a source of sectors.
#pragma once

#include <cstdint>
#include <vector>

#include "byteio/raw_file.h"
#include "byteio/sector_geometry.h"

// One entry of the layout, in disc order: the tracks of each session, then
// its lead-out.
struct NrgTrack {
    uint8_t session;
    uint8_t adrControl;   // ADR in the high four bits, control in the low four
    uint8_t point;        // 1-99 a track, kNrgLeadOutPoint the session's lead-out
    uint32_t startFrame;  // absolute frame: block + 150
    uint8_t kind;         // kNrgKind*
    uint32_t length;      // sectors of the track
    uint32_t pregap;      // frames before startFrame that belong to the track
};

inline constexpr uint8_t kNrgLeadOutPoint = 0xA2;
inline constexpr uint8_t kNrgKindMode1 = 1;
inline constexpr uint8_t kNrgKindMode2 = 2;
inline constexpr uint8_t kNrgKindAudio = 15;
inline constexpr uint32_t kNrgFramesBeforeBlockZero = 150;

// Where the sectors come from. Blocks are disc addresses: frame - 150, so a
// first track's pregap lies at negative blocks.
class NrgSectorSource {
public:
    virtual ~NrgSectorSource() = default;
    // count sectors of the writer's sector size into out; false ends the
    // write.
    virtual bool ReadSectors(int64_t block, uint32_t count, uint8_t* out) = 0;
    // After every run: frames written of all; false stops the write.
    virtual bool Progress(uint64_t done, uint64_t total) {
        (void)done, (void)total;
        return true;
    }
};

enum NrgWriteResult : int {
    kNrgWriteOk = 0,
    kNrgWriteBadLayout = 1,   // no session with tracks and a lead-out; bad sector size
    kNrgWriteTrackOrder = 2,  // a track starts before the end of what was written
    kNrgWriteSource = 3,      // the source failed
    kNrgWriteOutput = 4,      // a write failed
    kNrgWriteStopped = 5,     // Progress asked to stop
};

// The frames a layout's data part holds: up to the end of its last track.
uint64_t NrgDataFrames(const std::vector<NrgTrack>& layout);

// The chunk part for a data part of chunkOffset bytes. Sessions without
// tracks or without a lead-out are left out. Empty when none is left.
std::vector<uint8_t> BuildNrgChunks(const std::vector<NrgTrack>& layout, uint32_t sectorSize, uint64_t chunkOffset);

// Writes the whole image to out from its current position (the start of a
// new file): zeros where no track lies, each track's pregap and sectors from
// the source in runs of at most perRead sectors, then the chunks.
[[nodiscard]] int WriteNrgImage(CorvinRAWFile* out, const std::vector<NrgTrack>& layout, uint32_t sectorSize,
                                uint32_t perRead, NrgSectorSource& source);
