// The raw sector stream of a track image: a TrackLayout turned into one
// stream of 2352-byte CD sectors counted from the start of track 1, whatever
// the data file stores per sector. Read serves whole raw sectors through a
// small cache of sector runs; ReadCD answers requests shaped like the MMC
// READ CD command and rebuilds the parts the file does not store.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/track_layout.h"
#include "byteio/raw_file.h"

// Runs of whole raw sectors, oldest dropped first; hits do not refresh.
class CorvinCacheArray {
public:
    struct Block {
        uint32_t first = 0;
        uint32_t last = 0;  // inclusive
        std::vector<uint8_t> data;
    };

    explicit CorvinCacheArray(uint32_t maxBlocks = 8, uint32_t sectorBudget = 0)
        : maxBlocks_(maxBlocks), sectorBudget_(sectorBudget) {}

    // The newest block holding all of [first, last], or nullptr.
    const Block* Find(uint32_t first, uint32_t last) const;
    // Takes the block; false when the budget does not let it be kept.
    bool Insert(Block block);
    void Clear();
    size_t Count() const { return blocks_.size(); }

private:
    std::vector<Block> blocks_;  // oldest first
    uint32_t maxBlocks_;
    uint32_t sectorBudget_;
    uint64_t held_ = 0;
};

// READ CD part flags (byte 9 of the command) and expected sector types (byte 1).
inline constexpr uint8_t kReadCdSync = 0x80;
inline constexpr uint8_t kReadCdSubheader = 0x40;
inline constexpr uint8_t kReadCdHeader = 0x20;
inline constexpr uint8_t kReadCdUserData = 0x10;
inline constexpr uint8_t kReadCdEdcEcc = 0x08;
inline constexpr uint8_t kReadCdWholeSector = 0xF8;
inline constexpr uint32_t kC2ErrorBytes = 294;
enum ReadCdSectorType : uint8_t {
    kSectorAny = 0,
    kSectorAudio = 1,
    kSectorMode1 = 2,
    kSectorMode2Formless = 3,
    kSectorMode2Form1 = 4,
    kSectorMode2Form2 = 5,
};

class CorvinRAWImage : public CorvinRAWFile {
public:
    CorvinRAWImage() = default;
    ~CorvinRAWImage() override;

    bool Open(const char* path, const char* mode) override;  // always false
    void Close() override;
    // Origin 1 current, 2 the end, anything else the start; clamped to
    // [0, size]. Always 0.
    int Seek(uint32_t low, int32_t high, int origin) override;
    // Whole raw sectors. Sectors in no track (the gap between sessions, a
    // pregap the file does not hold) read as zeros; a sector that cannot be
    // read ends the read, and the bytes before it are returned.
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;  // 0
    uint64_t Tell() override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsOpen() override;
    int VPrintf(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));

    // Takes a copy of the layout and opens its data file, or, when the layout
    // names none, takes over `stream` (owned from then on; on failure the
    // caller keeps it). A layout whose disc ends (its last lead-out) past
    // the end of its last track is damage: the stream would give zeros there
    // that stand for no sector (then LeadOutPastTracks()).
    bool OpenTrackFiles(std::span<const uint8_t> layout, CorvinRAWFile* stream = nullptr);
    bool LeadOutPastTracks() const { return leadOutPastTracks_; }

    // `count` sectors from stream sector `lba` in the parts `flags` asks for,
    // each checked against the expected sector type. Stops early, with
    // success, when the buffer has no room for the next sector. Either out
    // pointer may be null.
    bool ReadCD(uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t bufferSize, uint32_t* sectorsDone,
                uint32_t* bytesDone, uint8_t flags, uint8_t sectorType);

    // Forgets cached sectors, after the medium under the stream was written.
    void DropCache() {
        cache_.Clear();
        window_.clear();
    }

    const std::vector<uint8_t>& Layout() const { return layout_; }
    const std::vector<_CORVIN_TRACK_STRUCTURE>& Entries() const { return entries_; }
    CorvinRAWFile* DataStream() const { return data_.get(); }
    uint64_t Size() const { return size_; }
    uint32_t LeadOut() const { return leadOut_; }
    uint32_t Track1Start() const { return track1Start_; }

private:
    enum class Where { Track, Pregap, Gap, Beyond };
    struct Location {
        Where where = Where::Beyond;
        int index = -1;
        int64_t trackStart = 0;  // d: the track's first sector in the stream
        int64_t runEnd = 0;      // first sector after the run, beyond the sector asked for
    };
    Location Locate(uint32_t lba) const;
    // Zeros from lba until the next track's pregap or the run's end.
    uint32_t GapEnd(uint32_t lba, uint32_t limit) const;
    bool ReadSector(const _CORVIN_TRACK_STRUCTURE& e, const Location& loc, uint32_t lba, uint8_t flags,
                    uint8_t sectorType, std::vector<uint8_t>& out, uint8_t* scratch);
    bool BuildDataSector(const _CORVIN_TRACK_STRUCTURE& e, int64_t filePosition, uint32_t lba, uint8_t flags,
                         uint8_t* sector);
    bool ReadData(int64_t position, uint8_t* out, uint32_t bytes);
    bool PregapHeld(int index, int64_t position, uint32_t bytes) const;
    // Fills `count` whole sectors from `first`; the sectors delivered.
    uint32_t FillRun(uint32_t first, uint32_t count, uint8_t* out);

    uint64_t position_ = 0;
    uint64_t size_ = 0;
    std::vector<uint8_t> layout_;
    std::vector<_CORVIN_TRACK_STRUCTURE> entries_;
    uint32_t leadOut_ = 0;
    uint32_t track1Start_ = 0;
    uint32_t lastTrack_ = 0;
    uint32_t lastSession_ = 0;
    std::unique_ptr<CorvinRAWFile> data_;
    uint64_t dataSize_ = 0;
    bool leadOutPastTracks_ = false;
    CorvinCacheArray cache_;
    // Bytes of the data file read ahead in one request, so a sequential
    // read costs one request per window and not one per stored sector.
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
};

// Presents an opened raw file as an image file without owning it while
// attached (destroying it while attached closes and deletes the raw file).
class CorvinWrapFile : public CorvinFile {
public:
    bool Attach(CorvinRAWFile* file);
    bool Open(const char* path, const char* mode) override;  // false
    bool Create(const char* path) override;                  // false
    void Close() override;                                   // forgets, never closes
};
