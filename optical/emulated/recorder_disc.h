// The recordable disc of an emulated recorder: its state machine (tracks
// written at once or incrementally, sessions at once after a cue sheet,
// reserved tracks, closing, formatting and blanking), the answers that
// describe it (disc and track information, format capacities), and the view
// through which the reading commands see what has been closed on it. The disc
// lives in a RecorderStore. A CD's sequential writes go through a write
// buffer; every other operation settles it first and leaves its blocks and
// the state in the store before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "optical/emulated/emulated_disc.h"
#include "optical/emulated/recorder_store.h"
#include "optical/emulated/recorder_write_behind.h"

namespace emulated {

// Sense of a refused operation; key 0 means it was carried out.
struct RecorderSense {
    uint8_t key = 0, asc = 0, ascq = 0;
    bool hasInfo = false;
    uint32_t info = 0;
    bool Ok() const { return key == 0; }
};

// What the write parameters page says about the writes to come.
struct WriteMode {
    uint8_t writeType = 1;        // 0 incremental, 1 track at once, 2 session at once
    bool testWrite = false;
    bool nextSession = false;     // multi-session field 3: the disc stays appendable
    bool audio = false;           // track mode without the data bit
    uint8_t dataBlockType = 8;
};

// Faults of the next writes: the block where a write error or an underrun
// happens (none when empty).
struct WriteFaults {
    std::optional<uint32_t> writeErrorAt;
    std::optional<uint32_t> underrunAt;
};

struct RecorderSpec {
    RecordableMedia media = RecordableMedia::CdR;
    uint32_t capacity = 0;   // 0: the medium's own
    std::string image;       // ISO or CUE the disc starts with as a closed session; empty: blank
    bool finalImage = false; // that session closes the disc
    std::string store;       // empty: the disc lives in memory for the drive's life
};

class RecorderDisc {
public:
    // storeInUse: set, as RecorderStore::Open sets it, when another holder
    // has locked the store file this disc would live in.
    static std::unique_ptr<RecorderDisc> Open(const RecorderSpec& spec, std::string& error,
                                              bool* storeInUse = nullptr);

    const DiscState& State() const { return state_; }
    const MediaProfile& Profile() const { return ProfileOf(state_.media); }
    bool Cd() const { return Profile().cd; }
    uint16_t CurrentProfile() const;
    bool Overwritable() const { return state_.overwrite != Overwrite::None; }

    // Where a new track would start (pregap included) and take its first block.
    int32_t NextTrackStart() const;
    int32_t NextWritable() const;
    // The first block a lead-out may not start after (CD), the capacity (DVD).
    uint32_t LastPossibleLeadOut() const { return state_.capacity; }

    std::vector<uint8_t> DiscInformation() const;
    RecorderSense TrackInformation(uint8_t addressType, uint32_t value, std::vector<uint8_t>& answer) const;
    std::vector<uint8_t> FormatCapacities() const;

    RecorderSense Write(int32_t lba, uint32_t blocks, const uint8_t* data, uint32_t length, const WriteMode& mode,
                        const WriteFaults& faults);
    RecorderSense Reserve(uint32_t blocks, const WriteMode& mode);
    RecorderSense CloseTrack(uint16_t number);
    RecorderSense CloseSession(const WriteMode& mode);
    RecorderSense SendCueSheet(const uint8_t* sheet, uint32_t length, const WriteMode& mode);
    RecorderSense Format(uint8_t formatType, uint32_t blocks);
    RecorderSense Blank();
    // SYNCHRONIZE CACHE: ends an open track-at-once CD track, flushes the store.
    RecorderSense Flush(const WriteMode& mode);

    // What the reading commands see: the closed sessions; null while none is.
    std::unique_ptr<EmulatedDisc> ReadView(std::string& error) const;

    // "blank", "appendable" or "complete", then a line per session and track.
    std::string Describe() const;
    // User data of written blocks from block 0, zeros where none was written.
    bool DumpIso(const std::string& path, std::string& error) const;
    // Raw frames of the written CD tracks into the BIN beside the sheet.
    bool DumpCue(const std::string& cuePath, std::string& error) const;

private:
    struct CueBlock {
        int32_t lba;
        uint8_t track, index, form, control;
    };

    RecorderDisc() = default;
    // Waits for the write buffer: false when a write it held failed.
    bool Settle() const { return !behind_ || behind_->Settle(); }
    // Waits for it before the store is read, keeping a failure for the next write.
    void Drain() const {
        if (behind_) behind_->Wait();
    }
    bool LoadImage(const std::string& image, bool final, std::string& error);
    bool Commit();
    RecordedTrack* OpenTrack();
    const RecordedTrack* OpenTrack() const;
    const RecordedTrack* FindTrack(uint8_t number) const;
    uint8_t InvisibleNumber() const;
    uint32_t FrameSizeFor(const WriteMode& mode, int32_t lba, uint8_t* form) const;
    bool StoreBlock(int32_t lba, const uint8_t* data, uint32_t size, uint8_t form, const WriteMode& mode);
    // The CD frame the disc holds for what the host sent.
    static void BuildFrame(int32_t lba, const uint8_t* data, uint32_t size, uint8_t form, uint8_t* raw);
    RecorderSense WriteOverwritable(int32_t lba, uint32_t blocks, const uint8_t* data, uint32_t length,
                                    const WriteFaults& faults);
    RecorderSense WriteSequential(int32_t lba, uint32_t blocks, const uint8_t* data, uint32_t length,
                                  const WriteMode& mode, const WriteFaults& faults);
    void FinishSessionAtOnce(const WriteMode& mode);
    void CloseTrackRecord(RecordedTrack& track);
    void CloseOpenSession(bool nextSession);
    bool FillPregap(const RecordedTrack& track);

    std::unique_ptr<RecorderStore> store_;
    DiscState state_;
    std::vector<CueBlock> cue_;   // the accepted cue sheet of a session written at once
    int32_t cueNext_ = 0;         // next block that session takes
    int32_t cueLeadOut_ = 0;
    std::unique_ptr<WriteBehind> behind_;  // after store_: settled before the store closes
};

}  // namespace emulated
