// The data track of a raw CD image opened for writing (a BIN, or a raw image
// the generic reader opened): where its raw sectors lie in the host file, how
// far it may be written, and the framing of the sectors a save changed. Only
// those are framed again, each with its track's mode; audio, gaps and every
// sector outside the data track stay as they are, byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

class CorvinRAWFile;

// Logical sectors written since the image was opened, as half-open ranges.
class WrittenSectors {
public:
    void Add(uint64_t first, uint64_t end);
    void Clear() { ranges_.clear(); }
    // The ranges sorted, overlapping and touching ones joined.
    std::vector<std::pair<uint64_t, uint64_t>> Merged() const;

private:
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

class RawDataTrack {
public:
    // A track that nothing follows.
    static constexpr uint64_t kOpenEnd = UINT64_MAX;

    // Learns the layout of an image whose logical sector 16 has its user data
    // at firstDescriptorOffset, one sector every stride bytes: the sector's
    // own header tells its mode (Mode 1 or Mode 2) and address; without one
    // (a raw image being made) fallbackMode decides, 0 meaning the layout is
    // not raw. Layouts that hold no raw sector (2048-byte sectors) frame
    // nothing. created: every sector of the host file is new.
    void Learn(CorvinRAWFile* raw, uint64_t firstDescriptorOffset, uint32_t stride, uint64_t hostLength,
               uint8_t fallbackMode, bool created);
    // Ends the track at a logical sector another source of the layout (a
    // sheet beside the image) names; kOpenEnd when it is the image's last.
    void EndAt(uint64_t end) { end_ = end; }
    // Without such a source: the track runs over the volume (volumeSectors
    // from its descriptor) and on while its sectors are data sectors of its
    // mode; one that reaches the end of the host file is the last track. A
    // volume that does not end in such a sector is not trusted: the track
    // then runs from sector 16 to the first sector that is none.
    void FindEnd(CorvinRAWFile* raw, uint64_t volumeSectors);

    bool Framed() const { return mode_ != 0; }
    uint8_t Mode() const { return mode_; }
    // First logical sector past the track, or kOpenEnd. Units that carry
    // sub-channel after the raw sector may grow only when the last stored
    // sector's Q tells the address to continue from.
    uint64_t End() const { return subchannel_.size() < kSubchannelBytes() || continues_ ? end_ : std::min(end_, firstNew_); }
    // Host offset where the stored bytes of logical sector n begin.
    uint64_t UnitOffset(uint64_t n) const { return unitBase_ + (n - kFirstSector) * stride_; }
    // Raw sector index (from the start of the host file) of logical sector 16
    // for an image whose raw sectors start at the file's start; false for
    // another layout.
    bool FirstSectorIndex(uint64_t& index) const;

    // Frames every written sector inside the track whose user data no longer
    // match its EDC, and every sector the host file gained. False on a read
    // or write error of the host file.
    bool Frame(CorvinRAWFile* raw, const WrittenSectors& written) const;

private:
    static constexpr uint64_t kFirstSector = 16;

    bool FrameRange(CorvinRAWFile* raw, uint64_t first, uint64_t end, bool always) const;
    static constexpr size_t kSubchannelBytes() { return 96; }
    // Learns the sub-channel of the last stored unit with a sound Q of the
    // current position, which gained units continue.
    void LearnSubchannel(CorvinRAWFile* raw);
    // The sub-channel of gained logical sector n: the learnt one, its Q
    // address moved on to n and its CRC made again.
    void ContinueSubchannel(uint8_t* out, uint64_t n) const;
    // A raw sector's sync and mode say it is a data sector of this track.
    bool IsTrackSector(const uint8_t* sector) const;
    // Whether a raw sector's data no longer match its frame (or it has none).
    bool NeedsFrame(const uint8_t* sector) const;
    void FrameSector(uint8_t* sector, uint64_t n) const;
    // Sectors wholly stored in a host file of this length, counted from
    // logical sector 16.
    uint64_t StoredEnd(uint64_t hostLength) const;

    uint8_t mode_ = 0;
    uint32_t stride_ = 0;
    // Bytes of the raw sector in front of each stored unit that the host file
    // does not keep (the sync and header of Mode 2 sectors stored without
    // them), and host offset of logical sector 16's unit.
    uint32_t skip_ = 0;
    uint64_t unitBase_ = 0;
    // Absolute CD frame of logical sector 0.
    uint64_t frameBase_ = 0;
    // First logical sector the host file did not hold whole when opened.
    uint64_t firstNew_ = kFirstSector;
    uint64_t hostLengthAtOpen_ = 0;
    uint64_t end_ = kOpenEnd;
    // Sub-channel kept behind each raw sector (units longer than one): the
    // template gained units continue, its logical sector, and whether its Q
    // was found (interleaved as read from a disc, or one channel after
    // another).
    std::vector<uint8_t> subchannel_;
    uint64_t subchannelSector_ = 0;
    bool continues_ = false;
    bool interleaved_ = false;
};
