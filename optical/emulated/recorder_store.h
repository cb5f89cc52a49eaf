// The file a recordable disc lives in. A fixed header region holds the disc's
// state (media, status, formatting, tracks); the data region after it holds
// each written block at a place given by its address, so a sparse file costs
// only what was burned. A CD keeps 2352-byte frames from address -150 on, a
// DVD 2048-byte blocks from 0. The file is locked while a drive uses it, and
// every write is in the file when the call returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "optical/emulated/cue_sheet.h"

namespace emulated {

enum class RecordableMedia : uint8_t { CdR, CdRw, DvdMinusR, DvdMinusRw, DvdPlusR, DvdPlusRw, DvdMinusRDl, DvdPlusRDl };
inline constexpr uint8_t kRecordableMediaCount = 8;

struct MediaProfile {
    RecordableMedia media;
    const char* name;   // as the media= option spells it
    uint16_t profile;   // MMC profile of the blank disc
    bool cd;
    bool erasable;
    uint32_t capacity;  // blocks of user data
};

const MediaProfile& ProfileOf(RecordableMedia media);
bool ParseMediaName(std::string_view name, RecordableMedia& media);

enum class DiscStatus : uint8_t { Blank = 0, Appendable = 1, Complete = 2 };
// How a rewritable DVD takes writes anywhere in its formatted area.
enum class Overwrite : uint8_t { None = 0, Restricted = 1, PlusRw = 2 };

struct RecordedTrack {
    uint8_t number = 0;
    uint8_t session = 0;
    TrackKind kind = TrackKind::Mode1;
    bool closed = false;
    bool damaged = false;
    bool reserved = false;
    bool runOut = false;       // ends with two unreadable run-out blocks (track at once)
    int32_t start = 0;         // first block, pregap included
    int32_t dataStart = 0;     // index 1
    int32_t next = 0;          // next block the track takes: one past the last written
    uint32_t size = 0;         // blocks from start: reserved size, or final size once closed
};

struct DiscState {
    RecordableMedia media = RecordableMedia::CdR;
    DiscStatus status = DiscStatus::Blank;
    Overwrite overwrite = Overwrite::None;
    uint8_t bgFormat = 0;        // background format status of DVD+RW: 0 none, 3 complete
    uint8_t closedSessions = 0;
    uint32_t capacity = 0;
    uint32_t formatted = 0;      // blocks of the formatted area (overwritable discs)
    std::vector<RecordedTrack> tracks;
};

inline constexpr uint32_t kStoreHeaderBytes = 65536;
inline constexpr uint32_t kStoreMaxTracks = 99;
inline constexpr int32_t kCdFirstAddress = -150;

// The header region as bytes, and back; the reader checks everything
// (magic, version, checksum, media, counts, every address against the disc).
std::vector<uint8_t> EncodeDiscState(const DiscState& state);
bool DecodeDiscState(const uint8_t* bytes, size_t length, DiscState& state, std::string& error);
// The checksum a header of kStoreHeaderBytes carries over its fields.
uint32_t StoreChecksum(const uint8_t* header);
inline constexpr size_t kStoreChecksumOffset = 12;

class RecorderStore {
public:
    ~RecorderStore();
    RecorderStore(const RecorderStore&) = delete;
    RecorderStore& operator=(const RecorderStore&) = delete;

    // The named file, made when missing and locked; or, for an empty path,
    // an anonymous file in memory that ends with the drive. A file whose lock
    // another drive holds (of this program or another: a burn that runs) is
    // refused with inUse set, so the programs can name that cause.
    static std::unique_ptr<RecorderStore> Open(const std::string& path, bool& existed, std::string& error,
                                               bool* inUse = nullptr);

    bool Load(DiscState& state, std::string& error);
    bool Save(const DiscState& state);
    // Drops every written block (blanking, formatting).
    bool Clear();
    bool Sync();

    // One block's stored bytes: frameBytes of them (2352 on CD, 2048 on DVD).
    bool WriteBlock(bool cd, int32_t address, const uint8_t* data);
    // count blocks that lie one after another, stored at once.
    bool WriteBlocks(bool cd, int32_t address, uint32_t count, const uint8_t* data);
    bool ReadBlock(bool cd, int32_t address, uint8_t* data) const;
    int Descriptor() const { return fd_; }
    static uint64_t OffsetOf(bool cd, int32_t address);

private:
    RecorderStore() = default;
    int fd_ = -1;
};

}  // namespace emulated
