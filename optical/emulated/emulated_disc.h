// The disc in an emulated drive: its tracks and sessions laid out on the
// disc's block addresses as a pressed or written disc has them, and its
// sectors read on demand from the backing files (an ISO file, or the BINARY
// files of a CUE sheet). Nothing is ever written to the files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byteio/sector_geometry.h"
#include "optical/emulated/cue_sheet.h"

namespace emulated {

enum class MediaKind : uint8_t { CdRom, DvdRom };
enum class MediaChoice : uint8_t { BySize, Cd, Dvd };

// An ISO of more blocks than this becomes a DVD-ROM when no medium is chosen:
// 90 minutes of CD.
inline constexpr uint32_t kLargestCdBlocks = 90 * 60 * 75;
// The largest disc of either kind the emulated drive holds: a dual-layer DVD.
inline constexpr uint32_t kLargestDvdBlocks = 4173824;
// Addresses must stay inside what a minute:second:frame byte triple holds.
inline constexpr uint32_t kLargestCdAddress = 99 * 60 * 75 + 59 * 75 + 74 - 150;

// Gaps that a written multi-session CD has between its sessions.
inline constexpr uint32_t kFirstLeadOutBlocks = 6750;
inline constexpr uint32_t kLaterLeadOutBlocks = 2250;
inline constexpr uint32_t kLeadInBlocks = 4500;
inline constexpr uint32_t kSessionPregapBlocks = 150;

struct DiscTrack {
    uint8_t number;
    uint8_t session;
    TrackKind kind;
    uint32_t pregapStart;  // first block of the pregap (equals start without one)
    uint32_t start;        // index 1: the address the TOC gives
    uint32_t end;          // one past the last block
};

struct DiscSession {
    uint8_t number;
    uint8_t firstTrack;
    uint8_t lastTrack;
    uint32_t leadOut;  // first block after the session's last track
};

enum class SectorResult : uint8_t { Ok, OutOfRange, IoError, WrongMode };

// What an emulated recorder has closed on its disc, laid out for reading: the
// tracks' blocks lie in one store file, each track's from its offset on.
struct RecordedLayout {
    MediaKind media = MediaKind::CdRom;
    uint32_t stride = kUserDataSize;
    std::vector<DiscTrack> tracks;
    std::vector<uint64_t> offsets;  // per track: where its first block (pregap included) lies
    std::vector<DiscSession> sessions;
    uint32_t nextSessionStart = 0;     // appendable CD: where the next session's pregap begins; 0 none
    uint32_t lastPossibleLeadOut = 0;
};

inline constexpr uint32_t kNoNextSession = 0;

class EmulatedDisc {
public:
    ~EmulatedDisc();
    EmulatedDisc(const EmulatedDisc&) = delete;
    EmulatedDisc& operator=(const EmulatedDisc&) = delete;

    // A single-session disc with one Mode 1 track of the ISO's blocks.
    static std::unique_ptr<EmulatedDisc> OpenIso(const std::string& path, MediaChoice media, std::string& error);
    // A CD with the tracks and sessions of the sheet; its files are looked up
    // by their plain names in the sheet's folder.
    static std::unique_ptr<EmulatedDisc> OpenCue(const std::string& path, std::string& error);
    // A recorder's disc over its store; takes the descriptor.
    static std::unique_ptr<EmulatedDisc> OpenRecorded(int fd, const RecordedLayout& layout);

    MediaKind Media() const { return media_; }
    const std::vector<DiscTrack>& Tracks() const { return tracks_; }
    const std::vector<DiscSession>& Sessions() const { return sessions_; }
    // First block after the last session's last track.
    uint32_t LeadOut() const { return sessions_.back().leadOut; }
    // An appendable disc: where the next session begins (kNoNextSession when
    // the disc is closed) and the last block a lead-out may start at.
    uint32_t NextSessionStart() const { return nextSessionStart_; }
    uint32_t LastPossibleLeadOut() const { return lastPossibleLeadOut_; }

    // The track a block belongs to (its pregap included), or null.
    const DiscTrack* TrackAt(uint32_t block) const;

    // The 2048 user-data bytes of a data block (Mode 1, or Mode 2 Form 1; a
    // Form 2 block is of the wrong mode).
    SectorResult ReadUserData(uint32_t block, uint8_t* out) const;
    // The same for count blocks from block on, each stored run read with one
    // call per kRunReadBlocks; done: the blocks delivered before the one whose
    // result is returned (Ok when all were).
    SectorResult ReadUserDataRun(uint32_t block, uint32_t count, uint8_t* out, uint32_t& done) const;
    static constexpr uint32_t kRunReadBlocks = 64;
    // The 2352 bytes of a CD block as READ CD gives them: a data block with
    // sync, header, EDC and ECC, an audio block as its samples.
    SectorResult ReadRaw(uint32_t block, uint8_t* out) const;
    // The same for count blocks from block on, as ReadUserDataRun.
    SectorResult ReadRawRun(uint32_t block, uint32_t count, uint8_t* out, uint32_t& done) const;

private:
    struct Extent {
        uint32_t start;
        uint32_t count;
        int source;  // index into sources_, -1 for generated zeros
        uint64_t offset;
        uint32_t stride;
        TrackKind kind;
    };

    EmulatedDisc() = default;
    bool AddSource(const std::string& path, std::string& error);
    bool LayOutCue(const CueSheet& sheet, std::string& error);
    void AddExtent(uint32_t start, uint32_t count, int source, uint64_t offset, uint32_t stride, TrackKind kind);
    const Extent* ExtentAt(uint32_t block) const;
    bool ReadStored(const Extent& extent, uint32_t block, size_t skip, size_t length, uint8_t* out) const;

    MediaKind media_ = MediaKind::CdRom;
    std::vector<int> sources_;
    std::vector<uint64_t> sourceSizes_;
    std::vector<Extent> extents_;
    std::vector<DiscTrack> tracks_;
    std::vector<DiscSession> sessions_;
    uint32_t nextSessionStart_ = kNoNextSession;
    uint32_t lastPossibleLeadOut_ = 0;
};

// Sync, header (minute:second:frame in BCD, mode 1), the user data, EDC and
// ECC of a Mode 1 block.
void BuildMode1Sector(uint32_t block, const uint8_t* userData, uint8_t* raw);

}  // namespace emulated
