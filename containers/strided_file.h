// The logical image shared by the BIN and CIF readers: a host file whose
// sectors carry 2048 user bytes every `stride` bytes from the first volume
// descriptor on. Logical sectors 0-15 (the system area) read from the file
// where it holds them (the strides before sector 16), else as zeros; writes
// to them are dropped.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "byteio/sector_geometry.h"
#include "containers/corvin_file.h"
#include "containers/raw_data_track.h"

// The tracks of a raw CD image whose sectors start at the file's start, as
// the file's unit and each sector's own sync and header tell them: a data
// track of the mode of sector 16, behind the first pregap when the file holds
// it, then audio (sectors without a sync) up to the file's last whole unit.
// Units are raw sectors (2352 bytes), raw sectors with 96 bytes of
// sub-channel behind each (2448), or Mode 2 sectors without their sync and
// header (2336, which hold no audio).
struct RawTrackSplit {
    uint8_t mode = 0;          // of the data track: 1 or 2
    uint32_t unit = 0;         // bytes each sector takes in the file
    uint64_t pregap = 0;       // sectors before the data track's INDEX 01, from sector 0
    uint64_t dataSectors = 0;  // of the data track from sector 0, its pregap included
    uint64_t sectors = 0;      // whole units in the file
};
enum class RawTracksFound {
    kNotRaw,   // not sectors of a raw unit from the file's start
    kFound,
    kUnknown,  // raw, but the sectors do not tell the tracks: a second data
               // track, sectors of another mode, sound before the data
               // track, or a data track that does not hold sector 16
};

class StridedImageFile : public CorvinFile {
public:
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    // Origin 2 is the logical size of the file as it now is. A target before
    // the start is taken as 0; an unknown origin returns 0 and changes nothing.
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void ForgetWrites() override {
        changed = false;
        written_.Clear();
    }
    uint64_t WritableSize() const override;
    // Reads every unit of the file once. A host read error gives kUnknown.
    RawTracksFound FindRawTracks(RawTrackSplit& split);

    // File offset of the type byte of the first volume descriptor (sector 16).
    uint64_t firstDescriptorOffset = 0;
    uint32_t userDataSize = kUserDataSize;
    uint32_t stride = kUserDataSize;
    uint64_t position = 0;
    // A write reached logical sector 16 or beyond.
    bool changed = false;

protected:

    // Logical size of a host file of the given length: the system area plus
    // every sector whose 2048 bytes lie wholly inside it.
    uint64_t LogicalSize(uint64_t fileLength) const;
    // Host length now, or false when it cannot be learned.
    bool HostLength(uint64_t& length);
    // Appends zeros up to the next multiple of unit (counted from the file's
    // start). False when the host file could not be extended.
    bool PadToMultiple(uint64_t unit);
    // Host offset of a logical position at or beyond the system area; false
    // when it cannot be represented.
    bool MapPosition(uint64_t logical, uint64_t& host) const;
    void PlaceHost();
    void ResetLayout();
    // The part of a read that falls in the system area: the bytes delivered.
    uint32_t ReadSystemArea(uint64_t offset, uint8_t* out, uint32_t bytes);

public:
    // The file at path is the one raw has open (the same file under any name).
    static bool NamesOpenFile(const std::string& path, const CorvinRAWFile* raw);
    // The descriptors that may lie beside the image: by the name it was
    // opened under, and by the name of the file a link (a held descriptor's
    // path) leads to.
    static std::vector<std::string> CompanionCandidates(const std::string& path);

protected:
    static bool OpensForWriting(const char* mode) {
        return mode && (std::strchr(mode, '+') || std::strchr(mode, 'w'));
    }
    // An image opened for writing learns its data track (see
    // raw_data_track.h): sectors past it are neither part of the logical
    // image nor written. fallbackMode: the mode of a raw layout whose sector
    // 16 carries no header yet.
    void LearnDataTrack(uint64_t hostLength, uint8_t fallbackMode, bool created);
    // Where a sheet beside the image ends the data track, when one does.
    virtual bool DataTrackEndFromSheet(uint64_t& end) {
        (void)end;
        return false;
    }
    // Completes what was written on Close: raw layouts frame the sectors
    // that changed, others are padded to a whole stride. False on a host
    // error.
    bool CompleteWrites();

    RawDataTrack track_;
    WrittenSectors written_;

private:
    // Sectors of the volume the descriptor at sector 16 describes; 0 without one.
    uint64_t VolumeSectors();
};
