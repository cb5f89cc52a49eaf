// The track table of a CD track image: one TOC entry per record, completed
// with where its sectors lie in the data file and which parts of a raw
// 2352-byte sector the file holds; and the TrackLayout block that carries a
// whole table (header, names, records) from a descriptor reader to the raw
// sector stream, the burner and the UIF writer.
#pragma once

#include "byteio/sector_geometry.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One TOC entry. Serialised little-endian as 120 bytes (kTrackRecordSize);
// the first 68 bytes are also the record of mount tables and UIF "blms".
struct _CORVIN_TRACK_STRUCTURE {
    uint8_t session = 0;
    uint8_t adrControl = 0;  // ADR high nibble, CONTROL low nibble
    uint8_t tno = 0;
    uint8_t point = 0;       // 1..99 a track, 0xA0 first, 0xA1 last, 0xA2 lead-out
    uint8_t amin = 0, asec = 0, aframe = 0;
    uint8_t pminExtension = 0;  // units of 256 minutes
    uint8_t pmin = 0, psec = 0, pframe = 0;
    uint8_t mode = 15;       // 1 Mode 1, 2 Mode 2, 15 audio or not yet known
    uint32_t length = 0;     // sectors (tracks only)
    uint64_t fileOffset = 0;
    uint32_t stride = kRawSectorSize;  // bytes a sector takes in the file, subchannel included
    uint32_t mainSize = kRawSectorSize;
    int32_t syncPresent = 0, headerPresent = 0, subheaderPresent = 0, userDataPresent = 0, edcPresent = 0;
    uint8_t headerTemplate[4] = {};
    uint8_t subheaderTemplate[8] = {};
    uint32_t start = 0;      // absolute frames; recomputed by the raw stream
    uint32_t pregap = 150;

    bool IsTrack() const { return point >= 1 && point <= 99; }
    bool IsData() const { return (adrControl & 0x04) != 0; }
    uint8_t Adr() const { return adrControl >> 4; }
};

inline constexpr uint32_t kTrackRecordSize = 120;
inline constexpr uint32_t kMountTrackRecordSize = 68;
inline constexpr uint8_t kPointFirstTrack = 0xA0;
inline constexpr uint8_t kPointLastTrack = 0xA1;
inline constexpr uint8_t kPointLeadOut = 0xA2;
inline constexpr uint8_t kModeAudio = 15;
inline constexpr uint32_t kMaxTrackNumber = 99;
inline constexpr uint32_t kMaxSessionNumber = 99;
inline constexpr uint32_t kFramesPerSecond = 75;
inline constexpr uint32_t kFramesPerMinute = 4500;
inline constexpr uint32_t kLbaZeroFrames = 150;  // absolute frame of LBA 0

// TrackLayout header fields (offsets into the block).
inline constexpr uint32_t kLayoutSize = 0;
inline constexpr uint32_t kLayoutDataPath = 4;
inline constexpr uint32_t kLayoutRecordCount = 8;
inline constexpr uint32_t kLayoutFirstRecord = 12;
inline constexpr uint32_t kLayoutDescriptorPath = 16;
inline constexpr uint32_t kLayoutHeaderSize = 64;
// Records a layout may carry: 99 tracks plus the three points of 99 sessions,
// with room for the other points a descriptor may list.
inline constexpr uint32_t kMaxLayoutRecords = 1024;

// What a descriptor reader (.ccd, .mds, .nrg) makes of its descriptor: the
// data file and the TOC entries, each track completed. Where the track-image
// files and the mount records read a descriptor differently, the rules say
// which: Image gives pregaps and the track lengths that leave them out (the
// pregap sectors are read from the file where it holds them), Mount leaves
// the pregaps alone and runs each track up to the next one's start.
enum class TrackRules { Image, Mount };
struct TrackDescriptor {
    std::string dataPath;
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    // Addresses the descriptor's own table gave were put right from where
    // its data offsets place the tracks (the user is told).
    bool placedByDataOffsets = false;
};

// Writes the first `bytes` (120 or 68) bytes of the serialised record.
void PutTrackRecord(uint8_t* out, const _CORVIN_TRACK_STRUCTURE& entry, uint32_t bytes = kTrackRecordSize);
// Reads a record from `bytes` (120 or 68) bytes; a 68-byte one gets pregap 150.
_CORVIN_TRACK_STRUCTURE GetTrackRecord(const uint8_t* in, uint32_t bytes = kTrackRecordSize);

// A TrackLayout block: header, data path and descriptor path (each
// zero-terminated; an empty data path means the stream is given apart), then
// the records. Empty when the table or the names are too large for it.
std::vector<uint8_t> BuildTrackLayout(const std::string& dataPath, const std::string& descriptorPath,
                                      const std::vector<_CORVIN_TRACK_STRUCTURE>& entries);

// The checked pieces of a layout block. False when its size field, record
// area or names do not lie inside the block.
struct TrackLayoutView {
    uint32_t size = 0;
    std::string dataPath;        // empty: no data file
    std::string descriptorPath;  // empty: none
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
};
bool ParseTrackLayout(std::span<const uint8_t> block, TrackLayoutView& view);

// Frame arithmetic of TOC entries: 75 frames a second, 4500 a minute, the
// extension byte counting 256 minutes.
uint32_t TocEntryFrames(const _CORVIN_TRACK_STRUCTURE& entry);
// Sets the P address to n frames; returns n / 75.
uint32_t FramesToTocEntry(_CORVIN_TRACK_STRUCTURE& entry, uint32_t frames);
// Minute, second and frame of n in packed BCD.
void FramesToBcdMsf(uint8_t* out, uint32_t frames);
// The pregap of a track whose descriptor gives no index 0. SettlePregaps
// makes it the usual 150 frames for the first track of a session (that gap
// lies before the session's data, never in the file) and none for every
// other track: the sectors before such a track belong to the track before,
// and inventing a gap there would take them from it.
inline constexpr uint32_t kPregapUnstated = UINT32_MAX;
inline constexpr uint32_t kSessionPregapFrames = 150;
void SettlePregaps(std::vector<_CORVIN_TRACK_STRUCTURE>& entries);

// Index of the first record at or after start whose POINT is track; -1 when none.
int FindTrackEntry(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries, uint8_t track, int start);

// Completes a track record from its mode and main size: the part flags and
// the header and subheader templates. False for a combination no CD sector
// has (audio not 2352, Mode 1 not 2352/2048, Mode 2 not 2352/2336/2048/2324).
bool DescribeTrackSectors(_CORVIN_TRACK_STRUCTURE& entry);

// A number in decimal or "0x" hexadecimal after optional blanks; the rest of
// the text must be the number (trailing blanks allowed).
bool ParseDecOrHex(std::string_view text, uint32_t& out);
